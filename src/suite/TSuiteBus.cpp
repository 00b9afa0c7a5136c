#include "suite/TSuiteBus.h"

#include "suite/TSuiteConfig.h"

#include <QAtomicInt>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QEventLoop>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QThreadStorage>
#include <QTimer>
#include <functional>
#include <optional>

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Waits in an event loop of the calling thread until quit or ms have passed, so that the thread's
// timers, sockets and windows go on meanwhile. False when the time ran out.
bool waitTurning(QEventLoop &loop, int ms, const std::function<bool()> &done)
{
    if (done())
        return true;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(ms);
    loop.exec();
    return done();
}

// The addresses of node: an address as written, else the look-up's answer. The look-up runs on
// Qt's look-up threads; this thread's events go on while it waits.
QList<QHostAddress> resolve(const QString &node, QString &reason)
{
    const QHostAddress literal(node);
    if (!literal.isNull())
        return { literal };
    QEventLoop loop;
    std::optional<QHostInfo> answer;
    const int id = QHostInfo::lookupHost(node, &loop, [&](const QHostInfo &info) {
        answer = info;
        loop.quit();
    });
    if (!waitTurning(loop, TSuiteBus::ResolveTimeoutMs, [&] { return answer.has_value(); })) {
        QHostInfo::abortHostLookup(id);
        reason = QStringLiteral("no answer within %1 s").arg(TSuiteBus::ResolveTimeoutMs / 1000);
        return {};
    }
    if (answer->error() != QHostInfo::NoError || answer->addresses().isEmpty()) {
        reason = answer->errorString();
        return {};
    }
    return answer->addresses();
}

// Tries a TCP connection to address:port, bounded by ReachTimeoutMs, with this thread's events
// going on meanwhile.
bool answers(const QHostAddress &address, quint16 port, QString &reason)
{
    QEventLoop loop;
    QTcpSocket probe;
    bool connected = false, failed = false;
    QObject::connect(&probe, &QTcpSocket::connected, &loop, [&] {
        connected = true;
        loop.quit();
    });
    QObject::connect(&probe, &QTcpSocket::errorOccurred, &loop, [&] {
        failed = true;
        loop.quit();
    });
    probe.connectToHost(address, port);
    waitTurning(loop, TSuiteBus::ReachTimeoutMs, [&] { return connected || failed; });
    if (connected) {
        probe.abort();
        return true;
    }
    reason = failed ? probe.errorString()
                    : QStringLiteral("no answer within %1 s").arg(TSuiteBus::ReachTimeoutMs / 1000);
    probe.abort();
    return false;
}

// A remote node's bus is probed with a plain TCP connection first: the bus library's own connect
// has no time-out and its host lookup gives no readable reason. Neither the look-up nor the probe
// blocks the calling thread's events (the console's window goes on).
bool reachable(const QString &node, quint16 port, QString *error)
{
    QString reason;
    const QList<QHostAddress> addresses = resolve(node, reason);
    if (addresses.isEmpty()) {
        setError(
            error, QStringLiteral("Unable to resolve remote node \"%1\": %2").arg(node, reason));
        return false;
    }
    for (const QHostAddress &address : addresses) {
        if (answers(address, port, reason))
            return true;
    }
    setError(error,
        QStringLiteral("Unable to reach the suite bus of remote node \"%1\" on port %2: %3")
            .arg(node)
            .arg(port)
            .arg(reason));
    return false;
}

// Opens (or reuses) the named connection to the bus of node.
QDBusConnection connectNode(const QString &node, const QString &namePrefix, QString *error)
{
    const QString address = TSuiteBus::Address(node);
    const QString name = namePrefix + (address.isEmpty() ? QStringLiteral("session") : address);
    {
        QDBusConnection existing(name);
        if (existing.isConnected())
            return existing;
    }
    QDBusConnection::disconnectFromBus(name); // a connection whose bus went away
    if (!node.isEmpty() && !reachable(node, TSuiteConfig::Load().BusPort, error))
        return QDBusConnection(name);
    QDBusConnection bus = address.isEmpty()
        ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
        : QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected()) {
        setError(error,
            QStringLiteral("Unable to connect to the suite bus at %1: %2")
                .arg(address.isEmpty() ? QStringLiteral("the session bus") : address,
                    bus.lastError().message()));
        QDBusConnection::disconnectFromBus(name);
    }
    return bus;
}

// The connections of one thread, closed with it.
class ThreadConnections final
{
public:
    ~ThreadConnections()
    {
        for (const QString &name : std::as_const(m_names))
            QDBusConnection::disconnectFromBus(name);
    }
    QString prefix()
    {
        static QAtomicInt counter;
        if (m_prefix.isEmpty())
            m_prefix = QStringLiteral("nbsuite-thread-%1 ").arg(counter.fetchAndAddRelaxed(1));
        return m_prefix;
    }
    void remember(const QString &name)
    {
        if (!m_names.contains(name))
            m_names.append(name);
    }

private:
    QString m_prefix;
    QStringList m_names;
};

QThreadStorage<ThreadConnections *> threadConnections;

} // namespace

QString TSuiteBus::Address(const QString &node)
{
    const TSuiteConfig config = TSuiteConfig::Load();
    if (node.isEmpty())
        return config.BusAddress;
    return QStringLiteral("tcp:host=%1,port=%2").arg(node).arg(config.BusPort);
}

QDBusConnection TSuiteBus::Connect(const QString &node, QString *error)
{
    return connectNode(node, QStringLiteral("nbsuite "), error);
}

QDBusConnection TSuiteBus::ConnectForThread(const QString &node, QString *error)
{
    if (!threadConnections.hasLocalData())
        threadConnections.setLocalData(new ThreadConnections);
    ThreadConnections *mine = threadConnections.localData();
    QDBusConnection bus = connectNode(node, mine->prefix(), error);
    if (bus.isConnected())
        mine->remember(bus.name());
    return bus;
}

bool TSuiteBus::NameHasOwner(const QDBusConnection &bus, const QString &service)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("NameHasOwner"));
    call << service;
    const QDBusMessage reply = bus.call(call, QDBus::Block, CallTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && reply.arguments().constFirst().toBool();
}

bool TSuiteBus::HasInterface(const QDBusConnection &bus, const QString &service,
    const QString &path, const QString &interface, QString *error)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path,
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, CallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        setError(
            error, QStringLiteral("%1 does not answer: %2").arg(service, reply.errorMessage()));
        return false;
    }
    const QString xml = reply.arguments().constFirst().toString();
    if (!xml.contains(QStringLiteral("<interface name=\"%1\"").arg(interface))) {
        setError(error, QStringLiteral("%1 offers no %2 on %3").arg(service, interface, path));
        return false;
    }
    return true;
}
