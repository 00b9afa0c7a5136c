/*
 * Builds the texts of alarm lines for limit, sensor, no-data and application alarms. Each text
 * opens with a time written through the line-head pattern, and sensor alarms add the value's time
 * through the data-part pattern, both via formatAt. Numbers go through formatNumber, which rounds
 * to 15 significant digits and picks a plain or exponent form with the locale's decimal separator.
 */
#include "model/AlarmTexts.h"

#include "model/TAlarmItem.h"
#include "suite/SuiteLocale.h"
#include "suite/SuiteTime.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

const QString LineHeadPattern = QStringLiteral("[yyyy/mm/dd hh:nn:ss] ");
const QString DataPartPattern = QStringLiteral(" @ yyyy/mm/dd hh:nn:ss : ");

// A date-time in a pattern, read as it stands: the intake worker writes two per alarm, and a
// local QDateTime would look the time zone up for each.
QString formatAt(const SuiteLocale &locale, const QString &pattern, double when)
{
    const auto [date, time] = DateTimeToDateAndTime(when);
    return locale.formatPattern(pattern, date, time);
}

QString formatNumber(double value, QChar decimalSeparator)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // Caught before the digit walk so that a negative zero, whose text would start with '-',
    // prints as plain "0".
    if (value == 0)
        return QStringLiteral("0");

    // Round to 15 significant digits: "-d.dddddddddddddde+XX" (as printf's "%.14e" writes it,
    // without printf's cost: one is written for every limit alarm).
    char buf[40];
    // The end passed to to_chars keeps one byte spare for the terminator written next; 1234.5, for
    // example, comes out as "1.23450000000000e+03".
    const std::to_chars_result written
        = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::scientific, 14);
    *written.ptr = '\0';
    const bool negative = buf[0] == '-';
    const char *p = buf + (negative ? 1 : 0);
    char digitUnits[20];
    qsizetype count = 0;
    // Collects the mantissa's digits without the point, stopping at the 'e': for 1234.5 that is
    // "123450000000000".
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9' && count < qsizetype(sizeof digitUnits))
            digitUnits[count++] = *p;
    const int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
    // Trailing zeros go, keeping at least one digit: "123450000000000" becomes "12345".
    while (count > 1 && digitUnits[count - 1] == '0')
        --count;
    const QLatin1String digits(digitUnits, count);

    QString out;
    out.reserve(24);
    if (negative)
        out += QLatin1Char('-');
    // Exponent form below 1E-4 and from 1E15 up: 1e20 has digits "1" and prints "1E20", and 1.5e-7
    // prints "1.5E-7".
    if (exponent >= 15 || exponent < -4) {
        out += QLatin1Char(digits.at(0));
        if (digits.size() > 1) {
            out += decimalSeparator;
            out += QLatin1String(digits.constData() + 1, digits.size() - 1);
        }
        out += QLatin1Char('E');
        out += QString::number(exponent);
    } else if (exponent >= 0) {
        // The exponent plus one is the count of digits before the separator: 1234.5 has exponent
        // 3, so "1234", the separator, then "5".
        const int whole = exponent + 1;
        // Fewer digits than whole places are padded with zeros: 1500 has digits "15" and whole 4,
        // giving "1500" with no separator.
        if (digits.size() <= whole) {
            out += QLatin1String(digits);
            out += QString(whole - digits.size(), QLatin1Char('0'));
        } else {
            out += QLatin1String(digits.constData(), whole);
            out += decimalSeparator;
            out += QLatin1String(digits.constData() + whole, digits.size() - whole);
        }
    } else {
        // Exponents -1 to -4: 0.00012 has exponent -4 and digits "12", so "0", the separator,
        // three zeros, then "12".
        out += QLatin1Char('0');
        out += decimalSeparator;
        out += QString(-exponent - 1, QLatin1Char('0'));
        out += QLatin1String(digits);
    }
    return out;
}

