/*
 * Serves DDE conversations over one local socket per service and over optional TCP listeners. Each
 * accepted socket becomes a TDdeServerConversation that calls back into handleLine,
 * conversationEnded and makeRoom; handleLine sends the first line to handleGreeting and later
 * verbs to the TDdeServerHandler, answering with ACK, NACK, DATA or ADVISE lines. Opening and
 * ending a conversation must keep m_conversations, the TCP counters (m_tcpOpen, m_tcpGreeting,
 * m_tcpPeers, m_tcpConversationsOf) and m_adviseLoops in step. Refusals go through a
 * TDdeRefusalLog so that floods become counted lines; once shutdown has run, new sockets are
 * detached at once and nothing is reported.
 */
#include "links/dde/TDdeServer.h"

#include "links/dde/TDdeRefusalLog.h"
#include "links/dde/TDdeServerConversation.h"
#include "links/dde/TDdeServerHandler.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

using DdeProtocol::makeLine;
using DdeProtocol::sameName;

namespace {

// How soon a TCP listener that could not accept (out of descriptors) tries again.
constexpr int AcceptRetryMs = 1000;
// Kernel backlog of each TCP listener, set before listen.
constexpr int TcpBacklog = 1024;

// An id is 1 to 20 ASCII digits: "12" passes, while "", "1a" or a 21-digit string fail. The HELLO
// version field is checked the same way.
bool validId(const QString &id)
{
    if (id.isEmpty() || id.size() > 20)
        return false;
    for (const QChar c : id)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// The format field is optional: a message too short to have it counts as text. For REQUEST,
// formatIndex is 3, so "REQUEST 7 item" (3 fields) is text and a fourth field must match the text
// format by sameName.
bool textFormat(const QStringList &fields, qsizetype formatIndex)
{
    return fields.size() <= formatIndex || sameName(fields[formatIndex], DdeProtocol::textFormat());
}

// An IPv4 peer reached through an IPv6 listener counts as the IPv4 address it is.
QHostAddress plainAddress(const QHostAddress &peer)
{
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : peer;
}

} // namespace

// The refusal log reports through reportError, so its lines reach the handler and stop once
// shutdown has run.
TDdeServer::TDdeServer(QObject *parent)
    : QObject(parent)
    , m_refusals(new TDdeRefusalLog([this](const QString &line) { reportError(line); }, this))
{ }

TDdeServer::~TDdeServer()
{
    // shutdown returns at once when it already ran, so an earlier explicit call is harmless.
    shutdown();
}

// Names compare by sameName; the pointer points into m_services.
const TDdeServer::Service *TDdeServer::findService(const QString &name) const
{
    for (const Service &service : m_services)
        if (sameName(service.name, name))
            return &service;
    return nullptr;
}

bool TDdeServer::addService(const QString &service)
{
    if (service.isEmpty() || m_shutDown) {
        m_errorString = QStringLiteral("A service needs a name");
        return false;
    }
    // A name already served, by sameName, is a success that adds no second entry or listener.
    if (findService(service))
        return true;
    m_services.push_back({ service, {}, false, nullptr });
    // With local listening off the service is only recorded; otherwise the result is whether its
    // local listener started.
    return !m_listenLocal || listenLocal(m_services.back());
}

bool TDdeServer::listenLocal(Service &service)
{
    // Only the default directory is checked for a problem; a directory that was set explicitly is
    // used as given.
    if (m_socketDirectory.isEmpty()) {
        if (const QString problem = DdeProtocol::runtimeDirectoryProblem(); !problem.isEmpty()) {
            m_errorString = QStringLiteral("The local socket of %1 is not created: %2")
                                .arg(service.name, problem);
            return false;
        }
    }
    const QString path = socketPath(service.name);
    QDir().mkpath(socketDirectory());
    if (QFile::exists(path)) {
        // A live server answers; a socket left behind by a crash does not and is replaced.
        QLocalSocket probe;
        probe.connectToServer(path);
        // A connect within half a second means another live server; this blocks the calling thread
        // for up to that time.
        if (probe.waitForConnected(500)) {
            m_errorString
                = QStringLiteral("The service %1 is already served at %2").arg(service.name, path);
            return false;
        }
        // Deletes the stale socket file so that listen can take the path.
        QLocalServer::removeServer(path);
    }
    auto *listener = new QLocalServer(this);
    listener->setSocketOptions(QLocalServer::UserAccessOption);
    // A burst of clients as large as the local limit waits in the kernel until it is accepted.
    listener->setListenBacklogSize(std::max(m_limits.maxLocalConversations, 256));
    if (!listener->listen(path)) {
        m_errorString
            = QStringLiteral("Cannot listen at %1: %2").arg(path, listener->errorString());
        // The service keeps a null listener after this failure.
        delete listener;
        return false;
    }
    // Owner read and write only, on top of UserAccessOption, so other users cannot connect.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    connect(
        listener, &QLocalServer::newConnection, this, [this, listener] { acceptLocal(listener); });
    service.listener = listener;
    return true;
}

