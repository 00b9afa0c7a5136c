/*
 * Runs the client end of a DDE conversation over a local or TCP socket, either asynchronously
 * through beginConnect and the begin calls answered by signals, or blocking through
 * connectToService and request, poke and the rest, which spin a nested event loop until their
 * answer. A conversation moves from Unconnected to Connecting (HELLO sent once the socket
 * connects, WELCOME awaited), then Connected, then Closing; each path back to Unconnected drops
 * the socket and emits connectFailed or disconnected. Incoming bytes go through readLines to
 * handleLine, which routes answers by transaction id to finish and queues ADVISE updates for
 * dispatchAdviseData. One single-shot timer serves the connect deadline and every transaction
 * deadline, armed for the earliest.
 */
#include "links/dde/TDdeClient.h"

#include <QEventLoop>
#include <QLocalSocket>
#include <QPointer>
#include <QScopedValueRollback>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>

using DdeProtocol::makeLine;

namespace {

// Monotonic milliseconds, so deadlines do not move when the wall clock is changed.
qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// The timer is single-shot: armTimer restarts it after each firing for whichever deadline comes
// next.
TDdeClient::TDdeClient(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &TDdeClient::checkDeadlines);
}

TDdeClient::~TDdeClient()
{
    resetSocket();
}

// Detaches every signal first, so the abort and the deletion cannot reach onSocketGone; deletion
// waits for the event loop because this may run inside one of the socket's own signals. Unread
// input is dropped with the socket.
void TDdeClient::resetSocket()
{
    if (!m_socket)
        return;
    disconnect(m_socket, nullptr, this, nullptr);
    if (auto *local = qobject_cast<QLocalSocket *>(m_socket))
        local->abort();
    else if (auto *tcp = qobject_cast<QTcpSocket *>(m_socket))
        tcp->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
    m_input.clear();
}

// Starts over from any state: the old socket is dropped, queued updates discarded and pending
// transactions failed before the new attempt. connected or connectFailed reports the outcome,
// possibly before this returns if the socket reports its error at once.
void TDdeClient::beginConnect(
    const TDdeAddress &address, const QString &service, const QString &topic)
{
    resetSocket();
    m_adviseQueue.clear();
    failAll(QStringLiteral("disconnected"));
    m_service = service;
    m_topic = topic;
    m_state = State::Connecting;
    m_connectDeadline = nowMs() + m_timeoutMs;
    armTimer();

    // Guarded so that only the first failure of an attempt is reported.
    auto failed = [this](const QString &reason) {
        if (m_state != State::Connecting)
            return;
        m_errorString = reason;
        m_state = State::Unconnected;
        resetSocket();
        emit connectFailed(reason);
    };
    if (address.isTcp()) {
        auto *socket = new QTcpSocket(this);
        m_socket = socket;
        connect(socket, &QTcpSocket::connected, this, &TDdeClient::onConnected);
        connect(socket, &QTcpSocket::disconnected, this, &TDdeClient::onSocketGone);
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket, failed] {
            if (m_state == State::Connecting)
                failed(socket->errorString());
        });
        connect(socket, &QIODevice::readyRead, this, &TDdeClient::readLines);
        socket->connectToHost(address.host, address.port);
    } else {
        auto *socket = new QLocalSocket(this);
        m_socket = socket;
        connect(socket, &QLocalSocket::connected, this, &TDdeClient::onConnected);
        connect(socket, &QLocalSocket::disconnected, this, &TDdeClient::onSocketGone);
        connect(socket, &QLocalSocket::errorOccurred, this, [this, socket, failed] {
            if (m_state == State::Connecting)
                failed(socket->errorString());
        });
        connect(socket, &QIODevice::readyRead, this, &TDdeClient::readLines);
        socket->connectToServer(address.socketPath);
    }
}

