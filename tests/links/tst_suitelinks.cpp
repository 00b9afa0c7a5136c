// The suite server links against the stand-in servers on a private suite bus: setup load,
// subscriptions and their conditions, commands, heartbeats, server shutdowns with the reconnect
// timer, and the data-update notices (also fed directly, for the malformed ones).

#include "core/TAppSettings.h"
#include "core/TConsoleServices.h"
#include "links/TSuiteLinks.h"
#include "model/TAppHeartBeat.h"
#include "model/TStationUpdate.h"
#include "suite/OwnAppID.h"
#include "suite/SuiteApps.h"
#include "suite/SuiteTime.h"
#include "suite/TAppRegistry.h"
#include "suite/TSetupServer.h"
#include "suite/TSuiteBus.h"
#include "suite/TextFormat.h"
#include "suite/dbus/INBDecodeComAdaptor.h"
#include "suite/dbus/INBDecodeComEventsAdaptor.h"
#include "support/MockClock.h"
#include "support/PinnedLocale.h"
#include "support/SuiteFixture.h"

#include <QDBusContext>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <map>
#include <memory>

namespace {

// Tests TSuiteLinks against servers that SuiteFixture runs as separate processes on a private bus,
// each steered by text commands through SuiteSimProcess. init builds a fresh Console bundle for
// every test, and the links are constructed over it. cleanup destroys that bundle, stops the
// servers and waits until every suite service name has left the bus, so no test sees another's
// servers. OwnDecoderPeer puts an in-process decoder on the same bus for tests that must refuse
// subscriptions or queue notices in bulk. Everything the links report lands in RecordingConsole,
// whose Lines, Published and Pushes are what the tests compare. The parsing tests call
// OnItemChange directly and need no bus at all.
const QString DecodeId = QStringLiteral("{5CADF17C-25A5-49F9-A72B-1BE35D6D85BD}");
// Sender identities used to address or impersonate servers. acceptedSenders shows that
// AcceptedSender takes DecodeId, MDecodeId, RtuId and CalcId, and refuses MuxId. Some of them also
// serve as heartbeat identities in the monitor checks.
const QString MDecodeId = QStringLiteral("{5E237146-BC9E-4EE2-8FEF-AE5775012E9B}");
const QString RtuId = QStringLiteral("{F5BC64A5-97AA-4C66-A648-755E2CD8D9CE}");
const QString CalcId = QStringLiteral("{34104257-0135-4A71-9700-FD77A3D70C37}");
const QString MuxId = QStringLiteral("{7AB3D04C-10B5-4949-A083-6314882B2579}");

// What the links asked of the console, in call order.
class RecordingConsole final : public TConsoleServices
{
public:
    // Holds one PushStationMessage call. Source carries the letter the links derive from the item
    // name, as sourceLetters checks: S, R, C, T, or ? for anything else.
    struct Push
    {
        QString Station, Sensor, Value;
        double DataTime = 0;
        QString Source;
    };

    // Status lines are kept in arrival order. Most tests compare the whole list, so any extra or
    // reordered line fails them.
    void AddStatusLine(const QString &text) override { Lines << text; }
    void SetPublishedItem(const QString &item, const QString &value) override
    {
        // Each entry is stored as "item=value". badNoticesAreSkipped cuts at the first '=' to
        // recover the item names.
        Published << item + QLatin1Char('=') + value;
    }
    // Returns Detail. Tests raise it to 2 when they compare the trace and connect lines.
    int LogDetail() const override { return Detail; }
    void PushStationMessage(const QString &station, const QString &sensor, const QString &value,
        double dataTime, const QString &source) override
    {
        // Counts every call, even when KeepPushes is off. This lets the large-notice tests count a
        // million records without storing a million Push entries.
        ++PushCount;
        if (KeepPushes)
            Pushes.push_back({ station, sensor, value, dataTime, source });
    }
    void SetLastDataText(const QString &text) override { LastData = text; }
    void ReInitialize() override { ++ReInitializes; }
    void ForcedClose() override { ++ForcedCloses; }

    // Turns each Push into "station.sensor,value,source" and drops DataTime. For example, {RIVER1,
    // STAGE, 1.5, t, S} becomes "RIVER1.STAGE,1.5,S", the form the expected lists use.
    QStringList pushed() const
    {
        QStringList out;
        for (const Push &p : Pushes)
            out << QStringLiteral("%1.%2,%3,%4").arg(p.Station, p.Sensor, p.Value, p.Source);
        return out;
    }

    int Detail = 1;
    bool KeepPushes = true;
    QStringList Lines;
    QStringList Published;
    std::vector<Push> Pushes;
    qint64 PushCount = 0;
    QString LastData;
    int ReInitializes = 0;
    int ForcedCloses = 0;
};

// The status line of a subscribed server that left the bus.
QString leftTheBus(const char *server)
{
    // Builds the exact line the links write when a watched name disappears. Tests pass the display
    // name, e.g. "NB Rtu" gives "Error: NB Rtu left the suite bus; waiting for it to return".
    return QStringLiteral("Error: %1 left the suite bus; waiting for it to return")
        .arg(QLatin1String(server));
}

// Sees a server's name leave this computer's suite bus on the links' own connection: once it
// has, the links have had their notice of it as well.
class Departure final
{
public:
    // The spy is attached in the constructor, so an unregistration that happens before seen() is
    // called is still counted. A Departure must therefore exist before the servers are stopped.
    explicit Departure(SuiteApp app)
        : m_watcher(AppInfo(app).ServiceName, TSuiteBus::Connect({}),
            QDBusServiceWatcher::WatchForUnregistration)
        , m_spy(&m_watcher, &QDBusServiceWatcher::serviceUnregistered)
    { }
    bool seen()
    {
        // Spins the event loop for up to 10 s. Returns true as soon as at least one unregistration
        // of the watched name has been recorded.
        return QTest::qWaitFor([this] { return m_spy.count() > 0; }, 10000);
    }

private:
    QDBusServiceWatcher m_watcher;
    QSignalSpy m_spy;
};

// A general setup section with the given flags on (all others off).
QByteArray general(const QStringList &on)
{
    // Builds the general section. For example, general({"UseRTU"}) yields the Stations line, then
    // "UseRTU=1" and the other seven flags each as "=0" on a line of its own.
    QByteArray out = "[General]\nStations=RIVER1,RIVER2\n";
    // Only these eight flags are written. Names in on that match none of them are dropped, and the
    // match is case-sensitive.
    for (const char *flag : { "UseRTU", "UseDecoder", "UseMux", "UseDAPS", "UseDDS", "ExcludeMux",
             "UseEUMETSATDecoder", "UseMBRTU" })
        out += QByteArray(flag) + '=' + (on.contains(QLatin1String(flag)) ? "1" : "0") + '\n';
    return out;
}

// A decoder of the test's own on the suite bus, serving from a thread of its own so that the
// links' blocking calls reach it. It refuses item subscriptions while Refuse is set.
class OwnDecoder final : public QObject, protected QDBusContext
{
    Q_OBJECT

public:
    // Atomic because the test thread sets it while the decoder's own thread reads it inside
    // SubscribeItem.
    std::atomic<bool> Refuse { false };

public Q_SLOTS:
    // An empty body sends a normal empty reply, so the subscription succeeds. With Refuse set,
    // sendErrorReply turns the caller's blocking call into an AccessDenied error.
    void SubscribeItem(const QString &, const QString &)
    {
        if (Refuse)
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("refused"));
    }

Q_SIGNALS:
    // Only OnItemChange is ever emitted here, through OwnDecoderPeer::notice. The other two
    // signals exist for the events adaptor's interface.
    void OnItemChange(const QString &AppID, const QString &ItemName, const QString &Data);
    void OnShutdown(const QString &AppID);
    void OnHeartBeat(const QString &AppID, const QString &Info);
};