bool TDdeServer::addTopic(const QString &service, const QString &topic)
{
    auto *found = const_cast<Service *>(findService(service));
    if (!found)
        return false;
    // A topic is added once by sameName; true is returned both when it was known and when it is
    // added, false only for an unknown service.
    for (const QString &known : found->topics)
        if (sameName(known, topic))
            return true;
    found->topics.append(topic);
    return true;
}

void TDdeServer::enableSystemItems(const QString &service)
{
    if (auto *found = const_cast<Service *>(findService(service)))
        found->systemItems = true;
}

bool TDdeServer::isOwnService(const QString &name) const
{
    return findService(name) != nullptr;
}

QString TDdeServer::firstServiceName() const
{
    return m_services.empty() ? QString() : m_services.front().name;
}

QString TDdeServer::socketDirectory() const
{
    return m_socketDirectory.isEmpty() ? DdeProtocol::defaultSocketDirectory() : m_socketDirectory;
}

QString TDdeServer::socketPath(const QString &service) const
{
    return DdeProtocol::socketPath(socketDirectory(), service);
}

bool TDdeServer::listenTcp(const TcpConfig &config)
{
    // Checked first, so no TCP listener ever starts without a secret.
    if (config.secret.isEmpty()) {
        m_errorString = QStringLiteral("TCP conversations need a shared secret");
        return false;
    }
    QList<Subnet> allowed;
    for (const QString &entry : config.allowedHosts) {
        const QString text = entry.trimmed();
        const auto subnet = QHostAddress::parseSubnet(text);
        if (text.contains(QLatin1Char('/')) && !subnet.first.isNull()) {
            allowed.append({ subnet.first, subnet.second });
            continue;
        }
        const QHostAddress address(text);
        if (address.isNull()) {
            m_errorString = QStringLiteral("Not an address or subnet: %1").arg(entry);
            // One bad entry fails the call before any listener is made, leaving the previous TCP
            // setup as it was.
            return false;
        }
        allowed.append({ address, address.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32 });
    }

    // With no addresses given, only IPv4 loopback is listened on.
    const QList<QHostAddress> addresses = config.addresses.isEmpty()
        ? QList<QHostAddress> { QHostAddress(QHostAddress::LocalHost) }
        : config.addresses;
    QList<QTcpServer *> listeners;
    // With port 0 the first listener takes a free port, and serverPort below makes every further
    // address use that same one.
    quint16 port = config.port;
    for (const QHostAddress &address : addresses) {
        auto *listener = new QTcpServer(this);
        // A burst of connections waits in the kernel until it is accepted, rather than have
        // its first packets dropped (which costs a client a second or more to try again).
        listener->setListenBacklogSize(TcpBacklog);
        if (!listener->listen(address, port)) {
            m_errorString = QStringLiteral("Cannot listen on %1 port %2: %3")
                                .arg(address.toString())
                                .arg(port)
                                .arg(listener->errorString());
            delete listener;
            // The listeners made so far are deleted; m_tcpListeners has not been touched, so the
            // old ones go on serving.
            qDeleteAll(listeners);
            return false;
        }
        port = listener->serverPort(); // the others share the first one's port
        // The connections are taken in turns of a greeting pool at most (see acceptTcp).
        listener->setMaxPendingConnections(std::max(1, m_limits.maxTcpGreetings));
        connect(listener, &QTcpServer::newConnection, this, [this] {
            // A burst of newConnection signals queues a single acceptTcp call; the flag is cleared
            // when that call starts.
            if (!std::exchange(m_tcpAcceptQueued, true))
                QMetaObject::invokeMethod(this, &TDdeServer::acceptTcp, Qt::QueuedConnection);
        });
        connect(listener, &QTcpServer::acceptError, this,
            [this, listener] { listenerFailed(listener); });
        listeners.append(listener);
    }
    // Old listeners are replaced only after every new one listens.
    qDeleteAll(m_tcpListeners);
    m_tcpListeners = listeners;
    m_allowed = allowed;
    // The allow list is applied only when addresses were given: the default loopback listener
    // admits every peer that knows the secret.
    m_checkAllowList = !config.addresses.isEmpty();
    m_secret = config.secret;
    return true;
}

