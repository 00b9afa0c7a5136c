// The application registry and the servers' events on a private suite bus, against the stand-in
// servers.

#include "suite/SuiteHome.h"
#include "suite/SuiteTime.h"
#include "suite/TAppRegistry.h"
#include "suite/TextFormat.h"
#include "suite/dbus/INBDecodeComEventsProxy.h"
#include "support/PrivateBus.h"
#include "support/SuiteFixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

const QString ownAppId = QStringLiteral("{E163F816-7BFE-4E59-9E36-2BC6F9FB3429}");

// Listens to one server's events the way a console sink does: by signal name on its events
// interface.
class EventSink final : public QObject
{
    Q_OBJECT

public:
    // Connects the server's three event signals, by name, to this object's slots. It returns true
    // only when all three connect, and the && chain stops at the first one that fails.
    bool advise(const QDBusConnection &bus, const SuiteAppInfo &app)
    {
        // QDBusConnection::connect is not a const member, so the const reference is copied before
        // connecting.
        QDBusConnection connection = bus;
        return connection.connect(app.ServiceName, app.ObjectPath, app.EventsInterface,
                   QStringLiteral("OnItemChange"), this,
                   SLOT(OnItemChange(QString, QString, QString)))
            && connection.connect(app.ServiceName, app.ObjectPath, app.EventsInterface,
                QStringLiteral("OnShutdown"), this, SLOT(OnShutdown(QString)))
            && connection.connect(app.ServiceName, app.ObjectPath, app.EventsInterface,
                QStringLiteral("OnHeartBeat"), this, SLOT(OnHeartBeat(QString, QString)));
    }

    // Each received signal adds one line here, in the order it arrives. Tests compare the whole
    // list, so extra, missing or reordered events all fail.
    QStringList events;

public Q_SLOTS:
    // Recorded as "item <appId> <item> <data>", the form the expected lists are built in.
    void OnItemChange(const QString &appId, const QString &item, const QString &data)
    {
        events << QStringLiteral("item %1 %2 %3").arg(appId, item, data);
    }
    void OnShutdown(const QString &appId) { events << QStringLiteral("shutdown %1").arg(appId); }
    // The heartbeat's second argument is dropped, so expected lists need not know its value.
    void OnHeartBeat(const QString &appId, const QString &)
    {
        events << QStringLiteral("heartbeat %1").arg(appId);
    }
};

