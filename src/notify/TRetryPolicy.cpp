#include "notify/TRetryPolicy.h"

#include <array>

int TRetryPolicy::DelaySeconds(int triesMade)
{
    static constexpr std::array<int, 6> doubling { 15, 30, 60, 120, 240, 480 };
    if (triesMade < 1)
        return 0;
    return triesMade <= int(doubling.size()) ? doubling[size_t(triesMade - 1)] : 15 * 60;
}

std::optional<QDateTime> TRetryPolicy::NextTry(
    const QDateTime &madeAt, int triesMade, const QDateTime &now) const
{
    if (m_retryMinutes == 0)
        return std::nullopt;
    const QDateTime next = now.addSecs(DelaySeconds(triesMade));
    // A job made before a restart keeps its first making: its retry window does not start anew.
    const QDateTime last = (madeAt.isValid() ? madeAt : now).addSecs(qint64(m_retryMinutes) * 60);
    if (next > last)
        return std::nullopt;
    return next;
}
