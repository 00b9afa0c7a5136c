/*
 * Builds the text of an nbsuite-sim configuration from three counts: a General section listing
 * every station, one Station section per station with the same sensor list, and High-limit sensor
 * sections for the first stations. Station and sensor names come from zero-padded numbers, and
 * enabled() decides each station's Enable value.
 */
#include "support/GeneratedNetwork.h"

GeneratedNetwork::GeneratedNetwork(int stations, int sensorsPerStation, int limitedStations)
    : m_stations(stations)
    , m_sensors(sensorsPerStation)
    , m_limited(limitedStations)
{ }

QString GeneratedNetwork::station(int number)
{
    // Padded to five digits: 42 gives "ST00042"; numbers above 99999 simply grow longer.
    return QStringLiteral("ST%1").arg(number, 5, 10, QLatin1Char('0'));
}

QString GeneratedNetwork::sensor(int number)
{
    // Padded to two digits: 3 gives "S03".
    return QStringLiteral("S%1").arg(number, 2, 10, QLatin1Char('0'));
}

QStringList GeneratedNetwork::enabledStations() const
{
    QStringList names;
    for (int n = 1; n <= m_stations; ++n) {
        if (enabled(n))
            names.append(station(n));
    }
    return names;
}

QByteArray GeneratedNetwork::text() const
{
    QStringList sensors;
    for (int s = 1; s <= m_sensors; ++s)
        sensors.append(sensor(s));
    const QByteArray sensorList = sensors.join(QLatin1Char(',')).toLatin1();

    QByteArray text;
    // Only an estimate to spare repeated growth of the buffer; the text may end shorter or longer.
    text.reserve(qsizetype(m_stations) * (40 + sensorList.size())
        + qsizetype(m_limited) * m_sensors * 60 + 1024);
    text += "[General]\nStations=";
    for (int n = 1; n <= m_stations; ++n) {
        if (n > 1)
            text += ',';
        text += station(n).toLatin1();
    }
    text += "\nUseRTU=0\nUseDecoder=1\nUseMux=0\nUseDAPS=0\nUseDDS=0\nExcludeMux=0\n"
            "UseEUMETSATDecoder=0\nUseMBRTU=0\n\n[Decoder]\nAppName=NBCalc\n\n"
            "[DataServer]\nDataStores=\n\n";
    for (int n = 1; n <= m_stations; ++n) {
        // Disabled stations are still listed, with Enable=NO and the full sensor list.
        text += "[Station:" + station(n).toLatin1() + "]\nEnable=" + (enabled(n) ? "YES" : "NO")
            + "\nSensors=" + sensorList + "\n\n";
    }
    // limitedStations is capped at the station count; disabled stations among the first ones get
    // their limit sections too (with 7 limited, ST00007 included).
    for (int n = 1; n <= m_limited && n <= m_stations; ++n) {
        for (int s = 1; s <= m_sensors; ++s) {
            text += "[Sensor:" + station(n).toLatin1() + ':' + sensor(s).toLatin1()
                + "]\nEnabled=YES\nHIGH_LIMIT=90\nHIGH_ALARM=ABOVE\n\n";
        }
    }
    return text;
}
