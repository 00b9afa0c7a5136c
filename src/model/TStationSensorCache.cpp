#include "model/TStationSensorCache.h"

#include "model/AsciiText.h"
#include "model/DaySpan.h"
#include "suite/SensorSetupSource.h"
#include "suite/SuiteLocale.h"
#include "suite/SuiteTime.h"
#include "suite/TSensorSetup.h"

TStationSensorCache::TStationSensorCache(SensorSetupSource &setups, int capacity)
    : DecimalSeparator(SuiteLocale::current().decimalSeparator)
    , m_setups(setups)
{
    m_items.reserve(size_t(qMax(capacity, 0)));
}

TStationSensorCache::~TStationSensorCache() = default;

size_t TStationSensorCache::search(const QString &station, const QString &sensor, bool &found) const
{
    size_t lo = 0;
    size_t hi = m_items.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const TStationSensorItem &item = *m_items[mid];
        int c = AsciiCompareText(item.Station, station);
        if (c == 0)
            c = AsciiCompareText(item.Sensor, sensor);
        if (c == 0) {
            found = true;
            return mid;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    found = false;
    return lo;
}

TStationSensorItem &TStationSensorCache::insert(
    size_t at, const QString &station, const QString &sensor)
{
    auto item = std::make_unique<TStationSensorItem>();
    item->Station = station;
    item->Sensor = sensor;
    return **m_items.insert(m_items.begin() + std::ptrdiff_t(at), std::move(item));
}

void TStationSensorCache::copySetup(TStationSensorItem &item, double now)
{
    // The query fills the defaults (every alarm off) when the server gives no usable answer;
    // the copy goes on the same way.
    TSensorSetup setup;
    try {
        m_setups.GetSensorSetup(item.Station, item.Sensor, setup);
    } catch (...) {
        setup.ResetToDefaults(item.Station, item.Sensor);
    }
    item.CopySetup(setup, now);
}

TStationSensorItem &TStationSensorCache::GetSensor(const QString &station, const QString &sensor)
{
    return GetSensor(station, sensor, DateTimeNow());
}

TStationSensorItem &TStationSensorCache::GetSensor(
    const QString &station, const QString &sensor, double now)
{
    bool found = false;
    const size_t at = search(station, sensor, found);
    if (!found) {
        TStationSensorItem &item = insert(at, station, sensor);
        copySetup(item, now);
        return item;
    }
    TStationSensorItem &item = *m_items[at];
    if (!item.SetupLoaded || DaySpan::atLeast(item.LastTouched, now, RefreshSpan))
        copySetup(item, now);
    return item;
}

TStationSensorItem &TStationSensorCache::SetLastUpdateInfo(
    const QString &station, const QString &sensor)
{
    const double now = DateTimeNow();
    bool found = false;
    const size_t at = search(station, sensor, found);
    TStationSensorItem &item = found ? *m_items[at] : insert(at, station, sensor);
    item.LastTouched = now;
    return item;
}

const TStationSensorItem *TStationSensorCache::Find(
    const QString &station, const QString &sensor) const
{
    bool found = false;
    const size_t at = search(station, sensor, found);
    return found ? m_items[at].get() : nullptr;
}
