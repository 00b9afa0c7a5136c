#include "links/TSuiteLinks.h"

#include "core/EchoedText.h"
#include "core/TConsoleObserver.h"
#include "core/TConsoleServices.h"
#include "links/NoticeText.h"
#include "links/TServerEventSink.h"
#include "links/TSetupEventSink.h"
#include "model/TAppHeartBeat.h"
#include "model/TStationUpdate.h"
#include "suite/Clock.h"
#include "suite/OwnAppID.h"
#include "suite/SuiteTime.h"
#include "suite/TAppRegistry.h"
#include "suite/TSetupServer.h"
#include "suite/TSuiteBus.h"
#include "suite/TextFormat.h"

#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QScopedValueRollback>
#include <utility>

namespace {

// The servers ConnectServers subscribes, in the order it tries them.
constexpr std::array ConnectOrder { SuiteApp::NBDecode, SuiteApp::NBMDecode, SuiteApp::NBRtu,
    SuiteApp::NBMBRtu, SuiteApp::NBDataStore, SuiteApp::NBCalc, SuiteApp::NBMux, SuiteApp::NBIMux,
    SuiteApp::NBDaps, SuiteApp::NBDDS };

// The servers are unsubscribed in these orders; the ones left out keep their subscriptions.
constexpr std::array ReInitializeOrder { SuiteApp::NBCalc, SuiteApp::NBRtu, SuiteApp::NBMBRtu,
    SuiteApp::NBDecode, SuiteApp::NBMDecode, SuiteApp::NBSetup };
constexpr std::array CloseOrder { SuiteApp::NBDataStore, SuiteApp::NBCalc, SuiteApp::NBRtu,
    SuiteApp::NBMBRtu, SuiteApp::NBDecode, SuiteApp::NBMDecode, SuiteApp::NBSetup };

struct ServerTexts
{
    const char *Name; // the server's name in status lines
    const char *Connected; // shown at LogDetail 2 after subscribing; none when null
    const char *Failed; // shown when the initial attempt fails
    const char *Shutdown; // shown on the server's own shutdown event
};

ServerTexts textsOf(SuiteApp app)
{
    switch (app) {
    case SuiteApp::NBDecode:
        return { "NB Decode", "Connected to NB Decode Interface",
            "Error 1000: Unable to connect to NB Decode Interface",
            "NB Decode shutdown command received" };
    case SuiteApp::NBMDecode:
        return { "NB EUMETSAT Decode", "Connected to NB EUMETSAT Decode Interface",
            "Error 1005: Unable to connect to NB EUMETSAT Decode Interface",
            "NB Decode shutdown command received" };
    case SuiteApp::NBRtu:
        return { "NB Rtu", "Connect to NB Rtu Interface",
            "Error 1001: Unable to connect to NB Rtu Interface",
            "NB Rtu shutdown command received" };
    case SuiteApp::NBMBRtu:
        return { "NB MBRtu", nullptr, "Error 1006: Unable to connect to NB MBRtu Interface",
            "NB MBRtu shutdown command received" };
    case SuiteApp::NBDataStore:
        return { "NB DataStore", nullptr, "Error 1109: Unable to connect to NB DataStore Interface",
            "NB DataStore shutdown command received" };
    case SuiteApp::NBCalc:
        return { "NB Calc", "Connect to NB Calc Interface",
            "Error 1104: Unable to connect to NB Calc Interface",
            "NB Calc shutdown command received" };
    case SuiteApp::NBMux:
        return { "NB Mux", "Connect to NB Mux Interface",
            "Error 1105: Unable to connect to NB Mux Interface",
            "NB Mux shutdown command received" };
    case SuiteApp::NBIMux:
        return { "NB IMux", "Connect to NB INSAT Mux Interface",
            "Error 1106: Unable to connect to NB IMux Interface",
            "NB IMux shutdown command received" };
    case SuiteApp::NBDaps:
        return { "NB Daps", nullptr, "Error 1107: Unable to connect to NB Daps Interface",
            "NB Daps shutdown command received" };
    case SuiteApp::NBDDS:
        return { "NB DDS", nullptr, "Error 1110: Unable to connect to NB DDS Interface",
            "NB DDS shutdown command received" };
    case SuiteApp::NBSetup:
        return { "NB Setup", nullptr, nullptr, nullptr };
    }
    return { nullptr, nullptr, nullptr, nullptr };
}

} // namespace

