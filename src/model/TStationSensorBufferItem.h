#pragma once

#include <QString>

// One reported sensor value on its way from the suite links to the intake worker.
struct TStationSensorBufferItem
{
    QString Station;
    QString Sensor;
    QString Source; // one-letter code of the data item that carried the value; carried along
    QString ValueText; // the value as reported
    double DataTime = 0; // local date-time of the value, days since 1899-12-30
};