bool TDdeClient::connectToService(
    const TDdeAddress &address, const QString &service, const QString &topic)
{
    beginConnect(address, service, topic);
    // Skipped when the attempt already failed inside beginConnect; otherwise a nested event loop
    // runs until connected or connectFailed.
    if (m_state == State::Connecting) {
        QEventLoop loop;
        connect(this, &TDdeClient::connected, &loop, &QEventLoop::quit);
        connect(this, &TDdeClient::connectFailed, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return m_state == State::Connected;
}

void TDdeClient::onConnected()
{
    QStringList greeting { QString::number(DdeProtocol::Version), m_service, m_topic,
        DdeProtocol::processToken() };
    // The secret is sent only over TCP, and only when one is set.
    if (qobject_cast<QTcpSocket *>(m_socket) && !m_secret.isEmpty())
        greeting.append(m_secret);
    m_socket->write(makeLine("HELLO", greeting));
    flushSocket();
}

void TDdeClient::flushSocket()
{
    // Writes what the socket takes without blocking; the rest goes from the event loop.
    if (auto *local = qobject_cast<QLocalSocket *>(m_socket))
        local->flush();
    else if (auto *tcp = qobject_cast<QTcpSocket *>(m_socket))
        tcp->flush();
}

void TDdeClient::disconnectFromService()
{
    // A second call, or one while unconnected, does nothing. Only a server that welcomed us is
    // sent BYE; the socket's disconnected signal later runs onSocketGone, which reports
    // disconnected.
    if (!m_socket || m_state == State::Unconnected || m_state == State::Closing)
        return;
    if (m_state == State::Connected)
        m_socket->write(makeLine("BYE"));
    m_state = State::Closing;
    failAll(QStringLiteral("disconnected"));
    if (auto *local = qobject_cast<QLocalSocket *>(m_socket))
        local->disconnectFromServer();
    else if (auto *tcp = qobject_cast<QTcpSocket *>(m_socket))
        tcp->disconnectFromHost();
}

// Also reached from a BYE message, with the socket's signals already detached.
void TDdeClient::onSocketGone()
{
    if (m_state == State::Unconnected)
        return;
    // Answers that arrived just before the close still count.
    if (m_socket && m_socket->bytesAvailable() > 0)
        readLines();
    // Reading may itself have ended the conversation, e.g. on a garbled line.
    if (m_state == State::Unconnected)
        return;
    const bool wasConnecting = m_state == State::Connecting;
    m_state = State::Unconnected;
    resetSocket();
    failAll(QStringLiteral("disconnected"));
    dispatchAdviseData(); // what arrived before the end comes first
    if (wasConnecting) {
        if (m_errorString.isEmpty())
            m_errorString = QStringLiteral("the server closed the connection");
        emit connectFailed(m_errorString);
    } else {
        emit disconnected();
    }
}

// Emits errorOccurred first, then connectFailed or disconnected according to the state before the
// error.
void TDdeClient::closeWithError(const QString &message)
{
    const State was = m_state;
    if (was == State::Unconnected)
        return;
    m_state = State::Unconnected;
    resetSocket();
    failAll(message);
    m_errorString = message;
    dispatchAdviseData();
    emit errorOccurred(message);
    if (was == State::Connecting)
        emit connectFailed(message);
    else
        emit disconnected();
}

void TDdeClient::readLines()
{
    // m_reading blocks re-entry, e.g. from onSocketGone reached through handleLine during this
    // loop.
    if (!m_socket || m_reading)
        return;
    const QScopedValueRollback reading(m_reading, true);
    m_input += m_socket->readAll();
    qsizetype pos = 0;
    for (;;) {
        QByteArrayView line;
        const auto result = DdeProtocol::takeLine(m_input, pos, m_maxLineLength, line);
        if (result == DdeProtocol::TakeResult::NeedMore)
            break;
        if (result == DdeProtocol::TakeResult::TooLong) {
            closeWithError(
                QStringLiteral("the server sent a line longer than %1 bytes").arg(m_maxLineLength));
            return;
        }
        const std::optional<QStringList> fields = DdeProtocol::parseLine(line);
        if (!fields) {
            closeWithError(QStringLiteral("the server sent a garbled line"));
            return;
        }
        handleLine(*fields);
        if (!m_socket)
            return; // the conversation ended; its input is gone
    }
    // Consumed bytes are removed in one step after the loop, because the line views point into
    // m_input and must stay valid until then.
    m_input.remove(0, pos);
}

void TDdeClient::dispatchAdviseData()
{
    m_dispatchScheduled = false;
    // One update at a time and in order: while a slot runs (perhaps a blocking transaction),
    // later updates wait for it.
    if (m_dispatching)
        return;
    m_dispatching = true;
    // A slot may destroy this client; then nothing more may be touched, m_dispatching included.
    QPointer<TDdeClient> self(this);
    while (!m_adviseQueue.isEmpty()) {
        const auto [item, value] = m_adviseQueue.takeFirst();
        emit adviseData(item, value);
        if (!self)
            return;
    }
    m_dispatching = false;
}

void TDdeClient::handleLine(const QStringList &fields)
{
    // parseLine never yields an empty list, so fields[0], the upper-cased verb, always exists.
    const QString &verb = fields[0];
    const qsizetype n = fields.size();
    if (m_state == State::Unconnected)
        return;
    if (m_state == State::Connecting) {
        // While connecting only the greeting's answer counts; anything else ends the attempt. E.g.
        // REFUSED with one field gives "connection refused: " and that field.
        if (verb == QLatin1String("WELCOME") && n >= 2) {
            m_state = State::Connected;
            m_connectDeadline = 0;
            emit connected();
        } else if ((verb == QLatin1String("REFUSED") || verb == QLatin1String("ERROR")) && n == 2) {
            m_errorString = QStringLiteral("connection refused: ") + fields[1];
            m_state = State::Unconnected;
            resetSocket();
            emit connectFailed(m_errorString);
        } else {
            closeWithError(QStringLiteral("unexpected %1 message from the server").arg(verb));
        }
        return;
    }
    // The transaction id is the first field; text that is not a number gives 0.
    auto id = [&] { return fields[1].toULongLong(); };
    if (verb == QLatin1String("ADVISE") && n == 3) {
        // Delivered from the event loop, not inside readyRead: a slot may then make a blocking
        // transaction, whose answer needs readyRead again (Qt does not emit it recursively).
        m_adviseQueue.append({ fields[1], fields[2] });
        // One queued call per batch: later updates join the queue, and a dispatch loop already
        // running drains them itself.
        if (!m_dispatchScheduled && !m_dispatching) {
            m_dispatchScheduled = true;
            QMetaObject::invokeMethod(this, &TDdeClient::dispatchAdviseData, Qt::QueuedConnection);
        }
    } else if (verb == QLatin1String("DATA") && n == 3) {
        finish(id(), { true, fields[2], {} });
    } else if (verb == QLatin1String("ACK") && n == 2) {
        finish(id(), { true, {}, {} });
    } else if (verb == QLatin1String("NACK") && n == 3) {
        finish(id(), { false, {}, fields[2] });
    } else if (verb == QLatin1String("ERROR") && n == 2) {
        closeWithError(QStringLiteral("the server closed the conversation: ") + fields[1]);
    } else if (verb == QLatin1String("BYE") && n == 1) {
        // Detached so that the socket's own disconnected signal does not run onSocketGone a second
        // time.
        if (m_socket)
            disconnect(m_socket, nullptr, this, nullptr);
        onSocketGone();
    } else {
        closeWithError(QStringLiteral("unexpected %1 message from the server").arg(verb));
    }
}

// Prefixes the fields with a new transaction id and records its deadline; returns the id, or 0
// with m_errorString set when not connected.
quint64 TDdeClient::begin(QByteArrayView verb, QStringList fields)
{
    if (m_state != State::Connected) {
        m_errorString = QStringLiteral("not connected");
        return 0;
    }
    const quint64 id = m_nextId++;
    fields.prepend(QString::number(id));
    m_pending.insert(id, { nowMs() + m_timeoutMs });
    m_socket->write(makeLine(verb, fields));
    flushSocket(); // now, not on the next turn of the event loop
    // Rearmed only when the timer is idle or set to fire later than this deadline, which is now
    // plus the timeout.
    if (!m_timer->isActive() || m_timer->remainingTime() > m_timeoutMs)
        armTimer();
    return id;
}

quint64 TDdeClient::beginRequest(const QString &item, const QString &format)
{
    return begin("REQUEST", format.isEmpty() ? QStringList { item } : QStringList { item, format });
}

quint64 TDdeClient::beginPoke(const QString &item, const QString &value, const QString &format)
{
    return begin("POKE",
        format.isEmpty() ? QStringList { item, value } : QStringList { item, value, format });
}

quint64 TDdeClient::beginExecute(const QString &command)
{
    return begin("EXECUTE", { command });
}

quint64 TDdeClient::beginAdviseStart(const QString &item, const QString &format)
{
    return begin(
        "ADVSTART", format.isEmpty() ? QStringList { item } : QStringList { item, format });
}

quint64 TDdeClient::beginAdviseStop(const QString &item)
{
    return begin("ADVSTOP", { item });
}

// An id no longer pending, e.g. timed out or failed earlier, is ignored, so each id is reported at
// most once.
void TDdeClient::finish(quint64 id, Result result)
{
    if (!m_pending.remove(id))
        return; // timed out earlier
    if (!result.ok)
        m_errorString = result.error;
    emit transactionFinished(id, result);
}

void TDdeClient::failAll(const QString &reason)
{
    // Keys are copied first because finish removes entries from m_pending.
    const QList<quint64> ids = m_pending.keys();
    for (const quint64 id : ids)
        finish(id, { false, {}, reason });
}

void TDdeClient::armTimer()
{
    // Zero means no deadline. E.g. no connect deadline and transactions due at 5000 and 3000 give
    // 3000, less now; a deadline already past fires at once.
    qint64 next = m_connectDeadline;
    for (const Pending &pending : std::as_const(m_pending))
        if (next == 0 || pending.deadline < next)
            next = pending.deadline;
    if (next == 0) {
        m_timer->stop();
        return;
    }
    m_timer->start(int(std::max<qint64>(0, next - nowMs())));
}

void TDdeClient::checkDeadlines()
{
    const qint64 now = nowMs();
    // Outside Connecting the connect deadline is stale and is cleared below, so armTimer ignores
    // it.
    if (m_state == State::Connecting && m_connectDeadline != 0 && m_connectDeadline <= now) {
        m_connectDeadline = 0;
        m_errorString = QStringLiteral("timed out");
        m_state = State::Unconnected;
        resetSocket();
        emit connectFailed(m_errorString);
    }
    if (m_state != State::Connecting)
        m_connectDeadline = 0;
    // Collected first, because finish erases entries from the hash being walked.
    QList<quint64> expired;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
        if (it->deadline <= now)
            expired.append(it.key());
    for (const quint64 id : expired)
        finish(id, { false, {}, QStringLiteral("timed out") });
    armTimer();
}

// Blocks in a nested event loop until this id finishes by answer, timeout or disconnection; an id
// of 0 or one no longer pending returns failure with m_errorString.
TDdeClient::Result TDdeClient::waitFor(quint64 id)
{
    if (id == 0 || !m_pending.contains(id))
        return { false, {}, m_errorString };
    Result out { false, {}, QStringLiteral("disconnected") };
    QEventLoop loop;
    connect(this, &TDdeClient::transactionFinished, &loop,
        [&](quint64 finished, const TDdeClient::Result &result) {
            if (finished != id)
                return;
            out = result;
            loop.quit();
        });
    loop.exec();
    return out;
}

// Each blocking call is its begin call followed by waitFor; only request brings data back, where
// an empty value still differs from failure.
std::optional<QString> TDdeClient::request(const QString &item)
{
    const Result result = waitFor(beginRequest(item));
    return result.ok ? std::optional<QString>(result.data) : std::nullopt;
}

bool TDdeClient::poke(const QString &item, const QString &value)
{
    return waitFor(beginPoke(item, value)).ok;
}

bool TDdeClient::execute(const QString &command)
{
    return waitFor(beginExecute(command)).ok;
}

bool TDdeClient::adviseStart(const QString &item)
{
    return waitFor(beginAdviseStart(item)).ok;
}

bool TDdeClient::adviseStop(const QString &item)
{
    return waitFor(beginAdviseStop(item)).ok;
}