quint16 TDdeServer::tcpPort() const
{
    // 0 when no TCP listener runs.
    return m_tcpListeners.isEmpty() ? 0 : m_tcpListeners.first()->serverPort();
}

void TDdeServer::addShare(
    const QString &shareName, const QString &application, const QString &topic)
{
    m_shares.append({ shareName, application, topic });
}

bool TDdeServer::shared(const QString &service, const QString &topic) const
{
    // A share topic of "*" covers every topic of its application.
    for (const Share &share : m_shares)
        if (sameName(share.application, service)
            && (share.topic == QLatin1String("*") || sameName(share.topic, topic)))
            return true;
    return false;
}

bool TDdeServer::hostAllowed(const QHostAddress &peer) const
{
    const QHostAddress address = plainAddress(peer);
    for (const Subnet &subnet : m_allowed)
        if (address.isInSubnet(subnet.address, subnet.prefix))
            return true;
    return false;
}

void TDdeServer::acceptLocal(QLocalServer *listener)
{
    // Drains every pending socket; each one is paired with a conversation before any decision.
    while (QLocalSocket *socket = listener->nextPendingConnection()) {
        auto *conversation = new TDdeServerConversation(*this, socket);
        if (m_shutDown) {
            // After shutdown a new socket is detached at once.
            conversation->detach();
        } else if (const QString limit = localLimitReached(); !limit.isEmpty()) {
            // Kept apart from m_conversations, so localLimitReached and makeRoom do not see it;
            // conversationEnded drops it from m_turnedAway and stops there.
            m_turnedAway.append(conversation); // it never counts against anyone's limit
            refuseForLimit(*conversation, limit);
        } else {
            m_conversations.append(conversation);
        }
    }
}

// The listeners hold what the kernel accepted, a greeting pool each at most, and the event loop
// turns between these calls: however fast others connect, the conversations that are open go on
// being served.
void TDdeServer::acceptTcp()
{
    // Cleared before the walk, so a connection that arrives during it queues another call.
    m_tcpAcceptQueued = false;
    for (QTcpServer *listener : std::as_const(m_tcpListeners)) {
        while (QTcpSocket *socket = listener->nextPendingConnection()) {
            // A socket accepted means accepting works again, so the next acceptError gets a line
            // of its own.
            m_acceptFailing = false;
            const QString address = plainAddress(socket->peerAddress()).toString();
            if (m_checkAllowList && !hostAllowed(socket->peerAddress())) {
                const QString reason = QStringLiteral("the host is not allowed");
                reportRefusal(address, reason,
                    QStringLiteral("Connection from %1 refused: %2").arg(address, reason));
                // The refused socket gets no conversation and no answer.
                socket->abort();
                socket->deleteLater();
                continue;
            }
            adoptTcp(new TDdeServerConversation(*this, socket, address));
        }
    }
}

void TDdeServer::listenerFailed(QTcpServer *listener)
{
    // Out of descriptors, for instance: the listener has stopped accepting. It tries again
    // shortly, so that the network shares are back once the connections are gone.
    if (!std::exchange(m_acceptFailing, true))
        reportError(QStringLiteral("TCP connections are not accepted for now: %1")
                        .arg(listener->errorString()));
    // The listener is the context of the timer, so the retry is dropped if the listener is deleted
    // first.
    QTimer::singleShot(AcceptRetryMs, listener, [listener] { listener->resumeAccepting(); });
}