TSuiteLinks::TSuiteLinks(TConsoleServices &console, TSetupServer &setup, TAppRegistry &registry,
    TAppHeartBeat &heartBeat, TStationUpdate &stationUpdate,
    const TAppSettings::RemoteNodes &remoteNodes, QObject *parent)
    : QObject(parent)
    , m_console(console)
    , m_setup(setup)
    , m_registry(registry)
    , m_heartBeat(heartBeat)
    , m_stationUpdate(stationUpdate)
    , m_remoteNodes(remoteNodes)
{
    tmrServersReconnect.setInterval(ReconnectIntervalMs);
    connect(&tmrServersReconnect, &QTimer::timeout, this, [this] { ConnectServers(false); });
    tmrSetupRetry.setInterval(ReconnectIntervalMs);
    connect(&tmrSetupRetry, &QTimer::timeout, this, &TSuiteLinks::lookForSetup);
}

TSuiteLinks::~TSuiteLinks()
{
    tmrServersReconnect.stop();
    tmrSetupRetry.stop();
    for (Link &l : m_links)
        delete l.Sink.data(); // disconnects its events
}

// ---- setup load ---------------------------------------------------------------------------------

bool TSuiteLinks::SetupLoad()
{
    // Nothing of an earlier load survives a failed one.
    m_general = TGeneralSetup::Defaults();
    m_dataServer = TDataServerSetup::Defaults();
    m_rtu = TRTUServerSetup::Defaults();
    m_decoder = TDecoderSetup::Defaults();
    m_mux = TMuxSetup::Defaults();
    m_daps = TDAPSSetup::Defaults();
    m_dds = TDDSSetup::Defaults();
    for (Link &l : m_links)
        l.InUse = false;

    bool loaded = false;
    for (int attempt = 0; attempt < m_setupLoadTries && !loaded && !m_closed; ++attempt) {
        pause(m_setupLoadIntervalMs);
        if (m_closed)
            return false;
        QString answer;
        loaded = m_setup.GetSetting(QStringLiteral("SetupLoad"), answer)
            && answer == QLatin1String("OK");
    }
    if (!loaded)
        return false;

    readSetups();
    if (!m_dataServer.DataStores.isEmpty() && m_dataStoreRebuild)
        m_dataStoreRebuild(m_dataServer);
    decideInUse();
    return true;
}

void TSuiteLinks::readSetups()
{
    auto query = [this](bool ok, const char *error) {
        if (!ok)
            m_console.AddStatusLine(QLatin1String(error));
    };
    query(
        m_setup.GetGeneralSetup(m_general), "Error 7: Unable to retrieve General Setup parameters");
    query(m_setup.GetDataServerSetup(m_dataServer),
        "Error 601: Unable to retrieve Data Storage Setup parameters");
    query(
        m_setup.GetRTUServerSetup(m_rtu), "Error 700: Unable to retrieve NB Rtu Setup parameters");
    query(m_setup.GetDecoderSetup(m_decoder),
        "Error 500: Unable to retrieve NB Decode setup parameters");
    query(m_setup.GetMuxSetup(QString(), m_mux),
        "Error 400: Unable to retrieve NB Mux setup parameters");
    query(m_setup.GetDAPSSetup(m_daps), "Error 800: Unable to retrieve NB Daps setup parameters");
    query(m_setup.GetDDSSetup(m_dds), "Error 1800: Unable to retrieve NB DDS setup parameters");
}

