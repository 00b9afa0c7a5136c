#pragma once

#include "notify/TChannelQueue.h"
#include "notify/TRetryPolicy.h"
#include "suite/Clock.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>
#include <array>
#include <atomic>
#include <optional>

// The queue of a channel whose jobs go out through a few sender threads of its own (e-mail,
// pager). A job goes waiting -> sending -> finished (sent, given up or dropped) -> removed by the
// outbox clean-up; a try that failed for a passing reason puts it back to waiting with the time
// of its next try. ClearOutbox discards every job, also those waiting to be tried again.
//
// The senders share the queue. Each takes the first job in queue order that is due and whose
// server (Job::ServerKey()) no other sender is busy with: one silent server holds up only its
// own jobs, one server gets its jobs one at a time in queue order, and a job waiting for its
// next try lets the jobs behind it go. Each sender works on a copy of the job it took, so a
// ClearOutbox meanwhile never pulls anything from under it; finishing that job afterwards does
// nothing.
//
// Job needs int State (TSenderJobState), int Outcome (TSenderOutcome, once finished), the
// TNotifyJob fields and QString ServerKey() const.
namespace TSenderJobState {
enum : int
{
    Creating = 0,
    Waiting = 1, // for its first try, or for its next one at NextTry
    Finished = 2,
    Sending = 3
};
} // namespace TSenderJobState

// How a finished job ended.
namespace TSenderOutcome {
enum : int
{
    None = 0,
    Sent = 1,
    GivenUp = 2, // failed for a lasting reason, or out of tries
    Dropped = 3 // the journal no longer wanted it sent
};
} // namespace TSenderOutcome

// What the web face and the metrics read of a channel: jobs waiting for their first try,
// waiting for a further try, being sent; jobs sent and jobs given up since the start.
struct TSenderCounts
{
    int Waiting = 0;
    int Retrying = 0;
    int Sending = 0;
    qint64 Sent = 0;
    qint64 GivenUp = 0;
};

