#pragma once

#include <QDateTime>

// What every notification job carries, whatever its channel: the channel's sequence number when
// it was queued, its priority (the kind code of the alarm that caused it; lower goes first) and
// when it was queued.
struct TNotifyJob
{
    int Seq = 0;
    int Priority = 0;
    QDateTime QueuedAt;

    // Queue order: most urgent priority first, then the oldest sequence number.
    static bool Before(const TNotifyJob &a, const TNotifyJob &b)
    {
        return a.Priority != b.Priority ? a.Priority < b.Priority : a.Seq < b.Seq;
    }
};
