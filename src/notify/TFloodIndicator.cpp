/*
 * Keeps a sliding window of recent alarm times and reports only the moments the flood state flips.
 * Add records arrivals, then Check prunes old times and compares.
 */
#include "notify/TFloodIndicator.h"

TFloodIndicator::Change TFloodIndicator::Add(const QDateTime &now, int count)
{
    const qint64 at = now.toMSecsSinceEpoch();
    for (int i = 0; i < count; ++i) {
        m_times.push_back(at);
        // Only whether the count exceeds FloodAlarms matters, so one time beyond that is enough to
        // keep.
        if (m_times.size() > size_t(FloodAlarms) + 1)
            m_times.pop_front();
    }
    return Check(now);
}

TFloodIndicator::Change TFloodIndicator::Check(const QDateTime &now)
{
    const qint64 from = now.toMSecsSinceEpoch() - qint64(FloodMinutes) * 60 * 1000;
    while (!m_times.empty() && m_times.front() <= from)
        m_times.pop_front();
    const bool flood = m_times.size() > size_t(FloodAlarms);
    if (flood == InFlood())
        return Change::None;
    m_inFlood.store(flood, std::memory_order_relaxed);
    return flood ? Change::Started : Change::Ended;
}
