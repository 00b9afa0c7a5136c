#pragma once

#include "notify/TSenderQueue.h"
#include "notify/pager/TPagerJobItem.h"

#include <QObject>

class QTimer;

// The pager channel: its queue, its "Page" outbox rows and its wake event.
// One page per job to every pager id of the group through its SNPP server, sent by a sender
// thread that works through SenderQueue(); finished jobs stay listed until the outbox clean-up
// removes them.
//
// Queueing, ClearOutbox and the clean-up run on the window thread; the sender takes
// PagerLock() to pick and finish jobs.
class TPagerChannel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TPagerChannel)

public:
    static constexpr int OutboxCleanupInterval = 10000; // ms

    explicit TPagerChannel(QObject *parent = nullptr);
    ~TPagerChannel() override;

    // A new waiting job with a copy of the settings, queued at the current time; lists its row
    // and wakes the sender.
    void QueuePage(int seq, int priority, const TPagerRec &settings, const QString &text);
    // Discards every waiting job and row; a job the sender holds ends with its attempt.
    void ClearOutbox();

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
};
