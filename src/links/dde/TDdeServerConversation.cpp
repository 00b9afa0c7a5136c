/*
 * Wraps one accepted local or TCP socket and owns it, splits the client's bytes into lines with
 * DdeProtocol and hands each to the server's handleLine, and writes the server's answers through
 * send. It keeps the server's total of queued bytes current through countQueued. State runs from
 * Greeting to Open, which the server sets with open, then to Closing and Ended. fail, finishWith
 * and drop only switch to Closing and queue the close, so the server may call them while walking
 * its lists. end reports to conversationEnded once, while detach, used for shutdown, ends without
 * any report.
 */
#include "links/dde/TDdeServerConversation.h"

#include "links/dde/DdeProtocol.h"
#include "links/dde/TDdeServer.h"

#include <QLocalSocket>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {
// How long a closing conversation may take to hand its last line to a client.
constexpr int CloseGraceMs = 2000;
} // namespace

// m_address is initialised from m_peer, which works because m_peer is declared before it.
TDdeServerConversation::TDdeServerConversation(TDdeServer &server, QLocalSocket *socket)
    : QObject(&server)
    , m_server(server)
    , m_local(socket)
    , m_peer(QStringLiteral("local client"))
    , m_address(m_peer)
    , m_greetingTimeoutMs(server.limits().greetingTimeoutMs)
{
    connect(socket, &QLocalSocket::disconnected, this, &TDdeServerConversation::end);
    init(socket);
}

TDdeServerConversation::TDdeServerConversation(
    TDdeServer &server, QTcpSocket *socket, const QString &address)
    : QObject(&server)
    , m_server(server)
    , m_tcp(socket)
    , m_peer(address + QLatin1Char(':') + QString::number(socket->peerPort()))
    , m_address(address)
    , m_greetingTimeoutMs(server.limits().tcpGreetingTimeoutMs)
{
    // Notices peers that vanished without closing (cable, crash of their host).
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    connect(socket, &QTcpSocket::disconnected, this, &TDdeServerConversation::end);
    init(socket);
}

TDdeServerConversation::~TDdeServerConversation() = default;

bool TDdeServerConversation::connectedSocket() const
{
    return m_local ? m_local->state() == QLocalSocket::ConnectedState
                   : m_tcp->state() == QAbstractSocket::ConnectedState;
}

// Reparenting makes the socket die with the conversation. The greeting timer starts at
// construction and fails the conversation only if it is still greeting when the timer fires.
void TDdeServerConversation::init(QIODevice *socket)
{
    m_socket = socket;
    socket->setParent(this);
    connect(socket, &QIODevice::readyRead, this, &TDdeServerConversation::readLines);
    connect(socket, &QIODevice::bytesWritten, this, &TDdeServerConversation::countQueued);
    m_greetingTimer = new QTimer(this);
    m_greetingTimer->setSingleShot(true);
    connect(m_greetingTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Greeting)
            fail(QStringLiteral("no greeting within %1 ms").arg(m_greetingTimeoutMs));
    });
    m_greetingTimer->start(m_greetingTimeoutMs);
}

// A zero wait lets the socket take in what has already arrived and emit readyRead at once, so
// readLines handles a waiting greeting before this returns.
void TDdeServerConversation::readWaiting()
{
    // Without waiting: a socket with nothing to read only reports a time-out, which ends nothing.
    if (m_tcp && m_state == State::Greeting && !m_reading)
        m_tcp->waitForReadyRead(0);
}

void TDdeServerConversation::open(const QString &service, const QString &topic)
{
    m_service = service;
    m_topic = topic;
    m_state = State::Open;
    m_greetingTimer->stop();
}

void TDdeServerConversation::readLines()
{
    // A handler that runs a nested event loop must not see this conversation's next lines
    // before it has answered the current one; they are read after it returns.
    if (m_reading)
        return;
    m_reading = true;
    // handleLine may end up deleting this conversation, so self is checked before any member is
    // touched again.
    QPointer<TDdeServerConversation> self(this);
    const qsizetype maxLength = m_server.limits().maxLineLength;
    while (m_state == State::Greeting || m_state == State::Open) {
        if (m_socket->bytesAvailable() > 0)
            m_input += m_socket->readAll();
        qsizetype pos = 0;
        bool handled = false;
        while (m_state == State::Greeting || m_state == State::Open) {
            QByteArrayView line;
            // pos indexes into m_input, so consumed bytes are removed only after the inner loop,
            // in one step.
            const auto result = DdeProtocol::takeLine(m_input, pos, maxLength, line);
            if (result == DdeProtocol::TakeResult::NeedMore)
                break;
            if (result == DdeProtocol::TakeResult::TooLong) {
                fail(QStringLiteral("line longer than %1 bytes").arg(maxLength));
                break;
            }
            const std::optional<QStringList> fields = DdeProtocol::parseLine(line);
            if (!fields) {
                fail(QStringLiteral("garbled line"));
                break;
            }
            m_server.handleLine(*this, *fields);
            if (!self)
                return;
            handled = true;
        }
        // A partial last line stays in m_input and is completed by the next read.
        m_input.remove(0, pos);
        // The loop runs again only when a line was handled and more bytes arrived meanwhile, for
        // instance during the handler.
        if (!handled || m_socket->bytesAvailable() == 0)
            break;
    }
    m_reading = false;
    // A conversation that began closing while reading takes no further lines.
    if (m_state == State::Closing)
        m_input.clear();
    if (m_endPending)
        end();
}

