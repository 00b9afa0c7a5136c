#pragma once

#include "notify/TSenderQueue.h"
#include "notify/email/TEmailJobItem.h"

#include <QObject>
#include <memory>

class QTimer;
class TConsoleServices;
class TEmailThread;
class TSmtpClient;

// The e-mail channel: its queue, its "Message" outbox rows and its wake event.
// One e-mail per job through the group's SMTP server, sent by a sender thread that works through
// SenderQueue(); finished jobs stay listed until the outbox clean-up removes them.
//
// Queueing, ClearOutbox and the clean-up run on the window thread; the sender thread
// (TEmailThread, once Start ran) takes EmailLock() to pick and finish jobs.
class TEmailChannel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TEmailChannel)

public:
    static constexpr int OutboxCleanupInterval = 10000; // ms

    explicit TEmailChannel(QObject *parent = nullptr);
    ~TEmailChannel() override;

    // A new waiting job with a copy of the settings, queued at the current time; lists its row
    // and wakes the sender. An empty subject is "NBAlarm".
    void QueueEmail(int seq, int priority, const TEmailRec &settings, const QString &text,
        const QString &subject = {});
    // The Test button: "test1", "test2" and "test3" (numbers 1, 2, 3, priorities 20, 10, 1),
    // all queued under EmailLock, so that a running sender finds them together and sends them as
    // test3, test2, test1.
    void QueueTestEmails(const TEmailRec &settings);
    // Discards every waiting job and row; a job the sender holds is stopped within a second.
    void ClearOutbox();

    // Starts the sender thread, whose status lines go to console, with the SMTP client of the
    // suite configuration's CA file ([Email] CAFile), or with the client given. Once only.
    void Start(TConsoleServices &console);
    void Start(TConsoleServices &console, std::unique_ptr<TSmtpClient> client);
    // Ends the sender thread (a transfer in progress stops within a second); also at
    // destruction. The jobs stay.
    void Stop();
    // False before Start and after Stop.
    bool SenderRunning() const;

    TOutboxModel &Outbox() { return m_queue.Channel().Outbox(); }
    QRecursiveMutex &EmailLock() const { return m_queue.Channel().Lock(); }
    // The sender's side of the queue.
    TSenderQueue<TEmailJobItem> &SenderQueue() { return m_queue; }

    int Count() const { return m_queue.Channel().Count(); }
    // Copies of the queued jobs in queue order.
    std::vector<TEmailJobItem> Jobs() const { return m_queue.Channel().Snapshot(); }

    // Removes the finished jobs and their rows (every OutboxCleanupInterval ms).
    QTimer *tmrUpdate;

signals:
    void outboxCleared();

private:
    void tmrUpdateTimer();

    TSenderQueue<TEmailJobItem> m_queue;
    std::unique_ptr<TEmailThread> m_thread; // uses m_queue: declared after it, freed before it
};
