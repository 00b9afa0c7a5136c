#pragma once

#include <QString>
#include <deque>

struct TSensorSetup;

// One remembered value of a sensor; times are local date-times in days since 1899-12-30.
struct THistoryEntry
{
    double Value = 0;
    double Time = 0;
};

// The cached alarm setup of one station sensor, with the state the evaluation keeps between
// values (history, repeat gate). Times and spans are in days.
struct TStationSensorItem
{
    // LastAlarmValue when no limit alarm value is remembered.
    static constexpr double NoValueMark = 1999999.0;

    QString Station;
    QString Sensor;
    double LastTouched = 0;
    bool SetupLoaded = false;

    double HighHighLimit = 0;
    int HighHighAlarm = 0; // direction: 0 off, 1 above, 2 below
    double HighLimit = 0;
    int HighAlarm = 0;
    double LowLowLimit = 0;
    int LowLowAlarm = 0;
    double LowLimit = 0;
    int LowAlarm = 0;
    QString TextLimit;
    int TextAlarm = 0; // on when 1
    double RocLimit = 0;
    double RocInterval = 0;
    int RocAlarm = 0;
    double NoChangeInterval = 0;
    int NoChangeAlarm = 0;
    double Deadband = 0;
    double StdDevLimit = 0;
    int StdDevAlarm = 0;
    double StdDevInterval = 0;
    double AvgLimit = 0;
    int AvgAlarm = 0;
    double AvgInterval = 0;

    double RepeatInterval = 0;
    double LastAlarmTime = 0;
    double LastAlarmValue = NoValueMark;

    std::deque<THistoryEntry> History; // oldest first

    // Copies the alarm fields of a sensor setup in, stamps LastTouched and marks the setup
    // loaded. History and the repeat-gate state stay as they are.
    void CopySetup(const TSensorSetup &setup, double now);

    bool AnyHistoryCheck() const
    {
        return RocAlarm != 0 || NoChangeAlarm != 0 || StdDevAlarm != 0 || AvgAlarm != 0;
    }
};