void TDdeServer::adoptTcp(TDdeServerConversation *conversation)
{
    if (m_shutDown) {
        conversation->detach();
        return;
    }
    // A connection that has not greeted yet holds no place of the TCP limits, only one in a
    // small pool, and the one that waited longest makes room for a newcomer: whoever holds idle
    // connections cannot keep out a client that greets at once, whatever its address.
    const int pool = std::max(1, m_limits.maxTcpGreetings);
    // Example with a pool of 4: four sockets still greeting and a fifth arrives, so the oldest is
    // read first; if it has left the pool it is not refused, and the size is checked again.
    while (m_tcpGreeting.size() >= pool) {
        // Its greeting may have come in unread (a flood keeps the event loop busy): then it is
        // handled now, and the connection leaves the pool for a conversation or a refusal.
        QPointer<TDdeServerConversation> oldest = m_tcpGreeting.front();
        // readWaiting may handle its greeting, which removes it from the pool, or end it; the
        // QPointer turns null if it was deleted.
        oldest->readWaiting();
        if (!oldest || m_tcpGreeting.isEmpty() || m_tcpGreeting.front() != oldest)
            continue;
        m_tcpGreeting.removeFirst();
        const QString reason
            = QStringLiteral("too many connections waiting for their greeting (%1)").arg(pool);
        reportRefusal(oldest->address(), reason,
            QStringLiteral("Connection from %1 refused: %2").arg(oldest->peer(), reason));
        // Dropped with an empty reason, so conversationEnded does not report it a second time.
        oldest->drop({});
    }
    m_conversations.append(conversation);
    m_tcpGreeting.append(conversation);
    // m_tcpOpen counts every TCP conversation in m_conversations, greeting or not, so
    // localLimitReached can subtract them.
    ++m_tcpOpen;
}

bool TDdeServer::admitTcp(TDdeServerConversation &conversation)
{
    const QString address = conversation.address();
    if (const QString limit = tcpLimitReached(address); !limit.isEmpty()) {
        refuseForLimit(conversation, limit);
        return false;
    }
    // Only admitted conversations are entered here; conversationEnded uses this map to undo the
    // per-address count.
    m_tcpPeers.insert(&conversation, address);
    ++m_tcpConversationsOf[address];
    return true;
}

QString TDdeServer::localLimitReached() const
{
    // Local conversations are all minus the TCP ones: with 10 open, 3 over TCP and a limit of 7, a
    // new local one is refused.
    if (m_conversations.size() - m_tcpOpen >= m_limits.maxLocalConversations)
        return QStringLiteral("%1 local conversations").arg(m_limits.maxLocalConversations);
    return {};
}

QString TDdeServer::tcpLimitReached(const QString &address) const
{
    if (m_tcpPeers.size() >= m_limits.maxTcpConversations)
        return QStringLiteral("%1 TCP conversations").arg(m_limits.maxTcpConversations);
    if (m_tcpConversationsOf.value(address) >= m_limits.maxConversationsPerPeer)
        return QStringLiteral("%1 conversations from %2")
            .arg(m_limits.maxConversationsPerPeer)
            .arg(address);
    return {};
}

void TDdeServer::refuseForLimit(TDdeServerConversation &conversation, const QString &limit)
{
    const QString reason = QStringLiteral("too many conversations (%1)").arg(limit);
    reportRefusal(conversation.address(), reason,
        QStringLiteral("Connection from %1 refused: %2").arg(conversation.peer(), reason));
    // The peer learns only the generic reason; which limit was hit goes to the log.
    conversation.finishWith(makeLine("REFUSED", { QStringLiteral("too many conversations") }));
}

void TDdeServer::reportRefusal(const QString &address, const QString &reason, const QString &line)
{
    // Nothing is logged once shutdown has run.
    if (!m_shutDown)
        m_refusals->refused(address, reason, line);
}

void TDdeServer::reportError(const QString &message)
{
    if (m_handler && !m_shutDown)
        m_handler->error(message);
}