// Which of the servers that hand data on are in use: those named as the receiving application
// of a server the suite uses, and the mux, DAPS and DDS when the suite uses them.
void TSuiteLinks::decideInUse()
{
    QString names;
    auto add = [&names](const QString &name) { names += name.toUpper() + QLatin1Char(';'); };
    auto named = [&names](const char *app) { return names.contains(QLatin1String(app)); };

    if (m_general.UseRTU || m_general.UseMBRTU)
        add(m_rtu.AppName);
    if (m_general.UseDecoder)
        add(m_decoder.AppName);
    if (m_general.UseMux) {
        add(m_mux.AppName);
        link(SuiteApp::NBMux).InUse = true;
    }
    if (m_general.UseDAPS) {
        add(m_daps.AppName);
        link(SuiteApp::NBDaps).InUse = true;
    }
    if (m_general.UseDDS) {
        add(m_dds.AppName);
        link(SuiteApp::NBDDS).InUse = true;
    }
    if (named("NBMUX"))
        add(m_mux.AppName);
    if (named("NBIMUX"))
        add(m_mux.AppName);
    if (named("NBDAPS"))
        add(m_daps.AppName);
    if (named("NBDDS"))
        add(m_dds.AppName);

    const std::pair<SuiteApp, const char *> receivers[] { { SuiteApp::NBCalc, "NBCALC" },
        { SuiteApp::NBMux, "NBMUX" }, { SuiteApp::NBIMux, "NBIMUX" },
        { SuiteApp::NBDaps, "NBDAPS" }, { SuiteApp::NBDDS, "NBDDS" } };
    for (const auto &[app, name] : receivers) {
        if (named(name))
            link(app).InUse = true;
    }
    link(SuiteApp::NBDataStore).InUse = !m_dataServer.DataStores.isEmpty();
}

// ---- subscriptions ------------------------------------------------------------------------------

bool TSuiteLinks::SubscribeSetup()
{
    dropSink(SuiteApp::NBSetup);
    watch(SuiteApp::NBSetup, m_setup.Connection());
    auto *sink = new TSetupEventSink(*this, this);
    if (!sink->Advise(m_setup.Connection())) {
        delete sink;
        return false;
    }
    link(SuiteApp::NBSetup).Sink = sink;
    announceLink(SuiteApp::NBSetup, true);
    return true;
}

bool TSuiteLinks::condition(SuiteApp app) const
{
    const TGeneralSetup &g = m_general;
    switch (app) {
    case SuiteApp::NBDecode:
        return g.UseDecoder && !g.UseEUMETSATDecoder;
    case SuiteApp::NBMDecode:
        return g.UseDecoder && g.UseEUMETSATDecoder;
    case SuiteApp::NBRtu:
        return g.UseRTU;
    case SuiteApp::NBMBRtu:
        return g.UseMBRTU;
    case SuiteApp::NBMux:
        return link(app).InUse && !g.ExcludeMux;
    case SuiteApp::NBDataStore:
    case SuiteApp::NBCalc:
    case SuiteApp::NBIMux:
    case SuiteApp::NBDaps:
    case SuiteApp::NBDDS:
        return link(app).InUse;
    case SuiteApp::NBSetup:
        break;
    }
    return false;
}

QString TSuiteLinks::remoteNode(SuiteApp app) const
{
    switch (app) {
    case SuiteApp::NBDecode:
        return m_remoteNodes.NBDecode;
    case SuiteApp::NBMDecode:
        return m_remoteNodes.NBMDecode;
    case SuiteApp::NBRtu:
        return m_remoteNodes.NBRtu;
    case SuiteApp::NBMBRtu:
        return m_remoteNodes.NBMBRtu;
    default:
        return {};
    }
}

