#pragma once

#include "notify/TSenderQueue.h"
#include "notify/pager/TPagerJobItem.h"
#include "notify/pager/TSnppClient.h"

#include <QObject>
#include <array>
#include <memory>

class QTimer;
class TConsoleServices;
class TNotifyJournal;
class TPagerThread;

// The pager channel: its queue, its "Page" outbox rows (with their "State" column), its senders
// and the settings record its dialog edits. One page per job to every pager id of the group
// through its SNPP server, sent by TSenderQueue::SenderCount TPagerThreads that share
// SenderQueue(): pages to different servers go in parallel, those to one server one at a time
// in queue order. An id whose page failed for a passing reason is paged again later
// (TRetryPolicy, RetryMinutes); finished jobs stay listed until the outbox clean-up removes them.
//
// Queueing, ClearOutbox, the clean-up and the settings run on the window thread; the senders
// take PagerLock() to pick and finish jobs.
class TPagerChannel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TPagerChannel)

public:
    static constexpr int OutboxCleanupInterval = 10000; // ms

    explicit TPagerChannel(QObject *parent = nullptr);
    // Stops the sender (a dialogue in progress is abandoned) before the queue goes.
    ~TPagerChannel() override;

    // Starts the senders; their status lines go to the console, at its detail level. Once only.
    void StartSender(TConsoleServices &console, TSnppClient::Timeouts timeouts = {});
    // Asks the senders to stop and waits for them; nothing when they are not running.
    void StopSender();
    bool SenderStopped() const;

    // [OptionsSettings] RetryMinutes (0: every job is tried once); may change at any time.
    void SetRetryMinutes(int minutes) { m_queue.SetRetryMinutes(minutes); }
    // The journal the senders claim jobs in and record their tries to (not owned; null: memory
    // only). Set before StartSender.
    void SetJournal(TNotifyJournal *journal) { m_journal = journal; }

    // A ready job: seq, priority, the group's name (empty for the Test button), a copy of the
    // settings with its pager ids as targets, the alarm text, made now. Not queued: the
    // scheduler may record it in the journal first.
    static std::unique_ptr<TPagerJobItem> MakeJob(int seq, int priority, const QString &group,
        const TPagerRec &settings, const QString &text);
    // Lists the job's row and wakes the senders; the job keeps its Attempts, NextTry, targets
    // and JournalId (a job resumed after a restart waits for its NextTry).
    void Queue(std::unique_ptr<TPagerJobItem> job);
    // MakeJob and Queue in one.
    void QueuePage(int seq, int priority, const TPagerRec &settings, const QString &text,
        const QString &group = {});
    // Discards every job and row, also those waiting to be tried again, and cancels the
    // channel's jobs in the journal; a job a sender holds is abandoned (its dialogue ends within
    // a second) and not tried again.
    void ClearOutbox();
    // The same in memory only: the journal keeps the jobs as they are (pending), for the
    // console that sends them (a pair's leader).
    void DropQueue();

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
    // Waiting, retrying and sending jobs; sent and given up since the start.
    TSenderCounts Counts() const { return m_queue.Counts(); }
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
    TNotifyJournal *m_journal = nullptr;
    // Declared after the queue: they go first.
    std::array<std::unique_ptr<TPagerThread>, TSenderQueue<TPagerJobItem>::SenderCount> m_senders;
};
