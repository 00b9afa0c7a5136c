#include "links/NoticeText.h"

#include "suite/TextFormat.h"

#include <QStringView>

namespace {

bool isFieldEnd(QChar c)
{
    return c == QLatin1Char(',') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

// One record "station.sensor,value" of a data-update notice, read the way the scan pattern
// "%s.%P%P" reads it: the station up to the dot, the sensor and the value each up to the next
// comma, carriage return, line feed or the end, a comma after each consumed.
//
// Reads the record at pos and moves pos past it; false for a record that cannot be read, which
// is then passed over. A station must end at a dot within its own field: a field without one is
// passed over alone, so that it never swallows the records behind it. A record needs a station,
// a sensor and the comma before its value.
bool readRecord(QStringView text, qsizetype &pos, NoticeText::Record &record)
{
    const qsizetype n = text.size();
    qsizetype p = pos;
    while (p < n && text[p] != QLatin1Char('.') && !isFieldEnd(text[p]))
        ++p;
    if (p >= n || text[p] != QLatin1Char('.')) {
        pos = p < n ? p + 1 : n;
        return false;
    }
    record.Station = text.mid(pos, p - pos);
    const qsizetype sensorFrom = ++p;
    while (p < n && !isFieldEnd(text[p]))
        ++p;
    record.Sensor = text.mid(sensorFrom, p - sensorFrom);
    const bool valueFollows = p < n && text[p] == QLatin1Char(',');
    if (!valueFollows) {
        pos = p;
        return false;
    }
    const qsizetype valueFrom = ++p;
    while (p < n && !isFieldEnd(text[p]))
        ++p;
    record.Value = text.mid(valueFrom, p - valueFrom);
    if (p < n && text[p] == QLatin1Char(','))
        ++p;
    pos = p;
    return !record.Station.isEmpty() && !record.Sensor.isEmpty();
}

} // namespace

std::optional<NoticeText> NoticeText::Parse(const QString &data)
{
    // The data time leads the text, followed by a comma.
    NoticeText notice;
    int position = 1;
    if (!ScanText(data, position, QStringLiteral("%J"), { &notice.Time }))
        return std::nullopt;

    // The records are spans of the text, which the notice keeps: nothing is copied per record.
    notice.Data = data;
    const QStringView text(notice.Data);
    qsizetype pos = position - 1;
    Record record;
    while (pos < text.size()) {
        if (readRecord(text, pos, record))
            notice.Records.append(record);
    }
    return notice;
}
