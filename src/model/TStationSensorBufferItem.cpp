/*
 * Builds an intake entry in one of two ways. It either joins the station, sensor and value (and a
 * long source) into a new text of its own, or it shares the caller's text and records 32-bit
 * offsets into it. The sharing constructor falls back to joining when the text has no allocation
 * or is too long, when a span lies outside it, or when the source exceeds three units.
 */
#include "model/TStationSensorBufferItem.h"

#include <algorithm>
#include <limits>

TStationSensorBufferItem::TStationSensorBufferItem(const QString &station, const QString &sensor,
    const QString &valueText, double dataTime, const QString &source)
    : m_dataTime(dataTime)
{
    join(station, sensor, valueText, source);
}

TStationSensorBufferItem::TStationSensorBufferItem(const QString &text, QStringView station,
    QStringView sensor, QStringView valueText, double dataTime, const QString &source)
    : m_dataTime(dataTime)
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
        || !within(sensor) || !within(valueText) || !keepSource(source)) {
        join(station, sensor, valueText, source);
        return;
    }
    auto at = [&](QStringView s) {
        // An empty view needs no place in the text and gets the span {0, 0}.
        return Span { s.isEmpty() ? 0 : qint32(s.data() - begin), qint32(s.size()) };
    };
    m_text = text;
    m_station = at(station);
    m_sensor = at(sensor);
    m_value = at(valueText);
}

bool TStationSensorBufferItem::keepSource(QStringView source)
{
    // Up to three units fit inline. A longer source returns false, and join then stores it at the
    // end of the text, marked by SourceInText.
    if (source.size() > SourceUnits)
        return false;
    std::copy_n(source.utf16(), source.size(), m_source);
    m_sourceLength = quint8(source.size());
    return true;
}

void TStationSensorBufferItem::join(
    QStringView station, QStringView sensor, QStringView valueText, QStringView source)
{
    // Texts too long for 32-bit spans cannot come from the bus; they are cut if they do.
    const auto length = [](QStringView s) { return qint32(qMin<qsizetype>(s.size(), 0x1fffffff)); };
    station.truncate(length(station));
    sensor.truncate(length(sensor));
    valueText.truncate(length(valueText));
    const bool sourceInText = !keepSource(source);
    if (sourceInText) {
        source.truncate(length(source));
        m_sourceLength = SourceInText;
    }
    m_text.reserve(
        station.size() + sensor.size() + valueText.size() + (sourceInText ? source.size() : 0));
    m_text.append(station).append(sensor).append(valueText);
    if (sourceInText)
        m_text.append(source);
    // Spans follow the append order. Station "S1", sensor "T" and value "4.5" give {0,2}, {2,1}
    // and {3,3}, and a long source starts at 6, right after the value, where Source() looks for
    // it.
    m_station = { 0, qint32(station.size()) };
    m_sensor = { qint32(station.size()), qint32(sensor.size()) };
    m_value = { qint32(station.size() + sensor.size()), qint32(valueText.size()) };
}

// On 64-bit builds the entry must stay at exactly 64 bytes; a field that changes the size stops
// the build.
static_assert(sizeof(void *) != 8 || sizeof(TStationSensorBufferItem) == 64,
    "an intake entry fills one cache line");
