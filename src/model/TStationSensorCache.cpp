#include "model/TStationSensorCache.h"

#include "core/PeerText.h"
#include "model/AsciiText.h"
#include "model/DaySpan.h"
#include "suite/SensorSetupSource.h"
#include "suite/SuiteLocale.h"
#include "suite/TSensorSetup.h"

#include <QSet>
#include <QVarLengthArray>
#include <algorithm>
#include <string_view>

// A looked-up key, folded to upper case on the stack: station, then sensor.
class TStationSensorCache::Key
{
public:
    Key(QStringView station, QStringView sensor)
        : m_stationLength(station.size())
    {
        m_units.resize(station.size() + sensor.size());
        char16_t *out = m_units.data();
        for (QChar c : station)
            *out++ = AsciiUpper(c.unicode());
        for (QChar c : sensor)
            *out++ = AsciiUpper(c.unicode());
    }

    std::u16string_view station() const { return { m_units.data(), size_t(m_stationLength) }; }
    std::u16string_view sensor() const
    {
        return { m_units.data() + m_stationLength, size_t(m_units.size() - m_stationLength) };
    }
    const char16_t *units() const { return m_units.data(); }
    qsizetype length() const { return m_units.size(); }
    qsizetype stationLength() const { return m_stationLength; }

private:
    QVarLengthArray<char16_t, 96> m_units;
    qsizetype m_stationLength;
};

TStationSensorCache::TStationSensorCache(SensorSetupSource &setups, int capacity)
    : DecimalSeparator(SuiteLocale::current().decimalSeparator)
    , m_setups(setups)
{
    m_slots.reserve(size_t(qMax(capacity, 0)));
}

TStationSensorCache::~TStationSensorCache() = default;

