#include "suite/Clock.h"

#include <atomic>

namespace {
class SystemClock final : public Clock
{
protected:
    qint64 nowMSecsSinceEpoch() const override { return QDateTime::currentMSecsSinceEpoch(); }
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

void Clock::setInstance(Clock *clock)
{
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
