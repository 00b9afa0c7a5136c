#pragma once

#include "notify/TJobQueue.h"
#include "notify/TOutboxModel.h"

#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QSet>

// A channel's job queue together with its outbox rows, under the channel's one lock. Queue
// operations and the channel's own timers run on the window thread; a sender thread may take
// the lock to pick and finish jobs. The outbox rows change only on the window thread.
template<class Job> class TChannelQueue final
{
public:
    explicit TChannelQueue(const QString &textCaption)
        : m_outbox(textCaption)
    { }
    TChannelQueue(const TChannelQueue &) = delete;
    TChannelQueue &operator=(const TChannelQueue &) = delete;

    // The channel's lock over the queue, the outbox rows and the jobs' own state. Recursive:
    // a channel's event handlers may run nested on the window thread while it is held.
    QRecursiveMutex &Lock() const { return m_lock; }
    TOutboxModel &Outbox() { return m_outbox; }
    // Only while holding Lock().
    TJobQueue<Job> &Jobs() { return m_jobs; }
    const TJobQueue<Job> &Jobs() const { return m_jobs; }

    // Lists the job's row (showing rowText) and inserts it in queue order.
    Job *Queue(std::unique_ptr<Job> job, const QString &rowText)
    {
        QMutexLocker lock(&m_lock);
        return QueueLocked(std::move(job), rowText);
    }

    Job *QueueLocked(std::unique_ptr<Job> job, const QString &rowText)
    {
        m_outbox.AddRow({ job->Seq, job->Priority, rowText, job->QueuedAt, job.get(), {} });
        return m_jobs.Insert(std::move(job));
    }

    // Removes a job and its row (lock held by the caller); null when it is not queued.
    std::unique_ptr<Job> RemoveLocked(const Job *job)
    {
        m_outbox.RemoveRowOf(job);
        return m_jobs.Take(job);
    }

    // Removes the jobs for which pred holds and their rows (lock held by the caller).
    template<class Pred> std::vector<std::unique_ptr<Job>> RemoveIfLocked(Pred pred)
    {
        std::vector<std::unique_ptr<Job>> taken = m_jobs.TakeIf(pred);
        QSet<const void *> rows;
        rows.reserve(qsizetype(taken.size()));
        for (const auto &j : taken)
            rows.insert(j.get());
        m_outbox.RemoveRowsOf(rows);
        return taken;
    }

    // Empties the rows and the queue (lock held by the caller); the caller gets the jobs.
    std::vector<std::unique_ptr<Job>> ClearLocked()
    {
        m_outbox.Clear();
        return m_jobs.TakeAll();
    }

    int Count() const
    {
        QMutexLocker lock(&m_lock);
        return m_jobs.Count();
    }

    std::vector<Job> Snapshot() const
    {
        QMutexLocker lock(&m_lock);
        return m_jobs.Snapshot();
    }

private:
    mutable QRecursiveMutex m_lock;
    TJobQueue<Job> m_jobs;
    TOutboxModel m_outbox;
};
