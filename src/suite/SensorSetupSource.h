#pragma once

#include <QString>
#include <functional>
#include <vector>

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

    // One sensor whose setup is wanted.
    struct Request
    {
        QString Station;
        QString Sensor;
    };
    // The outcome of requests[index], as FetchSensorSetup gives it (setup filled in every case).
    using SetupAnswer = std::function<void(size_t index, Fetch fetch, const TSensorSetup &setup)>;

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
    // The setups of several sensors, handed to answered in the requests' order, each as
    // FetchSensorSetup would give it into a fresh record. This one asks one sensor after the
    // other (a failure FetchSensorSetup raises counts as no answer); the bus client keeps
    // several questions in flight.
    virtual void FetchSensorSetups(
        const std::vector<Request> &requests, const SetupAnswer &answered);
};
