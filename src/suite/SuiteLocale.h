#pragma once

#include <QChar>
#include <QDateTime>
#include <QString>

// The user's date, time and number conventions: the separators that "/" and ":" print in
// date-time patterns, the decimal separator, and the short date and long time formats of status
// lines. Taken from the system locale; tests pin their own with setCurrent().
struct SuiteLocale
{
    QChar dateSeparator = QLatin1Char('/');
    QChar timeSeparator = QLatin1Char(':');
    QChar decimalSeparator = QLatin1Char('.');
    QString shortDateFormat = QStringLiteral("MM/dd/yyyy"); // QDateTime format
    QString longTimeFormat = QStringLiteral("HH:mm:ss"); // QDateTime format

    // The locale in force (the system's until a test pins one). Thread-safe.
    static SuiteLocale current();
    static void setCurrent(const SuiteLocale &locale);
    static SuiteLocale fromSystem();

    // Date and time in the user's short date and long time format, separated by one blank,
    // as status lines begin.
    QString shortDateLongTime(const QDateTime &when) const;

    // A pattern with the letters yyyy, yy, m, mm, d, dd, h, hh, n, nn, s, ss, zzz ("nn" is
    // minutes); "/" and ":" print this locale's separators; text in double or single quotes is
    // copied; every other character is copied as it stands.
    QString formatPattern(const QString &pattern, const QDateTime &when) const;
    // The same for a date and time of day as they stand (no time zone is looked up).
    QString formatPattern(const QString &pattern, QDate d, QTime t) const;
};
