#include "suite/TSuiteBus.h"

#include "suite/TSuiteConfig.h"

#include <QAtomicInt>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QThreadStorage>

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// A remote node's bus is probed with a plain TCP connection first: the bus library's own connect
// has no time-out and its host lookup gives no readable reason.
bool reachable(const QString &node, quint16 port, QString *error)
{
    const QHostInfo info = QHostInfo::fromName(node);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        setError(error,
            QStringLiteral("Unable to resolve remote node \"%1\": %2")
                .arg(node, info.errorString()));
        return false;
    }
    QString reason;
    for (const QHostAddress &address : info.addresses()) {
        QTcpSocket probe;
        probe.connectToHost(address, port);
        if (probe.waitForConnected(TSuiteBus::ReachTimeoutMs)) {
            probe.abort();
            return true;
        }
        reason = probe.errorString();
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