// Waits with the window thread's events going on (a refresh, a close or a server's event may be
// handled meanwhile).
void TSuiteLinks::pause(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool TSuiteLinks::ConnectServers(bool initial)
{
    const quint64 generation = m_generation;
    ++m_connecting;
    bool allConnected = true;
    for (const SuiteApp app : ConnectOrder) {
        if (generation != m_generation)
            break; // a ReInitialize or the close came while a server was being reached
        allConnected = connectIfDue(app, initial) && allConnected;
    }
    if (--m_connecting > 0)
        return allConnected;
    // What came in while the pass waited is done now that it is over.
    const QList<SuiteApp> back = std::exchange(m_backPending, {});
    for (const SuiteApp app : back)
        OnServerBack(app);
    if (std::exchange(m_refreshPending, false) && !m_closed)
        QMetaObject::invokeMethod(
            this, [this] { m_console.ReInitialize(); }, Qt::QueuedConnection);
    return allConnected;
}

// One server's turn in ConnectServers; false only when an attempt to subscribe it failed.
bool TSuiteLinks::connectIfDue(SuiteApp app, bool initial)
{
    const SuiteAppInfo &info = AppInfo(app);
    const TEventSink *sink = link(app).Sink;
    if (link(app).Connected && !(sink && sink->BusConnected())) {
        // The bus it was reached on went away (a remote node's), and its name with it.
        reportLoss(app);
        Unsubscribe(app);
    }
    if (link(app).Connected) {
        // Still subscribed from before a ReInitialize, which cleared the heartbeat monitor:
        // watch it again, or its silence would never be noticed.
        m_heartBeat.Register(info.HeartbeatId, info.Name);
        return true;
    }
    if (!condition(app))
        return true;
    // A decoder in use that is not there yet (the suite's servers may start after the console)
    // is said at every tick of the reconnect timer, until it comes.
    const bool decoder = app == SuiteApp::NBDecode || app == SuiteApp::NBMDecode;
    // NBDataStore is the one server started when it is not running here. One that runs
    // nowhere yet is watched, so that it is subscribed as soon as it comes.
    const QString node = remoteNode(app);
    if (node.isEmpty()) {
        watch(app, TSuiteBus::Connect({}));
        if (!m_registry.IsRunning(app, app == SuiteApp::NBDataStore)) {
            if (decoder && !initial)
                m_console.AddStatusLine(waitingText(app, node));
            return true;
        }
    }
    const quint64 generation = m_generation;
    const bool subscribed = connectServer(app);
    if (generation != m_generation)
        return true; // overtaken while it waited: the newer pass reports
    if (subscribed) {
        const char *connected = textsOf(app).Connected;
        if (connected && m_console.LogDetail() == TConsoleServices::DetailHigh)
            m_console.AddStatusLine(QLatin1String(connected));
        return true;
    }
    if (initial)
        m_console.AddStatusLine(QLatin1String(textsOf(app).Failed));
    else if (decoder && !node.isEmpty())
        m_console.AddStatusLine(waitingText(app, node));
    return false;
}

bool TSuiteLinks::connectServer(SuiteApp app)
{
    const SuiteAppInfo &info = AppInfo(app);
    const quint64 generation = m_generation;
    bool ok = m_registry.IsConnected(app) || m_registry.Connect(app, remoteNode(app));
    if (generation != m_generation)
        return false; // a ReInitialize or the close came while the node was being reached
    const QDBusConnection bus = m_registry.Connection(app);
    if (ok) {
        watch(app, bus); // before the subscription, so that no departure after it is missed
        // A sink kept through the server's absence has heard it since its return: it stays,
        // so that nothing the server sent meanwhile is lost.
        const TEventSink *kept = link(app).Sink;
        if (!kept || !kept->IsAdvisedOn(bus)) {
            dropSink(app);
            auto *sink = new TServerEventSink(app, *this, this);
            link(app).Sink = sink;
            ok = sink->Advise(bus);
        }
    }
    for (const QString &item : info.Items)
        ok = ok && m_registry.SubscribeItem(app, OwnAppID(), item);
    if (!ok) {
        // A half-made subscription is taken back, so that the next attempt cannot leave the
        // server's events connected twice.
        dropSink(app);
        return false;
    }
    m_heartBeat.Register(info.HeartbeatId, info.Name);
    setConnected(app, true);
    return true;
}

void TSuiteLinks::dropSink(SuiteApp app)
{
    if (TEventSink *sink = link(app).Sink) {
        sink->Unadvise();
        sink->deleteLater(); // it may be the sink whose event is being handled
    }
    link(app).Sink.clear();
}

void TSuiteLinks::Unsubscribe(SuiteApp app)
{
    if (app == SuiteApp::NBSetup) {
        tmrServersReconnect.stop();
        m_setupLost = false;
        const bool was = IsSetupSubscribed();
        dropSink(app);
        m_setup.DisconnectSetup();
        if (was)
            announceLink(app, false);
        return;
    }
    dropSink(app);
    setConnected(app, false);
    restartReconnect();
    m_registry.Disconnect(app);
}

void TSuiteLinks::UnsubscribeForReInitialize()
{
    tmrSetupRetry.stop(); // this ReInitialize looks for the setup server itself
    ++m_generation;
    m_backPending.clear();
    m_refreshPending = false; // this is the ReInitialize it asked for
    for (const SuiteApp app : ReInitializeOrder)
        Unsubscribe(app);
}

void TSuiteLinks::UnsubscribeForClose()
{
    tmrSetupRetry.stop();
    ++m_generation;
    m_closed = true;
    m_backPending.clear();
    m_refreshPending = false;
    stopWatching();
    for (const SuiteApp app : CloseOrder)
        Unsubscribe(app);
}

// Watches the server's name on bus (its own connection: a remote node's bus for a server
// reached there). A watcher on another bus, or on one that went away, is replaced.
void TSuiteLinks::watch(SuiteApp app, const QDBusConnection &bus)
{
    QDBusServiceWatcher *current = link(app).Watcher;
    if (current && current->connection().isConnected()
        && current->connection().name() == bus.name())
        return;
    if (current) {
        current->disconnect(this);
        current->deleteLater(); // its signal may be the one being handled
    }
    link(app).Watcher.clear();
    if (!bus.isConnected())
        return;
    auto *watcher = new QDBusServiceWatcher(
        AppInfo(app).ServiceName, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    // An owner handing the name straight to another counts as a departure and a return. Names
    // that seem to go because the bus itself went are the bus's loss, said once for the bus.
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this, app, watcher](const QString &, const QString &oldOwner, const QString &newOwner) {
            if (!watcher->connection().isConnected())
                return;
            if (!oldOwner.isEmpty())
                OnServerLost(app);
            if (!newOwner.isEmpty())
                OnServerBack(app);
        });
    link(app).Watcher = watcher;
}