// Runs an OwnDecoder as NBDecode on the bus at address for the life of the object.
class OwnDecoderPeer final
{
public:
    // The connection is opened under the name "own-decoder", which the destructor uses to close it
    // again.
    explicit OwnDecoderPeer(const QString &address)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("own-decoder")))
        , m_decoder(std::make_unique<OwnDecoder>())
        , Decoder(*m_decoder)
    {
        // The adaptors are created with the decoder as parent, so they move with it when
        // moveToThread runs below.
        new INBDecodeComAdaptor(m_decoder.get());
        new INBDecodeComEventsAdaptor(m_decoder.get());
        // Registration comes last, so bus calls only reach the decoder once it lives in the
        // running thread. registerService is skipped when registerObject fails, and either failure
        // leaves m_ok false.
        m_thread.start();
        m_decoder->moveToThread(&m_thread);
        m_ok = m_bus.registerObject(AppInfo(SuiteApp::NBDecode).ObjectPath, m_decoder.get())
            && m_bus.registerService(AppInfo(SuiteApp::NBDecode).ServiceName);
    }
    // The service name goes first, so the links see the decoder leave before its object path
    // disappears.
    ~OwnDecoderPeer()
    {
        m_bus.unregisterService(AppInfo(SuiteApp::NBDecode).ServiceName);
        m_bus.unregisterObject(AppInfo(SuiteApp::NBDecode).ObjectPath);
        // release() gives up ownership, so the unique_ptr never deletes the decoder from the test
        // thread.
        m_decoder.release()->deleteLater(); // in its own thread, which ends after this
        m_thread.quit();
        // Blocks until the decoder's thread has ended; only then is the bus connection closed.
        m_thread.wait();
        QDBusConnection::disconnectFromBus(m_bus.name());
    }
    bool isValid() const { return m_ok; }
    // Sends an item change from the decoder's own thread, in call order.
    void notice(const QString &appId, const QString &item, const QString &data)
    {
        // The raw pointer and the three strings are copied into the lambda. The queued invocation
        // emits them on the decoder's thread, and queued events on one thread run in posting
        // order.
        OwnDecoder *decoder = m_decoder.get();
        QMetaObject::invokeMethod(
            decoder, [=] { emit decoder->OnItemChange(appId, item, data); }, Qt::QueuedConnection);
    }

private:
    QDBusConnection m_bus;
    QThread m_thread;
    std::unique_ptr<OwnDecoder> m_decoder;
    bool m_ok = false;

public:
    // Declared after m_decoder, so it is bound only once the decoder exists. Tests use it to flip
    // Refuse.
    OwnDecoder &Decoder;
};

} // namespace

// Qt Test class whose private slots run as tests, with init and cleanup around each one. Rows come
// from the matching _data slots, and the helpers start servers and load setups through the shared
// fixture.
class TestSuiteLinks : public QObject
{
    Q_OBJECT

private:
    // Created once in initTestCase and kept for the whole run. It owns the private bus and the
    // server processes.
    std::unique_ptr<SuiteFixture> m_suite;

    // One console's worth of objects, made fresh for every test.
    struct Console
    {
        RecordingConsole console;
        TSetupServer setup;
        TAppRegistry registry;
        TAppHeartBeat heartBeat;
        TStationUpdate stationUpdate;
        TAppSettings::RemoteNodes nodes;
        // Declared last, so it is constructed after, and destroyed before, the objects it holds
        // references to.
        TSuiteLinks links { console, setup, registry, heartBeat, stationUpdate, nodes };
    };
    // Rebuilt by init and reset first in cleanup, so no links object outlives its test.
    std::unique_ptr<Console> m_c;

    // The setup server on network and the other stand-ins, heartbeats off unless asked for.
    SuiteSimProcess *startSetup(const QByteArray &network, const QStringList &extra = {})
    {
        // Returns a null pointer on failure. Callers test it with QVERIFY or use it as a bool.
        return m_suite->startSetup(network, extra);
    }
    SuiteSimProcess *startSim(
        SuiteApp app, const QStringList &extra = {}, const QString &address = {})
    {
        return m_suite->startSim(app, extra, address);
    }
    // Connects to the setup server and loads the setup at test speed.
    bool loadSetup()
    {
        // Without a connected setup client, SetupLoad is never tried and the helper reports
        // failure at once.
        if (!m_c->setup.ConnectSetup({}))
            return false;
        m_c->links.SetSetupLoadTiming(200, 10);
        return m_c->links.SetupLoad();
    }
    // Loads a setup with the given general flags and the receiving applications of the servers.
    bool loadNetwork(const QStringList &flags, const QByteArray &more = {})
    {
        // A failed start yields a null pointer, and && then skips the load.
        return startSetup(general(flags) + more) && loadSetup();
    }

private Q_SLOTS:
    void initTestCase()
    {
        pinTestLocale();
        m_suite = std::make_unique<SuiteFixture>();
        // A failed fixture in initTestCase stops the whole run, because no test can work without
        // the bus.
        QVERIFY2(m_suite->isValid(), qPrintable(m_suite->errorString()));
    }

    void init() { m_c = std::make_unique<Console>(); }

    void cleanup()
    {
        // The links and their console go first, while the servers they are linked to are still on
        // the bus.
        m_c.reset();
        // Killed: their names (and a test's own servers') must be gone before the next test.
        QVERIFY(m_suite->stopSims());
        // Waits for the absence (false) of every suite service name. This includes the NBDecode
        // name that an OwnDecoderPeer registered.
        for (const SuiteAppInfo &info : SuiteApps())
            QVERIFY(WaitForBusName(m_suite->busAddress(), info.ServiceName, false));
    }

    void cleanupTestCase() { m_suite.reset(); }

    // ---- setup load -----------------------------------------------------------------------------

    void setupLoadWaitsForOk()
    {
        // With --load-delay 3000 the setup server does not report the load as done until 3000 ms
        // after it starts.
        QVERIFY(startSetup(general({ "UseRTU" }) + "[RTUServer]\nAppName=NBCalc\n",
            { QStringLiteral("--load-delay"), QStringLiteral("3000") }));
        QVERIFY(m_c->setup.ConnectSetup({}));
        // The delay runs from the stand-in's start; leave room for a slow start on a busy machine.
        m_c->links.SetSetupLoadTiming(800, 10);
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(m_c->links.SetupLoad());
        // The 600 ms bound is well under 3000 because the delay started with the server, not with
        // SetupLoad. It still shows the load retried instead of taking the first not-ready answer.
        QVERIFY(elapsed.elapsed() >= 600);
        QVERIFY(m_c->links.GeneralSetup().UseRTU);
        QCOMPARE(m_c->links.GeneralSetup().Stations, QStringLiteral("RIVER1,RIVER2"));
        QVERIFY(m_c->links.InUse(SuiteApp::NBCalc));
        // A load that succeeds writes no status line of its own.
        QVERIFY(m_c->console.Lines.isEmpty());
    }

    void setupLoadGivesUpWithoutOk()
    {
        QVERIFY(startSetup(
            general({ "UseRTU" }), { QStringLiteral("--load-delay"), QStringLiteral("3600000") }));
        QVERIFY(m_c->setup.ConnectSetup({}));
        // The 100 ms bound checked below is 5 × 20, the two timing arguments multiplied.
        m_c->links.SetSetupLoadTiming(5, 20);
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(!m_c->links.SetupLoad());
        QVERIFY(elapsed.elapsed() >= 100); // every attempt waited first
        QVERIFY(m_c->console.Lines.isEmpty()); // the console reports the failure
        QVERIFY(!m_c->links.GeneralSetup().UseRTU); // no record was read
    }

    void setupLoadWithoutSetupServerFails()
    {
        // No setup server runs and ConnectSetup was never called. Three attempts with zero wait
        // make the failure quick.
        m_c->links.SetSetupLoadTiming(3, 0);
        QVERIFY(!m_c->links.SetupLoad());
    }

