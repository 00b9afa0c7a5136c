#pragma once

#include "model/LocalNow.h"
#include "model/TStationSensorItem.h"

#include <QChar>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <vector>

class SensorSetupSource;

// The intake worker's cache of sensor setups, one item per station sensor that has reported,
// kept sorted by (station, sensor) without regard to ASCII case and searched by bisection.
// Each setup is fetched on first use and again when it is five minutes old. A fetch that fails is
// not kept: a sensor that never had a setup is asked again at its next value (each value it could
// not be evaluated for is reported, at most one line per sensor per minute), and one that had a
// setup keeps using it and is asked again a minute later. Used by the worker's thread only; no
// lock.
class TStationSensorCache final
{
public:
    static constexpr double RefreshSpan = 1.0 / 288; // five minutes, in days
    // After a failed refresh a known setup is asked for again this much later; and a sensor
    // without a setup gets at most one error line per this span.
    static constexpr double RetrySpan = 1.0 / 1440; // one minute, in days

    explicit TStationSensorCache(SensorSetupSource &setups, int capacity = 20);
    ~TStationSensorCache();
    Q_DISABLE_COPY_MOVE(TStationSensorCache)

    // The item for (station, sensor) with a current setup: created and fetched when new, fetched
    // when never loaded, fetched again when LastTouched is at least five minutes before now.
    TStationSensorItem &GetSensor(const QString &station, const QString &sensor);
    TStationSensorItem &GetSensor(const QString &station, const QString &sensor, double now);

    // Where the error lines of values that could not be evaluated go (the worker's status lines).
    void SetErrorSink(std::function<void(const QString &)> sink) { m_errorSink = std::move(sink); }

    // Stamps LastTouched with now; a new item is created without fetching its setup.
    TStationSensorItem &SetLastUpdateInfo(const QString &station, const QString &sensor);

    const TStationSensorItem *Find(const QString &station, const QString &sensor) const;
    int Count() const { return int(m_slots.size()); }
    const TStationSensorItem &At(int index) const { return *m_slots[size_t(index)].item; }

    // The current local date-time for this cache's thread (see LocalNow).
    double Now() { return m_now.now(); }

    // Set by the worker from the options before every evaluation.
    bool UseSpecialLogic = false;
    bool SendAlarmOnce = false;
    // Decimal separator of value texts; the locale's when the cache is made.
    QChar DecimalSeparator;

private:
    class Key;
    // The items in key order. Each slot keeps its key folded to upper case (station, then
    // sensor) in the slot itself, so the bisection compares plain code units in one array and
    // touches an item only when it has found it. Keys too long for the slot live in longKey.
    struct Slot
    {
        static constexpr int InlineUnits = 32;
        char16_t inlineKey[InlineUnits];
        quint32 length = 0;
        quint32 stationLength = 0;
        QString longKey;
        std::unique_ptr<TStationSensorItem> item;
        // Values not evaluated for want of a setup: the last error line, and those since then.
        double errorLineAt = 0;
        int notEvaluated = 0;

        const char16_t *units() const
        {
            return length <= InlineUnits ? inlineKey
                                         : reinterpret_cast<const char16_t *>(longKey.constData());
        }
    };

    // Position of the key, or where it would be inserted.
    size_t search(const Key &key, bool &found) const;
    bool holds(size_t at, const Key &key) const;
    TStationSensorItem &insert(
        size_t at, const Key &key, const QString &station, const QString &sensor);
    bool copySetup(TStationSensorItem &item, double now);
    void fetch(Slot &slot, double now);

    SensorSetupSource &m_setups;
    std::vector<Slot> m_slots;
    mutable size_t m_lastFound = 0; // the slot the last search found or inserted (a hint only)
    LocalNow m_now;
    std::function<void(const QString &)> m_errorSink;
};