void TSuiteLinks::stopWatching()
{
    for (Link &l : m_links) {
        if (l.Watcher) {
            l.Watcher->disconnect(this);
            l.Watcher->deleteLater();
        }
        l.Watcher.clear();
    }
}

void TSuiteLinks::reportLoss(SuiteApp app)
{
    m_console.AddStatusLine(QStringLiteral("Error: %1 left the suite bus; waiting for it to return")
                                .arg(QLatin1String(textsOf(app).Name)));
}

void TSuiteLinks::restartReconnect()
{
    tmrServersReconnect.stop();
    tmrServersReconnect.start();
}

void TSuiteLinks::EnableReconnect()
{
    tmrServersReconnect.start();
}

void TSuiteLinks::DisableReconnect()
{
    tmrServersReconnect.stop();
}

void TSuiteLinks::TriggerResetAll()
{
    m_setup.ResetAll(OwnAppID());
}

// ---- state --------------------------------------------------------------------------------------

bool TSuiteLinks::InUse(SuiteApp app) const
{
    return link(app).InUse;
}

bool TSuiteLinks::IsConnected(SuiteApp app) const
{
    return app == SuiteApp::NBSetup ? IsSetupSubscribed() : link(app).Connected;
}

bool TSuiteLinks::IsSetupSubscribed() const
{
    return !link(SuiteApp::NBSetup).Sink.isNull();
}

