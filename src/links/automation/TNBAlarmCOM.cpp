/*
 * Implements one automation object exported on the bus. Its slots answer client calls against the
 * server's item store. It also keeps a cookie-numbered list of event sinks that receive targeted
 * OnItemChange and OnAppShutdown signals. Each sink is first counted against its client through
 * the server's TakeSink, and is given back through ReturnSink, either here in Unadvise or by the
 * server when the object is released. m_sinkLock guards the list because broadcasts may run on
 * another thread. When a call came over the bus, a refusal or failure reaches the caller as a bus
 * error reply.
 */
#include "links/automation/TNBAlarmCOM.h"

#include "links/automation/TNBAlarmCOMServer.h"
#include "suite/Clock.h"
#include "suite/SuiteLocale.h"

#include <QDBusMessage>
#include <QMutexLocker>
#include <exception>
#include <utility>

// The server is held by reference, so it must outlive the object; path and owner are fixed for the
// object's whole life.
TNBAlarmCOM::TNBAlarmCOM(
    TNBAlarmCOMServer &server, const QString &path, const QString &owner, QObject *parent)
    : QObject(parent)
    , m_server(server)
    , m_path(path)
    , m_owner(owner)
{ }

QList<TNBAlarmCOM::Sink> TNBAlarmCOM::Sinks() const
{
    // Returns a copy so callers can send to each sink without holding m_sinkLock.
    QMutexLocker lock(&m_sinkLock);
    return m_sinks;
}

uint TNBAlarmCOM::AddSink(const QString &name)
{
    // The server's per-client count is checked before the lock. A refusal (not serving, empty
    // name, or SinkLimit reached) adds nothing and returns 0, which no real cookie equals because
    // the first cookie is 1.
    if (!m_server.TakeSink(name))
        return 0;
    QMutexLocker lock(&m_sinkLock);
    // Cookies are per object and are not handed out again: after cookies 1 and 2, unadvising 1
    // still gives the next sink 3.
    m_sinks.append({ ++m_lastCookie, name });
    return m_lastCookie;
}

void TNBAlarmCOM::DropSinks(const QString &name)
{
    QMutexLocker lock(&m_sinkLock);
    // Nothing goes back through ReturnSink here; the server calls this for a client it no longer
    // counts.
    m_sinks.removeIf([&name](const Sink &sink) { return sink.Name == name; });
}

QList<TNBAlarmCOM::Sink> TNBAlarmCOM::TakeSinks()
{
    QMutexLocker lock(&m_sinkLock);
    // Swaps in an empty list under the lock, so the releasing server returns each sink exactly
    // once and later broadcasts find none.
    return std::exchange(m_sinks, {});
}

bool TNBAlarmCOM::SendItemChange(
    const Sink &sink, const QString &appId, const QString &item, const QString &data) const
{
    // A targeted signal goes only to the sink's bus name, not to every listener on the path.
    QDBusMessage event = QDBusMessage::createTargetedSignal(
        sink.Name, m_path, EventsInterface, QStringLiteral("OnItemChange"));
    event << appId << item << data;
    return m_server.Bus().send(event);
}

bool TNBAlarmCOM::SendAppShutdown(const Sink &sink, const QString &appId) const
{
    QDBusMessage event = QDBusMessage::createTargetedSignal(
        sink.Name, m_path, EventsInterface, QStringLiteral("OnAppShutdown"));
    event << appId;
    return m_server.Bus().send(event);
}

bool TNBAlarmCOM::RaiseItemChange(
    const QString &appId, const QString &item, const QString &data) const
{
    // A client that left the bus loses its events on the way (the bus drops them) and the next
    // sink is served; only a bus that takes nothing more ends the broadcast.
    for (const Sink &sink : Sinks()) {
        // Sinks() is a snapshot, so sinks advised or dropped during the loop affect only the next
        // broadcast.
        if (!SendItemChange(sink, appId, item, data))
            return false;
    }
    return true;
}

// --- org.nimbrel.INBAlarmDataCOM -----------------------------------------------------------

void TNBAlarmCOM::SetItemChange(const QString &AppID, const QString &Item, const QString &Data)
{
    // The broadcast's result is not passed on; the client's call succeeds either way.
    RaiseItemChange(AppID, Item, Data);
}

QString TNBAlarmCOM::IsAlive()
{
    // The reply is the current clock time in the suite locale's pattern; any answer at all shows
    // the object is serving.
    return SuiteLocale::current().formatPattern(
        QStringLiteral("yyyy/mm/dd hh:nn:ss"), Clock::currentDateTime());
}

QString TNBAlarmCOM::GetSINGLEITEM(const QString &Item)
{
    // Look up without creating: AutoAdd off around the lookup, all under one hold of the lock so
    // that no other thread sees AutoAdd off.
    TNBAlarmDatabase &items = m_server.Items();
    QMutexLocker lock(&items.Lock());
    const bool autoAdd = items.AutoAdd();
    const QString defaultValue = items.DefaultValue();
    // The default value is passed back unchanged each time because SetAutoAdd sets both settings
    // together.
    items.SetAutoAdd(false, defaultValue);
    QString value;
    const bool found = items.GetItemValue(Item, value);
    items.SetAutoAdd(autoAdd, defaultValue);
    // A missing item answers UnknownItemText, not the store's default value.
    return found ? value : UnknownItemText;
}

