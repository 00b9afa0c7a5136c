/*
 * Carries out one page as a blocking SNPP dialogue on the calling thread. SendPage connects
 * through connectTo, which resolves the name with lookUp unless it is a literal address. It then
 * runs a fixed chain of exchange calls (greeting, PAGE, MESS, SEND), each writing one command and
 * reading one reply through readReply, and stops at the first step that is not Ok. Every wait is
 * cut into slices of at most StopPollMs, so the stop check and the deadline are looked at again
 * between slices. Each failing step fills *error and *kind, which SendPage hands back unchanged.
 */
#include "notify/pager/TSnppClient.h"

#include "core/PeerText.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

namespace {

QString stoppedText()
{
    return QStringLiteral("Page cancelled");
}

QString timeoutText(int ms)
{
    // Seconds with a fraction, so 120000 gives "120 s" and 1500 gives "1.5 s".
    return QStringLiteral("No answer from the SNPP server within %1 s").arg(ms / 1000.0);
}

int replyCode(const QByteArray &line)
{
    // Gives -1 for a line shorter than three characters or one that does not start with three
    // digits, and -1 never matches an expected code; "250 OK" gives 250.
    if (line.size() < 3)
        return -1;
    bool ok = false;
    const int code = line.left(3).toInt(&ok);
    return ok ? code : -1;
}

// A reply's last line is "NNN text" (or just "NNN"); "NNN-text" lines continue it.
bool isLastLine(const QByteArray &line)
{
    // A line shorter than four characters also counts as last, so a bare "250" ends the reply.
    return line.size() < 4 || line.at(3) != '-';
}

int sliceOf(const QDeadlineTimer &deadline)
{
    // Remaining time bounded to 0..StopPollMs: 2500 ms left gives 100, 40 left gives 40. Callers
    // raise 0 to 1, so a wait is always short and bounded.
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, TSnppClient::StopPollMs));
}

} // namespace

TSnppClient::TSnppClient(Timeouts timeouts)
    : m_timeouts(timeouts)
{ }

TSnppClient::~TSnppClient() = default;

QString TSnppClient::CommandArgument(const QString &text, int maxLength)
{
    QString clean = text;
    for (QChar &c : clean)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    // Trimming comes after the replacement, so a trailing line break also goes; left() counts
    // UTF-16 units, not bytes.
    clean = clean.trimmed().left(maxLength);
    if (!clean.isEmpty() && clean.back().isHighSurrogate())
        clean.chop(1); // never half a character
    return clean;
}

bool TSnppClient::ParsePort(const QString &text, quint16 *port)
{
    bool ok = false;
    // Base 10 only, so "0x50" is refused while " 444 " is read as 444; *port is left untouched on
    // any refusal.
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < 1 || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

bool TSnppClient::SendPage(const QString &host, quint16 port, const QString &pagerId,
    const QString &message, QString *error, TFailureKind *kind)
{
    *kind = TFailureKind::Passing;
    QTcpSocket socket;
    // *kind was preset to Passing, so a failure that does not set it (a connect time-out, a host
    // not found) counts as passing.
    Step step = connectTo(socket, host, port, error, kind);
    if (step != Step::Ok)
        return false;

    // The dialogue clock starts only once connected, and all four exchanges share it: a greeting
    // taking 10 s leaves 110 s of the default 120 s for the rest.
    const QDeadlineTimer deadline(m_timeouts.DialogueMs);
    // Both arguments are cut before UTF-8 encoding, so the bytes on the wire can exceed the
    // character limits.
    const QByteArray id = CommandArgument(pagerId, MaxPagerIdLength).toUtf8();
    const QByteArray text = CommandArgument(message, MaxMessageLength).toUtf8();
    // An empty command sends nothing and only reads the server's greeting.
    step = exchange(socket, {}, 220, error, kind, deadline);
    if (step == Step::Ok)
        step = exchange(socket, "PAGE " + id, 250, error, kind, deadline);
    if (step == Step::Ok)
        step = exchange(socket, "MESS " + text, 250, error, kind, deadline);
    if (step == Step::Ok)
        step = exchange(socket, "SEND", 250, error, kind, deadline);
    if (step != Step::Ok) {
        // A failed dialogue ends without QUIT; abort drops the connection at once.
        socket.abort();
        return false;
    }
    // Sent. Say goodbye politely, but a server that does not answer QUIT changes nothing.
    QString ignored;
    TFailureKind ignoredKind;
    // Waits for the smaller of QuitWaitMs and the dialogue time left: with 3000 ms left it waits
    // 3000 ms.
    exchange(socket, "QUIT", 221, &ignored, &ignoredKind,
        QDeadlineTimer(qMin<qint64>(QuitWaitMs, deadline.remainingTime())));
    socket.abort();
    return true;
}

TSnppClient::Step TSnppClient::connectTo(
    QTcpSocket &socket, const QString &host, quint16 port, QString *error, TFailureKind *kind)
{
    // The name look-up and the connect share this one ConnectMs deadline.
    const QDeadlineTimer deadline(m_timeouts.ConnectMs);
    QHostAddress address;
    const Step found = lookUp(host.trimmed(), &address, error, kind, deadline);
    if (found != Step::Ok)
        return found;
    socket.connectToHost(address, port);
    // Checks run in order each slice: stop first, then a failed attempt, then the deadline.
    while (socket.state() != QAbstractSocket::ConnectedState) {
        if (stopRequested()) {
            *error = stoppedText();
            return Step::Stopped;
        }
        // Back in the unconnected state after connectToHost means the attempt ended with an error.
        if (socket.state() == QAbstractSocket::UnconnectedState) {
            *error = socket.errorString();
            // Refused, unreachable, reset: the server or the network may be back soon.
            *kind = TFailureKind::Passing;
            return Step::Failed;
        }
        if (deadline.hasExpired()) {
            *error = QStringLiteral("No connection to %1:%2 within %3 s")
                         .arg(host.trimmed())
                         .arg(port)
                         .arg(m_timeouts.ConnectMs / 1000.0);
            return Step::Failed;
        }
        // Waits at most one slice, then loops back to the checks.
        socket.waitForConnected(qMax(1, sliceOf(deadline)));
    }
    return Step::Ok;
}

TSnppClient::Step TSnppClient::lookUp(const QString &host, QHostAddress *address, QString *error,
    TFailureKind *kind, const QDeadlineTimer &deadline)
{
    // No host cannot get better by trying again, hence lasting.
    if (host.isEmpty()) {
        *error = QStringLiteral("No SNPP host");
        *kind = TFailureKind::Lasting;
        return Step::Failed;
    }
    // A literal IPv4 or IPv6 address skips the name look-up.
    if (address->setAddress(host))
        return Step::Ok;

    // The look-up runs on Qt's resolver threads; this thread waits for it in slices, so that a
    // stop request or the connect time-out is not held up by a slow name server.
    QEventLoop loop;
    QHostInfo answer;
    bool answered = false;
    // The answer arrives in the loop's context, so it is delivered on this thread while the loop
    // runs.
    const int lookup = QHostInfo::lookupHost(host, &loop, [&](const QHostInfo &info) {
        answer = info;
        answered = true;
        loop.quit();
    });
    // The tick runs on the same loop and ends it once a stop is asked or the deadline has passed.
    QTimer tick;
    tick.setInterval(StopPollMs);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (stopRequested() || deadline.hasExpired())
            loop.quit();
    });
    tick.start();
    // No wait if the answer has already come in.
    if (!answered)
        loop.exec();
    if (!answered) {
        // The unanswered look-up is abandoned before the failure is returned.
        QHostInfo::abortHostLookup(lookup);
        if (stopRequested()) {
            *error = stoppedText();
            return Step::Stopped;
        }
        *error = QStringLiteral("Host %1 not found within %2 s")
                     .arg(host)
                     .arg(m_timeouts.ConnectMs / 1000.0);
        return Step::Failed;
    }
    // A resolver error or an empty address list fails with *kind left at the preset passing kind.
    if (answer.error() != QHostInfo::NoError || answer.addresses().isEmpty()) {
        *error = QStringLiteral("Host %1 not found: %2").arg(host, answer.errorString());
        return Step::Failed;
    }
    // IPv4 first where the name has both: SNPP gateways rarely listen on IPv6.
    *address = answer.addresses().constFirst();
    // Keeps the first IPv4 address if there is one, else the first address of the list.
    for (const QHostAddress &a : answer.addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            *address = a;
            break;
        }
    return Step::Ok;
}