// bin/<app> in home: a script that notes each launch in <home>/launches and then runs the
// stand-in after delaySeconds.
void installLauncher(const TempHome &home, SuiteApp app, int delaySeconds = 0)
{
    const QString script = home.writeFile(AppInfo(app).Executable,
        QStringLiteral("#!/bin/sh\necho launched >> '%1launches'\nsleep %2\nexec '%3' %4 "
                       "--heartbeat 0\n")
            .arg(home.path())
            .arg(delaySeconds)
            .arg(SuiteSimProcess::program(), AppInfo(app).Name)
            .toUtf8());
    // Without the owner execute bit the registry could not run the script.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Counts one per newline, so one per launch; gives 0 when the file is absent, as before any launch
// or after a test removes it.
int launches(const TempHome &home)
{
    QFile file(home.path() + QStringLiteral("launches"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().count('\n');
}

} // namespace

class TestAppRegistry : public QObject
{
    Q_OBJECT

private:
    // Made once in initTestCase and destroyed in cleanupTestCase, so every test case shares one
    // private bus and one home directory.
    std::unique_ptr<SuiteFixture> m_suite;

private Q_SLOTS:
    void initTestCase()
    {
        m_suite = std::make_unique<SuiteFixture>();
        QVERIFY2(m_suite->isValid(), qPrintable(m_suite->errorString()));
        GetHomeDir();
    }

    void cleanupTestCase() { m_suite.reset(); }

    // One row per application except NBSetup, named after the application. The enum is carried as
    // int and cast back after QFETCH.
    void everyServerConnectsAndSendsItsEvents_data()
    {
        QTest::addColumn<int>("app");
        for (const SuiteAppInfo &info : SuiteApps()) {
            if (info.App != SuiteApp::NBSetup)
                QTest::newRow(qPrintable(info.Name)) << int(info.App);
        }
    }
    void everyServerConnectsAndSendsItsEvents()
    {
        QFETCH(int, app);
        const SuiteAppInfo &info = AppInfo(SuiteApp(app));
        SuiteSimProcess sim(info.App, m_suite->busAddress(),
            { QStringLiteral("--heartbeat"), QStringLiteral("0") });
        QVERIFY(sim.start());

        TAppRegistry registry;
        // With false the registry only checks the bus; the launch tests pass true to let it start
        // an absent server from the home.
        QVERIFY(registry.IsRunning(info.App, false));
        QVERIFY2(registry.Connect(info.App, {}), qPrintable(registry.LastError(info.App)));
        QVERIFY(registry.IsConnected(info.App));
        QVERIFY(registry.Connection(info.App).isConnected());

        // the items the console subscribes: only decoders and RTU pollers take them
        for (const QString &item : info.Items)
            QVERIFY2(registry.SubscribeItem(info.App, ownAppId, item),
                qPrintable(registry.LastError(info.App)));
        // For an application with no items this joins to an empty string, so the subscriptions
        // reply must be empty as well.
        QStringList expected;
        for (const QString &item : info.Items)
            expected << ownAppId + QLatin1Char(' ') + item;
        QCOMPARE(sim.command(QStringLiteral("subscriptions")), expected.join(QLatin1Char('\n')));
        if (info.Items.isEmpty())
            QVERIFY(!registry.SubscribeItem(info.App, ownAppId, QStringLiteral("$REALTIME")));

        EventSink sink;
        QVERIFY(sink.advise(registry.Connection(info.App), info));
        const SuiteTime dataTime = EncodeSuiteTime(2024, 3, 5, 12, 30, 0);
        const QString data = FormatText(QStringLiteral("%j"), { qint64(dataTime) })
            + QStringLiteral(",RIVER1.STAGE,4.75,RIVER2.FLOW,12");
        QCOMPARE(sim.command(QStringLiteral("notice $GOESTIMED %1 RIVER1.STAGE,4.75,RIVER2.FLOW,12")
                                 .arg(dataTime)),
            data);
        QCOMPARE(sim.command(QStringLiteral("heartbeat")), QStringLiteral("OK"));
        QCOMPARE(sim.command(QStringLiteral("shutdown")), QStringLiteral("OK"));
        // Events carry HeartbeatId rather than the registry's app id. Their order follows the
        // three commands above, so reordering those commands changes this list.
        const QStringList events {
            QStringLiteral("item %1 $GOESTIMED %2").arg(info.HeartbeatId, data),
            QStringLiteral("heartbeat ") + info.HeartbeatId,
            QStringLiteral("shutdown ") + info.HeartbeatId
        };
        // Signals are delivered through the event loop, so the list is polled for up to 10 seconds
        // instead of being checked once.
        QTRY_COMPARE_WITH_TIMEOUT(sink.events, events, 10000);
        // a data server ends after its shutdown event
        QVERIFY(WaitForBusName(m_suite->busAddress(), info.ServiceName, false));
    }

    void generatedProxyReceivesNotices()
    {
        const SuiteAppInfo &info = AppInfo(SuiteApp::NBMDecode);
        SuiteSimProcess sim(info.App, m_suite->busAddress(),
            { QStringLiteral("--heartbeat"), QStringLiteral("1") });
        QVERIFY(sim.start());
        TAppRegistry registry;
        QVERIFY(registry.Connect(info.App, {}));
        INBDecodeComEventsProxy events(
            info.ServiceName, info.ObjectPath, registry.Connection(info.App));
        QSignalSpy notices(&events, &INBDecodeComEventsProxy::OnItemChange);
        QSignalSpy beats(&events, &INBDecodeComEventsProxy::OnHeartBeat);
        QCOMPARE(sim.command(QStringLiteral("raw $GOESRANDOM no time here\\r\\n")),
            QStringLiteral("OK"));
        QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, 10000);
        // Argument 2 of OnItemChange is the data.
        QCOMPARE(notices.first().at(2).toString(), QStringLiteral("no time here\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(beats.size() >= 1, 10000); // the stand-in's own heartbeat
        QCOMPARE(beats.first().first().toString(), info.HeartbeatId);
    }

    // NBCalc is never started in this test, so the registry must refuse it. Subscribing on
    // NBDecode, which was never connected here, must also fail.
    void absentServerIsNotConnected()
    {
        TAppRegistry registry;
        QVERIFY(!registry.IsRunning(SuiteApp::NBCalc, false));
        QVERIFY(!registry.Connect(SuiteApp::NBCalc, {}));
        QVERIFY2(
            registry.LastError(SuiteApp::NBCalc).contains(QStringLiteral("NBCalc is not running")),
            qPrintable(registry.LastError(SuiteApp::NBCalc)));
        QVERIFY(!registry.IsConnected(SuiteApp::NBCalc));
        QVERIFY(
            !registry.SubscribeItem(SuiteApp::NBDecode, ownAppId, QStringLiteral("$GOESTIMED")));
    }

    void startsFromTheHomeOnlyWhenAbsent()
    {
        installLauncher(m_suite->home(), SuiteApp::NBDataStore);
        TAppRegistry registry;
        registry.SetStartWait(3000); // the machine may be busy; the rule is one re-test
        QVERIFY2(registry.IsRunning(SuiteApp::NBDataStore, true),
            qPrintable(registry.LastError(SuiteApp::NBDataStore)));
        QCOMPARE(launches(m_suite->home()), 1);
        QVERIFY(registry.IsRunning(SuiteApp::NBDataStore, true)); // running: not started again
        QCOMPARE(launches(m_suite->home()), 1);
        QVERIFY(registry.Connect(SuiteApp::NBDataStore, {}));

        // This object is never started; it only sends quit to the server the launcher brought up.
        SuiteSimProcess(SuiteApp::NBDataStore, m_suite->busAddress())
            .command(QStringLiteral("quit"));
        QVERIFY(WaitForBusName(
            m_suite->busAddress(), AppInfo(SuiteApp::NBDataStore).ServiceName, false));
        // Removing the launches file lets later tests count launches from zero.
        QFile::remove(m_suite->home().path() + QStringLiteral("launches"));
    }

    // The launcher waits 2 seconds but the registry waits only 200 ms. The start must count as
    // failed even though the script did run once.
    void slowStartCountsAsNotRunning()
    {
        installLauncher(m_suite->home(), SuiteApp::NBCalc, 2);
        TAppRegistry registry;
        registry.SetStartWait(200);
        QVERIFY(!registry.IsRunning(SuiteApp::NBCalc, true));
        QCOMPARE(launches(m_suite->home()), 1);
        // it does come up later; end it
        QVERIFY(WaitForBusName(
            m_suite->busAddress(), AppInfo(SuiteApp::NBCalc).ServiceName, true, 15000));
        SuiteSimProcess(SuiteApp::NBCalc, m_suite->busAddress()).command(QStringLiteral("quit"));
        QVERIFY(
            WaitForBusName(m_suite->busAddress(), AppInfo(SuiteApp::NBCalc).ServiceName, false));
        QFile::remove(m_suite->home().path() + QStringLiteral("launches"));
    }

    // No launcher is installed for NBDDS here, so starting fails and the error names the missing
    // path.
    void missingExecutableFails()
    {
        TAppRegistry registry;
        QVERIFY(!registry.IsRunning(SuiteApp::NBDDS, true));
        QVERIFY2(registry.LastError(SuiteApp::NBDDS).contains(QStringLiteral("bin/nbdds")),
            qPrintable(registry.LastError(SuiteApp::NBDDS)));
    }

    void remoteNode()
    {
        PrivateBus remote(PrivateBus::Transport::Tcp);
        QVERIFY2(remote.isValid(), qPrintable(remote.errorString()));
        // The extra port argument tells the registry where the remote bus is. The same call
        // without it, at the end of this test, restores the plain environment for later tests.
        m_suite->environment().write(m_suite->home().path(), m_suite->busAddress(), remote.port());
        SuiteSimProcess sim(SuiteApp::NBRtu, remote.address(),
            { QStringLiteral("--heartbeat"), QStringLiteral("0") });
        QVERIFY(sim.start());

        TAppRegistry registry;
        QVERIFY(!registry.IsRunning(SuiteApp::NBRtu, false)); // not on this computer
        QVERIFY(!registry.Connect(SuiteApp::NBRtu, {}));
        QVERIFY2(registry.Connect(SuiteApp::NBRtu, QStringLiteral("localhost")),
            qPrintable(registry.LastError(SuiteApp::NBRtu)));
        QCOMPARE(registry.Node(SuiteApp::NBRtu), QStringLiteral("localhost"));
        QVERIFY(registry.SubscribeItem(SuiteApp::NBRtu, ownAppId, QStringLiteral("$REALTIME")));

        EventSink sink;
        QVERIFY(sink.advise(registry.Connection(SuiteApp::NBRtu), AppInfo(SuiteApp::NBRtu)));
        sim.command(QStringLiteral("raw $REALTIME 03/05/2024 12:00:00,RIVER1.STAGE,1"));
        QTRY_COMPARE_WITH_TIMEOUT(sink.events.size(), 1, 10000);

        // The reserved .invalid domain never resolves. The next check shows that a failed Connect
        // also drops the earlier localhost connection.
        QVERIFY(!registry.Connect(SuiteApp::NBRtu, QStringLiteral("no-such-node.invalid")));
        QVERIFY(!registry.IsConnected(SuiteApp::NBRtu));
        QVERIFY2(registry.LastError(SuiteApp::NBRtu).contains(QStringLiteral("Unable to resolve")),
            qPrintable(registry.LastError(SuiteApp::NBRtu)));
        m_suite->environment().write(m_suite->home().path(), m_suite->busAddress());
    }
};

QTEST_GUILESS_MAIN(TestAppRegistry)
#include "tst_appregistry.moc"
