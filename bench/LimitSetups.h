#pragma once

#include "suite/SensorSetupSource.h"
#include "suite/TSensorSetup.h"

// The setup of every sensor in the evaluation benchmarks: HighHigh above 100, High above 90, Low
// below 10, LowLow below 0, dead band 0.
class LimitSetups final : public SensorSetupSource
{
public:
    bool GetSensorSetup(const QString &station, const QString &sensor, TSensorSetup &setup) override
    {
        setup = TSensorSetup::Defaults(station, sensor);
        setup.HIGH_HIGH_ALARM = TSensorSetup::ABOVE;
        setup.HIGH_HIGH_LIMIT = 100;
        setup.HIGH_ALARM = TSensorSetup::ABOVE;
        setup.HIGH_LIMIT = 90;
        setup.LOW_ALARM = TSensorSetup::BELOW;
        setup.LOW_LIMIT = 10;
        setup.LOW_LOW_ALARM = TSensorSetup::BELOW;
        setup.LOW_LOW_LIMIT = 0;
        return true;
    }
};