    // The setup server may start after the console: while it is absent it is looked for at every
    // tick, one line each time, and the console re-initialises as soon as its name appears.
    void absentSetupServerIsWaitedFor()
    {
        // The "0.2 s" in the text matches the 200 ms interval set just below. Changing one without
        // the other breaks the filter.
        const QString waiting = QStringLiteral("Waiting for NB Setup: it does not run on this "
                                               "computer yet; looking again every 0.2 s");
        m_c->links.SetSetupLoadTiming(3, 0);
        m_c->links.SetReconnectInterval(200);
        QVERIFY(!m_c->links.SetupLoad());
        // Called after a failed load, the same way the console does, to start watching for the
        // setup server's name.
        m_c->links.WaitForSetup();
        QVERIFY(m_c->links.IsWaitingForSetup());
        QCOMPARE(m_c->console.Lines, QStringList {}); // the failed attempt is the console's to say
        // Two or more lines prove the line is repeated per tick. The filter's substring match then
        // proves every line is that waiting line.
        QTRY_VERIFY_WITH_TIMEOUT(m_c->console.Lines.size() >= 2, 10000);
        QCOMPARE(m_c->console.Lines.filter(waiting).size(), m_c->console.Lines.size());

        // A ReInitialize ends the wait (it looks for the server itself).
        m_c->links.UnsubscribeForReInitialize();
        QVERIFY(!m_c->links.IsWaitingForSetup());
        // 600 ms spans three 200 ms ticks. An unchanged line count shows the wait really stopped.
        qsizetype said = m_c->console.Lines.size();
        QTest::qWait(600);
        QCOMPARE(m_c->console.Lines.size(), said);
        QCOMPARE(m_c->console.ReInitializes, 0);

        // Its name's arrival is enough: the period is not waited for.
        m_c->links.WaitForSetup();
        // With the full default interval, no tick can fall inside the wait. A ReInitialize can
        // then only come from the name appearing.
        m_c->links.SetReconnectInterval(TSuiteLinks::ReconnectIntervalMs);
        QVERIFY(startSetup(general({})));
        QTRY_COMPARE_WITH_TIMEOUT(m_c->console.ReInitializes, 1, 10000);
        QVERIFY(!m_c->links.IsWaitingForSetup());
        said = m_c->console.Lines.size();
        // 300 ms more must bring neither a second ReInitialize nor any line.
        QTest::qWait(300);
        QCOMPARE(m_c->console.Lines.size(), said);
        QCOMPARE(m_c->console.ReInitializes, 1);
    }

    // A setup server that came while the load waited, before its name was watched, is not
    // waited for.
    void setupServerThatCameDuringTheLoadIsTakenAtOnce()
    {
        QVERIFY(startSetup(general({})));
        m_c->links.SetSetupLoadTiming(3, 0);
        // The setup server is running, but ConnectSetup was never called, so the load still fails.
        QVERIFY(!m_c->links.SetupLoad()); // the console had found no server to connect to
        m_c->links.WaitForSetup();
        // WaitForSetup finds the name already present and re-initialises without writing a waiting
        // line.
        QTRY_COMPARE_WITH_TIMEOUT(m_c->console.ReInitializes, 1, 10000);
        QVERIFY(!m_c->links.IsWaitingForSetup());
        QCOMPARE(m_c->console.Lines, QStringList {});
    }

    void unreadableRecordsGiveTheirErrorLinesInOrder()
    {
        int rebuilds = 0;
        // Counts calls so the test can show that no rebuild follows an unreadable data-server
        // record.
        m_c->links.SetDataStoreRebuild([&](const TDataServerSetup &) { ++rebuilds; });
        // "short" halves every record: none can be decoded, but "SetupLoad" still answers.
        QVERIFY(startSetup(general({ "UseRTU", "UseMux" }) + "[DataServer]\nDataStores=1\n",
            { QStringLiteral("--misbehave"), QStringLiteral("short") }));
        QVERIFY(loadSetup());
        // Every section is read and reported in this fixed order, including the sections for
        // servers whose flags are off.
        QCOMPARE(m_c->console.Lines,
            QStringList({ "Error 7: Unable to retrieve General Setup parameters",
                "Error 601: Unable to retrieve Data Storage Setup parameters",
                "Error 700: Unable to retrieve NB Rtu Setup parameters",
                "Error 500: Unable to retrieve NB Decode setup parameters",
                "Error 400: Unable to retrieve NB Mux setup parameters",
                "Error 800: Unable to retrieve NB Daps setup parameters",
                "Error 1800: Unable to retrieve NB DDS setup parameters" }));
        QVERIFY(!m_c->links.GeneralSetup().UseRTU); // defaults
        // The DataStores record could not be decoded, so the rebuild callback never runs.
        QCOMPARE(rebuilds, 0);
        for (const SuiteAppInfo &info : SuiteApps())
            QVERIFY2(!m_c->links.InUse(info.App), qPrintable(info.Name));
    }

    void dataStoreListRebuiltWhenStoresAreListed()
    {
        QStringList rebuilt;
        m_c->links.SetDataStoreRebuild(
            [&](const TDataServerSetup &setup) { rebuilt << setup.DataStores; });
        // "1,PG" reaches the callback as one string, not as two stores.
        QVERIFY(loadNetwork({}, "[DataServer]\nDataStores=1,PG\n"));
        QCOMPARE(rebuilt, QStringList { "1,PG" });
        QVERIFY(m_c->links.InUse(SuiteApp::NBDataStore));
    }

    void inUseDecisions_data()
    {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QByteArray>("names");
        QTest::addColumn<QStringList>("inUse");
        // The RTU section names "nbcalc" in lower case. The decoder, mux and DAPS sections each
        // name the next server, and the DDS section names nothing.
        const QByteArray names = "[RTUServer]\nAppName=nbcalc\n[Decoder]\nAppName=NBIMux\n"
                                 "[Mux]\nAppName=NBDaps\n[DAPS]\nAppName=NBDDS\n[DDS]\nAppName=\n";
        QTest::newRow("nothing used") << QStringList {} << names << QStringList {};
        QTest::newRow("rtu hands to calc (case ignored)")
            << QStringList { "UseRTU" } << names << QStringList { "NBCalc" };
        QTest::newRow("second rtu alone names the same")
            << QStringList { "UseMBRTU" } << names << QStringList { "NBCalc" };
        // NBIMux named: the mux setup's name (NBDaps) joins, which brings in the DAPS name.
        QTest::newRow("decoder names imux, chain follows")
            << QStringList { "UseDecoder" } << names << QStringList { "NBIMux", "NBDaps", "NBDDS" };
        QTest::newRow("mux used marks mux")
            << QStringList { "UseMux" } << names << QStringList { "NBMux", "NBDaps", "NBDDS" };
        // An empty AppName adds no server; only the flag's own server is in use.
        QTest::newRow("dds used with no name")
            << QStringList { "UseDDS" } << names << QStringList { "NBDDS" };
        // This row replaces the names: no DataServer section means NBDataStore stays unused.
        QTest::newRow("no data stores listed, no NBDataStore")
            << QStringList { "UseDAPS" } << QByteArray("[DAPS]\nAppName=NBCalc\n")
            << QStringList { "NBDaps", "NBCalc" };
        QTest::newRow("data stores listed")
            << QStringList {} << QByteArray("[DataServer]\nDataStores=1\n")
            << QStringList { "NBDataStore" };
    }
    void inUseDecisions()
    {
        QFETCH(QStringList, flags);
        QFETCH(QByteArray, names);
        QFETCH(QStringList, inUse);
        QVERIFY(loadNetwork(flags, names));
        // Only these six servers are checked. Each must be in use exactly when its Name is in the
        // row's list.
        for (const SuiteApp app : { SuiteApp::NBCalc, SuiteApp::NBMux, SuiteApp::NBIMux,
                 SuiteApp::NBDaps, SuiteApp::NBDDS, SuiteApp::NBDataStore })
            QVERIFY2(m_c->links.InUse(app) == inUse.contains(AppInfo(app).Name),
                qPrintable(AppInfo(app).Name));
    }

