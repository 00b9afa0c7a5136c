#pragma once

#include <QString>

struct TSensorSetup;

// Supplies sensor setups. The bus client implements it; tests use fakes.
class SensorSetupSource
{
public:
    // How a fetch went: the sensor's record; an answer without a usable record (a sensor the
    // server does not know); or no answer at all (the server absent, silent or failing).
    enum class Fetch
    {
        Record,
        NoRecord,
        NoAnswer
    };

    virtual ~SensorSetupSource() = default;
    // Fills setup in every case: with the server's record (true) or with the defaults for
    // (station, sensor) when there is no usable answer (false).
    virtual bool GetSensorSetup(const QString &station, const QString &sensor, TSensorSetup &setup)
        = 0;
    // GetSensorSetup, telling an answer without a record from no answer. A source that cannot
    // tell them apart counts every failure as no answer.
    virtual Fetch FetchSensorSetup(
        const QString &station, const QString &sensor, TSensorSetup &setup)
    {
        return GetSensorSetup(station, sensor, setup) ? Fetch::Record : Fetch::NoAnswer;
    }
};
