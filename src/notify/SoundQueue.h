#pragma once

#include <QString>

// What the notification cycle and Clear Notifications ask of the sound channel. The sound
// channel implements it; the cycle runs without sounds while none is set.
class SoundQueue
{
public:
    virtual ~SoundQueue() = default;

    // Whether a sound is enabled for the alarm kind, and its file (not checked for existence).
    virtual bool WaveFileForKind(int kind, QString &waveFile) const = 0;
    // Queues one sound job; the sound timer decides which queued job plays.
    virtual void QueueSound(int seq, int priority, const QString &waveFile) = 0;
    // Clear Notifications: stop the sound that is playing (waiting jobs stay for the timer).
    virtual void StopSound() = 0;
};