    // ---- subscriptions --------------------------------------------------------------------------

    void connectServersByCondition_data()
    {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QStringList>("connected");
        QTest::addColumn<QStringList>("lines");
        // ExcludeMux keeps NBMux unconnected even though UseMux is on and the mux server is
        // running.
        QTest::newRow("decoder, rtu hands to calc, mux excluded")
            << QStringList { "UseDecoder", "UseRTU", "UseMux", "ExcludeMux" }
            << QStringList { "NBDecode", "NBRtu", "NBCalc" }
            << QStringList { "Connected to NB Decode Interface", "Connect to NB Rtu Interface",
                   "Connect to NB Calc Interface" };
        QTest::newRow("EUMETSAT decoder, mux not excluded")
            << QStringList { "UseDecoder", "UseEUMETSATDecoder", "UseMux" }
            << QStringList { "NBMDecode", "NBMux" }
            << QStringList { "Connected to NB EUMETSAT Decode Interface",
                   "Connect to NB Mux Interface" };
        // NBMBRtu is connected without a line of its own. Only the server it hands to gets one.
        QTest::newRow("second rtu poller only, no line of its own")
            << QStringList { "UseMBRTU" } << QStringList { "NBMBRtu", "NBCalc" }
            << QStringList { "Connect to NB Calc Interface" };
    }
    void connectServersByCondition()
    {
        QFETCH(QStringList, flags);
        QFETCH(QStringList, connected);
        QFETCH(QStringList, lines);
        const QList<SuiteApp> running { SuiteApp::NBDecode, SuiteApp::NBMDecode, SuiteApp::NBRtu,
            SuiteApp::NBMBRtu, SuiteApp::NBCalc, SuiteApp::NBMux };
        std::map<SuiteApp, SuiteSimProcess *> sims;
        for (const SuiteApp app : running)
            QVERIFY((sims[app] = startSim(app)));
        QVERIFY(loadNetwork(flags, "[RTUServer]\nAppName=NBCalc\n[Mux]\nAppName=NBMux\n"));
        // Raised to 2 for the round whose lines are compared below.
        m_c->console.Detail = 2;

        QVERIFY(m_c->links.ConnectServers(true));
        QCOMPARE(m_c->console.Lines, lines);
        for (const SuiteApp app : running) {
            const SuiteAppInfo &info = AppInfo(app);
            const bool expected = connected.contains(info.Name);
            QVERIFY2(m_c->links.IsConnected(app) == expected, qPrintable(info.Name));
            // (the two RTU pollers share one heartbeat identity)
            QCOMPARE(m_c->heartBeat.Name(info.HeartbeatId) == info.Name, expected);
            QStringList subscriptions;
            if (expected) {
                // The expected text is one line per item, "<own id> <item>", in Items order. An
                // unconnected server must answer with an empty string.
                for (const QString &item : info.Items)
                    subscriptions << OwnAppID() + QLatin1Char(' ') + item;
            }
            QCOMPARE(sims[app]->command(QStringLiteral("subscriptions")),
                subscriptions.join(QLatin1Char('\n')));
        }

        // Connected servers are left alone by the next round.
        m_c->console.Lines.clear();
        // false marks a later round rather than the initial attempt.
        QVERIFY(m_c->links.ConnectServers(false));
        QVERIFY(m_c->console.Lines.isEmpty());
    }

    void failedSubscriptionIsTakenBack()
    {
        OwnDecoderPeer peer(m_suite->busAddress());
        QVERIFY(peer.isValid());
        // Set before the load, so the very first ConnectServers is refused.
        peer.Decoder.Refuse = true;
        QVERIFY(loadNetwork({ "UseDecoder" }));
        QVERIFY(!m_c->links.ConnectServers(true));
        QCOMPARE(m_c->console.Lines,
            QStringList { "Error 1000: Unable to connect to NB Decode Interface" });
        QVERIFY(!m_c->links.ConnectServers(false)); // silent after the initial attempt
        QCOMPARE(m_c->console.Lines.size(), 1);
        QVERIFY(!m_c->links.IsConnected(SuiteApp::NBDecode));

        // The refused attempts left no events connected: each notice arrives once.
        peer.Decoder.Refuse = false;
        QVERIFY(m_c->links.ConnectServers(false));
        QVERIFY(m_c->links.IsConnected(SuiteApp::NBDecode));
        // Notice data is the data time, then "station.sensor,value" records separated by commas.
        const QString time = QStringLiteral("03/05/2024 12:00:00");
        peer.notice(DecodeId, "$GOESTIMED", time + ",RIVER1.STAGE,1");
        peer.notice(DecodeId, "$GOESTIMED", time + ",RIVER1.STAGE,2");
        // Waits for the second value, then compares the whole list. A duplicate event connection
        // left by a refused attempt would show each value twice.
        QTRY_VERIFY(!m_c->console.Pushes.empty() && m_c->console.Pushes.back().Value == "2");
        QCOMPARE(m_c->console.pushed(), QStringList({ "RIVER1.STAGE,1,S", "RIVER1.STAGE,2,S" }));
    }

    void floodOfUnwantedNoticesIsIgnored()
    {
        OwnDecoderPeer peer(m_suite->busAddress());
        QVERIFY(peer.isValid());
        QVERIFY(loadNetwork({ "UseDecoder" }));
        QVERIFY(m_c->links.ConnectServers(true));
        const QString data = QStringLiteral("03/05/2024 12:00:00,RIVER1.STAGE,1");
        // 15000 bad notices are queued: a wrong sender, an unknown item, and unreadable data. The
        // single good notice is queued after them.
        for (int i = 0; i < 5000; ++i) {
            peer.notice(QStringLiteral("{BAD}"), "$GOESTIMED", data);
            peer.notice(DecodeId, "$NOTANITEM", data);
            peer.notice(DecodeId, "$GOESTIMED", QStringLiteral("garbage"));
        }
        peer.notice(DecodeId, "$GOESTIMED", data);
        // Queued notices are handled in order, so a count of 1 means every bad notice has been
        // handled without a push.
        QTRY_COMPARE_WITH_TIMEOUT(m_c->console.PushCount, qint64(1), 30000);
        // Two entries: "$LASTUPDATE" and RIVER1's, from the one good notice.
        QCOMPARE(m_c->console.Published.size(), 2);
    }

    void serversNotRunningAreSkippedSilently()
    {
        // No server is started, so every connection attempt finds nothing on the bus.
        QVERIFY(loadNetwork({ "UseDecoder", "UseRTU", "UseMux" },
            "[RTUServer]\nAppName=NBCalc\n[Mux]\nAppName=NBMux\n[DataServer]\nDataStores=1\n"));
        QVERIFY(m_c->links.ConnectServers(true)); // skipped servers are no failure
        QVERIFY(m_c->console.Lines.isEmpty());
        for (const SuiteAppInfo &info : SuiteApps())
            QVERIFY(!m_c->links.IsConnected(info.App));
    }