bool TSuiteLinks::Wanted(SuiteApp app) const
{
    return app == SuiteApp::NBSetup || condition(app);
}

QDateTime TSuiteLinks::LastNotice(SuiteApp app) const
{
    return link(app).LastNotice;
}

void TSuiteLinks::Noticed(SuiteApp app)
{
    link(app).LastNotice = Clock::currentDateTime();
}

void TSuiteLinks::setConnected(SuiteApp app, bool connected)
{
    if (std::exchange(link(app).Connected, connected) != connected)
        announceLink(app, connected);
}

void TSuiteLinks::announceLink(SuiteApp app, bool up)
{
    if (TConsoleObserver *observer = m_console.Observer())
        observer->ServerLinkChanged(AppInfo(app).Name, up);
}

QString TSuiteLinks::SetupIdentity() const
{
    const auto *sink = qobject_cast<const TSetupEventSink *>(link(SuiteApp::NBSetup).Sink.data());
    return sink ? sink->Identity() : QString();
}

void TSuiteLinks::SetDataStoreRebuild(std::function<void(const TDataServerSetup &)> rebuild)
{
    m_dataStoreRebuild = std::move(rebuild);
}

void TSuiteLinks::SetSetupLoadTiming(int tries, int intervalMs)
{
    m_setupLoadTries = qMax(1, tries);
    m_setupLoadIntervalMs = qMax(0, intervalMs);
}

void TSuiteLinks::SetReconnectInterval(int milliseconds)
{
    tmrServersReconnect.setInterval(qMax(0, milliseconds));
    tmrSetupRetry.setInterval(qMax(0, milliseconds));
}

// ---- events -------------------------------------------------------------------------------------

void TSuiteLinks::OnRefresh(const QString &appId)
{
    if (appId == OwnAppID())
        return; // the program asked for it itself
    m_console.AddStatusLine(QStringLiteral("Refresh command received"));
    if (m_connecting > 0) {
        m_refreshPending = true; // once the ConnectServers pass under way is over
        return;
    }
    m_console.ReInitialize();
}

void TSuiteLinks::OnShutdown()
{
    m_console.AddStatusLine(QStringLiteral("Shutdown command received"));
    tmrServersReconnect.stop();
    tmrSetupRetry.stop();
    ++m_generation;
    m_closed = true;
    stopWatching(); // the suite is going down with the console
    // Closed from the event loop, not from inside the bus's delivery of this event.
    QMetaObject::invokeMethod(
        this, [this] { m_console.ForcedClose(); }, Qt::QueuedConnection);
}

void TSuiteLinks::OnHeartBeat(const QString &appId)
{
    m_heartBeat.Beat(appId, DateTimeNow());
}

void TSuiteLinks::OnServerShutdown(SuiteApp app)
{
    if (const char *text = textsOf(app).Shutdown)
        m_console.AddStatusLine(QLatin1String(text));
    Unsubscribe(app);
}

// A server that went away without its shutdown event (crashed, killed) is reported. It counts as
// not connected, so that its items are subscribed again when it returns (a restarted server knows
// nothing of the items subscribed from its predecessor), by OnServerBack or the reconnect timer.
// Its sink stays advised on its name, so that whatever it sends once back is heard while that
// happens. The setup server's subscription simply follows its name to the next owner.
void TSuiteLinks::OnServerLost(SuiteApp app)
{
    if (app == SuiteApp::NBSetup) {
        if (IsSetupSubscribed())
            reportLoss(app);
        return;
    }
    if (!link(app).Connected)
        return; // not subscribed (or already unsubscribed: its shutdown, a ReInitialize)
    reportLoss(app);
    setConnected(app, false);
    restartReconnect();
    m_registry.Disconnect(app);
}

