/*
 * Keeps the watched applications in a vector ordered by AsciiCompareText, so search finds a key by
 * bisection. Register inserts at the bisection point, and Beat updates a time. CheckApps turns
 * each silence longer than the threshold into a NoApp alarm and restarts that silence, so the
 * alarm repeats once per threshold. Every public method takes the recursive mutex before touching
 * the items.
 */
#include "model/TAppHeartBeat.h"

#include "model/AlarmTexts.h"
#include "model/AsciiText.h"
#include "model/DaySpan.h"
#include "suite/SuiteTime.h"

#include <algorithm>

size_t TAppHeartBeat::search(const QString &key, bool &found) const
{
    const auto at = std::lower_bound(
        m_items.begin(), m_items.end(), key, [](const Item &item, const QString &wanted) {
            return AsciiCompareText(item.Key, wanted) < 0;
        });
    // lower_bound stops at the first key not ordered before the wanted one; that key is a match
    // only if it also compares equal.
    found = at != m_items.end() && AsciiCompareText(at->Key, key) == 0;
    // On a miss this is the insertion point that keeps the order, e.g. m_items.size() for a key
    // ordered after all others.
    return size_t(at - m_items.begin());
}

void TAppHeartBeat::Clear()
{
    QMutexLocker lock(&m_mutex);
    m_items.clear();
}

void TAppHeartBeat::Register(const QString &key, const QString &name)
{
    QMutexLocker lock(&m_mutex);
    bool found = false;
    const size_t at = search(key, found);
    if (!found)
        m_items.insert(m_items.begin() + std::ptrdiff_t(at), Item { key, name, DateTimeNow() });
}

void TAppHeartBeat::Beat(const QString &key, double time)
{
    QMutexLocker lock(&m_mutex);
    bool found = false;
    const size_t at = search(key, found);
    if (found)
        m_items[at].LastBeat = time;
}

void TAppHeartBeat::CheckApps(TAlarmItems &result)
{
    QMutexLocker lock(&m_mutex);
    result.clear();
    const double now = DateTimeNow();
    for (Item &item : m_items) {
        if (DaySpan::moreThan(item.LastBeat, now, m_threshold)) {
            result.append(TAlarmItem { AppAlarmText(now, item.Name), AlarmKind::NoApp, false });
            // Without this reset, every check after the first alarm would raise the alarm again.
            item.LastBeat = now;
        }
    }
}

void TAppHeartBeat::SetThreshold(int minutes)
{
    QMutexLocker lock(&m_mutex);
    // Minutes to days: 30 gives 30 / 60 / 24 ≈ 0.0208 days.
    m_threshold = double(minutes) / 60 / 24;
}

double TAppHeartBeat::Threshold() const
{
    QMutexLocker lock(&m_mutex);
    return m_threshold;
}

int TAppHeartBeat::Count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_items.size());
}

QString TAppHeartBeat::Name(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    bool found = false;
    const size_t at = search(key, found);
    return found ? m_items[at].Name : QString();
}

double TAppHeartBeat::LastBeat(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    bool found = false;
    const size_t at = search(key, found);
    return found ? m_items[at].LastBeat : -1;
}
