/*
 * A clock for tests that holds a fixed time until set, advanceSecs or advanceMSecs moves it. It is
 * the Clock instance from construction to destruction, so any code that reads the clock sees it.
 */
#pragma once

#include "suite/Clock.h"

#include <QMutex>

// A clock that stands still until the test moves it. Installs itself for its lifetime.
class MockClock final : public Clock
{
public:
    explicit MockClock(const QDateTime &start = QDateTime(QDate(2024, 3, 5), QTime(12, 0, 0)))
        : m_now(start)
    {
        // The destructor clears the instance to null rather than restoring an earlier one, so only
        // one MockClock should live at a time.
        Clock::setInstance(this);
    }
    ~MockClock() override { Clock::setInstance(nullptr); }

    void set(const QDateTime &when)
    {
        // The mutex lets now() be read from other threads while the test moves the clock.
        QMutexLocker lock(&m_mutex);
        m_now = when;
    }
    void advanceSecs(qint64 secs)
    {
        QMutexLocker lock(&m_mutex);
        m_now = m_now.addSecs(secs);
    }
    void advanceMSecs(qint64 msecs)
    {
        QMutexLocker lock(&m_mutex);
        m_now = m_now.addMSecs(msecs);
    }

protected:
    QDateTime now() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_now;
    }

private:
    mutable QMutex m_mutex;
    QDateTime m_now;
};
