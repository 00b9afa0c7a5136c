#pragma once

#include "links/dde/DdeProtocol.h"
#include "links/dde/TDdeAdviseTarget.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QStringList>
#include <memory>
#include <vector>

class QLocalServer;
class QTcpServer;
class TDdeRefusalLog;
class TDdeServerConversation;
class TDdeServerHandler;

// The server side of our DDE layer: services with their topics, reached by clients over a local
// socket per service (in the user's runtime directory, mode 0600) and, for the network shares,
// over TCP, where a conversation must give the shared secret in its greeting. Each accepted
// connection is one conversation on one (service, topic). The server lives on one thread (the
// GUI thread); the handler's callbacks run there, and no call blocks on a socket. Every
// conversation is bounded: line length, data queued for a client that does not read, time to
// greet; a conversation that breaks a bound or sends garbage is closed and reported through the
// handler's error callback. The local socket and TCP have conversation limits of their own, and
// TCP one for each remote address, so that no peer can lock out the owner or the other peers.
// A TCP connection takes one of those places only once its greeting gave the secret; until then
// it waits in a small pool of its own, with a short time to greet, and the oldest is dropped
// when a new one finds the pool full: connections that never greet cannot keep out a client
// that has the secret. Refused connections are reported through TDdeRefusalLog, so that a flood
// of them cannot flood the status log too.
class TDdeServer final : public QObject, public TDdeAdviseTarget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDdeServer)

public:
    struct Limits
    {
        qsizetype maxLineLength = DdeProtocol::DefaultMaxLineLength;
        // Data waiting to be sent to one client beyond what the socket took: past it, the
        // client is dropped.
        qint64 maxQueuedBytes = 1024 * 1024;
        // ... and to all clients together: past it, the client with the most waiting is dropped.
        qint64 maxQueuedBytesTotal = 16 * 1024 * 1024;
        // Time to greet after connecting, on the local socket and over TCP.
        int greetingTimeoutMs = 10000;
        int tcpGreetingTimeoutMs = 2000;
        // Conversations at once over the local sockets (the owner's programs), over TCP in all,
        // and over TCP from one remote address. TCP conversations count once they gave the
        // secret.
        int maxLocalConversations = 1024;
        int maxTcpConversations = 256;
        int maxConversationsPerPeer = 16;
        // TCP connections that have not greeted yet, from all addresses together: past it, the
        // one that waits longest is dropped.
        int maxTcpGreetings = 64;
    };

    struct TcpConfig
    {
        quint16 port = DdeProtocol::DefaultTcpPort; // 0: any free port (see tcpPort())
        // Addresses to listen on; none means 127.0.0.1 only.
        QList<QHostAddress> addresses;
        // With addresses given, only these hosts may connect: addresses ("10.1.2.3") or
        // subnets ("10.1.0.0/16", "fd00::/8").
        QStringList allowedHosts;
        // What every TCP conversation must give in its greeting; without it nothing listens.
        QString secret;
    };

    explicit TDdeServer(QObject *parent = nullptr);
    ~TDdeServer() override;

    void setHandler(TDdeServerHandler *handler) { m_handler = handler; } // not owned
    void setLimits(const Limits &limits) { m_limits = limits; } // before listenTcp
    Limits limits() const { return m_limits; }
    // Where the local sockets go (default: the user's runtime directory). Set before addService.
    void setSocketDirectory(const QString &directory) { m_socketDirectory = directory; }
    // Off, addService registers services without opening their local sockets.
    void setLocalListening(bool on) { m_listenLocal = on; }
    QString socketDirectory() const;

    // Registers a service and opens its local socket. False (see errorString) when the socket
    // cannot be opened, for instance because another running server holds it; the service is
    // registered all the same and can be reached over TCP.
    bool addService(const QString &service);
    bool addTopic(const QString &service, const QString &topic);
    // The service answers the items of its "SYSTEM" topic itself: "Topics", "Formats",
    // "Status" and "SysItems".
    void enableSystemItems(const QString &service);
    bool isOwnService(const QString &name) const;
    QString firstServiceName() const override;
    QString socketPath(const QString &service) const;

    // Conversations opened by this very program are refused before the handler hears of them.
    void setRefuseSelfConnections(bool refuse) { m_refuseSelf = refuse; }
    // Pokes with empty data are refused before the handler hears of them.
    void setRefuseEmptyPokes(bool refuse) { m_refuseEmptyPokes = refuse; }

    // Opens the TCP listeners for the network shares. False (see errorString) when an address
    // cannot be listened on or the configuration has no secret; nothing listens then.
    bool listenTcp(const TcpConfig &config);
    quint16 tcpPort() const;
    // A network share makes (application, topic) reachable over TCP; topic "*" means any topic.
    void addShare(const QString &shareName, const QString &application, const QString &topic);

    void postAdvise(const QString &service, const QString &topic, const QString &item,
        const QString &value) override;

    // Open conversations, with those still to greet.
    int conversationCount() const { return int(m_conversations.size()); }
    // TCP connections still to greet.
    int tcpGreetingCount() const { return int(m_tcpGreeting.size()); }
    // Data waiting for all open conversations' clients beyond what their sockets took.
    qint64 queuedBytes() const { return m_queuedBytes; }
    // Ends every conversation (each client is told), closes every listener and removes the
    // local sockets. No callbacks run after it.
    void shutdown();
    QString errorString() const { return m_errorString; }