void TDdeServer::handleGreeting(TDdeServerConversation &conversation, const QStringList &fields)
{
    // A greeting is HELLO, version, service, topic, process token and an optional secret: 5 or 6
    // fields.
    if (fields[0] != QLatin1String("HELLO") || fields.size() < 5 || fields.size() > 6
        || !validId(fields[1])) {
        conversation.fail(QStringLiteral("expected HELLO"));
        return;
    }
    auto refuse
        = [&](const QString &reason) { conversation.finishWith(makeLine("REFUSED", { reason })); };
    // Its greeting is in, whatever it says: the connection leaves the pool of those to greet.
    m_tcpGreeting.removeOne(&conversation);
    // The version is compared as decimal text, so "01" is refused when Version is 1.
    if (fields[1] != QString::number(DdeProtocol::Version))
        return refuse(QStringLiteral("unsupported protocol version"));
    // Over TCP nothing about the services is told or done before the peer proved the secret.
    const QString secret = fields.value(5);
    // Local conversations skip the secret; fields.value(5) gives an empty string when the sixth
    // field is absent.
    if (conversation.isTcp() && !DdeProtocol::secretMatches(secret, m_secret)) {
        const QString reason
            = secret.isEmpty() ? QStringLiteral("no secret given") : QStringLiteral("wrong secret");
        reportRefusal(conversation.address(), reason,
            QStringLiteral("Connection from %1 refused: %2").arg(conversation.peer(), reason));
        return refuse(QStringLiteral("authentication failed"));
    }
    // admitTcp sends its own refusal, so this only returns.
    if (conversation.isTcp() && !admitTcp(conversation))
        return;
    const Service *service = findService(fields[2]);
    const QString &topic = fields[3];
    if (!service)
        return refuse(QStringLiteral("unknown service"));
    // Shares gate TCP only; a local client may open any topic of an added service.
    if (conversation.isTcp() && !shared(service->name, topic))
        return refuse(QStringLiteral("not shared"));
    // A peer whose token equals this process's own is refused when m_refuseSelf is set.
    if (m_refuseSelf && fields[4] == DdeProtocol::processToken())
        return refuse(QStringLiteral("own program"));
    if (m_handler && !m_handler->connectRequest(service->name, topic))
        return refuse(QStringLiteral("refused"));
    // The handler may have ended the conversation during connectRequest; it is opened only if it
    // is still greeting.
    if (conversation.state() != TDdeServerConversation::State::Greeting)
        return;
    conversation.open(service->name, topic);
    // WELCOME carries the server's spelling of the service name, not the client's.
    conversation.send(
        makeLine("WELCOME", { QString::number(DdeProtocol::Version), service->name, topic }));
}

std::optional<QString> TDdeServer::systemItem(const Service &service, const QString &item) const
{
    if (!service.systemItems)
        return std::nullopt;
    // Topics lists the topics added by addTopic, joined by tabs.
    if (sameName(item, QStringLiteral("Topics")))
        return service.topics.join(QLatin1Char('\t'));
    if (sameName(item, QStringLiteral("Formats")))
        return DdeProtocol::textFormat();
    if (sameName(item, QStringLiteral("Status")))
        return QStringLiteral("Ready");
    if (sameName(item, QStringLiteral("SysItems")))
        return QStringLiteral("SysItems\tTopics\tFormats\tStatus");
    return std::nullopt;
}