    void remoteNodeForRtu()
    {
        // A TCP bus serves as the remote node's bus, reached at its port.
        PrivateBus remote(PrivateBus::Transport::Tcp);
        QVERIFY2(remote.isValid(), qPrintable(remote.errorString()));
        // Writes the remote bus port into the environment next to the suite bus. The end of the
        // test writes it again without the port.
        m_suite->environment().write(m_suite->home().path(), m_suite->busAddress(), remote.port());
        QVERIFY(loadNetwork({ "UseRTU" }));
        // NBRtu is placed on the node at the loopback address, so links look for it on the TCP
        // bus.
        m_c->nodes.NBRtu = QStringLiteral("127.0.0.1");

        // Nothing answers for NBRtu there: tried although it does not run here, and reported
        // on the initial attempt only.
        QVERIFY(!m_c->links.ConnectServers(true));
        QCOMPARE(m_c->console.Lines,
            QStringList { "Error 1001: Unable to connect to NB Rtu Interface" });
        QVERIFY(!m_c->links.ConnectServers(false));
        QCOMPARE(m_c->console.Lines.size(), 1);

        // Once it runs on the node, it is subscribed there.
        SuiteSimProcess *rtu = startSim(SuiteApp::NBRtu, {}, remote.address());
        QVERIFY(rtu);
        QVERIFY(m_c->links.ConnectServers(false));
        QVERIFY(m_c->links.IsConnected(SuiteApp::NBRtu));
        QCOMPARE(rtu->command(QStringLiteral("subscriptions")),
            OwnAppID() + " $REALTIME\n" + OwnAppID() + " $TIMETAG");
        // $REALTIME gives source letter C. The value 1.25 is passed through as text.
        rtu->command(QStringLiteral("notice $REALTIME 2024-03-05T12:00:00 RIVER1.STAGE,1.25"));
        QTRY_COMPARE(m_c->console.pushed(), QStringList { "RIVER1.STAGE,1.25,C" });

        // Its name is watched on the node's bus: a restart there is reported and subscribed
        // again at once.
        m_c->links.EnableReconnect();
        // Killed without a shutdown event, so the report can only come from the name watch on the
        // node's bus.
        rtu->kill();
        QTRY_COMPARE(m_c->console.Lines.size(), 2);
        QCOMPARE(m_c->console.Lines.last(), leftTheBus("NB Rtu"));
        rtu = startSim(SuiteApp::NBRtu, {}, remote.address());
        QVERIFY(rtu);
        QTRY_COMPARE(rtu->command(QStringLiteral("subscriptions")),
            OwnAppID() + " $REALTIME\n" + OwnAppID() + " $TIMETAG");
        QVERIFY(m_c->links.IsConnected(SuiteApp::NBRtu));

        // The node's bus goes away: the next round notices, reports it, unsubscribes and
        // retries silently.
        remote.stop();
        // QTRY_VERIFY repeats the round until it fails and the server is no longer counted as
        // connected.
        QTRY_VERIFY(!m_c->links.ConnectServers(false) && !m_c->links.IsConnected(SuiteApp::NBRtu));
        QCOMPARE(m_c->console.Lines.size(), 3);
        QCOMPARE(m_c->console.Lines.last(), leftTheBus("NB Rtu"));

        // Restores the plain environment so later tests do not look for a remote node.
        m_suite->stopSims();
        m_suite->environment().write(m_suite->home().path(), m_suite->busAddress());
    }

    void unsubscribeOrders()
    {
        const QList<SuiteApp> running { SuiteApp::NBDecode, SuiteApp::NBRtu, SuiteApp::NBCalc,
            SuiteApp::NBMux, SuiteApp::NBDataStore };
        std::map<SuiteApp, SuiteSimProcess *> sims;
        for (const SuiteApp app : running)
            QVERIFY((sims[app] = startSim(app)));
        QVERIFY(loadNetwork({ "UseDecoder", "UseRTU", "UseMux" },
            "[RTUServer]\nAppName=NBCalc\n[Mux]\nAppName=NBMux\n[DataServer]\nDataStores=1\n"));
        // Subscribes to the setup server as well, so UnsubscribeForReInitialize has its
        // subscription to drop.
        QVERIFY(m_c->links.SubscribeSetup());
        QVERIFY(m_c->links.ConnectServers(true));
        for (const SuiteApp app : running)
            QVERIFY(m_c->links.IsConnected(app));
        m_c->links.EnableReconnect();

        m_c->links.UnsubscribeForReInitialize();
        QVERIFY(!m_c->links.ReconnectTimer().isActive()); // NBSetup last: the timer stays off
        QVERIFY(!m_c->links.IsSetupSubscribed());
        QVERIFY(!m_c->setup.IsConnected());
        // ReInitialize drops the decoder, RTU and calc servers, but keeps the mux and data store.
        for (const SuiteApp app : { SuiteApp::NBDecode, SuiteApp::NBRtu, SuiteApp::NBCalc })
            QVERIFY(!m_c->links.IsConnected(app));
        for (const SuiteApp app : { SuiteApp::NBMux, SuiteApp::NBDataStore })
            QVERIFY(m_c->links.IsConnected(app));

        // An unsubscribed decoder's notices no longer arrive; the mux's still do.
        sims[SuiteApp::NBDecode]->command(
            QStringLiteral("notice $GOESTIMED 2024-03-05T12:00:00 RIVER1.STAGE,1"));
        // "from CalcId" makes the mux send with calc's identity, which AcceptedSender takes.
        // $TIMETAG gives letter T.
        sims[SuiteApp::NBMux]->command(QStringLiteral("from ") + CalcId
            + QStringLiteral(" $TIMETAG 03/05/2024 12:00:00,RIVER2.RAIN,4"));
        // The decoder's notice went first, so a push from it would lead this list.
        QTRY_COMPARE(m_c->console.pushed(), QStringList { "RIVER2.RAIN,4,T" });

        // The console clears the monitors; servers still subscribed are watched again.
        m_c->heartBeat.Clear();
        QVERIFY(loadSetup());
        QVERIFY(m_c->links.ConnectServers(true));
        QCOMPARE(m_c->heartBeat.Name(MuxId), QStringLiteral("NBMux"));
        QCOMPARE(m_c->heartBeat.Name(DecodeId), QStringLiteral("NBDecode"));

        // Close drops the data store but leaves the mux subscribed.
        m_c->links.UnsubscribeForClose();
        QVERIFY(!m_c->links.ReconnectTimer().isActive());
        QVERIFY(!m_c->links.IsConnected(SuiteApp::NBDataStore));
        QVERIFY(m_c->links.IsConnected(SuiteApp::NBMux)); // left subscribed at close
    }

    // ---- commands and events --------------------------------------------------------------------

    void refreshFromAnotherIdentityReInitializes()
    {
        SuiteSimProcess *setup = startSetup(general({}));
        QVERIFY(setup);
        QVERIFY(loadSetup());
        QVERIFY(m_c->links.SubscribeSetup());
        setup->command(QStringLiteral("refresh"));
        QTRY_COMPARE(m_c->console.ReInitializes, 1);
        QCOMPARE(m_c->console.Lines, QStringList { "Refresh command received" });
        // A resetall from a different identity re-initialises like a refresh.
        setup->command(QStringLiteral("resetall")); // a ResetAll of another program
        QTRY_COMPARE(m_c->console.ReInitializes, 2);

        // The program's own ResetAll comes back as a refresh with its own identity: ignored.
        m_c->links.TriggerResetAll();
        // The server's output shows the ResetAll arrived, carrying this program's own id.
        QTRY_VERIFY(setup->output().contains(QStringLiteral("ResetAll from ") + OwnAppID()));
        setup->command(QStringLiteral("identity"));
        // The identity event comes after the refresh, so once it shows up the refresh has been
        // handled without a ReInitialize.
        QTRY_COMPARE(m_c->links.SetupIdentity(), AppInfo(SuiteApp::NBSetup).HeartbeatId);
        QCOMPARE(m_c->console.ReInitializes, 2);
    }

