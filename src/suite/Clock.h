#pragma once

#include <QDateTime>

// The one source of "now" for the whole program. Production code asks Clock; tests install a
// clock of their own (tests/support/MockClock) so that time-driven behaviour runs without sleeping.
class Clock
{
public:
    virtual ~Clock() = default;

    // Current local date and time.
    static QDateTime currentDateTime();
    // Milliseconds since the epoch, from the same clock.
    static qint64 currentMSecsSinceEpoch();
    // The same to within a few milliseconds (the system's clock tick), read at a fraction of the
    // cost: for code that asks for every value it handles.
    static qint64 coarseMSecsSinceEpoch();

    // Installs a replacement clock (not owned); nullptr restores the system clock.
    static void setInstance(Clock *clock);

protected:
    virtual QDateTime now() const;
    // The same instant as now(), as milliseconds since the epoch. Clocks that only override now()
    // get it from there; the system clock reads it without the time zone look-up.
    virtual qint64 nowMSecsSinceEpoch() const;
    // Clocks without a cheaper reading give nowMSecsSinceEpoch().
    virtual qint64 coarseNowMSecsSinceEpoch() const { return nowMSecsSinceEpoch(); }
};
