#pragma once

#include <QList>
#include <QString>
#include <array>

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
// Not an alarm of a known kind (a line that came without one).
constexpr quint8 None = 0xff;
constexpr bool IsSystem(quint8 kind)
{
    return kind <= LastSystem;
}
// The kind's name as the settings file's keys spell it ("HighHigh", "NoData", ...; "DataStore"
// for the data store connection); empty for a code that names no kind.
inline QString Name(quint8 kind)
{
    static constexpr std::array<const char *, Last + 1> names { "NoApp", "DataStore", "NoData",
        "ROC", "HighHigh", "LowLow", "High", "Low", "NoChange", "Text", "StandardDeviation",
        "Average" };
    return kind <= Last ? QString::fromLatin1(names[kind]) : QString();
}
} // namespace AlarmKind

// One alarm: the complete line as shown, logged and sent, its kind, and whether the repeat gate
// held it back from notification (it is still shown and logged). A sensor alarm also names its
// station and sensor, a station's no-data alarm its station; the other system alarms name
// neither. Shelved: its station or sensor was shelved when it was raised (shown and logged, in
// the "Shelved" state, never notified).
struct TAlarmItem
{
    QString Text;
    quint8 Kind = AlarmKind::NoApp;
    bool Suppressed = false;
    QString Station {};
    QString Sensor {};
    bool Shelved = false;

    bool operator==(const TAlarmItem &) const = default;
};

using TAlarmItems = QList<TAlarmItem>;
