#pragma once

#include "notify/TModemList.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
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
// at the first Dial, keeps every file of its own in one folder, and never touches a sound card:
// the call's audio is the wave file (silence between plays). Its SIP and RTP sockets are bound
// to one address: the line's BindAddress, else the local address of the route to the line's
// proxy or to the called host; liblinphone restarts when the next call needs another one.
// Audio files that are no PCM wave file are decoded on a pool thread; nothing of a decoding ever
// blocks the window thread, and a phone destroyed meanwhile neither waits for it nor hears of it.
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

    // Writes target, a PCM wave file, from source; false, with the reason, when it cannot.
    using Converter
        = std::function<bool(const QString &source, const QString &target, QString &error)>;

    struct Options
    {
        // The suite configuration that holds the [Line:<name>] sections; empty: the suite's.
        QString SuiteConfigFile;
        // The folder of liblinphone's files (linphonerc, its databases, linphone.log, the decoded
        // waves); empty: DefaultFolder().
        QString Folder;
        // Decodes audio files that are no PCM wave file; empty: TWaveConverter::Convert.
        Converter Convert;
        int NoAnswerTimeoutMs = 60000;
        int IterateIntervalMs = 20;
    };

    explicit TSipPhone(const Options &options, QObject *parent = nullptr);
    // Hangs up and stops liblinphone; a decoding still running is left to end on its own.
    ~TSipPhone() override;

    // <suite home>/cache/nbalarm/linphone/, or nbalarm-linphone/ in the folder for temporary
    // files without a usable suite home.
    static QString DefaultFolder();

    // Select the device: the SIP line named name. False, with the reason, when the suite
    // configuration has no such line; calls then go to full sip: addresses only.
    bool SelectLine(const QString &name, QString &error);
    // The device redials by itself: up to attempts calls, retryWaitSeconds apart.
    void SetDialing(int attempts, int retryWaitSeconds);
    // Starts calling number (a bare number on the selected line's domain, or a sip: address).
    // False, with the reason, when the call cannot be placed at all (no line, a bad number or
    // address, liblinphone not starting, a call already up).
    bool Dial(const QString &number, QString &error);
    // The address a number entry calls: a bare number keeps its digits, "*", "#" and "+" (blanks,
    // dashes, dots, slashes and brackets between them are dropped) and goes to the line's domain;
    // a full sip: or sips: address must be one (user@host[:port][;parameters], no headers). Empty,
    // with a line naming the entry, for anything else, an empty entry, or a bare number without
    // a line domain. line may be null: then only full addresses are called.
    static QString CallAddress(
        const QString &entry, const TModemList::SipLine *line, QString &error);
    // The local address the SIP and RTP sockets of a call to address bind to: the line's
    // BindAddress (bindAddress, as configured), else the one of the route to the line's proxy or
    // to the address's host (loopback for a loopback peer). Empty, with the reason, when a
    // configured one is no IP address.
    static QString BindAddressFor(const QString &bindAddress, const TModemList::SipLine *line,
        const QString &address, QString &error);
    // The status line of a call state: liblinphone's name of the state, then the peer's text
    // (a reason phrase), cleaned of control characters and escape sequences.
    static QString CallStateText(const QString &stateName, const QByteArray &peerText);
    // Hangs up, or stops redialling; nothing when no call is up.
    void CancelCall();
    bool InCall() const { return m_state != State::Idle; }

    // Readies an audio file that is not a PCM wave file (mp3, ...) for PlayWave: decodes it on
    // a pool thread into a PCM wave file in the folder. Nothing for a PCM wave file.
    void PrepareWave(const QString &fileName);
    // Plays an audio file into the answered call from its start: a PCM wave file as it is,
    // another audio file decoded (PrepareWave). A decoding still running is not waited for: the
    // play starts when it is done, or playFailed() follows. False when there is no answered call
    // or the file is missing or no audio file.
    bool PlayWave(const QString &fileName);
    // Stops the playing wave; play done and play closed follow.
    void StopWave();
    bool IsPlaying() const { return m_playing; }

    // The folder liblinphone keeps its files in (linphonerc, linphone.log, its databases),
    // ending in "/".
    QString Folder() const;
    // A readable wave file this phone can play: RIFF/WAVE with PCM samples.
    static bool IsPlayableWave(const QString &fileName);

signals:
    void connected();
    void failed();
    void portClosed();
    void statusText(const QString &text);
    void waveNotification(TSipPhone::WaveNotification notification);
    // A play that waited for its decoding could not start.
    void playFailed();

private:
    enum class State
    {
        Idle, // no call
        Calling, // INVITE out, not answered yet
        RetryWait, // between two dial attempts
        Answered, // media flows
        Cancelling // hung up by us, waiting for the call to end
    };

    struct ConversionLink; // the phone as its decoding jobs see it

    bool ensureCore(const QString &bindAddress, QString &error);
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
    void onConverted(const QString &target, bool ok, const QString &error);
    bool startPlayer(const QString &playable);

    static void callStateChanged(
        LinphoneCore *core, LinphoneCall *call, int state, const char *message);
    static void playerEof(LinphonePlayer *player);

    Options m_options;
    LinphoneCore *m_core = nullptr;
    QString m_coreBindAddress; // what the running core's sockets are bound to
    QTimer m_iterateTimer;
    QTimer m_noAnswerTimer;
    QTimer m_retryTimer;

    std::optional<TModemList::SipLine> m_line; // the selected line
    QString m_lineBindAddress; // its BindAddress, as configured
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

    enum class Wave
    {
        None,
        Converting,
        Ready,
        Failed
    };
    QString m_preparedTarget; // the PCM wave file the last audio file is decoded into
    Wave m_wave = Wave::None; // of m_preparedTarget
    bool m_playWhenReady = false; // a PlayWave waits for the decoding
    std::shared_ptr<ConversionLink> m_link;
};
