#pragma once

#include "suite/SuiteLocale.h"

// The locale every test runs under unless it pins another: "/" and ":" separators, "." decimal,
// month/day/year dates and 24-hour times.
inline SuiteLocale pinnedTestLocale()
{
    SuiteLocale l;
    l.dateSeparator = QLatin1Char('/');
    l.timeSeparator = QLatin1Char(':');
    l.decimalSeparator = QLatin1Char('.');
    l.shortDateFormat = QStringLiteral("MM/dd/yyyy");
    l.longTimeFormat = QStringLiteral("HH:mm:ss");
    return l;
}

inline void pinTestLocale()
{
    SuiteLocale::setCurrent(pinnedTestLocale());
}
