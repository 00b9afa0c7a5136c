#include "model/TStationSensorBufferItem.h"

#include <limits>

TStationSensorBufferItem::TStationSensorBufferItem(const QString &station, const QString &sensor,
    const QString &valueText, double dataTime, const QString &source)
    : m_source(source)
    , m_dataTime(dataTime)
{
    join(station, sensor, valueText);
}

TStationSensorBufferItem::TStationSensorBufferItem(const QString &text, QStringView station,
    QStringView sensor, QStringView valueText, double dataTime, const QString &source)
    : m_source(source)
    , m_dataTime(dataTime)
{
    const QChar *begin = text.constData();
    const QChar *end = begin + text.size();
    auto within = [&](QStringView s) {
        return s.isEmpty() || (s.data() >= begin && s.data() + s.size() <= end);
    };
    // A text without an allocation of its own (raw or static data) is not ours to keep, and
    // one too long for 32-bit spans cannot be shared: the three are copied then.
    const bool owned = text.capacity() > 0;
    if (!owned || text.size() > std::numeric_limits<qint32>::max() || !within(station)
        || !within(sensor) || !within(valueText)) {
        join(station, sensor, valueText);
        return;
    }
    auto at = [&](QStringView s) {
        return Span { s.isEmpty() ? 0 : qint32(s.data() - begin), qint32(s.size()) };
    };
    m_text = text;
    m_station = at(station);
    m_sensor = at(sensor);
    m_value = at(valueText);
}

void TStationSensorBufferItem::join(QStringView station, QStringView sensor, QStringView valueText)
{
    // Texts too long for 32-bit spans cannot come from the bus; they are cut if they do.
    const auto length = [](QStringView s) { return qint32(qMin<qsizetype>(s.size(), 0x3fffffff)); };
    station.truncate(length(station));
    sensor.truncate(length(sensor));
    valueText.truncate(length(valueText));
    m_text.reserve(station.size() + sensor.size() + valueText.size());
    m_text.append(station).append(sensor).append(valueText);
    m_station = { 0, qint32(station.size()) };
    m_sensor = { qint32(station.size()), qint32(sensor.size()) };
    m_value = { qint32(station.size() + sensor.size()), qint32(valueText.size()) };
}
