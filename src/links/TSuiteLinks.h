#pragma once

#include "core/TAppSettings.h"
#include "suite/SuiteApps.h"
#include "suite/TDAPSSetup.h"
#include "suite/TDDSSetup.h"
#include "suite/TDataServerSetup.h"
#include "suite/TDecoderSetup.h"
#include "suite/TGeneralSetup.h"
#include "suite/TMuxSetup.h"
#include "suite/TRTUServerSetup.h"

#include <QDBusConnection>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <array>
#include <functional>

class QDBusServiceWatcher;
class TAppHeartBeat;
class TAppRegistry;
class TConsoleServices;
class TEventSink;
class TSetupEventSink;
class TSetupServer;
class TStationUpdate;

// The console's links to the suite servers: loading the setup, subscribing to each server's
// events and dropping the subscriptions, the reconnect timer, watching the servers' names on the
// buses they are reached on, and the handling of the events (commands, heartbeats, data-update
// notices). Window thread only; see docs/suite-links.md for the orders in which the console
// calls it.
//
// Nothing here freezes the window thread while it waits on the network: the setup load's pauses
// and the reaching of a remote node let the thread's events go on. A command that arrives during
// such a wait is therefore handled inside it; the links keep to these rules so that it cannot
// spoil the pass that waits: a refresh command or a server's return during a ConnectServers pass
// is acted on once the pass is over, and a pass that a ReInitialize or the close overtook ends
// without subscribing anything more.
class TSuiteLinks final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSuiteLinks)

public:
    static constexpr int SetupLoadTries = 100;
    static constexpr int SetupLoadIntervalMs = 100;
    static constexpr int ReconnectIntervalMs = 30000;

    // Everything is the console's and outlives the links; the node names are read at each
    // connection attempt, so a change of remote node takes effect at the next one.
    TSuiteLinks(TConsoleServices &console, TSetupServer &setup, TAppRegistry &registry,
        TAppHeartBeat &heartBeat, TStationUpdate &stationUpdate,
        const TAppSettings::RemoteNodes &remoteNodes, QObject *parent = nullptr);
    ~TSuiteLinks() override;

    // --- ReInitialize and close ---

    // Waits for the setup server to answer "SetupLoad" with "OK" (false when it never does),
    // reads the suite's setups, has the data store list rebuilt and decides which servers are in
    // use.
    bool SetupLoad();
    // Subscribes to the setup server's events on the console's setup connection.
    bool SubscribeSetup();
    // Subscribes every server not yet connected whose condition holds and that runs here or has
    // a remote node. False when an attempt failed; error lines only when initial.
    bool ConnectServers(bool initial);
    // Unsubscribes one server (NBSetup too); see the orders below.
    void Unsubscribe(SuiteApp app);
    // NBCalc, NBRtu, NBMBRtu, NBDecode, NBMDecode, NBSetup.
    void UnsubscribeForReInitialize();
    // NBDataStore, NBCalc, NBRtu, NBMBRtu, NBDecode, NBMDecode, NBSetup; the servers' names are
    // no longer watched from here on, so that nothing leaving as the suite closes is reported.
    void UnsubscribeForClose();
    // tmrServersReconnect on (after a successful setup load) and off.
    void EnableReconnect();
    void DisableReconnect();

    // After a setup load that failed: the setup server is looked for again every reconnect
    // period, with one status line each time it is not there, and the console re-initialises
    // once it is. On this computer its name is watched as well, so that the console
    // re-initialises as soon as it appears. The next ReInitialize or the close ends the wait.
    void WaitForSetup();
    bool IsWaitingForSetup() const { return tmrSetupRetry.isActive(); }

    // "Trigger ReInitialze": asks the setup server to have every suite application
    // re-initialise. Failures are ignored.
    void TriggerResetAll();

    // --- state ---

    bool InUse(SuiteApp app) const;
    bool IsConnected(SuiteApp app) const;
    // The setup server's subscription exists.
    bool IsSetupSubscribed() const;
    // Whether the console subscribes to the server as the setup stands (the setup server always).
    bool Wanted(SuiteApp app) const;
    // When the server's last event (heartbeat, notice) came; invalid before the first.
    QDateTime LastNotice(SuiteApp app) const;
    // The identity of the setup server's last identity event.
    QString SetupIdentity() const;
    const TGeneralSetup &GeneralSetup() const { return m_general; }
    const TDataServerSetup &DataServerSetup() const { return m_dataServer; }
    const QTimer &ReconnectTimer() const { return tmrServersReconnect; }

    // Rebuilds the console's data store list from the data storage setup; run by SetupLoad when
    // the setup lists data stores.
    void SetDataStoreRebuild(std::function<void(const TDataServerSetup &)> rebuild);
    // For tests: the attempts of SetupLoad and the reconnect period (the setup wait's too).
    void SetSetupLoadTiming(int tries, int intervalMs);
    void SetReconnectInterval(int milliseconds);

    // --- events (the sinks call these) ---

    // Setup server's refresh command: ReInitialize unless the program caused it.
    void OnRefresh(const QString &appId);
    // Setup server's shutdown command: close without asking.
    void OnShutdown();
    // A data-update notice: new values become station messages.
    void OnItemChange(const QString &appId, const QString &item, const QString &data);
    void OnHeartBeat(const QString &appId);
    // Any event of the server's subscription came (LastNotice).
    void Noticed(SuiteApp app);
    // A server announced its own shutdown.
    void OnServerShutdown(SuiteApp app);
    // A watched server's name lost its owner: a subscribed server is reported, and subscribed
    // again when it returns.
    void OnServerLost(SuiteApp app);
    // A watched server's name has an owner again: while the reconnect runs, the server is
    // subscribed at once instead of at the next tick. The setup server, when its subscription
    // went with the suite bus, is connected and subscribed again.
    void OnServerBack(SuiteApp app);

    // This computer's suite bus went away: what was reached over it counts as not connected (the
    // console says so once, for the bus).
    void OnSuiteBusLost();
    // ... and is back: the setup server's subscription is made again (at once, or as soon as its
    // name is back) and every server due is subscribed without waiting for the timer.
    void OnSuiteBusBack();

    // Senders whose data-update notices are taken.
    static bool AcceptedSender(const QString &appId);
    // Station message source letter of an (upper-case) item: S, R, C, T or ?.
    static QString SourceLetter(const QString &item);

