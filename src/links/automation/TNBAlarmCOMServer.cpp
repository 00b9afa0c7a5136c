/*
 * Serves the class object and the per-client objects on one bus connection, and keeps account of
 * what each client holds. Publish registers the shared object, claims Service and creates the
 * watcher. CreateObject and TakeSink add to a client's Holding through hold(), which starts a bus
 * watch. Release, ReturnSink and letGoIfEmpty take the holding away again and stop the watch once
 * both counts are zero. When the watch reports a client gone, clientGone drops that client's sinks
 * and releases its objects. m_live is shared with the store's worker thread through m_liveLock,
 * while m_clients stays on the window thread.
 */
#include "links/automation/TNBAlarmCOMServer.h"

#include "links/automation/TNBAlarmCOM.h"
#include "suite/OwnAppID.h"
#include "suite/TSuiteBusWatch.h"
#include "suite/dbus/INBAlarmDataCOMAdaptor.h"
#include "suite/dbus/INBAlarmDataCOMEventsAdaptor.h"
#include "suite/dbus/NBAlarmCOMAdaptor.h"
#include "suite/dbus/NBAlarmCOMObjectAdaptor.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QMutexLocker>

// m_bus starts as an unconnected connection until Publish assigns the real one.
TNBAlarmCOMServer::TNBAlarmCOMServer(TNBAlarmDatabase &items,
    std::function<void(const QString &)> statusLine, std::function<void()> ackAll, QObject *parent)
    : QObject(parent)
    , m_items(items)
    , m_statusLine(std::move(statusLine))
    , m_ackAll(std::move(ackAll))
    , m_bus(QString())
{ }

TNBAlarmCOMServer::~TNBAlarmCOMServer()
{
    // Only a serving server has registrations to undo; the objects themselves are children and are
    // deleted with the server.
    if (!m_serving)
        return;
    // Cleared first so the store stops routing item links into a server that is going away.
    m_items.SetLinkTarget(nullptr);
    QMutexLocker lock(&m_liveLock);
    for (const TNBAlarmCOM *object : std::as_const(m_live))
        m_bus.unregisterObject(object->Path());
    m_live.clear();
    m_bus.unregisterObject(ClassPath);
}

