#pragma once

#include "notify/TSenderQueue.h"
#include "notify/email/TEmailJobItem.h"

#include <QObject>
#include <array>
#include <memory>

class QTimer;
class TConsoleServices;
class TEmailThread;
class TNotifyJournal;
class TSmtpClient;

// The e-mail channel: its queue, its "Message" outbox rows (with their "State" column) and its
// senders. One e-mail per job through the group's SMTP server, sent by TSenderQueue::SenderCount
// sender threads that share SenderQueue(): e-mails to different servers go in parallel, those to
// one server one at a time in queue order. A try that fails for a passing reason is made again
// later (TRetryPolicy, RetryMinutes); finished jobs stay listed until the outbox clean-up
// removes them.
//
// Queueing, ClearOutbox and the clean-up run on the window thread; the senders take EmailLock()
// to pick and finish jobs.
class TEmailChannel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TEmailChannel)

public:
    static constexpr int OutboxCleanupInterval = 10000; // ms

    explicit TEmailChannel(QObject *parent = nullptr);
    ~TEmailChannel() override;

    // A ready job: seq, priority, the group's name (empty for the Test button), a copy of the
    // settings, the alarm text, the subject (empty: "NBAlarm"), made now, with its Message-ID.
    // Not queued: the scheduler may record it in the journal first.
    static std::unique_ptr<TEmailJobItem> MakeJob(int seq, int priority, const QString &group,
        const TEmailRec &settings, const QString &text, const QString &subject = {});
    // Lists the job's row and wakes the senders; the job keeps its Attempts, NextTry and
    // JournalId (a job resumed after a restart waits for its NextTry).
    void Queue(std::unique_ptr<TEmailJobItem> job);
    // MakeJob and Queue in one.
    void QueueEmail(int seq, int priority, const TEmailRec &settings, const QString &text,
        const QString &subject = {}, const QString &group = {});
    // The Test button: "test1", "test2" and "test3" (numbers 1, 2, 3, priorities 20, 10, 1),
    // all queued under EmailLock, so that the running senders find them together and send them as
    // test3, test2, test1.
    void QueueTestEmails(const TEmailRec &settings);
    // Discards every job and row, also those waiting to be tried again, and cancels the
    // channel's jobs in the journal; a job being sent stops within a second and is not tried
    // again.
    void ClearOutbox();
    // The same in memory only: the journal keeps the jobs as they are (pending), for the
    // console that sends them (a pair's leader).
    void DropQueue();

    // [OptionsSettings] RetryMinutes (0: every job is tried once); may change at any time.
    void SetRetryMinutes(int minutes) { m_queue.SetRetryMinutes(minutes); }
    // The journal the senders claim jobs in and record their tries to (not owned; null: memory
    // only). Set before Start.
    void SetJournal(TNotifyJournal *journal) { m_journal = journal; }

    // Starts the senders, whose status lines go to console, with the SMTP client of the suite
    // configuration's CA file ([Email] CAFile), or with the client given; nothing while they
    // run. Started again after Stop, they keep the client of the first start.
    void Start(TConsoleServices &console);
    void Start(TConsoleServices &console, std::unique_ptr<TSmtpClient> client);
    // Ends the senders (a transfer in progress stops within a second); also at destruction.
    // The jobs stay.
    void Stop();
    // False before Start and after Stop.
    bool SenderRunning() const;

    TOutboxModel &Outbox() { return m_queue.Channel().Outbox(); }
    QRecursiveMutex &EmailLock() const { return m_queue.Channel().Lock(); }
    // The senders' side of the queue.
    TSenderQueue<TEmailJobItem> &SenderQueue() { return m_queue; }

    int Count() const { return m_queue.Channel().Count(); }
    // Waiting, retrying and sending jobs; sent and given up since the start.
    TSenderCounts Counts() const { return m_queue.Counts(); }
    // Copies of the queued jobs in queue order.
    std::vector<TEmailJobItem> Jobs() const { return m_queue.Channel().Snapshot(); }

    // Removes the finished jobs and their rows (every OutboxCleanupInterval ms).
    QTimer *tmrUpdate;

signals:
    void outboxCleared();

private:
    void tmrUpdateTimer();

    TSenderQueue<TEmailJobItem> m_queue;
    TNotifyJournal *m_journal = nullptr;
    std::unique_ptr<TSmtpClient> m_client; // shared by the senders: freed after them
    // Use m_queue and m_client: declared after them, freed before them.
    std::array<std::unique_ptr<TEmailThread>, TSenderQueue<TEmailJobItem>::SenderCount> m_threads;
};