void TSuiteLinks::OnServerBack(SuiteApp app)
{
    if (app == SuiteApp::NBSetup) {
        if (m_setupLost && !m_closed)
            resubscribeSetup();
        else if (IsWaitingForSetup())
            setupAppeared();
        return;
    }
    // The reconnect is off before a setup load and while closing: nothing to bring forward.
    if (link(app).Connected || !tmrServersReconnect.isActive())
        return;
    if (m_connecting > 0) {
        if (!m_backPending.contains(app))
            m_backPending.append(app); // once the ConnectServers pass under way is over
        return;
    }
    if (!condition(app)) {
        dropSink(app); // no longer wanted since a ReInitialize
        return;
    }
    connectIfDue(app, false);
}

void TSuiteLinks::OnSuiteBusLost()
{
    for (std::size_t i = 0; i < m_links.size(); ++i) {
        const auto app = SuiteApp(i);
        const QString node = app == SuiteApp::NBSetup ? m_remoteNodes.NBSetup : remoteNode(app);
        const TEventSink *sink = link(app).Sink;
        if (!node.isEmpty() || !sink || sink->BusConnected())
            continue; // reached on a remote node's bus, not subscribed, or not on this bus
        if (app == SuiteApp::NBSetup) {
            m_setupLost = true;
            dropSink(app);
            m_setup.DisconnectSetup();
            announceLink(app, false);
            continue;
        }
        dropSink(app);
        if (link(app).Connected) {
            setConnected(app, false);
            m_registry.Disconnect(app);
        }
    }
}

void TSuiteLinks::OnSuiteBusBack()
{
    if (m_closed)
        return;
    if (m_setupLost && !resubscribeSetup())
        watch(SuiteApp::NBSetup, TSuiteBus::Connect({})); // subscribed once its name is back
    if (IsWaitingForSetup() && m_remoteNodes.NBSetup.isEmpty()) {
        watch(SuiteApp::NBSetup, TSuiteBus::Connect({}));
        if (m_setup.IsSetupRunning(false))
            setupAppeared();
    }
    if (tmrServersReconnect.isActive())
        ConnectServers(false);
}

// ---- waiting for the setup server -----------------------------------------------------------

void TSuiteLinks::WaitForSetup()
{
    if (m_closed)
        return;
    const bool wasAbsent = !m_setup.IsConnected();
    tmrSetupRetry.start();
    if (!m_remoteNodes.NBSetup.isEmpty())
        return; // a remote node's bus is reached at the ticks only: reaching it may take long
    watch(SuiteApp::NBSetup, TSuiteBus::Connect({}));
    // It may have come while the load waited, before its name was watched.
    if (wasAbsent && m_setup.IsSetupRunning(false))
        setupAppeared();
}

void TSuiteLinks::lookForSetup()
{
    // Reaching a remote node lets events go on: a tick that comes meanwhile is not a second look.
    if (m_closed || m_lookingForSetup)
        return;
    const QScopedValueRollback looking(m_lookingForSetup, true);
    const quint64 generation = m_generation;
    const QString node = m_remoteNodes.NBSetup;
    bool found = false;
    if (node.isEmpty()) {
        found = m_setup.IsSetupRunning(false);
    } else {
        const QDBusConnection bus = TSuiteBus::Connect(node);
        found = TSuiteBus::NameHasOwner(bus, AppInfo(SuiteApp::NBSetup).ServiceName);
    }
    if (generation != m_generation || !IsWaitingForSetup())
        return; // a ReInitialize or the close came while it looked
    if (found)
        setupAppeared();
    else
        m_console.AddStatusLine(waitingText(SuiteApp::NBSetup, node));
}

// The setup server is there: the console initialises as it would have at its start, from the
// event loop rather than inside the bus's delivery of the name's arrival.
void TSuiteLinks::setupAppeared()
{
    tmrSetupRetry.stop();
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation == m_generation && !m_closed)
                m_console.ReInitialize();
        },
        Qt::QueuedConnection);
}

