#pragma once

#include "suite/SensorSetupSource.h"
#include "suite/TSensorSetup.h"

#include <QHash>

// Answers sensor setup queries from a table; unknown sensors get the defaults and false, as from
// a setup server that knows no such sensor; every sensor while failing is set gets the defaults
// and false, as from an absent setup server. Counts the queries.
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
        if (failing || it == setups.constEnd()) {
            setup.ResetToDefaults(station, sensor);
            return failing ? Fetch::NoAnswer : Fetch::NoRecord;
        }
        setup = *it;
        return Fetch::Record;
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
    int queries = 0;

private:
    static QString key(const QString &station, const QString &sensor)
    {
        return station.toUpper() + QLatin1Char('\n') + sensor.toUpper();
    }
};