private:
    friend class TDdeServerConversation;

    struct Service
    {
        QString name;
        QStringList topics;
        bool systemItems = false;
        QLocalServer *listener = nullptr; // child of the server
    };
    struct Share
    {
        QString name, application, topic;
    };
    struct Subnet
    {
        QHostAddress address;
        int prefix;
    };

    const Service *findService(const QString &name) const;
    bool listenLocal(Service &service);
    void acceptLocal(QLocalServer *listener);
    void acceptTcp();
    void listenerFailed(QTcpServer *listener);
    bool hostAllowed(const QHostAddress &peer) const;
    bool shared(const QString &service, const QString &topic) const;
    void adoptTcp(TDdeServerConversation *conversation);
    // Gives a TCP conversation that proved the secret its place; false when a limit refused it.
    bool admitTcp(TDdeServerConversation &conversation);
    // The limit a conversation from the local socket, or over TCP from address, would break, or
    // nothing.
    QString localLimitReached() const;
    QString tcpLimitReached(const QString &address) const;
    void refuseForLimit(TDdeServerConversation &conversation, const QString &limit);
    void reportError(const QString &message);
    // A connection from address refused for reason: reported as TDdeRefusalLog does.
    void reportRefusal(const QString &address, const QString &reason, const QString &line);

    // Called by conversations.
    void handleLine(TDdeServerConversation &conversation, const QStringList &fields);
    void handleGreeting(TDdeServerConversation &conversation, const QStringList &fields);
    void conversationEnded(TDdeServerConversation &conversation, const QString &reason);
    std::optional<QString> systemItem(const Service &service, const QString &item) const;
    static QString adviseKey(const QString &service, const QString &topic, const QString &item);
    void queuedBytesChanged(qint64 delta) { m_queuedBytes += delta; }
    bool makeRoom(TDdeServerConversation &sender, qint64 bytes);

    TDdeServerHandler *m_handler = nullptr;
    Limits m_limits;
    QString m_socketDirectory;
    std::vector<Service> m_services;
    QList<QTcpServer *> m_tcpListeners; // children of the server
    bool m_checkAllowList = false;
    QList<Subnet> m_allowed;
    QList<Share> m_shares;
    QString m_secret;
    bool m_listenLocal = true;
    bool m_refuseSelf = false;
    bool m_refuseEmptyPokes = false;
    QList<TDdeServerConversation *> m_conversations; // open; children of the server
    QList<TDdeServerConversation *> m_turnedAway; // local, refused for a limit, closing; children
    int m_tcpOpen = 0; // of m_conversations over TCP
    QList<TDdeServerConversation *> m_tcpGreeting; // TCP, still to greet, oldest first
    QHash<const TDdeServerConversation *, QString> m_tcpPeers; // admitted over TCP: peer address
    QHash<QString, int> m_tcpConversationsOf; // peer address -> admitted conversations
    bool m_tcpAcceptQueued = false;
    bool m_acceptFailing = false; // a listener could not accept, none has since
    TDdeRefusalLog *m_refusals; // child
    QHash<QString, QList<TDdeServerConversation *>> m_adviseLoops;
    qint64 m_queuedBytes = 0;
    QString m_errorString;
    bool m_shutDown = false;
};
