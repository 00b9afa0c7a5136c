#pragma once

#include <QList>
#include <QString>
#include <optional>

// The data text of a server's data-update notice: the data time ("%J", a date and a time),
// a comma, then records "station.sensor,value" separated by commas. Reading it needs nothing but
// the text, so any text a server sends can be tried on it alone.
struct NoticeText
{
    struct Record
    {
        QString Station;
        QString Sensor;
        QString Value;
        bool operator==(const Record &other) const = default;
    };

    qint64 Time = 0; // suite time
    QList<Record> Records; // in text order

    // Nothing when the text does not begin with a data time. Records that cannot be read are
    // passed over (see the source for how far).
    static std::optional<NoticeText> Parse(const QString &data);
};
