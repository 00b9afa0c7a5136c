#pragma once

#include "notify/TSenderQueue.h"
#include "notify/pager/TPagerJobItem.h"
#include "notify/pager/TSnppClient.h"

#include <QObject>
#include <memory>

class QTimer;
class TConsoleServices;
class TPagerThread;

// The pager channel: its queue, its "Page" outbox rows, its wake event, its sender thread and the
// settings record its dialog edits. One page per job to every pager id of the group through its
// SNPP server, sent by TPagerThread, which works through SenderQueue(); finished jobs stay listed
// until the outbox clean-up removes them.
//
// Queueing, ClearOutbox, the clean-up and the settings run on the window thread; the sender takes
// PagerLock() to pick and finish jobs.
class TPagerChannel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TPagerChannel)

public:
    static constexpr int OutboxCleanupInterval = 10000; // ms

    explicit TPagerChannel(QObject *parent = nullptr);
    // Stops the sender (a dialogue in progress is abandoned) before the queue goes.
    ~TPagerChannel() override;

    // Starts the sender thread; its status lines go to the console, at its detail level.
    void StartSender(TConsoleServices &console, TSnppClient::Timeouts timeouts = {});
    // Asks the sender to stop and waits for it; nothing when it is not running.
    void StopSender();
    bool SenderStopped() const;

    // A new waiting job with a copy of the settings, queued at the current time; lists its row
    // and wakes the sender.
    void QueuePage(int seq, int priority, const TPagerRec &settings, const QString &text);
    // Discards every waiting job and row; a job the sender holds is abandoned (its dialogue ends
    // within a second) and then forgotten.
    void ClearOutbox();

    // --- the settings the dialog shows and edits ---

    // The record the dialog is bound to outside the group editor (not stored in the settings
    // file).
    TPagerRec &DefaultSettings() { return m_default; }
    TPagerRec &BoundSettings() const { return *m_bound; }
    // The dialog edits record from now on (the group editor's copy of a group's record).
    void Rebind(TPagerRec &record) { m_bound = &record; }
    void RebindDefault() { m_bound = &m_default; }
    void CopyOut(TPagerRec &into) const;
    // OK of the dialog: under PagerLock stores Type, PagerEnabled and HostName; then, only when
    // edited.Port is a whole number, Port and the ids (blank lines dropped). False when the port
    // was refused.
    bool StoreSettings(const TPagerRec &edited);
    static bool IsWholeNumber(const QString &text);
    // Test: "test1", "test2", "test3" with sequence numbers 1, 2, 3 and priorities 20, 10, 1 on
    // the bound record; they go out as test3, test2, test1.
    void QueueTestPages();

    TOutboxModel &Outbox() { return m_queue.Channel().Outbox(); }
    QRecursiveMutex &PagerLock() const { return m_queue.Channel().Lock(); }
    // The sender's side of the queue.
    TSenderQueue<TPagerJobItem> &SenderQueue() { return m_queue; }

    int Count() const { return m_queue.Channel().Count(); }
    // Copies of the queued jobs in queue order.
    std::vector<TPagerJobItem> Jobs() const { return m_queue.Channel().Snapshot(); }

    // Removes the finished jobs and their rows (every OutboxCleanupInterval ms).
    QTimer *tmrUpdate;

signals:
    void outboxCleared();

private:
    void tmrUpdateTimer();

    TSenderQueue<TPagerJobItem> m_queue;
    TPagerRec m_default;
    TPagerRec *m_bound = &m_default;
    std::unique_ptr<TPagerThread> m_sender; // declared after the queue: it goes first
};