TSnppClient::Step TSnppClient::exchange(QTcpSocket &socket, const QByteArray &command, int expected,
    QString *error, TFailureKind *kind, const QDeadlineTimer &deadline)
{
    if (!command.isEmpty()) {
        // SNPP commands end with CR LF.
        socket.write(command + "\r\n");
        socket.flush();
    }
    QByteArray reply;
    const Step step = readReply(socket, &reply, error, kind, deadline);
    if (step != Step::Ok)
        return step;
    const int code = replyCode(reply);
    // "550 ..." to PAGE gives a lasting failure, "421 ..." a passing one, and a non-numeric reply
    // (-1) a lasting one.
    if (code != expected) {
        *error = PeerText::clean(reply);
        // Cleaning can leave nothing, so an empty text is replaced.
        if (error->isEmpty())
            *error = QStringLiteral("Empty reply from the SNPP server");
        // 4xx: busy or out of service for now; 5xx (a refused id, a text too long) and a reply
        // that is no SNPP stay what they are.
        *kind = code >= 400 && code < 500 ? TFailureKind::Passing : TFailureKind::Lasting;
        return Step::Failed;
    }
    return Step::Ok;
}

TSnppClient::Step TSnppClient::readReply(QTcpSocket &socket, QByteArray *reply, QString *error,
    TFailureKind *kind, const QDeadlineTimer &deadline)
{
    for (;;) {
        // Only whole lines are read; a line already buffered is taken even when a stop has been
        // asked.
        while (!socket.canReadLine()) {
            // This many bytes without a line end cannot be an SNPP reply.
            if (socket.bytesAvailable() > MaxReplyLength) {
                *error = QStringLiteral("Overlong reply from the SNPP server");
                *kind = TFailureKind::Lasting;
                return Step::Failed;
            }
            if (stopRequested()) {
                *error = stoppedText();
                return Step::Stopped;
            }
            if (socket.state() != QAbstractSocket::ConnectedState) {
                *error = QStringLiteral("The SNPP server closed the connection");
                *kind = TFailureKind::Passing;
                return Step::Failed;
            }
            if (deadline.hasExpired()) {
                *error = timeoutText(m_timeouts.DialogueMs);
                *kind = TFailureKind::Passing;
                return Step::Failed;
            }
            socket.waitForReadyRead(qMax(1, sliceOf(deadline)));
        }
        // trimmed() strips the CR LF, so isLastLine tests the fourth character of the text itself.
        const QByteArray line = socket.readLine(MaxReplyLength + 1).trimmed();
        // Continuation lines are dropped: "214-a" then "214 b" yields "214 b", all under the same
        // deadline.
        if (isLastLine(line)) {
            *reply = line;
            return Step::Ok;
        }
    }
}