void TNBAlarmCOM::PutSINGLEITEM(const QString &Item, const QString &Data)
{
    // Deliberately no change announcement: neither advise loops nor linked clients hear of it.
    m_server.Items().SetItemValue(Item, Data);
}

void TNBAlarmCOM::AppShutdown(const QString &)
{
    // The server sends OnAppShutdown with the program's own id, whatever the caller passed.
    m_server.AppShutdown();
}

void TNBAlarmCOM::AckAll()
{
    // An exception from the console's ack command becomes a Failed error reply for bus callers; an
    // in-process call returns normally.
    try {
        m_server.AckAll();
    } catch (const std::exception &error) {
        if (calledFromDBus())
            sendErrorReply(TNBAlarmCOMServer::FailedError, QString::fromLocal8Bit(error.what()));
    }
}

void TNBAlarmCOM::SetItemLink(const QString &AppID, const QString &Item)
{
    // The store takes the item first and the application id second.
    m_server.Items().AddItemLink(Item, AppID);
}

// --- org.nimbrel.NBAlarmCOMObject ----------------------------------------------------------

uint TNBAlarmCOM::Advise()
{
    // An in-process call has no bus name to count sinks against, so it gets 0 with no error.
    const QString name = caller();
    if (name.isEmpty())
        return 0;
    const uint cookie = AddSink(name);
    // For a bus caller the error reply replaces the returned 0.
    if (cookie == 0 && calledFromDBus())
        sendErrorReply(TNBAlarmCOMServer::LimitError,
            QStringLiteral("A client may hold at most %1 event sinks")
                .arg(TNBAlarmCOMServer::SinkLimit));
    return cookie;
}

void TNBAlarmCOM::Unadvise(uint Cookie)
{
    const QString name = caller();
    {
        QMutexLocker lock(&m_sinkLock);
        // Matching both cookie and caller means one client's cookie cannot remove another client's
        // sink.
        const auto found = std::find_if(m_sinks.begin(), m_sinks.end(),
            [&](const Sink &sink) { return sink.Cookie == Cookie && sink.Name == name; });
        if (found != m_sinks.end()) {
            m_sinks.erase(found);
            // Unlocked before calling into the server, so m_sinkLock is never held while the
            // server's bookkeeping runs.
            lock.unlock();
            m_server.ReturnSink(name);
            return;
        }
    }
    if (calledFromDBus())
        sendErrorReply(TNBAlarmCOMServer::NoSuchSinkError,
            QStringLiteral("No sink of yours has the cookie %1").arg(Cookie));
}

void TNBAlarmCOM::Release()
{
    // The shared object's owner is empty, so every bus caller is refused there; in-process calls
    // skip the check.
    if (calledFromDBus() && caller() != m_owner) {
        sendErrorReply(TNBAlarmCOMServer::NotOwnerError,
            QStringLiteral("Only the client that created %1 may release it").arg(m_path));
        return;
    }
    m_server.Release(this);
}

// --- org.nimbrel.NBAlarmCOM ----------------------------------------------------------------

QDBusObjectPath TNBAlarmCOM::CreateObject()
{
    const QString owner = caller();
    // Checked here as well as in the server so that a full client gets LimitError rather than
    // Failed.
    if (m_server.HoldsObjectLimit(owner)) {
        if (calledFromDBus())
            sendErrorReply(TNBAlarmCOMServer::LimitError,
                QStringLiteral("A client may hold at most %1 automation objects")
                    .arg(TNBAlarmCOMServer::ObjectLimit));
        return QDBusObjectPath(m_path);
    }
    // Null also covers a server that is not serving or a path that could not be registered.
    const TNBAlarmCOM *object = m_server.CreateObject(owner);
    if (!object) {
        if (calledFromDBus())
            sendErrorReply(TNBAlarmCOMServer::FailedError,
                QStringLiteral("The automation object could not be created"));
        return QDBusObjectPath(m_path);
    }
    return QDBusObjectPath(object->Path());
}

QDBusObjectPath TNBAlarmCOM::GetActiveObject()
{
    const TNBAlarmCOM *active = m_server.ActiveObject();
    if (!active) {
        if (calledFromDBus())
            sendErrorReply(TNBAlarmCOMServer::NoActiveObjectError,
                QStringLiteral("No automation object is alive"));
        return QDBusObjectPath(m_path);
    }
    return QDBusObjectPath(active->Path());
}

// -------------------------------------------------------------------------------------------

QString TNBAlarmCOM::itemValue(const QString &item) const
{
    QString value;
    // Unlike GetSINGLEITEM, the lookup runs with the store's current AutoAdd setting, and a
    // missing item gives an empty string.
    if (!m_server.Items().GetItemValue(item, value))
        return {};
    return value;
}

void TNBAlarmCOM::putItem(const QString &item, const QString &value)
{
    TNBAlarmDatabase &items = m_server.Items();
    items.SetItemValue(item, value);
    // Unlike PutSINGLEITEM, the store is told of the change.
    items.ItemChanged(item);
}

QString TNBAlarmCOM::caller() const
{
    // The sender's unique bus name is the key for sink counts and object ownership.
    return calledFromDBus() ? message().service() : QString();
}
