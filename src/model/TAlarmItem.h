#pragma once

#include <QList>
#include <QString>

// Alarm kind codes. The code is also the notification priority (lower first) and selects the
// alarm's sound. 0 to 2 are system alarms, 3 to 11 sensor alarms.
namespace AlarmKind {
enum : quint8
{
    NoApp = 0,
    DataStore = 1, // data store connection failed or restored
    NoData = 2,
    ROC = 3,
    HighHigh = 4,
    LowLow = 5,
    High = 6,
    Low = 7,
    NoChange = 8,
    Text = 9,
    StandardDeviation = 10,
    Average = 11,
};
constexpr quint8 LastSystem = NoData;
constexpr quint8 Last = Average;
constexpr bool IsSystem(quint8 kind)
{
    return kind <= LastSystem;
}
} // namespace AlarmKind

// One alarm: the complete line as shown, logged and sent, its kind, and whether the repeat gate
// held it back from notification (it is still shown and logged).
struct TAlarmItem
{
    QString Text;
    quint8 Kind = AlarmKind::NoApp;
    bool Suppressed = false;

    bool operator==(const TAlarmItem &) const = default;
};

using TAlarmItems = QList<TAlarmItem>;
