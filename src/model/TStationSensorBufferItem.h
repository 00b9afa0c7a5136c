#pragma once

#include <QString>
#include <QStringView>

// One reported sensor value on its way from the suite links to the intake worker. The station,
// sensor and value are spans of one shared text: the notice that carried them, held by reference
// instead of copied per value (so the worker frees nothing the window thread allocated for each
// value), or the three joined when a value comes on its own.
class TStationSensorBufferItem final
{
public:
    TStationSensorBufferItem() = default;
    TStationSensorBufferItem(const QString &station, const QString &sensor,
        const QString &valueText, double dataTime, const QString &source);
    // station, sensor and valueText are spans of text, which is shared, not copied (spans that
    // are not within it are copied).
    TStationSensorBufferItem(const QString &text, QStringView station, QStringView sensor,
        QStringView valueText, double dataTime, const QString &source);

    QStringView Station() const { return span(m_station); }
    QStringView Sensor() const { return span(m_sensor); }
    QStringView ValueText() const { return span(m_value); } // the value as reported
    // One-letter code of the data item that carried the value; carried along.
    const QString &Source() const { return m_source; }
    double DataTime() const { return m_dataTime; } // local date-time, days since 1899-12-30

private:
    struct Span // 32 bits each keep an entry small; longer texts are copied (see the source)
    {
        qint32 from = 0;
        qint32 length = 0;
    };
    QStringView span(Span s) const { return QStringView(m_text).mid(s.from, s.length); }
    void join(QStringView station, QStringView sensor, QStringView valueText);

    QString m_text;
    Span m_station;
    Span m_sensor;
    Span m_value;
    QString m_source;
    double m_dataTime = 0;
};