QString TSuiteLinks::waitingText(SuiteApp app, const QString &node) const
{
    const QString period = QString::number(tmrServersReconnect.interval() / 1000.0);
    if (node.isEmpty())
        return QStringLiteral("Waiting for %1: it does not run on this computer yet; looking "
                              "again every %2 s")
            .arg(QLatin1String(textsOf(app).Name), period);
    return QStringLiteral("Waiting for %1 on %2: it cannot be reached yet; looking again every "
                          "%3 s")
        .arg(QLatin1String(textsOf(app).Name), node, period);
}

// The setup server's subscription, made again on a new connection to its bus.
bool TSuiteLinks::resubscribeSetup()
{
    if (!m_setup.ConnectSetup(m_remoteNodes.NBSetup) || !SubscribeSetup())
        return false;
    m_setupLost = false;
    return true;
}

bool TSuiteLinks::AcceptedSender(const QString &appId)
{
    // The EUMETSAT decoder's notices are taken as well as the other decoder's: otherwise the
    // values it delivers would never be evaluated for alarms.
    static const QStringList accepted {
        QStringLiteral("{5CADF17C-25A5-49F9-A72B-1BE35D6D85BD}"), // NBDecode
        QStringLiteral("{5E237146-BC9E-4EE2-8FEF-AE5775012E9B}"), // NBMDecode
        QStringLiteral("{F5BC64A5-97AA-4C66-A648-755E2CD8D9CE}"), // NBRtu, NBMBRtu
        QStringLiteral("{593A9F6D-AE58-4180-B2ED-21257EEB7C8C}"),
        QStringLiteral("{34104257-0135-4A71-9700-FD77A3D70C37}"), // NBCalc
    };
    return appId != OwnAppID() && accepted.contains(appId);
}

QString TSuiteLinks::SourceLetter(const QString &item)
{
    if (item == QLatin1String("$GOESTIMED"))
        return QStringLiteral("S");
    if (item == QLatin1String("$GOESRANDOM"))
        return QStringLiteral("R");
    if (item == QLatin1String("$REALTIME"))
        return QStringLiteral("C");
    if (item == QLatin1String("$TIMETAG"))
        return QStringLiteral("T");
    return QStringLiteral("?");
}

void TSuiteLinks::OnItemChange(const QString &appId, const QString &itemName, const QString &data)
{
    if (!AcceptedSender(appId))
        return;
    const int logDetail = m_console.LogDetail();
    const QString item = itemName.toUpper();
    if (logDetail == 2)
        m_console.AddStatusLine(QStringLiteral("OnItemChange for: ") + EchoedText::cut(item));
    static const QStringList items { QStringLiteral("$GOESTIMED"), QStringLiteral("$GOESRANDOM"),
        QStringLiteral("$TIMETAG"), QStringLiteral("$REALTIME") };
    if (!items.contains(item))
        return;

    const std::optional<NoticeText> notice = NoticeText::Parse(data);
    if (!notice)
        return;
    const QString lastData = FormatText(QStringLiteral("%j"), { notice->Time });
    m_console.SetLastDataText(lastData);
    m_console.SetPublishedItem(QStringLiteral("$LASTUPDATE"), lastData);
    const double dataTime = SuiteToDateTime(notice->Time);

    const QString source = SourceLetter(item);
    bool first = true;
    for (const NoticeText::Record &record : notice->Records) {
        if (first) {
            first = false;
            const QString station = record.Station.toString();
            m_stationUpdate.UpdateStation(station, dataTime);
            m_console.SetPublishedItem(station + QStringLiteral(".$LASTUPDATE"), lastData);
        }
        if (logDetail == 2)
            m_console.AddStatusLine(QStringLiteral("Preparing to decode: ")
                + EchoedText::cut(record.Station.toString()) + QLatin1Char('.')
                + EchoedText::cut(record.Sensor.toString()) + QLatin1Char('-')
                + EchoedText::cut(record.Value.toString()));
        m_console.PushNoticeValue(
            notice->Data, record.Station, record.Sensor, record.Value, dataTime, source);
        if (logDetail == 2)
            m_console.AddStatusLine(QStringLiteral("After OnDecodeInfoChange"));
    }
}
