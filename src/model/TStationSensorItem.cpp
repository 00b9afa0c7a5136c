#include "model/TStationSensorItem.h"

#include "suite/TSensorSetup.h"

#include <charconv>
#include <cmath>

namespace {

// A single-precision setup number as the decimal the operator entered (10.6f gives 10.6, not
// 10.6000003814697), so that limits compare and print as configured.
double widen(float value)
{
    if (!std::isfinite(value))
        return double(value);
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    double result = double(value);
    std::from_chars(text, written.ptr, result);
    return result;
}

// The setup stores the four history spans as whole seconds; the checks compare spans of days.
double secondsToDays(qint32 seconds)
{
    return double(seconds) / 86400.0;
}

} // namespace

void TStationSensorItem::CopySetup(const TSensorSetup &setup, double now)
{
    HighHighAlarm = setup.HIGH_HIGH_ALARM;
    HighAlarm = setup.HIGH_ALARM;
    LowLowAlarm = setup.LOW_LOW_ALARM;
    LowAlarm = setup.LOW_ALARM;
    TextAlarm = setup.TEXT_ALARM;
    RocAlarm = setup.ROC_ALARM;
    NoChangeAlarm = setup.NO_CHANGE_ALARM;
    StdDevAlarm = setup.STD_DEV_ALARM;
    AvgAlarm = setup.AVG_ALARM;

    HighHighLimit = widen(setup.HIGH_HIGH_LIMIT);
    HighLimit = widen(setup.HIGH_LIMIT);
    LowLowLimit = widen(setup.LOW_LOW_LIMIT);
    LowLimit = widen(setup.LOW_LIMIT);
    RocLimit = widen(setup.ROC_LIMIT);
    StdDevLimit = widen(setup.STD_DEV_LIMIT);
    AvgLimit = widen(setup.AVG_LIMIT);
    Deadband = widen(setup.DEADBAND);

    TextLimit = setup.TEXT_LIMIT;

    // All four spans are seconds, each turned into days once here.
    RocInterval = secondsToDays(setup.ROC_INTERVAL);
    NoChangeInterval = secondsToDays(setup.NO_CHANGE_INTERVAL);
    StdDevInterval = secondsToDays(setup.STD_DEV_INTERVAL);
    AvgInterval = secondsToDays(setup.AVG_INTERVAL);

    SetupLoaded = true;
    LastTouched = now;
}
