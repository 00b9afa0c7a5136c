/*
 * Runs the sound channel on a one-second tick. QueueSound stamps jobs into the locked queue, and
 * tmrAudioTimer drains that queue, handing a job's file to the TAudioPlayer when nothing plays or
 * when the job's priority number is lower than that of the sound now playing. The player's
 * completed signal restarts the same file, so a sound repeats until StopSound or a takeover closes
 * the player. Errors from the player become statusLine texts.
 */
#include "notify/sound/TSoundChannel.h"

#include "notify/sound/TAudioPlayer.h"
#include "suite/Clock.h"

#include <QMutexLocker>
#include <QTimer>

TSoundChannel::TSoundChannel(const TSoundRec &sounds, const QString &audioSink, QObject *parent)
    : QObject(parent)
    , m_sounds(sounds)
    , m_player(new TAudioPlayer(audioSink, this))
    , tmrAudio(new QTimer(this))
{
    // completed restarts the sound; failed only reports it, because the player has already closed
    // itself.
    connect(m_player, &TAudioPlayer::completed, this, &TSoundChannel::playerCompleted);
    connect(m_player, &TAudioPlayer::failed, this, &TSoundChannel::playerFailed);
    tmrAudio->setObjectName(QStringLiteral("tmrAudio"));
    tmrAudio->setInterval(AudioInterval);
    connect(tmrAudio, &QTimer::timeout, this, &TSoundChannel::tmrAudioTimer);
    tmrAudio->start();
}

TSoundChannel::~TSoundChannel()
{
    // The timer stops first so that no tick can open a file while the player is being closed.
    tmrAudio->stop();
    m_player->Close();
}

bool TSoundChannel::WaveFileForKind(int kind, QString &waveFile) const
{
    // FindKind gives null for an unknown kind. enable and wave are member pointers into the shared
    // settings, so edited settings apply at the next call.
    const TSoundRec::KindKeys *keys = TSoundRec::FindKind(kind);
    if (!keys || !(m_sounds.*keys->enable))
        return false;
    waveFile = m_sounds.*keys->wave;
    return true;
}

void TSoundChannel::QueueSound(int seq, int priority, const QString &waveFile)
{
    auto job = std::make_unique<TAudioJobItem>();
    job->Seq = seq;
    job->Priority = priority;
    job->QueuedAt = Clock::currentDateTime();
    job->WaveFile = waveFile;
    QMutexLocker lock(&m_soundLock);
    m_queue.Insert(std::move(job));
}

void TSoundChannel::StopSound()
{
    m_player->Close();
}

int TSoundChannel::QueuedCount() const
{
    QMutexLocker lock(&m_soundLock);
    return m_queue.Count();
}

std::vector<TAudioJobItem> TSoundChannel::QueuedJobs() const
{
    QMutexLocker lock(&m_soundLock);
    return m_queue.Snapshot();
}

bool TSoundChannel::IsPlaying() const
{
    return m_player->IsPlaying();
}

QString TSoundChannel::PlayingFile() const
{
    return m_player->FileName();
}

void TSoundChannel::tmrAudioTimer()
{
    for (;;) {
        // Every job the tick looks at leaves the queue, whether it plays or not: a sound that
        // cannot take over now is not kept for later.
        std::unique_ptr<TAudioJobItem> job;
        {
            QMutexLocker lock(&m_soundLock);
            if (m_queue.IsEmpty())
                return;
            job = m_queue.Take(m_queue.First());
        }
        // A lower priority number is more urgent: with priority 2 playing, a job of 1 takes over
        // and a job of 2 or 3 is dropped. A job taken after a sound started in this same tick must
        // beat that new sound.
        if (m_player->IsPlaying() && job->Priority >= m_playingPriority)
            continue;

        QString error;
        m_player->Close();
        if (!m_player->Open(job->WaveFile, error) || !m_player->Play(error)) {
            // Closing again leaves the player idle, so IsPlaying is false and the next tick plays
            // its first job whatever its priority.
            m_player->Close();
            // The jobs still waiting get their turn at the next tick.
            emit statusLine(PlayErrorText + error);
            return;
        }
        m_playingPriority = job->Priority;
        emit soundStarted(job->Priority, job->WaveFile);
    }
}

void TSoundChannel::playerCompleted()
{
    // The sound played to its end: again from the beginning, until someone closes the player.
    QString error;
    if (!m_player->Restart(error))
        emit statusLine(PlayErrorText + error);
}

void TSoundChannel::playerFailed(const QString &message)
{
    emit statusLine(PlayErrorText + message);
}
