#include "model/AutoResetEvent.h"

#include <QDeadlineTimer>

void AutoResetEvent::set()
{
    // A producer sets the event after every value it queues. While the event is still set, the
    // waiter has not yet taken what came before, and it takes this value with it (it resets the
    // event before it looks at the queue): a second lock and wake would change nothing.
    if (m_signalled.load(std::memory_order_seq_cst))
        return;
    QMutexLocker lock(&m_mutex);
    m_signalled.store(true, std::memory_order_seq_cst);
    m_condition.wakeOne();
}

void AutoResetEvent::reset()
{
    QMutexLocker lock(&m_mutex);
    m_signalled.store(false, std::memory_order_seq_cst);
}

bool AutoResetEvent::wait(int timeoutMs)
{
    const QDeadlineTimer deadline
        = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    QMutexLocker lock(&m_mutex);
    while (!m_signalled.load(std::memory_order_seq_cst)) {
        if (!m_condition.wait(&m_mutex, deadline))
            break; // deadline passed; a set() racing with it still counts below
    }
    return m_signalled.exchange(false, std::memory_order_seq_cst);
}
