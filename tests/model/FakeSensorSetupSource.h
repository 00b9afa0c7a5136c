#pragma once

#include "suite/SensorSetupSource.h"
#include "suite/TSensorSetup.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

// Answers sensor setup queries from a table; unknown sensors get the defaults and false, as from
// a setup server that knows no such sensor; every sensor while failing is set gets the defaults
// and false, as from an absent setup server; so does each sensor of failingSensors ("ST.SENSOR",
// any case). Counts the queries and notes each batch asked for together.
class FakeSensorSetupSource final : public SensorSetupSource
{
public:
    bool GetSensorSetup(const QString &station, const QString &sensor, TSensorSetup &setup) override
    {
        return FetchSensorSetup(station, sensor, setup) == Fetch::Record;
    }

    Fetch FetchSensorSetup(
        const QString &station, const QString &sensor, TSensorSetup &setup) override
    {
        ++queries;
        const auto it = setups.constFind(key(station, sensor));
        const bool fails
            = failing || failingSensors.contains((station + QLatin1Char('.') + sensor).toUpper());
        if (fails || it == setups.constEnd()) {
            setup.ResetToDefaults(station, sensor);
            return fails ? Fetch::NoAnswer : Fetch::NoRecord;
        }
        setup = *it;
        return Fetch::Record;
    }

    void FetchSensorSetups(
        const std::vector<Request> &requests, const SetupAnswer &answered) override
    {
        QStringList batch;
        for (const Request &request : requests)
            batch.append(request.Station + QLatin1Char('.') + request.Sensor);
        batches.append(batch);
        SensorSetupSource::FetchSensorSetups(requests, answered);
    }

    // The setup answered for (station, sensor); starts from the defaults.
    TSensorSetup &setup(const QString &station, const QString &sensor)
    {
        auto it = setups.find(key(station, sensor));
        if (it == setups.end())
            it = setups.insert(key(station, sensor), TSensorSetup::Defaults(station, sensor));
        return *it;
    }

    QHash<QString, TSensorSetup> setups;
    bool failing = false;
    QSet<QString> failingSensors;
    int queries = 0;
    QList<QStringList> batches;

private:
    static QString key(const QString &station, const QString &sensor)
    {
        return station.toUpper() + QLatin1Char('\n') + sensor.toUpper();
    }
};