bool TNBAlarmCOMServer::Publish(const QDBusConnection &bus)
{
    // A second Publish while serving answers true without doing anything; a disconnected bus gives
    // false.
    if (m_serving || !bus.isConnected())
        return m_serving;
    QDBusConnectionInterface *daemon = bus.interface();
    // An invalid reply means no one owns the name yet. A valid reply naming this connection means
    // it already owns the name, and registration is skipped below.
    const QDBusReply<QString> owner = daemon->serviceOwner(Service);
    // Only the first running copy serves: the one whose connection owns the program's name.
    if (owner.isValid() && owner.value() != bus.baseService())
        return false;

    m_bus = bus;
    // The shared object has an empty owner, so it is charged to no client and never enters m_live.
    m_shared = new TNBAlarmCOM(*this, ClassPath, QString(), this);
    new INBAlarmDataCOMAdaptor(m_shared);
    new NBAlarmCOMAdaptor(m_shared);
    if (m_operator)
        new TNBAlarmOperator(m_shared, m_bus, *m_operator);
    // Deleting the object also deletes the adaptors parented to it.
    if (!m_bus.registerObject(ClassPath, m_shared, QDBusConnection::ExportAdaptors)) {
        delete m_shared;
        m_shared = nullptr;
        return false;
    }
    if (!owner.isValid()) {
        // DontQueueService makes the request fail at once when another connection took the name in
        // the meantime.
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> registered
            = daemon->registerService(Service, QDBusConnectionInterface::DontQueueService,
                QDBusConnectionInterface::DontAllowReplacement);
        if (!registered.isValid()
            || registered.value() != QDBusConnectionInterface::ServiceRegistered) {
            m_bus.unregisterObject(ClassPath);
            delete m_shared;
            m_shared = nullptr;
            return false;
        }
    }

    // An empty service name watches nothing until hold() adds clients.
    m_watcher = new QDBusServiceWatcher(
        QString(), m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(
        m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &TNBAlarmCOMServer::clientGone);
    m_serving = true;
    // Becomes the link target only after everything above succeeded.
    m_items.SetLinkTarget(this);
    return true;
}

void TNBAlarmCOMServer::Withdraw()
{
    if (!m_serving)
        return;
    // Cleared first so TakeSink and CreateObject refuse while the teardown runs.
    m_serving = false;
    m_items.SetLinkTarget(nullptr);
    // keys() is a copy, which is needed because clientGone erases entries from m_clients.
    for (const QString &client : m_clients.keys())
        clientGone(client);
    for (TNBAlarmCOM *object : LiveObjects())
        Release(object); // the in-process ones
    m_bus.unregisterObject(ClassPath);
    // The next Publish creates a new watcher.
    delete m_watcher;
    m_watcher = nullptr;
    m_shared->deleteLater(); // it may be the object whose call is being answered
    m_shared = nullptr;
}

void TNBAlarmCOMServer::Follow(TSuiteBusWatch &bus)
{
    connect(&bus, &TSuiteBusWatch::lost, this, &TNBAlarmCOMServer::Withdraw);
    connect(&bus, &TSuiteBusWatch::back, this, [this](const QDBusConnection &connection) {
        Withdraw(); // a loss and a return seen in one check
        Publish(connection);
    });
}

TNBAlarmCOM *TNBAlarmCOMServer::CreateObject(const QString &owner)
{
    if (!m_serving || HoldsObjectLimit(owner))
        return nullptr;
    // Numbers keep rising across releases and republishing: the first object is /NBAlarmCOM/1, and
    // after it is released the next is /NBAlarmCOM/2.
    const QString path = ClassPath + QLatin1Char('/') + QString::number(++m_lastObjectNumber);
    auto *object = new TNBAlarmCOM(*this, path, owner, this);
    new INBAlarmDataCOMAdaptor(object);
    new INBAlarmDataCOMEventsAdaptor(object);
    new NBAlarmCOMObjectAdaptor(object);
    if (!m_bus.registerObject(path, object, QDBusConnection::ExportAdaptors)) {
        delete object;
        return nullptr;
    }
    {
        QMutexLocker lock(&m_liveLock);
        m_live.append(object);
    }
    // An empty owner is never entered in m_clients, matching HoldsObjectLimit and TakeSink.
    if (!owner.isEmpty())
        ++hold(owner).objects;
    return object;
}

bool TNBAlarmCOMServer::HoldsObjectLimit(const QString &client) const
{
    // An unknown client reads as a zero Holding, so it is below the limit; a client holding 1000
    // objects is at it.
    return !client.isEmpty() && m_clients.value(client).objects >= ObjectLimit;
}

void TNBAlarmCOMServer::Release(TNBAlarmCOM *object)
{
    bool last = false;
    {
        QMutexLocker lock(&m_liveLock);
        // A repeated Release of the same object stops here.
        if (!m_live.removeOne(object))
            return;
        last = m_live.isEmpty();
    }
    m_bus.unregisterObject(object->Path());
    // ReturnSink ignores clients already removed by clientGone.
    for (const TNBAlarmCOM::Sink &sink : object->TakeSinks())
        ReturnSink(sink.Name);
    const auto owner = m_clients.find(object->Owner());
    if (owner != m_clients.end()) {
        --owner->objects;
        letGoIfEmpty(object->Owner());
    }
    // The object may be in the middle of its own Release call.
    object->deleteLater();
    if (last)
        emit lastObjectReleased();
}

QList<TNBAlarmCOM *> TNBAlarmCOMServer::LiveObjects() const
{
    QMutexLocker lock(&m_liveLock);
    return m_live;
}

TNBAlarmCOM *TNBAlarmCOMServer::ActiveObject() const
{
    QMutexLocker lock(&m_liveLock);
    return m_live.isEmpty() ? nullptr : m_live.constFirst();
}

void TNBAlarmCOMServer::AppShutdown()
{
    QMutexLocker lock(&m_liveLock);
    // The lock stays held for the whole loop, so the worker's SetItemChange waits.
    for (TNBAlarmCOM *object : std::as_const(m_live)) {
        for (const TNBAlarmCOM::Sink &sink : object->Sinks()) {
            // The watch on every sink's client is what tells a gone one: no question to the bus.
            if (!m_clients.contains(sink.Name)) {
                if (m_statusLine)
                    m_statusLine(ShutdownErrorText);
                object->DropSinks(sink.Name);
                continue;
            }
            // Breaking ends only this object's sinks; the next live object is still tried.
            if (!object->SendAppShutdown(sink, OwnAppID()))
                break;
        }
    }
}

void TNBAlarmCOMServer::AckAll()
{
    if (m_ackAll)
        m_ackAll();
}

bool TNBAlarmCOMServer::TakeSink(const QString &client)
{
    // A client holding 999 sinks gets its 1000th; at 1000 it is refused.
    if (!m_serving || client.isEmpty() || m_clients.value(client).sinks >= SinkLimit)
        return false;
    ++hold(client).sinks;
    return true;
}

void TNBAlarmCOMServer::ReturnSink(const QString &client)
{
    const auto found = m_clients.find(client);
    if (found == m_clients.end())
        return; // a client that has gone returned everything at once
    --found->sinks;
    letGoIfEmpty(client);
}

TNBAlarmCOMServer::Holding &TNBAlarmCOMServer::hold(const QString &client)
{
    const auto found = m_clients.find(client);
    if (found != m_clients.end())
        return *found;
    m_watcher->addWatchedService(client);
    // A client that left before the watch began is never reported: ask the bus once, without
    // waiting for the answer. The bus answers after it has taken the watch, so a departure is
    // either reported by the watch or by this answer.
    auto *check = new QDBusPendingCallWatcher(
        m_bus.interface()->asyncCall(QStringLiteral("NameHasOwner"), client), this);
    connect(check, &QDBusPendingCallWatcher::finished, this,
        [this, client](QDBusPendingCallWatcher *call) {
            const QDBusPendingReply<bool> owned = *call;
            if (owned.isValid() && !owned.value())
                clientGone(client);
            call->deleteLater();
        });
    // operator[] inserts a zero Holding for the new client, which the caller then increments.
    return m_clients[client];
}

void TNBAlarmCOMServer::letGoIfEmpty(const QString &client)
{
    const auto found = m_clients.constFind(client);
    if (found == m_clients.cend() || found->objects > 0 || found->sinks > 0)
        return;
    m_clients.erase(found);
    m_watcher->removeWatchedService(client);
}

bool TNBAlarmCOMServer::SetItemChange(const QString &item, const QString &value)
{
    // Held while sending, so the object cannot be released under the worker's feet.
    QMutexLocker lock(&m_liveLock);
    if (m_live.isEmpty())
        return false;
    // Holding m_liveLock keeps the object from being released while the worker sends.
    return m_live.constFirst()->RaiseItemChange(OwnAppID(), item, value);
}

void TNBAlarmCOMServer::clientGone(const QString &name)
{
    // Taken off first, so that the releases below give nothing back to it.
    if (!m_clients.remove(name))
        return;
    m_watcher->removeWatchedService(name);
    QList<TNBAlarmCOM *> owned;
    for (TNBAlarmCOM *object : LiveObjects()) {
        // DropSinks gives nothing back, since the client is already off the books.
        object->DropSinks(name);
        if (object->Owner() == name)
            owned.append(object);
    }
    for (TNBAlarmCOM *object : std::as_const(owned))
        Release(object);
}
