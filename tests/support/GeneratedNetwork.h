#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A large network for the stand-in setup server, made up from its size: stations ST00001,
// ST00002, ... each with sensors S01, S02, ...; every seventh station is disabled. The sensors of
// the first limitedStations stations have a High limit of 90 (a value above it is an alarm); the
// others are only listed (their setup is the defaults, every alarm off). The decoder is the only
// data server used, with no data stores.
class GeneratedNetwork final
{
public:
    GeneratedNetwork(int stations, int sensorsPerStation, int limitedStations = 0);

    // The configuration file's text (nbsuite-sim --config).
    QByteArray text() const;

    int stations() const { return m_stations; }
    int sensorsPerStation() const { return m_sensors; }
    // 1-based numbers.
    static QString station(int number);
    static QString sensor(int number);
    static bool enabled(int stationNumber) { return stationNumber % 7 != 0; }
    // The enabled stations' names in the list's order.
    QStringList enabledStations() const;

private:
    int m_stations;
    int m_sensors;
    int m_limited;
};
