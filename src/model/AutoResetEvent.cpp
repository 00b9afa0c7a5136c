#include "model/AutoResetEvent.h"

#include <QDeadlineTimer>

void AutoResetEvent::set()
{
    QMutexLocker lock(&m_mutex);
    m_signalled = true;
    m_condition.wakeOne();
}

void AutoResetEvent::reset()
{
    QMutexLocker lock(&m_mutex);
    m_signalled = false;
}

bool AutoResetEvent::wait(int timeoutMs)
{
    const QDeadlineTimer deadline
        = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    QMutexLocker lock(&m_mutex);
    while (!m_signalled) {
        if (!m_condition.wait(&m_mutex, deadline))
            break; // deadline passed; a set() racing with it still counts below
    }
    const bool signalled = m_signalled;
    m_signalled = false;
    return signalled;
}