template<class Job> class TSenderQueue final
{
public:
    static constexpr int SenderCount = 4;
    // A sender waiting for a job's next try looks at the clock at least this often, so a clock
    // set forward or back never leaves it sleeping long past the time.
    static constexpr int MaxSleepMs = 1000;

    explicit TSenderQueue(const QString &textCaption)
        : m_queue(textCaption)
    {
        m_queue.Outbox().ShowStateColumn();
    }

    TChannelQueue<Job> &Channel() { return m_queue; }
    const TChannelQueue<Job> &Channel() const { return m_queue; }

    // [OptionsSettings] RetryMinutes; may change while the senders run.
    void SetRetryMinutes(int minutes) { m_retryMinutes = minutes; }
    TRetryPolicy Policy() const { return TRetryPolicy(m_retryMinutes.load()); }

    // Window thread: lists and queues a job as waiting (keeping its Attempts and NextTry), then
    // wakes the senders.
    Job *Queue(std::unique_ptr<Job> job, const QString &rowText)
    {
        Job *queued = nullptr;
        {
            QMutexLocker lock(&m_queue.Lock());
            job->State = TSenderJobState::Creating;
            job->Outcome = TSenderOutcome::None;
            queued = m_queue.QueueLocked(std::move(job), rowText);
            queued->State = TSenderJobState::Waiting;
            m_queue.Outbox().SetRowState(queued, StateText(*queued));
        }
        Wake();
        return queued;
    }

    // Sender thread (slot 0 to SenderCount - 1, one per sender): waits for the first job in
    // queue order that is due and whose server no other sender holds, and returns a copy of it,
    // which the slot now holds; nothing once stop is set (and the queue woken).
    std::optional<Job> TakeNext(int slot, const std::atomic<bool> &stop)
    {
        while (!stop) {
            const quint64 seen = generation();
            int sleepMs = -1; // until woken
            if (std::optional<Job> job = take(slot, &sleepMs))
                return job;
            sleep(seen, sleepMs);
        }
        return std::nullopt;
    }

    // TakeNext without the wait: nothing when no job can go now.
    std::optional<Job> TryTake(int slot)
    {
        int sleepMs = -1;
        return take(slot, &sleepMs);
    }

    // Sender thread: false once a Clear discarded the job the slot holds (its try can stop).
    bool Holds(int slot) const
    {
        QMutexLocker lock(&m_queue.Lock());
        return m_held[size_t(slot)].Item != nullptr;
    }
    // Whether any sender holds a job.
    bool Holds() const
    {
        QMutexLocker lock(&m_queue.Lock());
        return std::any_of(
            m_held.cbegin(), m_held.cend(), [](const Held &h) { return h.Item != nullptr; });
    }

    // Sender thread: the held job waits again, as job says (its Attempts, NextTry and whatever
    // else the try changed); the slot lets go of it and of its server.
    void Requeue(int slot, const Job &job)
    {
        {
            QMutexLocker lock(&m_queue.Lock());
            if (Job *held = m_held[size_t(slot)].Item) {
                *held = job;
                held->State = TSenderJobState::Waiting;
                held->Outcome = TSenderOutcome::None;
                postRowState(held);
            }
            m_held[size_t(slot)] = {};
        }
        Wake();
    }

    // Sender thread: the held job is finished with this outcome (TSenderOutcome), as job says
    // where given (its Attempts and whatever else its last try changed); the slot lets go of it
    // and of its server. A job a Clear discarded meanwhile is not counted.
    void Finish(int slot, int outcome, const Job *job = nullptr)
    {
        {
            QMutexLocker lock(&m_queue.Lock());
            if (Job *held = m_held[size_t(slot)].Item) {
                if (job)
                    *held = *job;
                held->State = TSenderJobState::Finished;
                held->Outcome = outcome;
                postRowState(held);
                if (outcome == TSenderOutcome::Sent)
                    ++m_sent;
                else if (outcome == TSenderOutcome::GivenUp)
                    ++m_givenUp;
            }
            m_held[size_t(slot)] = {};
        }
        Wake();
    }

    // Wakes every waiting sender (after a job was queued, a server let go, or a stop request).
    void Wake()
    {
        {
            QMutexLocker lock(&m_wakeLock);
            ++m_generation;
        }
        m_wake.wakeAll();
    }

    TSenderCounts Counts() const
    {
        QMutexLocker lock(&m_queue.Lock());
        TSenderCounts counts;
        const TJobQueue<Job> &jobs = m_queue.Jobs();
        for (int i = 0; i < jobs.Count(); ++i) {
            const Job *job = jobs.At(i);
            if (job->State == TSenderJobState::Sending)
                ++counts.Sending;
            else if (job->State == TSenderJobState::Waiting)
                ++(job->Attempts > 0 ? counts.Retrying : counts.Waiting);
        }
        counts.Sent = m_sent;
        counts.GivenUp = m_givenUp;
        return counts;
    }

    // Window thread (the outbox clean-up timer): removes finished jobs and their rows.
    int RemoveFinished()
    {
        QMutexLocker lock(&m_queue.Lock());
        return int(
            m_queue
                .RemoveIfLocked([](const Job &j) { return j.State == TSenderJobState::Finished; })
                .size());
    }

    // Window thread: discards every job and row, also those waiting to be tried again. The held
    // jobs are forgotten too: their senders' copies stay valid, their tries stop (Holds), and
    // finishing them finds nothing. Their servers stay busy until their senders let go.
    void Clear()
    {
        {
            QMutexLocker lock(&m_queue.Lock());
            m_queue.ClearLocked();
            for (Held &h : m_held)
                h.Item = nullptr;
        }
        Wake();
    }

    // What the "State" column shows for a job.
    static QString StateText(const Job &job)
    {
        const QString next = QStringLiteral(" (try %1)").arg(job.Attempts + 1);
        switch (job.State) {
        case TSenderJobState::Waiting:
            if (job.Attempts == 0)
                return QStringLiteral("Waiting");
            if (job.NextTry.isValid())
                return QStringLiteral("Retry at ")
                    + job.NextTry.toString(QStringLiteral("HH:mm:ss")) + next;
            return QStringLiteral("Waiting") + next;
        case TSenderJobState::Sending:
            return job.Attempts == 0 ? QStringLiteral("Sending") : QStringLiteral("Sending") + next;
        case TSenderJobState::Finished:
            switch (job.Outcome) {
            case TSenderOutcome::Sent:
                return QStringLiteral("Sent");
            case TSenderOutcome::GivenUp:
                return QStringLiteral("Given up");
            case TSenderOutcome::Dropped:
                return QStringLiteral("Dropped");
            default:
                return QStringLiteral("Stopped");
            }
        default:
            return {};
        }
    }

private:
    struct Held
    {
        Job *Item = nullptr; // null once a Clear discarded it
        QString Server; // busy until the sender lets go, also after a Clear
    };

    // The job a slot takes now, or nothing with *sleepMs lowered to the time until the next job
    // becomes due (at most MaxSleepMs; left alone when no job waits for a time).
    std::optional<Job> take(int slot, int *sleepMs)
    {
        QMutexLocker lock(&m_queue.Lock());
        const QDateTime now = Clock::currentDateTime();
        const TJobQueue<Job> &jobs = m_queue.Jobs();
        for (int i = 0; i < jobs.Count(); ++i) {
            Job *job = jobs.At(i);
            if (job->State != TSenderJobState::Waiting)
                continue;
            const QString server = job->ServerKey();
            if (serverBusy(server, slot))
                continue; // woken when that sender lets go
            if (job->NextTry.isValid() && job->NextTry > now) {
                const qint64 due = qMax<qint64>(1, now.msecsTo(job->NextTry));
                *sleepMs = int(qMin<qint64>(*sleepMs < 0 ? MaxSleepMs : *sleepMs, due));
                continue;
            }
            job->State = TSenderJobState::Sending;
            m_held[size_t(slot)] = { job, server };
            postRowState(job);
            return *job;
        }
        return std::nullopt;
    }

    bool serverBusy(const QString &server, int slot) const
    {
        for (int s = 0; s < SenderCount; ++s)
            if (s != slot && !m_held[size_t(s)].Server.isEmpty()
                && m_held[size_t(s)].Server == server)
                return true;
        return false;
    }

    quint64 generation() const
    {
        QMutexLocker lock(&m_wakeLock);
        return m_generation;
    }

    // Sleeps until woken (by a wake after seen) or for ms (negative: until woken).
    void sleep(quint64 seen, int ms)
    {
        QMutexLocker lock(&m_wakeLock);
        if (m_generation != seen)
            return;
        m_wake.wait(
            &m_wakeLock, ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ms));
    }

    // The rows change on the window thread only: the state of a job's row follows from the
    // job's fields there. A row that is gone by then means a job that is gone.
    void postRowState(const Job *job)
    {
        TOutboxModel &outbox = m_queue.Outbox();
        QMetaObject::invokeMethod(
            &outbox,
            [this, job] {
                QMutexLocker lock(&m_queue.Lock());
                if (m_queue.Outbox().RowOf(job) >= 0)
                    m_queue.Outbox().SetRowState(job, StateText(*job));
            },
            Qt::QueuedConnection);
    }

    TChannelQueue<Job> m_queue;
    std::array<Held, SenderCount> m_held {};
    qint64 m_sent = 0; // under the channel's lock
    qint64 m_givenUp = 0;
    std::atomic<int> m_retryMinutes { TRetryPolicy::DefaultRetryMinutes };

    mutable QMutex m_wakeLock;
    QWaitCondition m_wake;
    quint64 m_generation = 0; // under m_wakeLock; grows with every wake
};
