#pragma once

#include "notify/SoundQueue.h"
#include "notify/TJobQueue.h"
#include "notify/sound/TAudioJobItem.h"
#include "core/TSoundRec.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <vector>

class QTimer;
class TAudioPlayer;

// The sound channel: plays the audio file of the most urgent alarm kind on the workstation and
// repeats it until the operator acknowledges (StopSound) or a more urgent sound takes over.
//
// The scheduler queues jobs with QueueSound; the sound tick (tmrAudio, every second) starts at
// most one of them: the first job of the queue plays when nothing plays or when it is more urgent
// than the sound now playing, and every job the tick looks at leaves the queue, played or not.
// A sound that plays to its end starts again from its beginning.
//
// Everything runs on the window thread; SoundLock guards the queue all the same.
class TSoundChannel final : public QObject, public SoundQueue
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSoundChannel)

public:
    static inline const QString PlayErrorText = QStringLiteral("Error playing Audio: ");
    static constexpr int AudioInterval = 1000; // ms between sound ticks

    // sounds: the program's sound settings, read by every WaveFileForKind (they take effect at
    // once). audioSink: the player's GStreamer sink (see TAudioPlayer); empty for the default.
    explicit TSoundChannel(
        const TSoundRec &sounds, const QString &audioSink = {}, QObject *parent = nullptr);
    ~TSoundChannel() override;

    // --- what the scheduler and the console call ---

    // False for a kind that never sounds or whose sound is not enabled; otherwise true and the
    // kind's audio file (which need not exist).
    bool WaveFileForKind(int kind, QString &waveFile) const override;
    // Queues a sound job, stamped now.
    void QueueSound(int seq, int priority, const QString &waveFile) override;
    // Stops the sound that plays; waiting jobs stay queued. Never fails.
    void StopSound() override;
    // Clear Notifications: sound jobs have no outbox, so this only stops the sound.
    void ClearOutbox() { StopSound(); }

    // --- state (for the console and tests) ---

    int QueuedCount() const;
    std::vector<TAudioJobItem> QueuedJobs() const;
    bool IsPlaying() const;
    // Priority of the job whose sound is playing (0 before the first sound).
    int PlayingPriority() const { return m_playingPriority; }
    QString PlayingFile() const;
    TAudioPlayer &Player() const { return *m_player; }
    QTimer &AudioTimer() const { return *tmrAudio; }

public slots:
    // The sound tick; tests call it directly with the timer stopped.
    void tmrAudioTimer();

signals:
    // A status line for the status view ("Error playing Audio: ...").
    void statusLine(const QString &text);
    // A queued job's sound has started (its repetitions are not announced).
    void soundStarted(int priority, const QString &waveFile);

private:
    void playerCompleted();
    void playerFailed(const QString &message);

    const TSoundRec &m_sounds;
    mutable QMutex m_soundLock; // SoundLock
    TJobQueue<TAudioJobItem> m_queue;
    TAudioPlayer *m_player; // child
    QTimer *tmrAudio; // child
    int m_playingPriority = 0;
};
