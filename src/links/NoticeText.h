#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

// The data text of a server's data-update notice: the data time ("%J", a date and a time),
// a comma, then records "station.sensor,value" separated by commas. Reading it needs nothing but
// the text, so any text a server sends can be tried on it alone.
struct NoticeText
{
    // Spans of Data: valid while this notice (or a copy of it) lives.
    struct Record
    {
        QStringView Station;
        QStringView Sensor;
        QStringView Value;
        bool operator==(const Record &other) const = default;
    };

    qint64 Time = 0; // suite time
    QString Data; // the text read, shared with the caller's; never changed
    QList<Record> Records; // in text order

    // Nothing when the text does not begin with a data time. Records that cannot be read are
    // passed over (see the source for how far).
    static std::optional<NoticeText> Parse(const QString &data);
};
