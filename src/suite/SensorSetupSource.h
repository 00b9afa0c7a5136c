#pragma once

#include <QString>

struct TSensorSetup;

// Supplies sensor setups. The bus client implements it; tests use fakes.
class SensorSetupSource
{
public:
    virtual ~SensorSetupSource() = default;
    // Fills setup in every case: with the server's record (true) or with the defaults for
    // (station, sensor) when there is no usable answer (false).
    virtual bool GetSensorSetup(const QString &station, const QString &sensor, TSensorSetup &setup)
        = 0;
};