// Lines sent once closing has begun, or to a socket that is no longer connected, are silently
// discarded.
void TDdeServerConversation::send(const QByteArray &line)
{
    if ((m_state != State::Greeting && m_state != State::Open) || !connectedSocket())
        return;
    const qint64 limit = m_server.limits().maxQueuedBytes;
    // Bytes already waiting count toward the limit: with the 1 MiB default (1048576), 1048000
    // waiting plus a 1000-byte line makes 1049000, and the client is dropped.
    if (m_socket->bytesToWrite() + line.size() > limit) {
        drop(QStringLiteral("the client does not read its data (more than %1 bytes waiting)")
                 .arg(limit));
        return;
    }
    // makeRoom may drop another client to keep within the total limit; on false nothing is
    // written.
    if (!m_server.makeRoom(*this, line.size()))
        return;
    m_socket->write(line);
    if (m_local)
        m_local->flush();
    else
        m_tcp->flush();
    countQueued();
}

// Only the change is reported, so the server's total stays the sum of every m_queued. A
// conversation that is no longer open reports 0, which takes its share out of the total.
void TDdeServerConversation::countQueued()
{
    const bool open = m_state == State::Greeting || m_state == State::Open;
    const qint64 queued = open ? m_socket->bytesToWrite() : 0;
    m_server.queuedBytesChanged(queued - m_queued);
    m_queued = queued;
}

void TDdeServerConversation::fail(const QString &reason)
{
    if (m_state == State::Closing || m_state == State::Ended)
        return;
    m_reason = reason;
    // The ERROR line is written before the state becomes Closing, because send would refuse it
    // afterwards.
    if (connectedSocket())
        m_socket->write(DdeProtocol::makeLine("ERROR", { reason }));
    m_state = State::Closing;
    countQueued();
    closeLater(true);
}

void TDdeServerConversation::finishWith(const QByteArray &line)
{
    if (m_state == State::Closing || m_state == State::Ended)
        return;
    if (connectedSocket())
        m_socket->write(line);
    m_state = State::Closing;
    countQueued();
    closeLater(true);
}

void TDdeServerConversation::drop(const QString &reason)
{
    if (m_state == State::Closing || m_state == State::Ended)
        return;
    m_reason = reason;
    m_state = State::Closing;
    countQueued();
    closeLater(false);
}

void TDdeServerConversation::detach()
{
    if (m_state == State::Ended)
        return;
    m_state = State::Ended;
    countQueued();
    disconnect(m_socket, nullptr, this, nullptr);
    if (m_local) {
        m_local->flush();
        m_local->abort();
    } else {
        m_tcp->flush();
        m_tcp->abort();
    }
    deleteLater();
}

void TDdeServerConversation::closeLater(bool graceful)
{
    m_greetingTimer->stop();
    // The close is queued so that it never happens inside a call from the server.
    QMetaObject::invokeMethod(
        this, [this, graceful] { closeNow(graceful); }, Qt::QueuedConnection);
}

void TDdeServerConversation::closeNow(bool graceful)
{
    if (m_state == State::Ended)
        return;
    if (graceful) {
        // The last line is flushed first; a client that does not take it is dropped later.
        QTimer::singleShot(CloseGraceMs, this, [this] { closeNow(false); });
        if (m_local)
            m_local->disconnectFromServer();
        else
            m_tcp->disconnectFromHost();
        return;
    }
    // The signals are cut before abort, so the disconnect that abort causes cannot re-enter end;
    // end is called directly instead.
    disconnect(m_socket, nullptr, this, nullptr);
    if (m_local)
        m_local->abort();
    else
        m_tcp->abort();
    end();
}

void TDdeServerConversation::end()
{
    if (m_state == State::Ended)
        return;
    // The client went away while its lines are being handled (an answer found the socket
    // closed): the lines already read are handled first, then it ends.
    if (m_reading) {
        // readLines calls end itself after its loop once this flag is set.
        m_endPending = true;
        return;
    }
    // Lines the client sent just before it closed still count (a poke and goodbye).
    if ((m_state == State::Greeting || m_state == State::Open) && !m_reading
        && m_socket->bytesAvailable() > 0) {
        QPointer<TDdeServerConversation> self(this);
        readLines();
        if (!self || m_state == State::Ended)
            return;
    }
    m_state = State::Ended;
    countQueued();
    m_greetingTimer->stop();
    disconnect(m_socket, nullptr, this, nullptr);
    // The reason is empty unless fail or drop set one.
    m_server.conversationEnded(*this, m_reason);
    deleteLater();
}
