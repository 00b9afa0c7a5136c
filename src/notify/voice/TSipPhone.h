#pragma once

#include "notify/TModemList.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <future>
#include <optional>

typedef struct _LinphoneCore LinphoneCore;
typedef struct _LinphoneCall LinphoneCall;
typedef struct _LinphoneAccount LinphoneAccount;
typedef struct _LinphonePlayer LinphonePlayer;

// The telephony device of the voice channel: one SIP phone (liblinphone) that places one call at
// a time on a SIP line of the suite configuration and plays a wave file into it.
//
// What the channel asks of it: SelectLine (the job's Modem names a [Line:<name>] section), then
// SetDialing (attempts and retry wait), Dial, PlayWave / StopWave / IsPlaying and CancelCall.
// What it gives back, always as queued signals (never from inside liblinphone):
// - connected(): the call was answered and its media flows;
// - failed(): every dial attempt failed (busy, declined, unanswered within NoAnswerTimeoutMs,
//   unreachable); attempts are RetryWait seconds apart;
// - portClosed(): the call is gone after it was answered, or a dial in progress was cancelled;
// - statusText(): liblinphone's name of each call state, with its reason text;
// - waveNotification(): play open, play done (at the end of the file, or when stopped), play
//   closed.
//
// liblinphone runs on the window thread, iterated by a timer every IterateIntervalMs; it starts
// at the first Dial, in its own config and data folders, and never touches a sound card: the
// call's audio is the wave file (silence between plays).
class TSipPhone final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSipPhone)

public:
    enum class WaveNotification
    {
        PlayOpen,
        PlayDone,
        PlayClosed,
        RecordOpen,
        DataReady,
        RecordClose
    };
    Q_ENUM(WaveNotification)

    struct Options
    {
        // The suite configuration that holds the [Line:<name>] sections; empty: the suite's.
        QString SuiteConfigFile;
        // liblinphone's own folders; empty: <user cache>/nbalarm/linphone/{config,data}.
        QString ConfigFolder;
        QString DataFolder;
        // Address the SIP and RTP sockets bind to; empty: every interface.
        QString BindAddress;
        int NoAnswerTimeoutMs = 60000;
        int IterateIntervalMs = 20;
    };

    explicit TSipPhone(const Options &options, QObject *parent = nullptr);
    // Hangs up and stops liblinphone.
    ~TSipPhone() override;

    // Select the device: the SIP line named name. False, with the reason, when the suite
    // configuration has no such line; calls then go to full sip: addresses only.
    bool SelectLine(const QString &name, QString &error);
    // The device redials by itself: up to attempts calls, retryWaitSeconds apart.
    void SetDialing(int attempts, int retryWaitSeconds);
    // Starts calling number (a bare number on the selected line's domain, or a sip: address).
    // False, with the reason, when the call cannot be placed at all (no line, a bad address,
    // liblinphone not starting, a call already up).
    bool Dial(const QString &number, QString &error);
    // Hangs up, or stops redialling; nothing when no call is up.
    void CancelCall();
    bool InCall() const { return m_state != State::Idle; }

    // Readies an audio file that is not a PCM wave file (mp3, ...) for PlayWave: decodes it in
    // the background into a PCM wave file in the data folder. Nothing for a PCM wave file.
    void PrepareWave(const QString &fileName);
    // Plays an audio file into the answered call from its start: a PCM wave file as it is,
    // another audio file decoded (PrepareWave, waited for when still running). False when there
    // is no answered call or the file is missing or no audio file.
    bool PlayWave(const QString &fileName);
    // Stops the playing wave; play done and play closed follow.
    void StopWave();
    bool IsPlaying() const { return m_playing; }

    // The folder liblinphone writes its log (linphone.log) and databases to.
    QString DataFolder() const { return m_options.DataFolder; }
    // A readable wave file this phone can play: RIFF/WAVE with PCM samples.
    static bool IsPlayableWave(const QString &fileName);

signals:
    void connected();
    void failed();
    void portClosed();
    void statusText(const QString &text);
    void waveNotification(TSipPhone::WaveNotification notification);

private:
    enum class State
    {
        Idle, // no call
        Calling, // INVITE out, not answered yet
        RetryWait, // between two dial attempts
        Answered, // media flows
        Cancelling // hung up by us, waiting for the call to end
    };

    bool ensureCore(QString &error);
    bool applyLine(QString &error);
    void postWave(WaveNotification notification);
    void stopCore();
    void iterate();
    bool placeCall(QString &error);
    void attemptFailed();
    void noAnswer();
    void releaseCall();
    void finishPlay(bool closePlayer);

    // From liblinphone's callbacks (posted back to the event loop).
    void onCallState(LinphoneCall *call, int state, const QString &text);
    void onEndOfFile();

    static void callStateChanged(
        LinphoneCore *core, LinphoneCall *call, int state, const char *message);
    static void playerEof(LinphonePlayer *player);

    Options m_options;
    LinphoneCore *m_core = nullptr;
    QTimer m_iterateTimer;
    QTimer m_noAnswerTimer;
    QTimer m_retryTimer;

    std::optional<TModemList::SipLine> m_line; // the selected line
    QString m_lineError; // why no line is selected
    QHash<QString, LinphoneAccount *> m_accounts; // registrations by line name (the core's)
    int m_attempts = 1;
    int m_retryWaitMs = 60000;

    State m_state = State::Idle;
    QString m_address; // what is being called
    int m_attemptsMade = 0;
    LinphoneCall *m_call = nullptr; // referenced while it is ours
    bool m_playing = false;
    bool m_playerHooked = false;

    QString m_preparedTarget; // the PCM wave file the last audio file is decoded into
    std::shared_future<bool> m_conversion;
};
