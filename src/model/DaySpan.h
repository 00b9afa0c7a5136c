#pragma once

#include <cmath>

// Date-times and spans are days (with a fraction). Comparing them to the millisecond makes a
// span that is "exactly five minutes" exact, whatever the rounding of the day fractions.
namespace DaySpan {

inline double toMs(double days)
{
    return std::round(days * 86400000.0);
}

// to - from compared with span: <0, 0 or >0. Not-a-number anywhere compares as unordered:
// every relation below is then false.
inline double compare(double from, double to, double span)
{
    return toMs(to - from) - toMs(span);
}

// A span of at least a millisecond; 0, negative and not-a-number spans are not.
inline bool positive(double span)
{
    return toMs(span) > 0;
}

// to - from >= span
inline bool atLeast(double from, double to, double span)
{
    return compare(from, to, span) >= 0;
}

// to - from > span
inline bool moreThan(double from, double to, double span)
{
    return compare(from, to, span) > 0;
}

} // namespace DaySpan