void TDdeServer::handleLine(TDdeServerConversation &conversation, const QStringList &fields)
{
    if (conversation.state() == TDdeServerConversation::State::Greeting) {
        handleGreeting(conversation, fields);
        return;
    }
    const QString &verb = fields[0];
    const qsizetype n = fields.size();
    if (verb == QLatin1String("BYE") && n == 1) {
        conversation.finishWith(makeLine("BYE"));
        return;
    }
    // Checks the field count range and the id in fields[1]: "REQUEST 7 item" has 3 fields and
    // "REQUEST 7 item text" has 4, both inside shaped(3, 4).
    auto shaped = [&](qsizetype least, qsizetype most) {
        return n >= least && n <= most && validId(fields[1]);
    };
    const QString service = conversation.service();
    const QString topic = conversation.topic();
    // The id is echoed so the client can match the answer to its transaction.
    auto ack = [&](bool ok, const QString &reason) {
        conversation.send(
            ok ? makeLine("ACK", { fields[1] }) : makeLine("NACK", { fields[1], reason }));
    };
    const QString formatRefused = QStringLiteral("format not supported");

    if (verb == QLatin1String("REQUEST") && shaped(3, 4)) {
        std::optional<QString> value;
        if (!textFormat(fields, 3))
            return ack(false, formatRefused);
        // Items of the SYSTEM topic come from systemItem first; the handler is asked only when
        // that gives no value.
        if (sameName(topic, QStringLiteral("SYSTEM")))
            if (const Service *s = findService(service))
                value = systemItem(*s, fields[2]);
        if (!value && m_handler)
            value = m_handler->request(service, topic, fields[2]);
        if (value)
            conversation.send(makeLine("DATA", { fields[1], *value }));
        else
            ack(false, QStringLiteral("not handled"));
    } else if (verb == QLatin1String("POKE") && shaped(4, 5)) {
        if (!textFormat(fields, 4))
            return ack(false, formatRefused);
        // Empty pokes are refused only when m_refuseEmptyPokes is set; otherwise the handler
        // decides.
        if (m_refuseEmptyPokes && fields[3].isEmpty())
            return ack(false, QStringLiteral("empty data"));
        ack(m_handler && m_handler->poke(service, topic, fields[2], fields[3]),
            QStringLiteral("refused"));
    } else if (verb == QLatin1String("EXECUTE") && shaped(3, 3)) {
        ack(m_handler && m_handler->execute(service, topic, fields[2]), QStringLiteral("refused"));
    } else if (verb == QLatin1String("ADVSTART") && shaped(3, 4)) {
        if (!textFormat(fields, 3))
            return ack(false, formatRefused);
        // A conversation's loops are keyed by folded name and keep the client's spelling, so a
        // repeated ADVSTART in any spelling is acknowledged without asking the handler again.
        const QString folded = DdeProtocol::foldName(fields[2]);
        if (conversation.adviseLoops.contains(folded))
            return ack(true, {});
        if (!m_handler || !m_handler->adviseStart(service, topic, fields[2]))
            return ack(false, QStringLiteral("refused"));
        // The handler may have ended the conversation during adviseStart; the loop it accepted is
        // stopped again and no answer is sent.
        if (conversation.state() != TDdeServerConversation::State::Open) {
            m_handler->adviseStop(service, topic, fields[2]); // it closed meanwhile
            return;
        }
        conversation.adviseLoops.insert(folded, fields[2]);
        // The server-wide key leads postAdvise from an item to every conversation advising it.
        m_adviseLoops[adviseKey(service, topic, fields[2])].append(&conversation);
        ack(true, {});
    } else if (verb == QLatin1String("ADVSTOP") && shaped(3, 3)) {
        const QString folded = DdeProtocol::foldName(fields[2]);
        // take gives a null string for a folded name that has no loop, hence the isNull test.
        const QString item = conversation.adviseLoops.take(folded);
        if (item.isNull())
            return ack(false, QStringLiteral("no advise loop"));
        const QString key = adviseKey(service, topic, item);
        auto it = m_adviseLoops.find(key);
        if (it != m_adviseLoops.end()) {
            it->removeOne(&conversation);
            if (it->isEmpty())
                m_adviseLoops.erase(it);
        }
        if (m_handler)
            m_handler->adviseStop(service, topic, item);
        ack(true, {});
    } else {
        // An unknown verb, or a known one with the wrong shape, ends the conversation.
        conversation.fail(QStringLiteral("unexpected %1 message").arg(verb));
    }
}

void TDdeServer::conversationEnded(TDdeServerConversation &conversation, const QString &reason)
{
    // A turned-away conversation was never counted anywhere, so nothing more is undone.
    if (m_turnedAway.removeOne(&conversation))
        return;
    m_conversations.removeOne(&conversation);
    if (conversation.isTcp()) {
        --m_tcpOpen;
        m_tcpGreeting.removeOne(&conversation);
    }
    if (const auto peer = m_tcpPeers.constFind(&conversation); peer != m_tcpPeers.cend()) {
        // The address entry is removed when its count reaches zero, so the map holds only peers
        // with admitted conversations.
        if (--m_tcpConversationsOf[*peer] <= 0)
            m_tcpConversationsOf.remove(*peer);
        m_tcpPeers.erase(peer);
    }
    const QString service = conversation.service();
    const QString topic = conversation.topic();
    // The loops are copied and cleared before any handler call, so a handler that posts advise
    // data meanwhile finds no stale entry here.
    const QStringList items = conversation.adviseLoops.values();
    conversation.adviseLoops.clear();
    for (const QString &item : items) {
        auto it = m_adviseLoops.find(adviseKey(service, topic, item));
        if (it != m_adviseLoops.end()) {
            it->removeOne(&conversation);
            if (it->isEmpty())
                m_adviseLoops.erase(it);
        }
    }
    // An empty service means the conversation never opened.
    if (!reason.isEmpty() && service.isEmpty()) {
        // Never opened (no greeting in time, garbage for one): as a refusal, which a flood of
        // such connections must not turn into a flood of lines.
        reportRefusal(conversation.address(), reason,
            QStringLiteral("Conversation %1 closed: %2").arg(conversation.peer(), reason));
    } else if (!reason.isEmpty()) {
        reportError(QStringLiteral("Conversation %1|%2 with %3 closed: %4")
                        .arg(service, topic, conversation.peer(), reason));
    }
    // Conversations that never opened are not told to the handler, nor is anything after shutdown.
    if (service.isEmpty() || !m_handler || m_shutDown)
        return;
    // The loops end with their conversation, so whoever counts them stays right.
    for (const QString &item : items)
        m_handler->adviseStop(service, topic, item);
    m_handler->disconnected(service, topic);
}

