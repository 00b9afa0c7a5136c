/*
 * Holds the installed clock behind an atomic pointer that starts at a file-local system clock. The
 * static getters call whichever clock is installed, and their acquire loads pair with the release
 * store in setInstance.
 */
#include "suite/Clock.h"

#include <atomic>
#include <ctime>

namespace {
class SystemClock final : public Clock
{
protected:
    qint64 nowMSecsSinceEpoch() const override { return QDateTime::currentMSecsSinceEpoch(); }
    qint64 coarseNowMSecsSinceEpoch() const override
    {
        timespec ts {};
        // If the coarse real-time clock cannot be read, the precise reading is used. Example: 5 s
        // and 250000000 ns give 5250 ms.
        if (clock_gettime(CLOCK_REALTIME_COARSE, &ts) != 0)
            return nowMSecsSinceEpoch();
        return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
};

SystemClock systemClock;
std::atomic<Clock *> installed { &systemClock };
} // namespace

QDateTime Clock::currentDateTime()
{
    return installed.load(std::memory_order_acquire)->now();
}

qint64 Clock::currentMSecsSinceEpoch()
{
    return installed.load(std::memory_order_acquire)->nowMSecsSinceEpoch();
}

qint64 Clock::coarseMSecsSinceEpoch()
{
    return installed.load(std::memory_order_acquire)->coarseNowMSecsSinceEpoch();
}

void Clock::setInstance(Clock *clock)
{
    // nullptr is never stored; it maps back to the system clock, so the getters always have a
    // clock to call.
    installed.store(clock ? clock : &systemClock, std::memory_order_release);
}

QDateTime Clock::now() const
{
    return QDateTime::currentDateTime();
}

qint64 Clock::nowMSecsSinceEpoch() const
{
    return now().toMSecsSinceEpoch();
}
