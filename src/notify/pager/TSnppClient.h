#pragma once

#include "notify/TRetryPolicy.h"

#include <QString>
#include <functional>

class QDeadlineTimer;
class QHostAddress;
class QTcpSocket;

// How long the SNPP client waits: for the connection (with the name look-up), and for the rest
// of one dialogue.
struct TSnppTimeouts
{
    int ConnectMs = 30000;
    int DialogueMs = 120000;
};

// The SNPP client of the pager sender (Simple Network Paging Protocol, RFC 1861, level 1): one
// blocking dialogue per page on the calling thread: connect, the server's 220 greeting, PAGE with
// the pager id, MESS with the text, SEND, each answered by 250, then QUIT.
//
// A server that accepts the connection and then says nothing must not hold the pager channel for
// ever: connecting (with the name look-up) has ConnectMs, the rest of the dialogue DialogueMs.
// The stop check is asked at least every StopPollMs, so a stop request ends a hung dialogue
// within a fraction of a second.
class TSnppClient final
{
public:
    // MESS carries at most this many characters of the alarm text. Level 1 has no DATA command,
    // so the message is one command line; paging terminals show a few hundred characters at most,
    // and a bounded line keeps an overlong alarm text from being refused outright.
    static constexpr int MaxMessageLength = 1024;
    static constexpr int MaxPagerIdLength = 256;
    // A reply line longer than this is not SNPP: the dialogue fails.
    static constexpr int MaxReplyLength = 4096;
    static constexpr int StopPollMs = 100;
    // QUIT's 221 is waited for at most this long; the page already went out with SEND's 250.
    static constexpr int QuitWaitMs = 5000;

    using Timeouts = TSnppTimeouts;

    // True when the caller wants the dialogue abandoned (stop request, job cleared).
    using StopCheck = std::function<bool()>;

    explicit TSnppClient(Timeouts timeouts = {});
    ~TSnppClient();
    TSnppClient(const TSnppClient &) = delete;
    TSnppClient &operator=(const TSnppClient &) = delete;

    void SetStopCheck(StopCheck stop) { m_stop = std::move(stop); }

    // One page to pagerId through host:port. True once SEND got its 250 (a QUIT that fails after
    // it does not matter); otherwise false with the reason in *error: the server's reply line
    // where it gave one (cleaned by PeerText::clean: it goes to the status view and the logs),
    // else what went wrong ("Connection refused", a time-out, ...). *kind says whether another
    // try may go better: passing for a server that could not be reached, looked up or that
    // dropped or kept silent, and for a 4xx reply; lasting for a 5xx reply (a refused pager id),
    // a reply that is no SNPP, and no host.
    bool SendPage(const QString &host, quint16 port, const QString &pagerId, const QString &message,
        QString *error, TFailureKind *kind);

    // A command argument as it goes on the wire: line breaks and other control characters become
    // blanks (so the text can never end the command and start another), outer blanks trimmed,
    // cut to maxLength characters.
    static QString CommandArgument(const QString &text, int maxLength);
    // A port text of the settings as a TCP port: a whole number from 1 to 65535.
    static bool ParsePort(const QString &text, quint16 *port);

private:
    enum class Step
    {
        Ok,
        Failed,
        Stopped
    };

    bool stopRequested() const { return m_stop && m_stop(); }
    // Each step that fails says why in *error and of which kind in *kind.
    Step connectTo(
        QTcpSocket &socket, const QString &host, quint16 port, QString *error, TFailureKind *kind);
    Step lookUp(const QString &host, QHostAddress *address, QString *error, TFailureKind *kind,
        const QDeadlineTimer &deadline);
    // Sends the command (none when empty) and reads its reply; Ok when the reply's code is
    // expected, Failed with the reply (or the reason) in *error otherwise.
    Step exchange(QTcpSocket &socket, const QByteArray &command, int expected, QString *error,
        TFailureKind *kind, const QDeadlineTimer &deadline);
    Step readReply(QTcpSocket &socket, QByteArray *reply, QString *error, TFailureKind *kind,
        const QDeadlineTimer &deadline);

    Timeouts m_timeouts;
    StopCheck m_stop;
};
