#pragma once

#include <QtGlobal>
#include <limits>

// "Now" as a local date-time (days since 1899-12-30) for code that asks for every value it
// handles. The local reading of Clock looks up the time zone (a system call here); this reads
// the plain clock instead, its coarse reading (within a clock tick, a few milliseconds), and
// repeats the local reading only when the clock moved a second or more, or backwards, since the
// last one, so a change of offset shows within a second. Not thread-safe: one per thread.
class LocalNow final
{
public:
    double now();

private:
    qint64 m_msecs = std::numeric_limits<qint64>::min(); // plain clock at the last local reading
    double m_days = 0; // the local reading
};
