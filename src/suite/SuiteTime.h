#pragma once

#include <QDateTime>
#include <QString>
#include <utility>

// The suite's time base: whole seconds since 1984-12-31 00:00 local time. Day 0 is
// 1984-12-31, so 1985-01-01 is day 1; midnight belongs to the day that begins at it.
using SuiteTime = qint64;

inline constexpr qint64 SecondsPerDay = 86400;
// Date-time value (days since 1899-12-30 with a fraction) of suite time 0.
inline constexpr double SuiteEpochDateTime = 31047.0;

// Suite day number of a date: 0 when year <= 1984; months outside 1..12 carry into the years;
// days count on linearly (day 0 is the last day of the previous month).
int DayNumber(int year, int month, int day);
// Year, month and day of a suite day number.
void DecodeDay(int dayNumber, int &year, int &month, int &day);
void DecodeSuiteTime(
    SuiteTime t, int &year, int &month, int &day, int &hour, int &minute, int &second);
// Suite time of a date and a time of day (seconds add on linearly).
SuiteTime EncodeSuiteTime(int year, int month, int day, int hour, int minute, int second);

// The current local time as suite time, from Clock.
SuiteTime SuiteNow();

double SuiteToDateTime(SuiteTime t);
// Nearest whole second; values out of range (or not a number) give 0.
SuiteTime DateTimeToSuite(double dateTime);
double DateTimeNow();
double QDateTimeToDateTime(const QDateTime &when); // taken as local time
QDateTime DateTimeToQDateTime(double dateTime); // local time, to the millisecond
// The date and time of day of a date-time, to the millisecond, without a time zone look-up
// (which a local QDateTime makes); both invalid for a value out of range.
std::pair<QDate, QTime> DateTimeToDateAndTime(double dateTime);
SuiteTime QDateTimeToSuite(const QDateTime &when);
QDateTime SuiteToQDateTime(SuiteTime t);

// Texts in the suite's own form, with the locale's separators: "MM/DD/YYYY", "HH:MM:SS"
// (a negative number of seconds as "-" and the time of its absolute value; hours go past 23
// for spans of more than a day) and both separated by one blank.
QString SuiteDateText(int dayNumber);
QString SuiteTimeOfDayText(qint64 seconds);
QString SuiteDateTimeText(SuiteTime t);

// A relative time expression ("TODAY", "LAST 3 HOURS + 0:30:00", "03/05/2024 10:00:00 - 1 0:00:00",
// "NOW", ...) evaluated against base.
SuiteTime RelativeTime(const QString &expression, SuiteTime base);
