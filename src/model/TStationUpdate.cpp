/*
 * Keeps the watched stations in a vector sorted by name, compared without ASCII case, so that
 * search can binary-search it for adding, updating and lookups. Every public method takes the one
 * recursive mutex. LoadStations holds that mutex while the setting answers come in and calls
 * AddStation, which locks it again. CheckStations turns each station's newest data time into
 * NoData alarms against the threshold in days that SetThreshold derives from minutes.
 */
#include "model/TStationUpdate.h"

#include "model/AlarmTexts.h"
#include "model/AsciiText.h"
#include "model/DaySpan.h"
#include "suite/SettingSource.h"
#include "suite/SuiteTime.h"
#include "suite/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <limits>

// lower_bound only works while m_items stays in AsciiCompareText order; AddStation inserts at the
// position returned here, which keeps that order. found is true only for an exact match ignoring
// ASCII case, so "riv1" finds "RIV1".
size_t TStationUpdate::search(const QString &name, bool &found) const
{
    const auto at = std::lower_bound(
        m_items.begin(), m_items.end(), name, [](const Item &item, const QString &wanted) {
            return AsciiCompareText(item.Name, wanted) < 0;
        });
    found = at != m_items.end() && AsciiCompareText(at->Name, name) == 0;
    return size_t(at - m_items.begin());
}

void TStationUpdate::Clear()
{
    QMutexLocker lock(&m_mutex);
    m_items.clear();
}

void TStationUpdate::AddStation(const QString &name)
{
    QMutexLocker lock(&m_mutex);
    bool found = false;
    const size_t at = search(name, found);
    // A duplicate name is ignored, so the station keeps its LastData.
    if (!found)
        m_items.insert(m_items.begin() + std::ptrdiff_t(at), Item { name, 0 });
}

void TStationUpdate::UpdateStation(const QString &name, double dataTime)
{
    QMutexLocker lock(&m_mutex);
    bool found = false;
    const size_t at = search(name, found);
    // A time at or before the stored one leaves the station unchanged, so data arriving out of
    // order cannot pull it back.
    if (found && m_items[at].LastData < dataTime)
        m_items[at].LastData = dataTime;
}

void TStationUpdate::CheckStations(TAlarmItems &result, int logDetail)
{
    // The trace goes out before the lock is taken: showing it may wait for the window thread
    // (a full alarm buffer), which may itself be waiting for this lock.
    std::function<void(const QString &)> sink;
    {
        QMutexLocker lock(&m_mutex);
        sink = m_statusSink;
    }
    if (logDetail == 2 && sink)
        sink(QStringLiteral("Checking station Last Update"));

    // The lock is taken again only after the sink has run. result is cleared under it, so it comes
    // back empty when no station is overdue.
    QMutexLocker lock(&m_mutex);
    result.clear();
    const double now = DateTimeNow();
    for (Item &item : m_items) {
        // LastData 0 means no data since AddStation. Such a station never alarms until
        // UpdateStation gives it a time.
        if (item.LastData == 0)
            continue;
        if (DaySpan::moreThan(item.LastData, now, m_threshold)) {
            result.append(TAlarmItem { NoDataAlarmText(now, item.Name, m_threshold, item.LastData),
                AlarmKind::NoData, false, item.Name });
            // The silence restarts at now rather than at the data time, so a station that stays
            // silent alarms again after each further threshold instead of on every check.
            item.LastData = now;
        }
    }
}

void TStationUpdate::SetThreshold(int minutes)
{
    QMutexLocker lock(&m_mutex);
    // Minutes become days by conversion to double and then division. Example: 90 minutes give 90 /
    // 60 / 24 = 0.0625 days.
    m_threshold = double(minutes) / 60 / 24;
}

int TStationUpdate::HoursToMinutes(double hours)
{
    // Example: 1.75 hours give 105 minutes, and 0.01 hours give 0.6, which truncates to 0. The
    // negated test also catches NaN, because every comparison with NaN is false.
    const double minutes = std::trunc(hours * 60);
    if (!(minutes > 0))
        return 0;
    if (minutes >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(minutes);
}

void TStationUpdate::LoadStations(SettingSource &settings)
{
    QMutexLocker lock(&m_mutex);
    QString list;
    try {
        // A missing list or a thrown error leaves the present stations as they are.
        if (!settings.GetSetting(QStringLiteral("General,Stations"), list))
            return;
    } catch (...) {
        return;
    }
    // The Enable answers are asked for all together (the bus client keeps many questions in
    // flight) and taken in the list's order; the window's events still run before each.
    const QStringList names = ScanNames(list);
    QStringList keys;
    keys.reserve(names.size());
    for (const QString &name : names)
        keys.append(QStringLiteral("Station:") + name + QStringLiteral(",Enable"));
    try {
        settings.GetSettings(
            keys,
            [this](qsizetype) {
                // This runs on each answer; an exception from the pump is swallowed, so loading
                // goes on.
                if (m_processMessages) {
                    try {
                        m_processMessages();
                    } catch (...) { }
                }
            },
            [&](qsizetype index, bool found, const QString &enabled) {
                try {
                    // index follows the order of keys, which was built from names, so
                    // names.at(index) is the station that was asked about. Only an answer of YES,
                    // ignoring ASCII case, adds the station.
                    if (found && AsciiSameText(enabled, u"YES"))
                        AddStation(names.at(index));
                } catch (...) {
                    // this name is skipped
                }
            });
    } catch (...) {
        // the names not answered yet are skipped
    }
}

void TStationUpdate::SetStatusSink(std::function<void(const QString &)> addStatusLine)
{
    QMutexLocker lock(&m_mutex);
    m_statusSink = std::move(addStatusLine);
}

void TStationUpdate::SetProcessMessages(std::function<void()> processMessages)
{
    QMutexLocker lock(&m_mutex);
    m_processMessages = std::move(processMessages);
}

double TStationUpdate::Threshold() const
{
    QMutexLocker lock(&m_mutex);
    return m_threshold;
}

int TStationUpdate::Count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_items.size());
}

QStringList TStationUpdate::Names() const
{
    QMutexLocker lock(&m_mutex);
    QStringList names;
    for (const Item &item : m_items)
        names.append(item.Name);
    return names;
}

double TStationUpdate::LastData(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    bool found = false;
    const size_t at = search(name, found);
    return found ? m_items[at].LastData : -1;
}
