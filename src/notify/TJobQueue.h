#pragma once

#include "notify/TNotifyJob.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

// A channel's jobs, kept sorted by priority and then sequence number; insertion finds its place
// by binary search, after any job with the same priority and sequence number. The queue owns its
// jobs; a job keeps its address while it is queued. Not locked: the channel's lock guards it.
template<class Job> class TJobQueue final
{
public:
    TJobQueue() = default;
    TJobQueue(const TJobQueue &) = delete;
    TJobQueue &operator=(const TJobQueue &) = delete;

    int Count() const { return int(m_jobs.size()); }
    bool IsEmpty() const { return m_jobs.empty(); }
    Job *At(int index) const { return m_jobs[size_t(index)].get(); }
    Job *First() const { return m_jobs.empty() ? nullptr : m_jobs.front().get(); }

    Job *Insert(std::unique_ptr<Job> job)
    {
        const auto place = std::upper_bound(m_jobs.begin(), m_jobs.end(), job,
            [](const std::unique_ptr<Job> &a, const std::unique_ptr<Job> &b) {
                return TNotifyJob::Before(*a, *b);
            });
        return m_jobs.insert(place, std::move(job))->get();
    }

    int IndexOf(const Job *job) const
    {
        if (!job)
            return -1;
        // The job sits among those with its own priority and sequence number.
        auto it = std::lower_bound(m_jobs.begin(), m_jobs.end(), job,
            [](const std::unique_ptr<Job> &a, const Job *b) { return TNotifyJob::Before(*a, *b); });
        for (; it != m_jobs.end() && !TNotifyJob::Before(*job, **it); ++it)
            if (it->get() == job)
                return int(it - m_jobs.begin());
        return -1;
    }

    bool Contains(const Job *job) const { return IndexOf(job) >= 0; }

    // Removes the job and hands it to the caller; null when it is not queued.
    std::unique_ptr<Job> Take(const Job *job)
    {
        const int index = IndexOf(job);
        if (index < 0)
            return nullptr;
        std::unique_ptr<Job> taken = std::move(m_jobs[size_t(index)]);
        m_jobs.erase(m_jobs.begin() + index);
        return taken;
    }

    // Removes every job for which pred holds, keeping the order of the rest, in one pass.
    template<class Pred> std::vector<std::unique_ptr<Job>> TakeIf(Pred pred)
    {
        std::vector<std::unique_ptr<Job>> taken;
        auto keep = m_jobs.begin();
        for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
            if (pred(static_cast<const Job &>(**it)))
                taken.push_back(std::move(*it));
            else
                *keep++ = std::move(*it);
        }
        m_jobs.erase(keep, m_jobs.end());
        return taken;
    }

    std::vector<std::unique_ptr<Job>> TakeAll() { return std::exchange(m_jobs, {}); }

    template<class Pred> bool AnyOf(Pred pred) const
    {
        return std::any_of(m_jobs.begin(), m_jobs.end(),
            [&](const std::unique_ptr<Job> &j) { return pred(static_cast<const Job &>(*j)); });
    }

    // Copies of the jobs in queue order.
    std::vector<Job> Snapshot() const
    {
        std::vector<Job> copy;
        copy.reserve(m_jobs.size());
        for (const auto &j : m_jobs)
            copy.push_back(*j);
        return copy;
    }

private:
    std::vector<std::unique_ptr<Job>> m_jobs;
};