    void refreshCausedByThisProgramIsIgnored()
    {
        SuiteSimProcess *setup
            = startSetup(general({}), { QStringLiteral("--app-id"), OwnAppID() });
        QVERIFY(setup);
        QVERIFY(loadSetup());
        QVERIFY(m_c->links.SubscribeSetup());
        setup->command(QStringLiteral("refresh"));
        setup->command(QStringLiteral("identity")); // delivered after the refresh
        QTRY_COMPARE(m_c->links.SetupIdentity(), OwnAppID());
        QCOMPARE(m_c->console.ReInitializes, 0);
        QVERIFY(m_c->console.Lines.isEmpty());
    }

    void setupShutdownClosesWithoutAsking()
    {
        SuiteSimProcess *setup = startSetup(general({}));
        QVERIFY(setup);
        QVERIFY(loadSetup());
        QVERIFY(m_c->links.SubscribeSetup());
        m_c->links.EnableReconnect();
        setup->command(QStringLiteral("shutdown"));
        QTRY_COMPARE(m_c->console.ForcedCloses, 1);
        QCOMPARE(m_c->console.Lines, QStringList { "Shutdown command received" });
        // The shutdown leaves the reconnect timer off, even though reconnect was enabled before.
        QVERIFY(!m_c->links.ReconnectTimer().isActive());
    }

    void serverShutdownAndReconnect()
    {
        SuiteSimProcess *calc = startSim(SuiteApp::NBCalc);
        QVERIFY(calc);
        QVERIFY(loadNetwork({ "UseRTU" }, "[RTUServer]\nAppName=NBCalc\n"));
        QVERIFY(m_c->links.ConnectServers(true));
        QVERIFY(m_c->links.IsConnected(SuiteApp::NBCalc));
        // A 300 ms interval keeps the retries within the test's time.
        m_c->links.SetReconnectInterval(300);

        calc->command(QStringLiteral("shutdown")); // the stand-in then ends
        QTRY_COMPARE(m_c->console.Lines, QStringList { "NB Calc shutdown command received" });
        QVERIFY(!m_c->links.IsConnected(SuiteApp::NBCalc));
        QVERIFY(m_c->links.ReconnectTimer().isActive()); // started by the unsubscription
        QVERIFY(
            WaitForBusName(m_suite->busAddress(), AppInfo(SuiteApp::NBCalc).ServiceName, false));

        // The timer keeps trying, silently, and subscribes the server once it is back.
        QTest::qWait(700);
        QVERIFY(!m_c->links.IsConnected(SuiteApp::NBCalc));
        calc = startSim(SuiteApp::NBCalc);
        QVERIFY(calc);
        // Up to 15 s is allowed for the restarted process to register and be subscribed again.
        QTRY_VERIFY_WITH_TIMEOUT(m_c->links.IsConnected(SuiteApp::NBCalc), 15000);
        QCOMPARE(m_c->console.Lines.size(), 1);
        calc->command(QStringLiteral("from ") + CalcId
            + QStringLiteral(" $REALTIME 03/05/2024 12:00:00,RIVER1.FLOW,9"));
        QTRY_COMPARE(m_c->console.pushed(), QStringList { "RIVER1.FLOW,9,C" });
    }

    // A decoder in use that does not run yet: nothing at the first attempt, a line at every tick
    // of the reconnect timer, and subscribed as soon as it comes.
    void decoderNotThereYetIsSaidAtEveryTick()
    {
        const QString waiting = QStringLiteral("Waiting for NB Decode: it does not run on this "
                                               "computer yet; looking again every 0.2 s");
        QVERIFY(loadNetwork({ "UseDecoder" }));
        QVERIFY(m_c->links.ConnectServers(true));
        // The initial round writes nothing for a decoder that is not running.
        QCOMPARE(m_c->console.Lines, QStringList {});
        m_c->links.SetReconnectInterval(200);
        m_c->links.EnableReconnect();
        QTRY_VERIFY_WITH_TIMEOUT(m_c->console.Lines.size() >= 2, 10000);
        QCOMPARE(m_c->console.Lines.filter(waiting).size(), m_c->console.Lines.size());

        QVERIFY(startSim(SuiteApp::NBDecode));
        QTRY_VERIFY_WITH_TIMEOUT(m_c->links.IsConnected(SuiteApp::NBDecode), 10000);
        const qsizetype said = m_c->console.Lines.size();
        QTest::qWait(600);
        QCOMPARE(m_c->console.Lines.size(), said);
    }

    void restartedDecoderIsSubscribedAtOnce()
    {
        SuiteSimProcess *decode = startSim(SuiteApp::NBDecode);
        QVERIFY(decode);
        QVERIFY(loadNetwork({ "UseDecoder" }));
        QVERIFY(m_c->links.ConnectServers(true));
        m_c->links.EnableReconnect(); // its full period: the return must not wait for a tick

        // Killed without its shutdown event: reported, and no longer counted as subscribed.
        decode->kill();
        QTRY_COMPARE(m_c->console.Lines, QStringList { leftTheBus("NB Decode") });
        QVERIFY(!m_c->links.IsConnected(SuiteApp::NBDecode));

        // Notices sent as soon as the restarted decoder owns its name all arrive, and it has the
        // items subscribed again (it knows nothing of its predecessor's) long before the tick.
        QVERIFY(m_suite->stopSims());
        decode = startSim(SuiteApp::NBDecode);
        QVERIFY(decode);
        QStringList sent;
        for (int i = 1; i <= 5; ++i) {
            // Five notices are sent at once. All of them arriving shows the resubscription did not
            // wait for a reconnect tick.
            decode->command(QStringLiteral("notice $GOESRANDOM now RIVER2.RAIN,%1").arg(i));
            sent << QStringLiteral("RIVER2.RAIN,%1,R").arg(i);
        }
        QTRY_COMPARE(m_c->console.pushed(), sent);
        QTRY_COMPARE(decode->command(QStringLiteral("subscriptions")),
            OwnAppID() + " $GOESTIMED\n" + OwnAppID() + " $GOESRANDOM");
        QVERIFY(m_c->links.IsConnected(SuiteApp::NBDecode));
        decode->command(QStringLiteral("notice $GOESTIMED now RIVER1.STAGE,2"));
        // Six pushes in all: a notice delivered twice would raise the count.
        QTRY_COMPARE(m_c->console.pushed().size(), 6); // each notice once
        QCOMPARE(m_c->console.pushed().last(), QStringLiteral("RIVER1.STAGE,2,S"));
        QCOMPARE(m_c->console.Lines.size(), 1);
    }

    void setupServerLossIsReported()
    {
        QVERIFY(startSetup(general({})));
        QVERIFY(loadSetup());
        QVERIFY(m_c->links.SubscribeSetup());
        m_c->links.EnableReconnect();

        m_suite->stopSims();
        QTRY_COMPARE(m_c->console.Lines, QStringList { leftTheBus("NB Setup") });

        // The subscription follows the name: the restarted server's events arrive at once.
        const QString otherId = QStringLiteral("{0A1B2C3D-0000-4000-8000-000000000001}");
        SuiteSimProcess *setup = startSetup(general({}), { QStringLiteral("--app-id"), otherId });
        QVERIFY(setup);
        setup->command(QStringLiteral("identity"));
        QTRY_COMPARE(m_c->links.SetupIdentity(), otherId);
        QVERIFY(m_c->links.IsSetupSubscribed());
        QCOMPARE(m_c->console.Lines.size(), 1);
    }

