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
    QStringView Source() const
    {
        return m_sourceLength == SourceInText
            ? QStringView(m_text).mid(qsizetype(m_value.from) + m_value.length)
            : QStringView(m_source, m_sourceLength);
    }
    double DataTime() const { return m_dataTime; } // local date-time, days since 1899-12-30

private:
    // An entry fills one cache line: the worker reads thousands of them a second, each written
    // by another thread. 32-bit spans are enough for any text the bus carries (a longer one is
    // copied, see the source); a source of up to three units is kept in the entry, a longer one
    // at the end of a text of the entry's own.
    struct Span
    {
        qint32 from = 0;
        qint32 length = 0;
    };
    static constexpr int SourceUnits = 3;
    static constexpr quint8 SourceInText = 0xff;

    QStringView span(Span s) const { return QStringView(m_text).mid(s.from, s.length); }
    void join(QStringView station, QStringView sensor, QStringView valueText, QStringView source);
    bool keepSource(QStringView source);

    QString m_text;
    Span m_station;
    Span m_sensor;
    Span m_value;
    double m_dataTime = 0;
    char16_t m_source[SourceUnits] {};
    quint8 m_sourceLength = 0;
};
