/*
 * Runs one voice job at a time from the channel's queue through the SIP phone. Each send-timer
 * tick claims the first job, selects its line, starts decoding its wave and dials; from then on
 * the phone's queued signals move the call along. m_sendBusy is the shared gate: it is set when a
 * job is claimed and cleared where an attempt ends, so no second job starts while one is in
 * flight. After connected, a single-shot pause leads to playWave, and each PlayDone counts one
 * play until PlaysPerCall, when the call is hung up and the job finished as sent. All job
 * bookkeeping runs under the channel's VoiceLock.
 */
#include "notify/voice/TVoiceCaller.h"

#include "core/PeerText.h"
#include "core/TConsoleObserver.h"
#include "core/TConsoleServices.h"
#include "notify/voice/TVoiceChannel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

TVoiceCaller::TVoiceCaller(TVoiceChannel &channel, TConsoleServices &console,
    const TSipPhone::Options &phoneOptions, QObject *parent)
    : QObject(parent)
    , tmrSendVoice(new QTimer(this))
    , m_channel(channel)
    , m_console(console)
    , m_phone(phoneOptions)
{
    tmrSendVoice->setObjectName(QStringLiteral("tmrSendVoice"));
    tmrSendVoice->setInterval(SendInterval);
    connect(tmrSendVoice, &QTimer::timeout, this, &TVoiceCaller::tmrSendVoiceTimer);
    // The timer runs from construction, so the first job is tried SendInterval ms (10 s) later,
    // not at once.
    tmrSendVoice->start();

    m_answerPause.setSingleShot(true);
    m_answerPause.setInterval(AnswerPauseMs);
    connect(&m_answerPause, &QTimer::timeout, this, &TVoiceCaller::playWave);

    connect(&m_phone, &TSipPhone::connected, this, &TVoiceCaller::onConnected);
    connect(&m_phone, &TSipPhone::waveNotification, this, &TVoiceCaller::onWaveNotification);
    connect(&m_phone, &TSipPhone::portClosed, this, &TVoiceCaller::onPortClosed);
    connect(&m_phone, &TSipPhone::failed, this, &TVoiceCaller::onFailed);
    connect(&m_phone, &TSipPhone::statusText, this, &TVoiceCaller::report);
    // playFailed comes only for a play that waited for its decoding, so it gets the same line as a
    // PlayWave refused at once.
    connect(&m_phone, &TSipPhone::playFailed, this, [this] { report(PlayErrorText); });
    connect(&channel, &TVoiceChannel::outboxCleared, this, &TVoiceCaller::onOutboxCleared);
}

TVoiceCaller::~TVoiceCaller()
{
    Shutdown();
}

void TVoiceCaller::report(const QString &text)
{
    m_console.AddStatusLine(text);
}

QString TVoiceCaller::FailedText(const TVoiceJobItem &job, const QString &reason)
{
    return QStringLiteral("Call failed. Seq = %1; Priority = %2; Number = %3: %4")
        .arg(job.Seq)
        .arg(job.Priority)
        .arg(PeerText::clean(job.Settings.CallNumber.trimmed()), reason);
}

QString TVoiceCaller::WaveText(TSipPhone::WaveNotification notification)
{
    switch (notification) {
    case TSipPhone::WaveNotification::PlayOpen:
        return QStringLiteral("Wave Device Play Open...");
    case TSipPhone::WaveNotification::PlayDone:
        return QStringLiteral("Wave Device Play Done/Idle...");
    case TSipPhone::WaveNotification::PlayClosed:
        return QStringLiteral("Wave Device Play Closed...");
    case TSipPhone::WaveNotification::RecordOpen:
        return QStringLiteral("Wave Device Record Open...");
    case TSipPhone::WaveNotification::DataReady:
        return QStringLiteral("Wave Device Data Ready...");
    case TSipPhone::WaveNotification::RecordClose:
        return QStringLiteral("Wave Device Record Close...");
    }
    return {};
}

// --- placing a call --------------------------------------------------------------------------

void TVoiceCaller::tmrSendVoiceTimer()
{
    // VoiceLock is recursive, so the nested locks taken by FirstJob, ClaimJob and failCurrentJob
    // inside startCall re-enter it.
    QMutexLocker lock(&m_channel.VoiceLock());
    if (m_channel.FirstJob())
        startCall();
}

