#pragma once

#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <atomic>

class QTcpServer;
class QTcpSocket;

// A small SNPP server (RFC 1861, level 1: PAGE, MESS, RESE, SEND, QUIT, HELP) that records every
// dialogue. It can refuse pager ids, greet with an error, stay silent after accepting, or drop
// the connection when a given command arrives: the faults a pager channel must survive.
//
// Lives on the thread that made it (its event loop serves the connections); Dialogues() and
// PagesSent() may be read from any thread.
class SnppSimServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SnppSimServer)

public:
    static constexpr int MaxLine = 64 * 1024;

    static inline const QByteArray DefaultGreeting = "220 NB SNPP simulator ready";
    static inline const QByteArray RefusedReply = "550 Failed, Illegal Pager ID";

    // One connection: the command lines as received, and what they made of the page.
    struct Dialogue
    {
        QStringList Commands;
        QString PagerId;
        QString Message;
        bool Sent = false; // SEND answered 250
        bool Quit = false; // QUIT answered 221
    };

    explicit SnppSimServer(QObject *parent = nullptr);
    ~SnppSimServer() override;

    // Listens on address:port (0: any free port); false with the reason in ErrorString().
    bool Listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 Port() const;
    QString ErrorString() const;

    // PAGE with this id is answered RefusedReply.
    void RefuseId(const QString &id) { m_refused.insert(id); }
    // The greeting line; one not starting with 220 is followed by closing the connection.
    void SetGreeting(const QByteArray &line) { m_greeting = line; }
    // Accept connections but never say a word.
    void SetSilent(bool silent) { m_silent = silent; }
    // Close the connection, without a reply, when this command (e.g. "MESS") arrives.
    void SetDropOn(const QByteArray &command) { m_dropOn = command.toUpper(); }

    QList<Dialogue> Dialogues() const;
    // Connections accepted so far (also the silent and dropped ones).
    int Connections() const { return m_connections.load(); }
    // Pages whose SEND was answered 250.
    int PagesSent() const { return m_sent.load(); }
    void Clear();

signals:
    // A page went out (SEND answered 250).
    void pageSent(const QString &pagerId, const QString &message);

private:
    struct Session
    {
        int Index = 0; // into m_dialogues
        QByteArray Buffer;
    };

    void accept();
    void readFrom(QTcpSocket *socket);
    // Answers one command line; false when the connection is to be closed.
    bool handle(QTcpSocket *socket, Session &session, const QByteArray &line);
    void reply(QTcpSocket *socket, const QByteArray &line);

    QTcpServer *m_server;
    QHash<QTcpSocket *, Session> m_sessions;
    QSet<QString> m_refused;
    QByteArray m_greeting = DefaultGreeting;
    QByteArray m_dropOn;
    bool m_silent = false;

    mutable QMutex m_lock; // over m_dialogues
    QList<Dialogue> m_dialogues;
    std::atomic<int> m_connections { 0 };
    std::atomic<int> m_sent { 0 };
};
