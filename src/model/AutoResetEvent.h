#pragma once

#include <QMutex>
#include <QWaitCondition>
#include <atomic>

// An event that wakes one waiter and then resets itself: one set() satisfies one wait(), and
// sets that arrive while nobody waits are kept (not counted) until the next wait().
class AutoResetEvent final
{
public:
    AutoResetEvent() = default;
    Q_DISABLE_COPY_MOVE(AutoResetEvent)

    void set();
    void reset();
    // True when the event was set (and is now reset again), false when timeoutMs passed first.
    // A negative timeout waits without limit.
    bool wait(int timeoutMs);

private:
    QMutex m_mutex;
    QWaitCondition m_condition;
    std::atomic<bool> m_signalled { false }; // changed under m_mutex; set() reads it without
};
