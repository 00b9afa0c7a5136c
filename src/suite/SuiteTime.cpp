/*
 * Converts between suite time, calendar fields, QDateTime and fractional-day date-time values. It
 * also writes the suite's date and time texts and evaluates relative time expressions. DayNumber
 * computes day numbers arithmetically, while DecodeDay turns them back into dates through QDate
 * counted from 1984-12-31. RelativeTime takes an optional date or keyword head, then an optional
 * signed offset, and reads dates and times with the current SuiteLocale's separators. Clock
 * supplies the current time.
 */
#include "suite/SuiteTime.h"

#include "suite/Clock.h"
#include "suite/SuiteLocale.h"

#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool isLeapYear(qint64 year)
{
    // Gregorian rule: 1900 is not a leap year, 2000 is.
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Leap years from year 1 up to and including year (year >= 0).
qint64 leapYearsThrough(qint64 year)
{
    // For example, through 1984 this gives 496 - 19 + 4 = 481.
    return year / 4 - year / 100 + year / 400;
}

// Index m holds the days before month m in a common year; for example [3] = 59 covers January and
// February.
constexpr int CumulativeDays[14]
    = { 0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365 };

// Day number and seconds of the day (0..86399) of a suite time, for any value without overflow.
void splitSuiteTime(qint64 t, qint64 &dayNumber, qint64 &seconds)
{
    // C++ division truncates toward zero. For t = -1 this first gives day 0 and -1 second, which
    // the correction turns into day -1 and 86399 seconds.
    dayNumber = t / SecondsPerDay;
    seconds = t % SecondsPerDay;
    if (seconds < 0) {
        seconds += SecondsPerDay;
        --dayNumber;
    }
}

// Suite times further out than the calendar reaches are taken as its ends.
constexpr qint64 MaxSuiteTime = qint64(std::numeric_limits<int>::max()) * SecondsPerDay;

int clampToInt(qint64 v)
{
    // Keeps day numbers and calendar fields that are derived from extreme suite times inside int.
    return int(
        std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Plain whole number with an optional sign; false when there are no digits or it overflows.
bool readNumber(const QString &text, int &pos, qint64 &value, bool allowSign = true)
{
    const int n = int(text.size());
    // Skips spaces only; tabs end the number.
    while (pos < n && text.at(pos) == QLatin1Char(' '))
        ++pos;
    bool negative = false;
    int p = pos;
    if (allowSign && p < n && (text.at(p) == QLatin1Char('+') || text.at(p) == QLatin1Char('-'))) {
        negative = text.at(p) == QLatin1Char('-');
        ++p;
    }
    const int digitsFrom = p;
    qint64 v = 0;
    while (p < n && text.at(p) >= QLatin1Char('0') && text.at(p) <= QLatin1Char('9')) {
        // Stops before v * 10 + 9 could pass the largest qint64.
        if (v > (std::numeric_limits<qint64>::max() - 9) / 10)
            return false;
        v = v * 10 + (text.at(p).unicode() - '0');
        ++p;
    }
    if (p == digitsFrom)
        return false;
    // On failure the leading blanks have already been consumed, but the value and the position
    // after them are left alone.
    value = negative ? -v : v;
    pos = p;
    return true;
}

// Up to three numbers separated by sep; missing parts are 0. False when the first is missing.
bool readTriple(const QString &text, QChar sep, qint64 parts[3])
{
    parts[0] = parts[1] = parts[2] = 0;
    int pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            while (pos < text.size() && text.at(pos) == QLatin1Char(' '))
                ++pos;
            // A missing separator ends the reading and keeps the parts read so far; for example
            // "10:30" gives {10, 30, 0}. Each part may carry its own sign.
            if (pos >= text.size() || text.at(pos) != sep)
                return i > 0;
            ++pos;
        }
        // Returns false only when the first part is missing. RelativeTime ignores the result and
        // relies on the parts being zeroed.
        if (!readNumber(text, pos, parts[i]))
            return i > 0;
    }
    return true;
}

} // namespace

int DayNumber(int year, int month, int day)
{
    qint64 y = year;
    qint64 m = month;
    // Months outside 1..12 carry into the years.
    if (m > 12) {
        // For example, month 14 becomes February of the next year.
        y += (m - 1) / 12;
        m = (m - 1) % 12 + 1;
    } else if (m < 1) {
        // Month 0 becomes December of the previous year. Month -12 moves back two years and
        // becomes December.
        const qint64 back = (12 - m) / 12;
        y -= back;
        m += back * 12;
    }
    // Any date in 1984 or earlier maps to day 0, whatever its month and day.
    if (y <= 1984)
        return 0;
    // For 1986-03-01: 365 days for 1985, no leap days since 1984, 59 days for January and
    // February, then day 1, giving 425.
    qint64 days = (y - 1985) * 365 + leapYearsThrough(y - 1) - leapYearsThrough(1984);
    days += CumulativeDays[m] + ((m >= 3 && isLeapYear(y)) ? 1 : 0);
    days += day;
    // The day is added as it stands, so day 0 or day 40 moves into a neighbouring month.
    return clampToInt(days);
}

