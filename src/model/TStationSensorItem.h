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

    // Members are grouped so that what every value reads (the setup stamp, the switches and the
    // limits) shares a few cache lines.
    double LastTouched = 0;
    bool SetupLoaded = false;

    int HighHighAlarm = 0; // directions: 0 off, 1 above, 2 below
    int HighAlarm = 0;
    int LowLowAlarm = 0;
    int LowAlarm = 0;
    int TextAlarm = 0; // on when 1
    int RocAlarm = 0; // the history checks are on when non-zero
    int NoChangeAlarm = 0;
    int StdDevAlarm = 0;
    int AvgAlarm = 0;

    double HighHighLimit = 0;
    double HighLimit = 0;
    double LowLowLimit = 0;
    double LowLimit = 0;
    double Deadband = 0;

    double RocLimit = 0;
    double RocInterval = 0; // a history check whose span is not positive never fires
    double NoChangeInterval = 0;
    double StdDevLimit = 0;
    double StdDevInterval = 0;
    double AvgLimit = 0;
    double AvgInterval = 0;

    double RepeatInterval = 0;
    double LastAlarmTime = 0;
    double LastAlarmValue = NoValueMark;

    std::deque<THistoryEntry> History; // oldest first

    QString Station;
    QString Sensor;
    QString TextLimit;

    // Copies the alarm fields of a sensor setup in, stamps LastTouched and marks the setup
    // loaded. History and the repeat-gate state stay as they are.
    void CopySetup(const TSensorSetup &setup, double now);

    bool AnyHistoryCheck() const
    {
        return RocAlarm != 0 || NoChangeAlarm != 0 || StdDevAlarm != 0 || AvgAlarm != 0;
    }
};