QString TDdeServer::adviseKey(const QString &service, const QString &topic, const QString &item)
{
    // Service, topic and item are folded and joined with 0x1F, so any spelling of the same names
    // gives one key.
    return DdeProtocol::foldName(service) + QChar(0x1F) + DdeProtocol::foldName(topic) + QChar(0x1F)
        + DdeProtocol::foldName(item);
}

void TDdeServer::postAdvise(
    const QString &service, const QString &topic, const QString &item, const QString &value)
{
    // A call from another thread is posted to the server's thread with copies of the four strings.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [=, this] { postAdvise(service, topic, item, value); }, Qt::QueuedConnection);
        return;
    }
    const auto it = m_adviseLoops.constFind(adviseKey(service, topic, item));
    if (it == m_adviseLoops.constEnd())
        return;
    // Copied because a send may end conversations and change the list.
    const QList<TDdeServerConversation *> targets = *it; // sending may end conversations later
    const QString folded = DdeProtocol::foldName(item);
    const QByteArray line = makeLine("ADVISE", { item, value });
    for (TDdeServerConversation *conversation : targets) {
        const QString spelled = conversation->adviseLoops.value(folded);
        // Each client gets the item in its own ADVSTART spelling; the shared line is reused when
        // the spellings agree.
        conversation->send(spelled == item ? line : makeLine("ADVISE", { spelled, value }));
    }
}

// Room for bytes more to the client of sender within the total bound. The client with the most
// data waiting is the one that reads slowest, or not at all: it is dropped until the data fits,
// so that clients that read go on being served. False when sender itself was dropped.
bool TDdeServer::makeRoom(TDdeServerConversation &sender, qint64 bytes)
{
    const qint64 limit = m_limits.maxQueuedBytesTotal;
    // Example with a limit of 1000: 900 bytes queued and 200 more to send do not fit, so the
    // conversation with the most waiting is dropped, and this repeats until the new bytes fit or
    // the sender itself is dropped.
    while (m_queuedBytes + bytes > limit) {
        TDdeServerConversation *slowest = &sender;
        // The sender is counted with the bytes it is about to add, and because the comparison is
        // strict it is the one dropped on a tie.
        qint64 most = sender.queuedBytes() + bytes;
        for (TDdeServerConversation *conversation : std::as_const(m_conversations)) {
            if (conversation->queuedBytes() > most) {
                slowest = conversation;
                most = conversation->queuedBytes();
            }
        }
        slowest->drop(QStringLiteral("the clients together do not read their data (more than %1 "
                                     "bytes waiting), and this one has the most waiting")
                          .arg(limit));
        if (slowest == &sender)
            return false;
    }
    return true;
}

void TDdeServer::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    // The list is emptied before the walk, and the TCP counters are reset with it.
    const QList<TDdeServerConversation *> conversations = std::exchange(m_conversations, {});
    m_tcpOpen = 0;
    m_tcpGreeting.clear();
    m_tcpPeers.clear();
    m_tcpConversationsOf.clear();
    for (TDdeServerConversation *conversation : std::exchange(m_turnedAway, {}))
        conversation->detach();
    m_adviseLoops.clear();
    for (TDdeServerConversation *conversation : conversations) {
        // Only open conversations get a BYE; the rest are detached without an answer.
        if (conversation->state() == TDdeServerConversation::State::Open)
            conversation->send(makeLine("BYE"));
        conversation->detach();
    }
    for (Service &service : m_services) {
        if (service.listener) {
            service.listener->close(); // removes the socket file
            delete service.listener;
            service.listener = nullptr;
        }
    }
    // TCP listeners are deleted after every conversation has been detached.
    qDeleteAll(m_tcpListeners);
    m_tcpListeners.clear();
}
