/*
 * Lists announced computers by asking the Avahi daemon, on a connection of this object's own, for
 * one service browser per service type. Each ItemNew becomes a computerFound, and one finished
 * ends the enumeration: when every browser has said AllForNow, or on a Failure, a daemon error or
 * the timeout. The signals are subscribed before the browsers exist, so items that come before
 * their creating call has answered wait by object path in m_early and are replayed by
 * browserCreated. A generation number drops call answers left over from an earlier enumeration.
 */
#include "suite/TAvahiNodeSource.h"

#include "suite/TAvahi.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

// The object's address, in hex, makes the connection name unique per source, so two sources in one
// process never share a connection.
TAvahiNodeSource::TAvahiNodeSource(QObject *parent)
    : TNetworkSource(parent)
    , m_connectionName(QStringLiteral("nbalarm avahi browse %1").arg(quintptr(this), 0, 16))
    , m_bus(m_connectionName)
{
    // Started by Start and stopped by finish; if it fires first, the enumeration ends with an
    // error.
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(BrowseTimeoutMs);
    connect(&m_timeout, &QTimer::timeout, this,
        [this] { finish(QStringLiteral("the Avahi daemon did not finish browsing in time")); });
}

TAvahiNodeSource::~TAvahiNodeSource()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
}

// Example: "hydro1 [xx]" with domain "local" is cut at the last " [" to "hydro1", then becomes
// "hydro1.local". Brackets that do not end the name stay. An empty domain gives the trimmed name
// alone, and an empty name stays empty.
QString TAvahiNodeSource::ComputerName(const QString &serviceName, const QString &domain)
{
    QString name = serviceName;
    const qsizetype bracket = name.lastIndexOf(QStringLiteral(" ["));
    if (bracket >= 0 && name.endsWith(QLatin1Char(']')))
        name.truncate(bracket);
    name = name.trimmed();
    if (name.isEmpty() || domain.isEmpty())
        return name;
    return name + QLatin1Char('.') + domain;
}

void TAvahiNodeSource::Start()
{
    // A Start while one runs does nothing and gives no second finished.
    if (m_running)
        return;
    m_running = true;
    ++m_generation;
    m_browsers.clear();
    m_done.clear();
    m_early.clear();
    // A connection of our own, opened for each enumeration: the system bus may have come (or
    // gone) since the last one.
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_bus = QDBusConnection::connectToBus(TAvahi::SystemBusAddress(), m_connectionName);
    if (!m_bus.isConnected()) {
        const QString why = m_bus.lastError().message();
        // Even this failure arrives from the event loop, after Start returns. m_running is already
        // true, so finish goes ahead.
        QTimer::singleShot(0, this, [this, why] {
            finish(QStringLiteral("the system bus is not available")
                + (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        });
        return;
    }
    // Browsers may report before the call that made them has answered: listen to every
    // browser of the daemon first (its signals go to the client that made the browser only).
    m_bus.connect(TAvahi::Service, QString(), TAvahi::ServiceBrowser, QStringLiteral("ItemNew"),
        this, SLOT(itemNew(QDBusMessage)));
    m_bus.connect(TAvahi::Service, QString(), TAvahi::ServiceBrowser, QStringLiteral("AllForNow"),
        this, SLOT(allForNow(QDBusMessage)));
    m_bus.connect(TAvahi::Service, QString(), TAvahi::ServiceBrowser, QStringLiteral("Failure"),
        this, SLOT(failure(QDBusMessage)));
    // The timer starts before any call, so a daemon that never answers still ends the enumeration.
    m_timeout.start();
    const QStringList types { TAvahi::SuiteServiceType, TAvahi::WorkstationServiceType };
    // Each browser is counted off once, when both its path and its AllForNow are known, in
    // whichever order they come.
    m_pendingBrowsers = int(types.size());
    for (const QString &type : types) {
        QDBusMessage call = QDBusMessage::createMethodCall(TAvahi::Service, TAvahi::ServerPath,
            TAvahi::Server, QStringLiteral("ServiceBrowserNew"));
        // Arguments: interface, protocol, service type, empty domain (the daemon's default) and
        // flags 0.
        call << TAvahi::AnyInterface << TAvahi::AnyProtocol << type << QString() << 0u;
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation = m_generation](QDBusPendingCallWatcher *watcher) {
                // The watcher is freed on every path, stale answers included.
                watcher->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
                if (!m_running || generation != m_generation)
                    return; // an answer to an enumeration that has ended
                // One browser that cannot be created ends the whole enumeration.
                if (reply.isError()) {
                    finish(QStringLiteral("the Avahi daemon does not answer: ")
                        + reply.error().message());
                    return;
                }
                browserCreated(reply.value().path());
            });
    }
}

void TAvahiNodeSource::browserCreated(const QString &path)
{
    m_browsers.insert(path);
    // Parked items are replayed before the count check, so they are emitted before finished.
    for (const QDBusMessage &early : m_early.take(path))
        itemNew(early);
    // Here the count drops for an AllForNow that came before the path was known; allForNow counts
    // only browsers already known.
    if (m_done.contains(path))
        --m_pendingBrowsers;
    if (m_pendingBrowsers == 0)
        finish({});
}

void TAvahiNodeSource::itemNew(const QDBusMessage &message)
{
    if (!m_running)
        return;
    // A path not yet known is parked until browserCreated.
    if (!m_browsers.contains(message.path())) {
        m_early[message.path()].append(message);
        return;
    }
    // interface, protocol, name, type, domain, flags
    const QList<QVariant> args = message.arguments();
    if (args.size() < 5)
        return;
    const QString computer = ComputerName(args.at(2).toString(), args.at(4).toString());
    // Nothing removes duplicates here: a computer seen on several interfaces, protocols or service
    // types is emitted each time.
    if (!computer.isEmpty())
        emit computerFound(args.at(4).toString(), computer);
}

void TAvahiNodeSource::allForNow(const QDBusMessage &message)
{
    // A repeated AllForNow is ignored, so no browser is counted twice.
    if (!m_running || m_done.contains(message.path()))
        return;
    m_done.insert(message.path());
    if (m_browsers.contains(message.path()) && --m_pendingBrowsers == 0)
        finish({});
}

void TAvahiNodeSource::failure(const QDBusMessage &message)
{
    if (!m_running)
        return;
    const QList<QVariant> args = message.arguments();
    // The signal's path is not checked: a failure from any browser ends the enumeration.
    finish(QStringLiteral("the Avahi daemon failed to browse: ")
        + (args.isEmpty() ? QString() : args.first().toString()));
}

void TAvahiNodeSource::finish(const QString &error)
{
    // Only the first of success, failure, error and timeout emits finished.
    if (!m_running)
        return;
    m_running = false;
    m_timeout.stop();
    // The daemon frees a client's browsers when it leaves the bus.
    QDBusConnection::disconnectFromBus(m_connectionName);
    // m_bus becomes a handle to the name that is no longer connected.
    m_bus = QDBusConnection(m_connectionName);
    emit finished(error);
}