// Each name already ends in " for ", so SensorAlarmText appends the station straight after it;
// limit and unknown kinds give an empty text.
QString sensorAlarmName(quint8 kind)
{
    switch (kind) {
    case AlarmKind::Text:
        return QStringLiteral("TextAlarm for ");
    case AlarmKind::ROC:
        return QStringLiteral("ROCAlarm for ");
    case AlarmKind::NoChange:
        return QStringLiteral("NoChangeAlarm for ");
    case AlarmKind::StandardDeviation:
        return QStringLiteral("StandardDeviationAlarm for ");
    case AlarmKind::Average:
        return QStringLiteral("AverageAlarm for ");
    default:
        return QString();
    }
}

} // namespace

QString FormatAlarmNumber(double value)
{
    return formatNumber(value, SuiteLocale::current().decimalSeparator);
}

QString AlarmLineHead(double when)
{
    return formatAt(SuiteLocale::current(), LineHeadPattern, when);
}

QString AlarmDataPart(double dataTime)
{
    return formatAt(SuiteLocale::current(), DataPartPattern, dataTime);
}

QString LimitAlarmName(quint8 kind)
{
    switch (kind) {
    case AlarmKind::HighHigh:
        return QStringLiteral("HighHighAlarm");
    case AlarmKind::High:
        return QStringLiteral("HighAlarm");
    case AlarmKind::LowLow:
        return QStringLiteral("LowLowAlarm");
    case AlarmKind::Low:
        return QStringLiteral("LowAlarm");
    default:
        return QString();
    }
}

QString DirectionWord(int direction)
{
    switch (direction) {
    case 1:
        return QStringLiteral("above");
    case 2:
        return QStringLiteral("below");
    case 3:
        return QStringLiteral("both");
    default:
        return QString();
    }
}

QString AlarmTextWithoutHead(const QString &text)
{
    // Only a text opening with '[' has a head; the first "] " ends it and what follows is kept,
    // while a '[' with no "] " returns the text whole.
    if (!text.startsWith(QLatin1Char('[')))
        return text;
    const qsizetype end = text.indexOf(QLatin1String("] "));
    return end < 0 ? text : text.mid(end + 2);
}

QString LimitAlarmText(double now, quint8 kind, const QString &station, const QString &sensor,
    double dataTime, double value, int direction, double limit)
{
    // Written into one text (the intake worker writes one for every limit crossed).
    const SuiteLocale locale = SuiteLocale::current();
    // The locale is read once so that both times and both numbers use the same separators.
    QString text = formatAt(locale, LineHeadPattern, now);
    text.reserve(text.size() + station.size() + sensor.size() + 96);
    text.append(LimitAlarmName(kind))
        .append(QLatin1String(" for "))
        .append(station)
        .append(QLatin1Char('.'))
        .append(sensor)
        .append(formatAt(locale, DataPartPattern, dataTime))
        .append(formatNumber(value, locale.decimalSeparator))
        .append(QLatin1Char(' '))
        .append(DirectionWord(direction))
        .append(QLatin1String(" limit "))
        .append(formatNumber(limit, locale.decimalSeparator));
    return text;
}

QString SensorAlarmText(double now, quint8 kind, const QString &station, const QString &sensor,
    double dataTime, const QString &valueText)
{
    const SuiteLocale locale = SuiteLocale::current();
    return formatAt(locale, LineHeadPattern, now) + sensorAlarmName(kind) + station
        + QLatin1Char('.') + sensor + formatAt(locale, DataPartPattern, dataTime) + QLatin1Char(' ')
        + valueText;
}

QString NoDataAlarmText(double now, const QString &station, double thresholdDays, double lastData)
{
    const SuiteLocale locale = SuiteLocale::current();
    // Threshold days become hours for the text, so 0.5 days prints "12"; the last data time uses
    // the line-head pattern, so it appears in brackets.
    return formatAt(locale, LineHeadPattern, now) + QStringLiteral("No Data Alarm - No data for ")
        + station + QStringLiteral(" for ")
        + formatNumber(thresholdDays * 24, locale.decimalSeparator)
        + QStringLiteral(" hour(s).  Last Data - ") + formatAt(locale, LineHeadPattern, lastData);
}

QString AppAlarmText(double now, const QString &appName)
{
    return AlarmLineHead(now) + QStringLiteral("App Alarm - ") + appName
        + QStringLiteral(" is not running.");
}
