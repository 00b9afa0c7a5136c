#pragma once

#include "model/TAlarmItem.h"

#include <QChar>
#include <QStringView>

class TStationSensorCache;
struct TStationSensorItem;

// Turns one intake entry into alarm records: four limit checks (HighHigh, High, Low, LowLow), a
// text match, and four checks over the sensor's recent values (rate of change, no change,
// standard deviation, average). Runs on the intake worker's thread.

// Clears result, then appends the records of every check that fires: limit alarms (HighHigh,
// High, LowLow, Low), then Text, ROC, NoChange, StandardDeviation, Average. Fetches or
// refreshes the sensor's setup through the cache. A value text that is not a number runs only
// the text check. source is carried for the caller and not read. Returns true once evaluated.
bool Evaluate(TStationSensorCache &cache, QStringView station, QStringView sensor,
    TAlarmItems &result, QStringView valueText, double dataTime, QStringView source);

// A decimal number with an optional sign and exponent, written with the given decimal
// separator; blanks around it are allowed. Texts with anything else (thousands separators,
// "nan", "inf", numbers beyond the double range) are not numbers.
bool ParseValueText(QStringView text, QChar decimalSeparator, double &value);

// Direction 1: 1 when value > limit + deadband; direction 2: 2 when value < limit - deadband;
// otherwise (and for any other direction) 0. The dead band counts with its sign as stored.
// Inline: four of them run for every value.
inline int LimitCheck(int direction, double limit, double value, double deadband)
{
    if (direction == 1)
        return value > limit + deadband ? 1 : 0;
    if (direction == 2)
        return value < limit - deadband ? 2 : 0;
    return 0;
}

// Whether a limit alarm with check result r (1 above, 2 below) and value is held back as a
// repeat. Used only while the special logic option is on; passes everything while the item's
// RepeatInterval is not positive.
bool RepeatGate(TStationSensorItem &item, int r, double value, double now, bool sendAlarmOnce);

// The history checks over item.History (newest last); spans are the item's intervals in days.
// A check whose span is not positive (an interval left at 0 in the setup) never fires: it has
// nothing to compare, and a no-change check over an empty window would otherwise fire on every
// value after the first.
bool RocCheck(const TStationSensorItem &item);
bool NoChangeCheck(const TStationSensorItem &item);
bool StdDevCheck(const TStationSensorItem &item);
bool AvgCheck(const TStationSensorItem &item);

// Drops the entries older than the longest of the four spans (relative to the newest), keeping
// the last one before the first entry inside it out; see the code for the exact rule.
void PruneHistory(TStationSensorItem &item);
