/*
 * Serves now() from a cached local reading plus the coarse milliseconds elapsed since, redoing the
 * local reading when the clock moves backwards or a second on.
 */
#include "model/LocalNow.h"

#include "suite/Clock.h"
#include "suite/SuiteTime.h"

double LocalNow::now()
{
    constexpr qint64 RereadAfterMs = 1000;
    const qint64 msecs = Clock::coarseMSecsSinceEpoch();
    if (m_msecs != std::numeric_limits<qint64>::min() && msecs >= m_msecs
        && msecs - m_msecs < RereadAfterMs)
        return msecs == m_msecs ? m_days : m_days + double(msecs - m_msecs) / 86400000.0;
    // Anchored at the coarse reading, which the next calls compare with.
    const QDateTime local = Clock::currentDateTime();
    // Backs the local reading off by how far it ran ahead of the coarse one, so m_days matches
    // m_msecs.
    m_days = QDateTimeToDateTime(local) - double(local.toMSecsSinceEpoch() - msecs) / 86400000.0;
    m_msecs = msecs;
    return m_days;
}