void TVoiceCaller::startCall()
{
    // A call already in flight blocks the tick; the job stays queued for a later one.
    if (m_sendBusy)
        return;
    TVoiceJobItem *job = m_channel.FirstJob();
    if (!job || !m_channel.ClaimJob(job))
        return; // none, or cancelled meanwhile (dropped): the next tick goes on
    m_sendBusy = true;
    m_channel.SetCurrentJob(job);
    // The settings and the wave file name are copied because the job can be removed (claim lost,
    // outbox cleared) while its call still runs.
    const TVoiceRec settings = job->Settings;
    m_waveFile = settings.WaveFile;

    QString error;
    // SetDialing is applied only for a line that exists; otherwise Dial accepts full sip:
    // addresses only.
    if (m_phone.SelectLine(settings.Modem, error))
        m_phone.SetDialing(settings.DialAttemps, settings.RetryWait);

    m_phone.PrepareWave(m_waveFile); // an mp3 is decoded while the phone rings
    m_playCount = 0;
    if (!m_phone.Dial(settings.CallNumber, error)) {
        // The job stays first in the queue and is called again on the next tick, as often as
        // the line would have dialled it; then the jobs behind it go on.
        report(error);
        // With DialAttemps 3, failures one and two keep the job first; the third (3 >= 3) fails
        // it. A DialAttemps of 0 or less counts as 1, so the first failure ends it.
        if (++job->DialFailures >= qMax(1, settings.DialAttemps)) {
            failCurrentJob(error);
        } else {
            m_channel.SetCurrentJob(nullptr);
        }
        // Cleared on both branches so the next tick can start a job.
        m_sendBusy = false;
    }
}

void TVoiceCaller::failCurrentJob(const QString &reason)
{
    QMutexLocker lock(&m_channel.VoiceLock());
    if (TVoiceJobItem *job = m_channel.CurrentJob()) {
        report(FailedText(*job, reason));
        // The observer and the status line read the job before FinishJob removes and frees it; job
        // must not be used after that call.
        finished(*job, TConsoleObserver::Result::Failed);
        m_channel.FinishJob(job, reason);
    }
}

void TVoiceCaller::finishCurrentJob()
{
    QMutexLocker lock(&m_channel.VoiceLock());
    if (TVoiceJobItem *job = m_channel.CurrentJob()) {
        finished(*job, TConsoleObserver::Result::Sent);
        m_channel.FinishJob(job);
    }
}

void TVoiceCaller::finished(const TVoiceJobItem &job, TConsoleObserver::Result result)
{
    // Without an observer nothing is announced.
    if (TConsoleObserver *observer = m_console.Observer())
        observer->NotificationFinished(TConsoleObserver::Channel::Voice, result, job.QueuedAt);
}

// --- the device's events ---------------------------------------------------------------------

void TVoiceCaller::onConnected()
{
    report(ConnectedText);
    // Let the called party put the receiver to the ear before the message starts.
    m_answerPause.start();
}

void TVoiceCaller::playWave()
{
    if (!m_phone.PlayWave(m_waveFile))
        report(PlayErrorText);
}

void TVoiceCaller::onWaveNotification(TSipPhone::WaveNotification notification)
{
    report(NotifyText);
    report(WaveText(notification));
    if (notification != TSipPhone::WaveNotification::PlayDone)
        return;
    // With PlaysPerCall 4, the first three PlayDones replay the file and the fourth hangs up,
    // finishes the job as sent and frees the caller.
    ++m_playCount;
    if (m_playCount < PlaysPerCall) {
        playWave();
        return;
    }
    m_phone.CancelCall();
    finishCurrentJob();
    m_sendBusy = false;
}

void TVoiceCaller::onPortClosed()
{
    report(ClosedText);
    m_answerPause.stop();
    if (m_phone.IsPlaying()) {
        // The play-done that follows ends the call and finishes the job.
        m_playCount = PlaysPerCall - 1;
        m_phone.StopWave();
    }
    // When the line closes before any play, the job is neither finished nor removed, so the next
    // tick claims and dials it again.
    m_sendBusy = false;
}

void TVoiceCaller::onFailed()
{
    m_answerPause.stop();
    m_phone.CancelCall();
    if (m_phone.IsPlaying()) {
        m_playCount = PlaysPerCall - 1;
        m_phone.StopWave();
    }
    // failCurrentJob clears the channel's current job, so the finishCurrentJob that a later
    // PlayDone reaches finds none and records nothing more.
    failCurrentJob(QStringLiteral("given up after the dial attempts"));
    m_sendBusy = false;
}

void TVoiceCaller::onOutboxCleared()
{
    // The channel has already dropped its jobs; hang up the call that was for one of them.
    m_phone.CancelCall();
}

// --- shutdown --------------------------------------------------------------------------------

void TVoiceCaller::Shutdown()
{
    if (m_shutDown)
        return;
    // Set first: the destructor calls Shutdown again after StopCaller has already run it.
    m_shutDown = true;
    tmrSendVoice->stop();
    m_answerPause.stop();
    if (m_sendBusy) {
        m_phone.CancelCall();
        const QDeadlineTimer deadline(ShutdownWaitMs);
        while (m_sendBusy && !deadline.hasExpired()) {
            // Events are processed so the phone's queued portClosed or failed can arrive and clear
            // m_sendBusy; the 1 ms sleep keeps the loop from spinning.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(1);
        }
        // Forced off when the 5000 ms deadline expires without the call ending.
        m_sendBusy = false;
    }
}