    void noLossLinesWhileClosing_data()
    {
        QTest::addColumn<bool>("shutdownCommand");
        // The console closes on its own: reconnect is turned off and the links unsubscribe for
        // close.
        QTest::newRow("the console closes") << false;
        // The setup server's shutdown forces the close instead.
        QTest::newRow("the setup server shuts the suite down") << true;
    }
    void noLossLinesWhileClosing()
    {
        QFETCH(bool, shutdownCommand);
        SuiteSimProcess *setup
            = startSetup(general({ "UseDecoder", "UseMux" }) + "[Mux]\nAppName=NBMux\n");
        QVERIFY(setup && startSim(SuiteApp::NBDecode) && startSim(SuiteApp::NBMux));
        QVERIFY(loadSetup());
        QVERIFY(m_c->links.SubscribeSetup());
        QVERIFY(m_c->links.ConnectServers(true));
        QVERIFY(m_c->links.IsConnected(SuiteApp::NBMux));
        m_c->links.EnableReconnect();

        if (shutdownCommand) {
            setup->command(QStringLiteral("shutdown"));
            QTRY_COMPARE(m_c->console.ForcedCloses, 1);
        } else {
            m_c->links.DisableReconnect();
            m_c->links.UnsubscribeForClose();
            QVERIFY(m_c->links.IsConnected(SuiteApp::NBMux)); // left subscribed at close
        }
        // Everything goes as the suite closes: nothing of it is reported.
        const QStringList before = m_c->console.Lines;
        // The watchers are created before the servers stop, so no departure can be missed.
        Departure setupGone(SuiteApp::NBSetup);
        Departure decoderGone(SuiteApp::NBDecode);
        Departure muxGone(SuiteApp::NBMux);
        QVERIFY(m_suite->stopSims());
        QVERIFY(setupGone.seen() && decoderGone.seen() && muxGone.seen());
        QCOMPARE(m_c->console.Lines, before);
    }

    void heartbeatsReachTheMonitor()
    {
        // The mock clock makes time advance only by advanceSecs, so the beat time can be compared
        // with DateTimeNow exactly.
        MockClock clock;
        SuiteSimProcess *setup = startSetup(general({ "UseRTU" }));
        SuiteSimProcess *rtu = startSim(SuiteApp::NBRtu);
        QVERIFY(setup && rtu);
        QVERIFY(loadSetup());
        QVERIFY(m_c->links.SubscribeSetup());
        // NBSetup is registered by hand, so its heartbeat has an entry in the monitor to update.
        m_c->heartBeat.Register(AppInfo(SuiteApp::NBSetup).HeartbeatId, QStringLiteral("NBSetup"));
        QVERIFY(m_c->links.ConnectServers(true));
        QCOMPARE(m_c->heartBeat.Name(RtuId), QStringLiteral("NBRtu"));
        const double registered = m_c->heartBeat.LastBeat(RtuId);

        clock.advanceSecs(600);
        rtu->command(QStringLiteral("heartbeat"));
        setup->command(QStringLiteral("heartbeat"));
        QTRY_VERIFY(m_c->heartBeat.LastBeat(RtuId) > registered);
        QCOMPARE(m_c->heartBeat.LastBeat(RtuId), DateTimeNow());
        QTRY_COMPARE(
            m_c->heartBeat.LastBeat(AppInfo(SuiteApp::NBSetup).HeartbeatId), DateTimeNow());
    }

    // ---- data-update notices --------------------------------------------------------------------

    void decoderNoticeUpdatesFirstStationOnly()
    {
        MockClock clock;
        SuiteSimProcess *decode = startSim(SuiteApp::NBDecode);
        QVERIFY(decode);
        QVERIFY(loadNetwork({ "UseDecoder" }));
        QVERIFY(m_c->links.ConnectServers(true));
        m_c->stationUpdate.AddStation(QStringLiteral("RIVER1"));
        m_c->stationUpdate.AddStation(QStringLiteral("RIVER2"));

        // The notice command answers with the data text it sent, which starts with the formatted
        // data time.
        const QString data
            = decode->command(QStringLiteral("notice $GOESTIMED 2024-03-05T11:45:00 "
                                             "RIVER1.STAGE,1.5,RIVER2.RAIN,0.2,RIVER1.FLOW,7"));
        const QString time = QStringLiteral("03/05/2024 11:45:00");
        QVERIFY2(data.startsWith(time), qPrintable(data));
        QTRY_COMPARE(m_c->console.pushed(),
            QStringList({ "RIVER1.STAGE,1.5,S", "RIVER2.RAIN,0.2,S", "RIVER1.FLOW,7,S" }));
        // Every pushed record carries the notice's data time, converted the same way as this
        // value.
        const double dataTime = QDateTimeToDateTime(QDateTime(QDate(2024, 3, 5), QTime(11, 45)));
        for (const auto &push : m_c->console.Pushes)
            QCOMPARE(push.DataTime, dataTime);
        QCOMPARE(m_c->console.LastData, time);
        // Only the first station in the notice, RIVER1, gets a per-station entry, even though
        // RIVER2 also appears.
        QCOMPARE(m_c->console.Published,
            QStringList({ "$LASTUPDATE=" + time, "RIVER1.$LASTUPDATE=" + time }));
        QCOMPARE(m_c->stationUpdate.LastData(QStringLiteral("RIVER1")), dataTime);
        QCOMPARE(m_c->stationUpdate.LastData(QStringLiteral("RIVER2")), 0.0);
    }

