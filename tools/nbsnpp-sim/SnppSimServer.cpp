/*
 * Runs a line-oriented SNPP level 1 server on Qt TCP sockets and records each connection as a
 * Dialogue. accept() gives every new socket a Session that points into m_dialogues and sends the
 * greeting. readFrom() buffers the incoming bytes and cuts them into lines, and handle()
 * interprets each line, updates that Dialogue and answers through reply(). m_dialogues is guarded
 * by m_lock so that Dialogues() and Clear() can read or reset it.
 */
#include "SnppSimServer.h"

#include <QTcpServer>
#include <QTcpSocket>

SnppSimServer::SnppSimServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &SnppSimServer::accept);
}

SnppSimServer::~SnppSimServer() = default;

bool SnppSimServer::Listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

quint16 SnppSimServer::Port() const
{
    return m_server->serverPort();
}

QString SnppSimServer::ErrorString() const
{
    return m_server->errorString();
}

QList<SnppSimServer::Dialogue> SnppSimServer::Dialogues() const
{
    // Returns a copy taken under the lock, so the caller's list does not change as connections go
    // on.
    QMutexLocker lock(&m_lock);
    return m_dialogues;
}

void SnppSimServer::Clear()
{
    QMutexLocker lock(&m_lock);
    m_dialogues.clear();
    // Open sessions are set to -1 so that their later commands go to a throwaway Dialogue in
    // handle() instead of to slots that no longer exist.
    for (Session &s : m_sessions)
        s.Index = -1;
}

void SnppSimServer::accept()
{
    // Drains every pending connection, because one newConnection signal can stand for several.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        ++m_connections;
        Session session;
        {
            QMutexLocker lock(&m_lock);
            // Index is the slot about to be appended; for example, the first connection after a
            // Clear() gets 0.
            session.Index = int(m_dialogues.size());
            m_dialogues.append(Dialogue());
        }
        m_sessions.insert(socket, session);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Only the session goes; the connection's Dialogue stays in m_dialogues.
            m_sessions.remove(socket);
            socket->deleteLater();
        });
        // A silent server sends no greeting and keeps the connection open, and readFrom() throws
        // away what arrives.
        if (m_silent)
            continue;
        reply(socket, m_greeting);
        // A greeting that does not start with 220 is still sent, and then the connection is
        // closed.
        if (!m_greeting.startsWith("220"))
            socket->disconnectFromHost();
    }
}

void SnppSimServer::readFrom(QTcpSocket *socket)
{
    auto it = m_sessions.find(socket);
    if (it == m_sessions.end())
        return;
    Session &session = *it;
    // Bytes accumulate until a newline completes a line, so a command split across packets is
    // handled once.
    session.Buffer += socket->readAll();
    if (m_silent) {
        // Discarding input in silent mode keeps the buffer from growing.
        session.Buffer.clear();
        return;
    }
    for (;;) {
        const qsizetype end = session.Buffer.indexOf('\n');
        if (end < 0)
            break;
        // trimmed() drops the "\r" of a CRLF ending as well as surrounding spaces.
        const QByteArray line = session.Buffer.left(end).trimmed();
        session.Buffer.remove(0, end + 1);
        // Once handle() returns false (QUIT or drop-on), the lines still buffered are not
        // processed.
        if (!handle(socket, session, line)) {
            socket->disconnectFromHost();
            return;
        }
    }
    // Only the unterminated remainder counts, so 65,537 bytes with no newline gets 550 and a
    // close.
    if (session.Buffer.size() > MaxLine) {
        reply(socket, "550 Error, Line Too Long");
        socket->disconnectFromHost();
    }
}

bool SnppSimServer::handle(QTcpSocket *socket, Session &session, const QByteArray &line)
{
    const qsizetype blank = line.indexOf(' ');
    // For "page  1234 hi" the verb is "PAGE" and the argument is "1234 hi".
    const QByteArray verb = (blank < 0 ? line : line.left(blank)).toUpper();
    const QString argument
        = blank < 0 ? QString() : QString::fromUtf8(line.mid(blank + 1)).trimmed();
    // scratch takes the commands of sessions cut loose by Clear(), so they are kept nowhere.
    Dialogue scratch;
    QMutexLocker lock(&m_lock);
    Dialogue &d = session.Index >= 0 && session.Index < m_dialogues.size()
        ? m_dialogues[session.Index]
        : scratch;
    // Every line is recorded, including those that fail or cause a drop.
    d.Commands.append(QString::fromUtf8(line));
    // Only the first four letters of the drop-on command are compared, as a prefix of the verb, so
    // "MESSAGE" drops both "MESS" and "MESSAGE".
    if (!m_dropOn.isEmpty() && verb.startsWith(m_dropOn.left(4)))
        return false;

    // Level 1 takes the first four letters of a command.
    const QByteArray command = verb.left(4);
    if (command == "PAGE") {
        // The pager id is the argument's first word; anything after it is ignored.
        const QString id = argument.section(QLatin1Char(' '), 0, 0);
        if (id.isEmpty()) {
            reply(socket, "550 Error, Invalid Pager ID");
        } else if (m_refused.contains(id)) {
            reply(socket, RefusedReply);
        } else {
            d.PagerId = id;
            reply(socket, "250 Pager ID Accepted");
        }
    } else if (command == "MESS") {
        if (argument.isEmpty()) {
            reply(socket, "550 Error, Invalid Message");
        } else if (!d.Message.isEmpty()) {
            reply(socket, "503 ERROR, Message Already Entered");
        } else {
            d.Message = argument;
            reply(socket, "250 Message OK");
        }
    } else if (command == "RESE") {
        d.PagerId.clear();
        d.Message.clear();
        reply(socket, "250 RESET OK");
    } else if (command == "SEND") {
        if (d.PagerId.isEmpty() || d.Message.isEmpty()) {
            reply(socket, "503 Error, Pager ID or Message Incomplete");
        } else {
            d.Sent = true;
            ++m_sent;
            const QString id = d.PagerId, message = d.Message;
            // The mutex is released before replying and emitting, so a directly connected slot
            // that calls Dialogues() does not block on m_lock, which is not recursive.
            lock.unlock();
            reply(socket, "250 Message Sent Successfully");
            emit pageSent(id, message);
        }
    } else if (command == "QUIT") {
        d.Quit = true;
        reply(socket, "221 OK, Goodbye");
        return false;
    } else if (command == "HELP") {
        reply(socket, "214 PAGE <Pager ID>, MESS <Message>, RESE, SEND, QUIT, HELP");
        reply(socket, "250 End of Help Information");
    } else {
        reply(socket, "500 Command Not Implemented, Try HELP");
    }
    return true;
}

void SnppSimServer::reply(QTcpSocket *socket, const QByteArray &line)
{
    // Every reply gets a CRLF appended.
    socket->write(line + "\r\n");
}
