#pragma once

#include <QString>

// The texts of alarm lines. Every line begins with the head "[yyyy/mm/dd hh:nn:ss] " filled with
// the time the alarm was raised; sensor alarms carry the data part " @ yyyy/mm/dd hh:nn:ss : "
// filled with the value's time. "/" and ":" print the locale's date and time separators. Times
// are local date-times in days since 1899-12-30.

// General decimal form: up to 15 significant digits, no trailing zeros, the locale's decimal
// separator; an exponent ("1E20", "1.5E-7") only below 0.0001 or from 1E15 up; "NAN", "INF" and
// "-INF" for values that are not finite.
QString FormatAlarmNumber(double value);

QString AlarmLineHead(double when);
// The text without its head "[...] ": what two consoles that raise the same alarm in different
// seconds both have. A text without a head is returned as it is.
QString AlarmTextWithoutHead(const QString &text);
QString AlarmDataPart(double dataTime);

// "HighHighAlarm", "HighAlarm", "LowLowAlarm", "LowAlarm" for the limit kinds.
QString LimitAlarmName(quint8 kind);
// "above" (1), "below" (2), "both" (3); empty for anything else.
QString DirectionWord(int direction);

// [now] HighHighAlarm for ST.SENSOR @ data time : 12.5 above limit 10
QString LimitAlarmText(double now, quint8 kind, const QString &station, const QString &sensor,
    double dataTime, double value, int direction, double limit);

// [now] NoChangeAlarm for ST.SENSOR @ data time :  3.20 (two blanks, then the value text as
// received). For the kinds Text, ROC, NoChange, StandardDeviation and Average.
QString SensorAlarmText(double now, quint8 kind, const QString &station, const QString &sensor,
    double dataTime, const QString &valueText);

// [now] No Data Alarm - No data for ST for 8 hour(s).  Last Data - [last data]
QString NoDataAlarmText(double now, const QString &station, double thresholdDays, double lastData);

// [now] App Alarm - NBDecode is not running.
QString AppAlarmText(double now, const QString &appName);
