#pragma once

#include <QDateTime>
#include <atomic>
#include <deque>

// The alarm flood state: more than FloodAlarms alarms within FloodMinutes minutes. Fed and
// checked on the window thread; InFlood may be read from any thread.
class TFloodIndicator final
{
public:
    static constexpr int FloodAlarms = 10;
    static constexpr int FloodMinutes = 10;
    static inline const QString StartText
        = QStringLiteral("Alarm flood: more than 10 alarms in 10 minutes");
    static inline const QString EndText
        = QStringLiteral("Alarm flood over: 10 alarms or fewer in the last 10 minutes");

    enum class Change
    {
        None,
        Started,
        Ended
    };

    // count alarms came at now; whether the state changed.
    Change Add(const QDateTime &now, int count = 1);
    // Forgets what is older than the span; whether the state changed.
    Change Check(const QDateTime &now);
    bool InFlood() const { return m_inFlood.load(std::memory_order_relaxed); }

private:
    // The times of the newest FloodAlarms + 1 alarms, oldest first: enough to tell a flood.
    std::deque<qint64> m_times;
    std::atomic<bool> m_inFlood { false };
};
