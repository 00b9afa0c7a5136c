#pragma once

#include "model/AutoResetEvent.h"
#include "notify/TChannelQueue.h"

#include <optional>

// The queue of a channel with a sender thread of its own (e-mail, pager). Each job goes
// waiting -> finished after one attempt -> removed by the outbox clean-up, or is discarded by
// ClearOutbox. The sender works on a copy of the job it picked, so a ClearOutbox meanwhile never
// pulls anything from under it; marking that job finished afterwards does nothing.
//
// Job needs an int State with the values of TSenderJobState.
namespace TSenderJobState {
enum : int
{
    Creating = 0,
    Waiting = 1,
    Finished = 2
};
} // namespace TSenderJobState

template<class Job> class TSenderQueue final
{
public:
    explicit TSenderQueue(const QString &textCaption)
        : m_queue(textCaption)
    { }

    TChannelQueue<Job> &Channel() { return m_queue; }
    const TChannelQueue<Job> &Channel() const { return m_queue; }
    // Set after every queued job and to stop the sender.
    AutoResetEvent &WakeEvent() { return m_wake; }

    // Lists and queues a new job as waiting, then wakes the sender.
    void Queue(std::unique_ptr<Job> job, const QString &rowText)
    {
        {
            QMutexLocker lock(&m_queue.Lock());
            job->State = TSenderJobState::Creating;
            Job *queued = m_queue.QueueLocked(std::move(job), rowText);
            queued->State = TSenderJobState::Waiting;
        }
        m_wake.set();
    }

    // Sender thread: a copy of the first waiting job in queue order, which the sender now holds;
    // nothing when no job waits.
    std::optional<Job> NextWaiting()
    {
        QMutexLocker lock(&m_queue.Lock());
        const TJobQueue<Job> &jobs = m_queue.Jobs();
        for (int i = 0; i < jobs.Count(); ++i) {
            Job *job = jobs.At(i);
            if (job->State == TSenderJobState::Waiting) {
                m_held = job;
                return *job;
            }
        }
        return std::nullopt;
    }

    // Sender thread: the held job has had its one attempt, whatever its outcome.
    void MarkFinished()
    {
        QMutexLocker lock(&m_queue.Lock());
        if (m_held && m_queue.Jobs().Contains(m_held))
            m_held->State = TSenderJobState::Finished;
        m_held = nullptr;
    }

    // Sender thread: false once a Clear discarded the job the sender holds (its work can stop).
    bool Holds() const
    {
        QMutexLocker lock(&m_queue.Lock());
        return m_held != nullptr;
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

    // Window thread: discards every job and row. The held job is forgotten too; the sender's
    // copy stays valid and its MarkFinished finds nothing to mark.
    void Clear()
    {
        QMutexLocker lock(&m_queue.Lock());
        m_queue.ClearLocked();
        m_held = nullptr;
    }

private:
    TChannelQueue<Job> m_queue;
    AutoResetEvent m_wake;
    Job *m_held = nullptr;
};