    void noticesFromTheBus_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("pushed");
        const QString records = QStringLiteral(" $GOESRANDOM 03/05/2024 12:00:00,RIVER1.STAGE,2");
        QTest::newRow("own identity ignored")
            << QString("from " + OwnAppID() + records) << QStringList {};
        QTest::newRow("unknown sender ignored")
            << QString("from {00000000-0000-0000-0000-000000000000}" + records) << QStringList {};
        QTest::newRow("EUMETSAT decoder accepted")
            << QString("from " + MDecodeId + records) << QStringList { "RIVER1.STAGE,2,R" };
        QTest::newRow("unknown item ignored")
            << QString("notice $GOESOTHER now RIVER1.STAGE,2") << QStringList {};
        // Item names are matched without regard to case.
        QTest::newRow("item name in lower case") << QString("notice $goestimed now RIVER1.STAGE,2")
                                                 << QStringList { "RIVER1.STAGE,2,S" };
        QTest::newRow("unreadable data time")
            << QString("raw $GOESTIMED 13/45/2024 12:00:00,RIVER1.STAGE,2") << QStringList {};
        // Records separated by line breaks are read the same way as comma-separated ones.
        QTest::newRow("records on lines")
            << QString("raw $GOESTIMED 03/05/2024 12:00:00\\r\\nRIVER1.STAGE,2\\r\\nRIVER2.RAIN,3")
            << QStringList { "RIVER1.STAGE,2,S", "RIVER2.RAIN,3,S" };
    }
    void noticesFromTheBus()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, pushed);
        SuiteSimProcess *decode = startSim(SuiteApp::NBDecode);
        QVERIFY(decode);
        QVERIFY(loadNetwork({ "UseDecoder" }));
        QVERIFY(m_c->links.ConnectServers(true));
        // An answer starting with ERROR would mean the server rejected the command, so the test
        // would prove nothing.
        QVERIFY(!decode->command(command).startsWith(QLatin1String("ERROR")));
        // A good notice behind it marks the end of what the bus delivered.
        decode->command(QStringLiteral("notice $GOESTIMED now LAKE1.LEVEL,1"));
        QTRY_VERIFY(!m_c->console.Pushes.empty() && m_c->console.Pushes.back().Station == "LAKE1");
        // The fetched list gets LAKE1's record appended before the compare.
        QCOMPARE(m_c->console.pushed(), pushed << QStringLiteral("LAKE1.LEVEL,1,S"));
    }

    void badNoticesAreSkipped_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QStringList>("pushed");
        QTest::addColumn<QString>("firstStation");
        const QString t = QStringLiteral("03/05/2024 12:00:00");
        QTest::newRow("time only") << "$TIMETAG" << t << QStringList {} << "";
        QTest::newRow("time and comma") << "$TIMETAG" << t + "," << QStringList {} << "";
        QTest::newRow("no time") << "$TIMETAG"
                                 << "RIVER1.STAGE,1" << QStringList {} << "";
        QTest::newRow("empty") << "$TIMETAG"
                               << "" << QStringList {} << "";
        QTest::newRow("date without time") << "$TIMETAG"
                                           << "03/05/2024,RIVER1.STAGE,1" << QStringList {} << "";
        QTest::newRow("binary garbage")
            << "$REALTIME" << QString::fromLatin1("\x01\xff\x7f.,\r\n\x00\x02", 10)
            << QStringList {} << "";
        QTest::newRow("garbage after the time")
            << "$REALTIME" << t + ",\x01\x02\xff,\r\n..,,RIVER1.STAGE,5"
            << QStringList { "RIVER1.STAGE,5,C" } << "RIVER1";
        // Only the field without a dot is skipped, and the pairs after it are read normally.
        QTest::newRow("a field without a dot swallows nothing")
            << "$TIMETAG" << t + ",NODOT,5,RIVER1.STAGE,1,RIVER2.RAIN,2"
            << QStringList { "RIVER1.STAGE,1,T", "RIVER2.RAIN,2,T" } << "RIVER1";
        QTest::newRow("empty station skipped") << "$TIMETAG" << t + ",.STAGE,1,RIVER2.RAIN,2"
                                               << QStringList { "RIVER2.RAIN,2,T" } << "RIVER2";
        QTest::newRow("empty sensor skipped") << "$TIMETAG" << t + ",RIVER1.,1,RIVER2.RAIN,2"
                                              << QStringList { "RIVER2.RAIN,2,T" } << "RIVER2";
        // A trailing record that has no value is dropped; the records before it stay.
        QTest::newRow("last record without its value")
            << "$TIMETAG" << t + ",RIVER1.STAGE,1,RIVER2.RAIN" << QStringList { "RIVER1.STAGE,1,T" }
            << "RIVER1";
        // An empty value is pushed as it is, and a trailing comma adds no record.
        QTest::newRow("empty value and trailing comma")
            << "$GOESTIMED" << t + ",RIVER1.STATUS,,RIVER2.RAIN,2,"
            << QStringList { "RIVER1.STATUS,,S", "RIVER2.RAIN,2,S" } << "RIVER1";
        // The station ends at the first dot, so "STAGE.MAX" is kept whole as the sensor.
        QTest::newRow("sensor with a dot") << "$GOESTIMED" << t + ",RIVER1.STAGE.MAX,3"
                                           << QStringList { "RIVER1.STAGE.MAX,3,S" } << "RIVER1";
    }
    void badNoticesAreSkipped()
    {
        QFETCH(QString, item);
        QFETCH(QString, data);
        QFETCH(QStringList, pushed);
        QFETCH(QString, firstStation);
        m_c->stationUpdate.AddStation(QStringLiteral("RIVER1"));
        m_c->stationUpdate.AddStation(QStringLiteral("RIVER2"));
        // Called directly with RtuId, an accepted sender, so no bus is involved.
        m_c->links.OnItemChange(RtuId, item, data);
        QCOMPARE(m_c->console.pushed(), pushed);
        QStringList published;
        // Keeps only the item names, without their values.
        for (const QString &entry : std::as_const(m_c->console.Published))
            published << entry.section(QLatin1Char('='), 0, 0);
        if (firstStation.isEmpty()) {
            QCOMPARE(m_c->stationUpdate.LastData(QStringLiteral("RIVER1")), 0.0);
            QVERIFY(!published.contains(QStringLiteral("RIVER1.$LASTUPDATE")));
        } else {
            // The first station's entry is the last one published.
            QCOMPARE(published.last(), firstStation + QStringLiteral(".$LASTUPDATE"));
            QVERIFY(m_c->stationUpdate.LastData(firstStation) > 0);
        }
    }

    void traceLinesAtHighDetail()
    {
        m_c->console.Detail = 2;
        // Detail 2 turns on the trace lines. The lower-case item appears upper-cased in them.
        m_c->links.OnItemChange(CalcId, QStringLiteral("$realtime"),
            QStringLiteral("03/05/2024 12:00:00,RIVER1.STAGE,1.5"));
        m_c->links.OnItemChange(CalcId, QStringLiteral("$other"), QStringLiteral("x"));
        QCOMPARE(m_c->console.Lines,
            QStringList({ "OnItemChange for: $REALTIME", "Preparing to decode: RIVER1.STAGE-1.5",
                "After OnDecodeInfoChange", "OnItemChange for: $OTHER" }));
    }

    void sourceLetters_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("letter");
        QTest::newRow("timed") << "$GOESTIMED"
                               << "S";
        QTest::newRow("random") << "$GOESRANDOM"
                                << "R";
        QTest::newRow("real time") << "$REALTIME"
                                   << "C";
        QTest::newRow("time tag") << "$TIMETAG"
                                  << "T";
        QTest::newRow("other") << "$OTHER"
                               << "?";
    }
    void sourceLetters()
    {
        QFETCH(QString, item);
        QFETCH(QString, letter);
        QCOMPARE(TSuiteLinks::SourceLetter(item), letter);
    }

    void acceptedSenders()
    {
        for (const QString &id : { DecodeId, MDecodeId, RtuId, CalcId,
                 QStringLiteral("{593A9F6D-AE58-4180-B2ED-21257EEB7C8C}") })
            QVERIFY2(TSuiteLinks::AcceptedSender(id), qPrintable(id));
        // The lower-case DecodeId is refused, so the identity comparison is case-sensitive.
        for (const QString &id : { OwnAppID(), MuxId, QString(), DecodeId.toLower() })
            QVERIFY2(!TSuiteLinks::AcceptedSender(id), qPrintable(id));
    }

    void millionRecordsInOneNotice()
    {
        // One million records in a single notice, using stations ST0 to ST499 and sensors S0 to
        // S6.
        constexpr int records = 1000000;
        QString data = QStringLiteral("03/05/2024 12:00:00");
        // 24 characters per record is more than enough: the longest, ",ST499.S6,999999", has 16.
        data.reserve(records * 24);
        for (int i = 0; i < records; ++i)
            data += QStringLiteral(",ST%1.S%2,%3").arg(i % 500).arg(i % 7).arg(i);
        // Only the count is kept, so the test does not store a million Push entries.
        m_c->console.KeepPushes = false;
        m_c->stationUpdate.AddStation(QStringLiteral("ST0"));
        m_c->stationUpdate.AddStation(QStringLiteral("ST1"));
        m_c->links.OnItemChange(DecodeId, QStringLiteral("$GOESTIMED"), data);
        QCOMPARE(m_c->console.PushCount, qint64(records));
        QCOMPARE(m_c->console.Published.size(), 2); // "$LASTUPDATE" and the first station's
        QVERIFY(m_c->stationUpdate.LastData(QStringLiteral("ST0")) > 0);
        // ST1 also appears, but only ST0, the first station, is updated.
        QCOMPARE(m_c->stationUpdate.LastData(QStringLiteral("ST1")), 0.0);
    }

    void largeNoticeOverTheBus()
    {
        SuiteSimProcess *rtu = startSim(SuiteApp::NBRtu);
        QVERIFY(rtu);
        QVERIFY(loadNetwork({ "UseRTU" }));
        QVERIFY(m_c->links.ConnectServers(true));
        QStringList parts;
        // 20000 records over 40 stations, sent as one text command.
        for (int i = 0; i < 20000; ++i)
            parts << QStringLiteral("ST%1.LEVEL,%2").arg(i % 40).arg(i);
        m_c->console.KeepPushes = false;
        rtu->command(QStringLiteral("notice $TIMETAG now ") + parts.join(QLatin1Char(',')));
        QTRY_COMPARE(m_c->console.PushCount, qint64(20000));
    }
};

// Runs the tests under a QCoreApplication, which provides the event loop that the bus signals and
// QTRY waits rely on.
QTEST_GUILESS_MAIN(TestSuiteLinks)
#include "tst_suitelinks.moc"
