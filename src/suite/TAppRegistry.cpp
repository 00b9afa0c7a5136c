/*
 * Keeps one link per suite application, holding its bus connection, node, connected flag, last
 * error and attempt counter. IsRunning checks for the application's server on the local bus and
 * can start it from the suite home. Connect reaches a node, checks that the service name has an
 * owner and that the object offers the interface, and only then marks the link connected.
 * SubscribeItem needs a connected link. Every failure leaves a message in the link's Error, which
 * LastError reads.
 */
#include "suite/TAppRegistry.h"

#include "suite/SuiteHome.h"
#include "suite/TSuiteBus.h"

#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

// The link list holds one entry per row of SuiteApps().
TAppRegistry::TAppRegistry(QObject *parent)
    : QObject(parent)
    , m_links(SuiteApps().size())
{ }

TAppRegistry::~TAppRegistry() = default;

bool TAppRegistry::IsRunning(SuiteApp app, bool start)
{
    const SuiteAppInfo &info = AppInfo(app);
    QString error;
    // An empty node means the local bus. A connection error is kept so that it can explain the
    // "not running" result.
    const QDBusConnection bus = TSuiteBus::Connect({}, &error);
    if (TSuiteBus::NameHasOwner(bus, info.ServiceName))
        return true;
    if (!start) {
        link(app).Error = error.isEmpty() ? info.Name + QStringLiteral(" is not running") : error;
        return false;
    }
    const QString home = HomeDir();
    const QString program = home + info.Executable;
    // The server is started detached, from the home directory and with the home as its working
    // directory.
    if (!QFileInfo(program).isExecutable() || !QProcess::startDetached(program, {}, home)) {
        link(app).Error = QStringLiteral("Unable to start %1").arg(program);
        return false;
    }
    // Blocks the calling thread for m_startWait milliseconds, then checks once more on a fresh
    // connection, with no further retries.
    QThread::msleep(m_startWait);
    if (TSuiteBus::NameHasOwner(TSuiteBus::Connect({}), info.ServiceName))
        return true;
    link(app).Error = QStringLiteral("%1 was started but %2 did not appear on the suite bus")
                          .arg(program, info.Name);
    return false;
}

bool TAppRegistry::Connect(SuiteApp app, const QString &node)
{
    // The link is cleared first, so every failed attempt leaves the application disconnected.
    Disconnect(app);
    Link &l = link(app);
    l.Node = node;
    const quint64 attempt = ++l.Attempt;
    const SuiteAppInfo &info = AppInfo(app);
    QString error;
    // Reaching a remote node lets the thread's events go on: a newer attempt made meanwhile
    // (another node chosen) is the one that counts.
    const QDBusConnection bus = TSuiteBus::Connect(node, &error);
    // A stale attempt returns without writing Error, so the newer attempt's outcome stands.
    if (attempt != l.Attempt)
        return false;
    if (!bus.isConnected()) {
        l.Error = error;
        return false;
    }
    if (!TSuiteBus::NameHasOwner(bus, info.ServiceName)) {
        l.Error = QStringLiteral("%1 is not running on %2")
                      .arg(info.Name,
                          node.isEmpty() ? QStringLiteral("this computer")
                                         : QStringLiteral("node \"%1\"").arg(node));
        return false;
    }
    if (!TSuiteBus::HasInterface(bus, info.ServiceName, info.ObjectPath, info.Interface, &error)) {
        l.Error = error;
        return false;
    }
    l.Bus = bus;
    l.Connected = true;
    return true;
}

void TAppRegistry::Disconnect(SuiteApp app)
{
    Link &l = link(app);
    // IsConnected reads only the flag, which is cleared here as well.
    l.Bus = QDBusConnection(QStringLiteral("nbsuite-none"));
    l.Connected = false;
}

bool TAppRegistry::IsConnected(SuiteApp app) const
{
    return link(app).Connected;
}

QDBusConnection TAppRegistry::Connection(SuiteApp app) const
{
    return link(app).Bus;
}

QString TAppRegistry::Node(SuiteApp app) const
{
    return link(app).Node;
}

QString TAppRegistry::LastError(SuiteApp app) const
{
    return link(app).Error;
}

bool TAppRegistry::SubscribeItem(SuiteApp app, const QString &appId, const QString &item)
{
    Link &l = link(app);
    const SuiteAppInfo &info = AppInfo(app);
    if (!l.Connected) {
        l.Error = QStringLiteral("not connected to %1").arg(info.Name);
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        info.ServiceName, info.ObjectPath, info.Interface, QStringLiteral("SubscribeItem"));
    call << appId << item;
    // Waits up to CallTimeoutMs. An error reply or a timeout both give a message type other than
    // ReplyMessage.
    const QDBusMessage reply = l.Bus.call(call, QDBus::Block, TSuiteBus::CallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        l.Error = QStringLiteral("%1 refused the subscription of %2: %3")
                      .arg(info.Name, item, reply.errorMessage());
        return false;
    }
    return true;
}
