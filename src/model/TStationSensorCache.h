#pragma once

#include "model/TStationSensorItem.h"

#include <QChar>
#include <QtGlobal>
#include <memory>
#include <vector>

class SensorSetupSource;

// The intake worker's cache of sensor setups, one item per station sensor that has reported,
// kept sorted by (station, sensor) without regard to ASCII case and searched by bisection.
// Each setup is fetched on first use and again when it is five minutes old. Used by the worker's
// thread only; no lock.
class TStationSensorCache final
{
public:
    static constexpr double RefreshSpan = 1.0 / 288; // five minutes, in days

    explicit TStationSensorCache(SensorSetupSource &setups, int capacity = 20);
    ~TStationSensorCache();
    Q_DISABLE_COPY_MOVE(TStationSensorCache)

    // The item for (station, sensor) with a current setup: created and fetched when new, fetched
    // when never loaded, fetched again when LastTouched is at least five minutes before now.
    TStationSensorItem &GetSensor(const QString &station, const QString &sensor);
    TStationSensorItem &GetSensor(const QString &station, const QString &sensor, double now);

    // Stamps LastTouched with now; a new item is created without fetching its setup.
    TStationSensorItem &SetLastUpdateInfo(const QString &station, const QString &sensor);

    const TStationSensorItem *Find(const QString &station, const QString &sensor) const;
    int Count() const { return int(m_items.size()); }
    const TStationSensorItem &At(int index) const { return *m_items[size_t(index)]; }

    // Set by the worker from the options before every evaluation.
    bool UseSpecialLogic = false;
    bool SendAlarmOnce = false;
    // Decimal separator of value texts; the locale's when the cache is made.
    QChar DecimalSeparator;

private:
    // Position of the key, or where it would be inserted.
    size_t search(const QString &station, const QString &sensor, bool &found) const;
    TStationSensorItem &insert(size_t at, const QString &station, const QString &sensor);
    void copySetup(TStationSensorItem &item, double now);

    SensorSetupSource &m_setups;
    std::vector<std::unique_ptr<TStationSensorItem>> m_items;
};