size_t TStationSensorCache::search(const Key &key, bool &found) const
{
    const std::u16string_view station = key.station();
    const std::u16string_view sensor = key.sensor();
    size_t lo = 0;
    size_t hi = m_slots.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const Slot &slot = m_slots[mid];
        const char16_t *units = slot.units();
        int c = CompareUnits(units, slot.stationLength, station.data(), qsizetype(station.size()));
        if (c == 0)
            c = CompareUnits(units + slot.stationLength, slot.length - slot.stationLength,
                sensor.data(), qsizetype(sensor.size()));
        if (c == 0) {
            found = true;
            m_lastFound = mid;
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

TStationSensorItem &TStationSensorCache::insert(size_t at, QStringView station, QStringView sensor)
{
    const Key key(station, sensor);
    auto item = std::make_unique<TStationSensorItem>();
    item->Station = station.toString();
    item->Sensor = sensor.toString();
    TStationSensorItem &inserted = *item;
    Slot slot;
    slot.length = quint32(key.length());
    slot.stationLength = quint32(key.stationLength());
    if (slot.length <= Slot::InlineUnits)
        std::copy_n(key.units(), slot.length, slot.inlineKey);
    else
        slot.longKey = QString(reinterpret_cast<const QChar *>(key.units()), key.length());
    slot.item = std::move(item);
    m_slots.insert(m_slots.begin() + std::ptrdiff_t(at), std::move(slot));
    m_lastFound = at;
    return inserted;
}

// False when the setup server could not be asked or did not answer: the item is left as it was.
// An answer without a record (a sensor the server does not know) is copied like a record: the
// defaults, every alarm off.
bool TStationSensorCache::copySetup(TStationSensorItem &item, double now)
{
    TSensorSetup setup;
    SensorSetupSource::Fetch fetch = SensorSetupSource::Fetch::NoAnswer;
    try {
        fetch = takeOrGather(item, now, setup);
    } catch (...) { }
    if (fetch == SensorSetupSource::Fetch::NoAnswer)
        return false;
    item.CopySetup(setup, now);
    return true;
}

QString TStationSensorCache::preparedKey(const Key &key)
{
    // The station's length first, so that no two (station, sensor) pairs share a key.
    return QString::number(key.stationLength()) + QLatin1Char(':')
        + QString(reinterpret_cast<const QChar *>(key.units()), key.length());
}

// Whether a value of this sensor, evaluated now, would fetch its setup.
bool TStationSensorCache::needsFetch(const Key &key, double now) const
{
    bool found = false;
    const size_t at = search(key, found);
    if (!found)
        return true;
    const TStationSensorItem &item = *m_slots[at].item;
    return !item.SetupLoaded || DaySpan::atLeast(item.LastTouched, now, RefreshSpan);
}

SensorSetupSource::Fetch TStationSensorCache::takeOrGather(
    const TStationSensorItem &item, double now, TSensorSetup &setup)
{
    const QString own = preparedKey(Key(item.Station, item.Sensor));
    const auto fresh = [now](const Prepared &prepared) {
        return prepared.FetchedAt <= now
            && !DaySpan::moreThan(prepared.FetchedAt, now, PreparedSpan);
    };
    if (const auto kept = m_prepared.find(own); kept != m_prepared.end()) {
        const bool usable = fresh(kept->second);
        Prepared prepared = std::move(kept->second);
        m_prepared.erase(kept);
        if (usable) {
            setup = *prepared.Setup;
            return prepared.Fetch;
        }
    }
    if (!m_lookahead)
        return m_setups.FetchSensorSetup(item.Station, item.Sensor, setup);

    // Answers kept too long are of no use any more.
    for (auto it = m_prepared.begin(); it != m_prepared.end();)
        it = fresh(it->second) ? std::next(it) : m_prepared.erase(it);

    // This sensor first, then each sensor of the waiting values that will need its setup, once,
    // in the order they wait: the questions go out in the order single fetches would have.
    std::vector<SensorSetupSource::Request> requests { { item.Station, item.Sensor } };
    std::vector<QString> keys { own };
    QSet<QString> asked { own };
    int looked = 0;
    m_lookahead([&](QStringView station, QStringView sensor) {
        if (++looked > LookaheadLimit)
            return false;
        const Key key(station, sensor);
        QString name = preparedKey(key);
        if (asked.contains(name) || m_prepared.count(name) || !needsFetch(key, now))
            return true;
        asked.insert(name);
        requests.push_back({ station.toString(), sensor.toString() });
        keys.push_back(std::move(name));
        return true;
    });

    SensorSetupSource::Fetch fetch = SensorSetupSource::Fetch::NoAnswer;
    m_setups.FetchSensorSetups(
        requests, [&](size_t index, SensorSetupSource::Fetch answer, const TSensorSetup &answered) {
            if (index == 0) {
                fetch = answer;
                setup = answered;
                return;
            }
            m_prepared[keys[index]]
                = Prepared { answer, std::make_unique<TSensorSetup>(answered), now };
        });
    return fetch;
}

// A failed fetch is not cached. A sensor that never had a setup stays unloaded, so that its next
// value asks again, and this value is reported as not evaluated. One that had a setup goes on
// with it and asks again a minute later.
void TStationSensorCache::fetch(Slot &slot, double now)
{
    TStationSensorItem &item = *slot.item;
    if (copySetup(item, now)) {
        slot.notEvaluated = 0;
        return;
    }
    if (item.SetupLoaded) {
        item.LastTouched = now - RefreshSpan + RetrySpan;
        return;
    }
    ++slot.notEvaluated;
    if (slot.errorLineAt != 0 && !DaySpan::atLeast(slot.errorLineAt, now, RetrySpan))
        return;
    if (m_errorSink) {
        const QString what
            = PeerText::clean(item.Station) + QLatin1Char('.') + PeerText::clean(item.Sensor);
        m_errorSink(slot.notEvaluated == 1
                ? QStringLiteral("Error: The alarm setup of %1 could not be fetched from NB "
                                 "Setup; the value was not evaluated")
                      .arg(what)
                : QStringLiteral("Error: The alarm setup of %1 could not be fetched from NB "
                                 "Setup; %2 values were not evaluated")
                      .arg(what)
                      .arg(slot.notEvaluated));
    }
    slot.errorLineAt = now;
    slot.notEvaluated = 0;
}

TStationSensorItem &TStationSensorCache::GetSensor(QStringView station, QStringView sensor)
{
    return GetSensor(station, sensor, Now());
}

size_t TStationSensorCache::locate(QStringView station, QStringView sensor, bool &found) const
{
    // Values come in runs: a station reports its sensors in order, and a sensor often several
    // values in a row. The slot after the one found last, then that one, are compared with the
    // names folded as they are read (no key made; no early exit, so that the compiler compares
    // many units at a time); the bisection decides everything else.
    const auto same = [](const char16_t *folded, QStringView part) {
        char16_t differ = 0;
        for (qsizetype i = 0; i < part.size(); ++i)
            differ |= char16_t(folded[i] ^ AsciiUpper(part[i].unicode()));
        return differ == 0;
    };
    for (const size_t at : { m_lastFound + 1, m_lastFound }) {
        if (at >= m_slots.size())
            continue;
        const Slot &slot = m_slots[at];
        if (slot.stationLength != quint32(station.size())
            || slot.length != quint32(station.size() + sensor.size()))
            continue;
        const char16_t *units = slot.units();
        if (same(units + station.size(), sensor) && same(units, station)) {
            found = true;
            m_lastFound = at;
            return at;
        }
    }
    return search(Key(station, sensor), found);
}

TStationSensorItem &TStationSensorCache::GetSensor(
    QStringView station, QStringView sensor, double now)
{
    bool found = false;
    const size_t at = locate(station, sensor, found);
    if (!found) {
        insert(at, station, sensor);
        fetch(m_slots[at], now);
        return *m_slots[at].item;
    }
    Slot &slot = m_slots[at];
    TStationSensorItem &item = *slot.item;
    // The next value is most likely the next sensor of the station: have its slot and its item
    // on their way to the cache while this one is evaluated.
    if (at + 1 < m_slots.size()) {
        // The item's first four lines: its setup and the head of its history.
        const char *next = reinterpret_cast<const char *>(m_slots[at + 1].item.get());
        for (int line = 0; line < 4; ++line)
            __builtin_prefetch(next + 64 * line);
        if (at + 2 < m_slots.size())
            __builtin_prefetch(&m_slots[at + 2]);
    }
    if (!item.SetupLoaded || DaySpan::atLeast(item.LastTouched, now, RefreshSpan))
        fetch(slot, now);
    return item;
}

TStationSensorItem &TStationSensorCache::SetLastUpdateInfo(QStringView station, QStringView sensor)
{
    const double now = Now();
    bool found = false;
    const size_t at = locate(station, sensor, found);
    TStationSensorItem &item = found ? *m_slots[at].item : insert(at, station, sensor);
    item.LastTouched = now;
    return item;
}

const TStationSensorItem *TStationSensorCache::Find(QStringView station, QStringView sensor) const
{
    bool found = false;
    const size_t at = locate(station, sensor, found);
    return found ? m_slots[at].item.get() : nullptr;
}
