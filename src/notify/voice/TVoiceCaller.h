#pragma once

#include "core/TConsoleObserver.h"
#include "notify/voice/TSipPhone.h"
#include "notify/voice/TVoiceJobItem.h"

#include <QObject>
#include <QString>
#include <QTimer>

class TConsoleServices;
class TVoiceChannel;

// The voice channel's caller: every SendInterval ms it takes the first queued call (most urgent,
// then oldest), dials its number on its line through the SIP phone, and once answered plays the
// group's wave file four times, then hangs up and finishes the job. Busy, declined or unanswered
// numbers are redialled by the phone; when it gives up the job is finished too. A call that
// cannot be placed at all (no line, no domain, a bad number, liblinphone not starting) stays
// first in the queue for the next tick, DialAttemps ticks in all; then it is finished as failed.
// Every job that ends without its message played four times says so in a "Call failed." line.
// A line that closes before any playback leaves the job first in the queue for the next tick.
//
// Everything runs on the window thread; the pause between the answer and the first play is a
// timer, so the console, the scheduler and the sounds carry on meanwhile. Every line goes to the
// console's status view at every detail level. The alarm text is never spoken.
class TVoiceCaller final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TVoiceCaller)

public:
    static constexpr int SendInterval = 10000; // ms, tmrSendVoice
    static constexpr int AnswerPauseMs = 2000; // between the answer and the first play
    static constexpr int PlaysPerCall = 4;
    static constexpr int ShutdownWaitMs = 5000; // longest wait for a cancelled call to end

    static inline const QString ConnectedText = QStringLiteral("Tapi Device Connected...");
    static inline const QString NotifyText = QStringLiteral("Tapi Device Notify...");
    static inline const QString ClosedText = QStringLiteral("Tapi Device Closed...");
    static inline const QString PlayErrorText = QStringLiteral("Error playing wave file");

    // The line of a job that is given up: "Call failed. Seq = 3; Priority = 4; Number = 100: "
    // and the reason.
    static QString FailedText(const TVoiceJobItem &job, const QString &reason);

    // The channel and the console outlive the caller.
    TVoiceCaller(TVoiceChannel &channel, TConsoleServices &console,
        const TSipPhone::Options &phoneOptions = {}, QObject *parent = nullptr);
    ~TVoiceCaller() override;

    // Stops the send timer, hangs up a call in progress and waits (the event loop running) until
    // the channel has finished with it, at most ShutdownWaitMs.
    void Shutdown();

    bool SendBusy() const { return m_sendBusy; }
    int PlayCount() const { return m_playCount; }
    TSipPhone &Phone() { return m_phone; }

    // The status line of a wave notification.
    static QString WaveText(TSipPhone::WaveNotification notification);

    QTimer *tmrSendVoice;

private:
    void tmrSendVoiceTimer();
    void startCall();
    void playWave();
    void finishCurrentJob();
    void failCurrentJob(const QString &reason);
    // Announces how the job ended (the web face's metrics).
    void finished(const TVoiceJobItem &job, TConsoleObserver::Result result);
    void report(const QString &text);

    void onConnected();
    void onWaveNotification(TSipPhone::WaveNotification notification);
    void onPortClosed();
    void onFailed();
    void onOutboxCleared();

    TVoiceChannel &m_channel;
    TConsoleServices &m_console;
    TSipPhone m_phone;
    QTimer m_answerPause;
    bool m_sendBusy = false;
    quint16 m_playCount = 0;
    QString m_waveFile; // of the call in progress (its job may be discarded meanwhile)
    bool m_shutDown = false;
};
