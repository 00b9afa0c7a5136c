#include "suite/Clock.h"

#include <atomic>

namespace {
Clock systemClock;
std::atomic<Clock *> installed{&systemClock};
} // namespace

QDateTime Clock::currentDateTime()
{
    return installed.load(std::memory_order_acquire)->now();
}

qint64 Clock::currentMSecsSinceEpoch()
{
    return currentDateTime().toMSecsSinceEpoch();
}

void Clock::setInstance(Clock *clock)
{
    installed.store(clock ? clock : &systemClock, std::memory_order_release);
}

QDateTime Clock::now() const
{
    return QDateTime::currentDateTime();
}