private:
    struct Link
    {
        QPointer<TEventSink> Sink;
        QPointer<QDBusServiceWatcher> Watcher; // the server's name, on the bus it is reached on
        bool Connected = false;
        bool InUse = false;
        QDateTime LastNotice;
    };
    Link &link(SuiteApp app) { return m_links[std::size_t(app)]; }
    const Link &link(SuiteApp app) const { return m_links[std::size_t(app)]; }

    void readSetups();
    void decideInUse();
    bool condition(SuiteApp app) const;
    QString remoteNode(SuiteApp app) const;
    bool connectIfDue(SuiteApp app, bool initial);
    bool connectServer(SuiteApp app);
    void dropSink(SuiteApp app);
    void watch(SuiteApp app, const QDBusConnection &bus);
    void stopWatching();
    void reportLoss(SuiteApp app);
    void setConnected(SuiteApp app, bool connected);
    void announceLink(SuiteApp app, bool up);
    void restartReconnect();
    void pause(int milliseconds);
    bool resubscribeSetup();
    void lookForSetup();
    void setupAppeared();
    QString waitingText(SuiteApp app, const QString &node) const;

    TConsoleServices &m_console;
    TSetupServer &m_setup;
    TAppRegistry &m_registry;
    TAppHeartBeat &m_heartBeat;
    TStationUpdate &m_stationUpdate;
    const TAppSettings::RemoteNodes &m_remoteNodes;

    std::array<Link, 11> m_links;
    QTimer tmrServersReconnect;
    QTimer tmrSetupRetry; // on while the console waits for the setup server
    bool m_lookingForSetup = false;
    std::function<void(const TDataServerSetup &)> m_dataStoreRebuild;
    int m_setupLoadTries = SetupLoadTries;
    int m_setupLoadIntervalMs = SetupLoadIntervalMs;
    // Bumped by every ReInitialize's unsubscription and by the close: a ConnectServers pass that
    // sees it change while it waited ends.
    quint64 m_generation = 0;
    bool m_closed = false;
    int m_connecting = 0; // ConnectServers passes under way (nested ones included)
    bool m_refreshPending = false;
    QList<SuiteApp> m_backPending;
    // The setup server's subscription was on the suite bus that went away.
    bool m_setupLost = false;

    TGeneralSetup m_general;
    TDataServerSetup m_dataServer;
    TRTUServerSetup m_rtu;
    TDecoderSetup m_decoder;
    TMuxSetup m_mux;
    TDAPSSetup m_daps;
    TDDSSetup m_dds;
};