void DecodeDay(int dayNumber, int &year, int &month, int &day)
{
    // Day 0 is 1984-12-31. Negative numbers, which splitSuiteTime can produce, give earlier dates.
    const QDate date = QDate(1984, 12, 31).addDays(dayNumber);
    year = date.year();
    month = date.month();
    day = date.day();
}

void DecodeSuiteTime(
    SuiteTime t, int &year, int &month, int &day, int &hour, int &minute, int &second)
{
    qint64 dayNumber, s;
    splitSuiteTime(t, dayNumber, s);
    DecodeDay(clampToInt(dayNumber), year, month, day);
    hour = int(s / 3600);
    minute = int((s % 3600) / 60);
    second = int(s % 60);
}

SuiteTime EncodeSuiteTime(int year, int month, int day, int hour, int minute, int second)
{
    // Every part adds linearly, so hour 25 lands in the next day.
    return qint64(DayNumber(year, month, day)) * SecondsPerDay + qint64(hour) * 3600
        + qint64(minute) * 60 + second;
}

SuiteTime QDateTimeToSuite(const QDateTime &when)
{
    // Fields are taken from local wall-clock time, and milliseconds are dropped.
    const QDateTime local = when.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    return EncodeSuiteTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

QDateTime SuiteToQDateTime(SuiteTime t)
{
    int y, mo, d, h, mi, s;
    DecodeSuiteTime(t, y, mo, d, h, mi, s);
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

SuiteTime SuiteNow()
{
    return QDateTimeToSuite(Clock::currentDateTime());
}

double SuiteToDateTime(SuiteTime t)
{
    // For example, t = 86400 gives 31048.0.
    return SuiteEpochDateTime + double(t) / double(SecondsPerDay);
}

SuiteTime DateTimeToSuite(double dateTime)
{
    // Rounds to the nearest second. The bound keeps the value within the range where double holds
    // whole numbers exactly, so the conversion to qint64 is defined.
    const double seconds = std::round((dateTime - SuiteEpochDateTime) * double(SecondsPerDay));
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e15)
        return 0;
    return SuiteTime(seconds);
}

double QDateTimeToDateTime(const QDateTime &when)
{
    const QDateTime local = when.toLocalTime();
    // Day 0 of a date-time value is 1899-12-30.
    const double days = double(QDate(1899, 12, 30).daysTo(local.date()));
    const double fraction = double(local.time().msecsSinceStartOfDay()) / 86400000.0;
    // Before 1899-12-30 the fraction still counts forward from midnight.
    return days >= 0 ? days + fraction : days - fraction;
}

std::pair<QDate, QTime> DateTimeToDateAndTime(double dateTime)
{
    // Out of range means no date at all, not a clamped one, so both parts are returned invalid.
    if (!std::isfinite(dateTime) || std::fabs(dateTime) > 1.0e9)
        return {};
    const double whole = std::trunc(dateTime);
    // The fraction's magnitude is measured from midnight. -1.25 gives day -1, so 1899-12-29, at
    // 21600000 ms, which is 06:00.
    qint64 msecs = qint64(std::llround(std::fabs(dateTime - whole) * 86400000.0));
    qint64 days = qint64(whole);
    // Rounding a fraction just below 1 can reach a full day. That day is carried away from zero.
    if (msecs >= 86400000) {
        msecs -= 86400000;
        days += dateTime < 0 ? -1 : 1;
    }
    return { QDate(1899, 12, 30).addDays(days), QTime::fromMSecsSinceStartOfDay(int(msecs)) };
}

QDateTime DateTimeToQDateTime(double dateTime)
{
    const auto [date, time] = DateTimeToDateAndTime(dateTime);
    // A date out of range gives a null QDateTime.
    return date.isValid() ? QDateTime(date, time) : QDateTime();
}

double DateTimeNow()
{
    return QDateTimeToDateTime(Clock::currentDateTime());
}

QString SuiteDateText(int dayNumber)
{
    int y, m, d;
    DecodeDay(dayNumber, y, m, d);
    const QChar sep = SuiteLocale::current().dateSeparator;
    // Month first, then day, then year, each zero-padded.
    return QStringLiteral("%1%2%3%4%5")
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(sep)
        .arg(d, 2, 10, QLatin1Char('0'))
        .arg(sep)
        .arg(y, 4, 10, QLatin1Char('0'));
}

QString SuiteTimeOfDayText(qint64 seconds)
{
    const bool negative = seconds < 0;
    // The magnitude of the most negative value does not fit; one second off is harmless there.
    const qint64 s = negative
        ? (seconds == std::numeric_limits<qint64>::min() ? std::numeric_limits<qint64>::max()
                                                         : -seconds)
        : seconds;
    const QChar sep = SuiteLocale::current().timeSeparator;
    // Hours are not wrapped, so 90000 seconds prints "25:00:00".
    return QStringLiteral("%1%2%3%4%5%6")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(sep)
        .arg((s % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(sep)
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString SuiteDateTimeText(SuiteTime t)
{
    qint64 dayNumber, seconds;
    splitSuiteTime(t, dayNumber, seconds);
    // splitSuiteTime keeps the seconds in 0..86399, so the time part never carries a sign.
    return SuiteDateText(clampToInt(dayNumber)) + QLatin1Char(' ') + SuiteTimeOfDayText(seconds);
}

SuiteTime RelativeTime(const QString &expression, SuiteTime base)
{
    const SuiteLocale locale = SuiteLocale::current();
    QString text = expression;
    // Leading blanks and tabs are skipped.
    int start = 0;
    while (start < text.size()
        && (text.at(start) == QLatin1Char(' ') || text.at(start) == QLatin1Char('\t')))
        ++start;
    text = text.mid(start);

    // The offset follows the first "+", or else the first "-". A date written with "-" as its
    // separator is not taken for a sign: then the search starts after its first blank.
    int searchFrom = 0;
    // For "03-05-2024 10:00:00 - 1 0:00:00" the search starts at the first blank, so only the
    // offset's "-" is taken as the sign. A "+" anywhere wins over an earlier "-".
    if (locale.dateSeparator == QLatin1Char('-') && !text.isEmpty() && text.at(0).isDigit()) {
        const int blank = int(text.indexOf(QLatin1Char(' ')));
        searchFrom = blank < 0 ? int(text.size()) : blank;
    }
    int signAt = int(text.indexOf(QLatin1Char('+'), searchFrom));
    bool negate = false;
    if (signAt < 0) {
        signAt = int(text.indexOf(QLatin1Char('-'), searchFrom));
        negate = signAt >= 0;
    }
    // The head is upper-cased, so keywords match in any case.
    const QString head = (signAt < 0 ? text : text.left(signAt)).trimmed().toUpper();

    // Clamping keeps the base's day number inside int when it is decoded.
    base = std::clamp<qint64>(base, -MaxSuiteTime, MaxSuiteTime);
    int y, mo, d, h, mi, s;
    DecodeSuiteTime(base, y, mo, d, h, mi, s);
    qint64 baseDay, secondsOfDay;
    splitSuiteTime(base, baseDay, secondsOfDay);
    const qint64 dayStart = baseDay * SecondsPerDay;
    // For 10:30:15 (37815 seconds) this subtracts 1815, giving 10:00:00.
    const qint64 hourStart = dayStart + secondsOfDay - secondsOfDay % 3600;
    // QDate numbers Monday 1 through Sunday 7. An invalid date counts as Monday.
    const int weekday = QDate(y, mo, d).isValid() ? QDate(y, mo, d).dayOfWeek() : 1;

    // An empty or unknown head gives the start of the current hour.
    qint64 result = hourStart;
    if (!head.isEmpty() && head.at(0).isDigit()) {
        const int blank = int(head.indexOf(QLatin1Char(' ')));
        qint64 date[3];
        qint64 time[3] = { 0, 0, 0 };
        // The date is read month, day, year, so date[2] is the year. The time parts are clamped
        // before multiplying so that the sum stays within qint64.
        readTriple(blank < 0 ? head : head.left(blank), locale.dateSeparator, date);
        if (blank >= 0)
            readTriple(head.mid(blank + 1).trimmed(), locale.timeSeparator, time);
        result = EncodeSuiteTime(
                     clampToInt(date[2]), clampToInt(date[0]), clampToInt(date[1]), 0, 0, 0)
            + std::clamp<qint64>(time[0], -1000000000, 1000000000) * 3600
            + std::clamp<qint64>(time[1], -1000000000, 1000000000) * 60
            + std::clamp<qint64>(time[2], -1000000000, 1000000000);
    } else if (head == QLatin1String("NOW")) {
        result = base;
    } else if (head == QLatin1String("TODAY")) {
        result = dayStart;
    } else if (head == QLatin1String("YESTERDAY")) {
        result = dayStart - SecondsPerDay;
    } else if (head == QLatin1String("LAST 2 DAYS")) {
        result = dayStart - 2 * SecondsPerDay;
    } else if (head == QLatin1String("LAST 3 DAYS")) {
        result = dayStart - 3 * SecondsPerDay;
    } else if (head == QLatin1String("LAST 5 DAYS")) {
        result = dayStart - 5 * SecondsPerDay;
    } else if (head == QLatin1String("TOMORROW")) {
        result = dayStart + SecondsPerDay;
    } else if (head == QLatin1String("LAST HOUR")) {
        result = hourStart - 3600;
    } else if (head == QLatin1String("LAST 2 HOURS")) {
        result = hourStart - 2 * 3600;
    } else if (head == QLatin1String("LAST 3 HOURS")) {
        result = hourStart - 3 * 3600;
    } else if (head == QLatin1String("LAST 6 HOURS")) {
        result = hourStart - 6 * 3600;
    } else if (head == QLatin1String("LAST 12 HOURS")) {
        result = hourStart - 12 * 3600;
    } else if (head == QLatin1String("NEXT HOUR")) {
        result = hourStart + 3600;
    } else if (head == QLatin1String("THIS WEEK")) {
        // On a Wednesday (3) this goes back three days to Sunday. On a Sunday (7) it goes back a
        // full week.
        result = dayStart - qint64(weekday) * SecondsPerDay;
    } else if (head == QLatin1String("LAST WEEK")) {
        result = dayStart - qint64(weekday + 7) * SecondsPerDay;
    } else if (head == QLatin1String("NEXT WEEK")) {
        // On a Sunday this gives the same day.
        result = dayStart + qint64(7 - weekday) * SecondsPerDay;
    } else if (head == QLatin1String("THIS MONTH")) {
        result = EncodeSuiteTime(y, mo, 1, 0, 0, 0);
    } else if (head == QLatin1String("LAST MONTH")) {
        // January gives month 0, which DayNumber carries into December of the previous year.
        result = EncodeSuiteTime(y, mo - 1, 1, 0, 0, 0);
    } else if (head == QLatin1String("NEXT MONTH")) {
        result = EncodeSuiteTime(y, mo + 1, 1, 0, 0, 0);
    } else if (head == QLatin1String("THIS YEAR")) {
        result = EncodeSuiteTime(y, 1, 1, 0, 0, 0);
    } else if (head == QLatin1String("LAST YEAR")) {
        result = EncodeSuiteTime(y - 1, 1, 1, 0, 0, 0);
    } else if (head == QLatin1String("NEXT YEAR")) {
        result = EncodeSuiteTime(y + 1, 1, 1, 0, 0, 0);
    }

    if (signAt < 0)
        return result;

    // Offset: [months/days/years ]hours:minutes:seconds, added part by part.
    const QString offset = text.mid(signAt + 1).trimmed();
    qint64 date[3] = { 0, 0, 0 };
    qint64 time[3] = { 0, 0, 0 };
    // With a blank, the part before it is a months/days/years triple, so "+ 1 0:00:00" adds one
    // month. Without a blank, only the time is read.
    const int blank = int(offset.indexOf(QLatin1Char(' ')));
    if (blank >= 0) {
        readTriple(offset.left(blank), locale.dateSeparator, date);
        readTriple(offset.mid(blank + 1).trimmed(), locale.timeSeparator, time);
    } else {
        readTriple(offset, locale.timeSeparator, time);
    }
    const qint64 sign = negate ? -1 : 1;
    // Clamps each part before it is multiplied and applies the offset's sign.
    auto bounded = [sign](qint64 v) { return sign * std::clamp<qint64>(v, -100000000, 100000000); };
    // Months and years go through the calendar, and the day then adds linearly. January 31 plus
    // one month becomes February 31, which is March 3 in a common year.
    if (date[0] != 0 || date[2] != 0) {
        int ry, rmo, rd, rh, rmi, rs;
        DecodeSuiteTime(result, ry, rmo, rd, rh, rmi, rs);
        result = EncodeSuiteTime(
            clampToInt(ry + bounded(date[2])), clampToInt(rmo + bounded(date[0])), rd, rh, rmi, rs);
    }
    // Days and time of day are added as plain seconds after the calendar step.
    return result + bounded(date[1]) * SecondsPerDay + bounded(time[0]) * 3600
        + bounded(time[1]) * 60 + bounded(time[2]);
}
