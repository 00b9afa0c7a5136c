#pragma once

#include "model/LocalNow.h"
#include "model/TStationSensorItem.h"
#include "suite/SensorSetupSource.h"

#include <QChar>
#include <QHashFunctions>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

struct TSensorSetup;

// The intake worker's cache of sensor setups, one item per station sensor that has reported,
// kept sorted by (station, sensor) without regard to ASCII case and searched by bisection.
// Each setup is fetched on first use and again when it is five minutes old. A fetch that fails is
// not kept: a sensor that never had a setup is asked again at its next value (each value it could
// not be evaluated for is reported, at most one line per sensor per minute), and one that had a
// setup keeps using it and is asked again a minute later. Used by the worker's thread only; no
// lock.
//
// When a setup must be fetched, the cache looks at the values waiting behind the one in hand (see
// SetLookahead) and asks for the setups those will need too, all together; each answer is kept
// aside and applied only when its own value comes to be evaluated, exactly where a fetch of its
// own would have been made, so what a value sees and says does not change.
class TStationSensorCache final
{
public:
    static constexpr double RefreshSpan = 1.0 / 288; // five minutes, in days
    // After a failed refresh a known setup is asked for again this much later; and a sensor
    // without a setup gets at most one error line per this span.
    static constexpr double RetrySpan = 1.0 / 1440; // one minute, in days
    // At most this many waiting values are looked at per fetch.
    static constexpr int LookaheadLimit = 1024;
    // An answer kept aside is used only this soon after it was fetched; a later value asks again.
    static constexpr double PreparedSpan = 5.0 / 86400; // five seconds, in days

    explicit TStationSensorCache(SensorSetupSource &setups, int capacity = 20);
    ~TStationSensorCache();
    Q_DISABLE_COPY_MOVE(TStationSensorCache)

    // The item for (station, sensor) with a current setup: created and fetched when new, fetched
    // when never loaded, fetched again when LastTouched is at least five minutes before now.
    TStationSensorItem &GetSensor(QStringView station, QStringView sensor);
    TStationSensorItem &GetSensor(QStringView station, QStringView sensor, double now);

    // Where the error lines of values that could not be evaluated go (the worker's status lines).
    void SetErrorSink(std::function<void(const QString &)> sink) { m_errorSink = std::move(sink); }

    // Calls visit(station, sensor) for values waiting to be evaluated after the one in hand,
    // oldest first, until visit returns false (the worker's intake buffer). Without one every
    // setup is fetched alone.
    using Visit = std::function<bool(QStringView station, QStringView sensor)>;
    using Lookahead = std::function<void(const Visit &visit)>;
    void SetLookahead(Lookahead lookahead) { m_lookahead = std::move(lookahead); }

    // Answers fetched ahead and not used yet (for the tests).
    int PreparedCount() const { return int(m_prepared.size()); }

    // Stamps LastTouched with now; a new item is created without fetching its setup.
    TStationSensorItem &SetLastUpdateInfo(QStringView station, QStringView sensor);

    const TStationSensorItem *Find(QStringView station, QStringView sensor) const;
    int Count() const { return int(m_slots.size()); }
    const TStationSensorItem &At(int index) const { return *m_slots[size_t(index)].item; }

    // The current local date-time for this cache's thread (see LocalNow); once after ReuseNow,
    // the time given there.
    double Now()
    {
        if (m_reuseNow) {
            m_reuseNow = false;
            return m_reusedNow;
        }
        return m_now.now();
    }
    // The next Now() gives now instead of reading the clock again: for a caller that has just
    // read it and evaluates the next value at once (one clock reading per value, not two).
    void ReuseNow(double now)
    {
        m_reusedNow = now;
        m_reuseNow = true;
    }
    // Reads the clock, whatever ReuseNow gave (which it cancels).
    double ClockNow()
    {
        m_reuseNow = false;
        return m_now.now();
    }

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

    // Position of the key by bisection, or where it would be inserted.
    size_t search(const Key &key, bool &found) const;
    // The same for (station, sensor), trying the slots next to the last one found first.
    size_t locate(QStringView station, QStringView sensor, bool &found) const;
    TStationSensorItem &insert(size_t at, QStringView station, QStringView sensor);
    bool copySetup(TStationSensorItem &item, double now);
    void fetch(Slot &slot, double now);
    // The answer for item: one kept aside for it, else fetched together with those of the
    // waiting values that will need one.
    SensorSetupSource::Fetch takeOrGather(
        const TStationSensorItem &item, double now, TSensorSetup &setup);
    bool needsFetch(const Key &key, double now) const;
    static QString preparedKey(const Key &key);

    struct TextHash
    {
        size_t operator()(const QString &text) const noexcept { return size_t(qHash(text)); }
    };
    struct Prepared
    {
        SensorSetupSource::Fetch Fetch;
        std::unique_ptr<TSensorSetup> Setup;
        double FetchedAt = 0;
    };

    SensorSetupSource &m_setups;
    std::vector<Slot> m_slots;
    mutable size_t m_lastFound = 0; // the slot the last search found or inserted (a hint only)
    LocalNow m_now;
    double m_reusedNow = 0;
    bool m_reuseNow = false;
    std::function<void(const QString &)> m_errorSink;
    Lookahead m_lookahead;
    std::unordered_map<QString, Prepared, TextHash> m_prepared; // by preparedKey
};
