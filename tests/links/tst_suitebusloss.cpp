// The suite bus restarted under a running console: the console says the bus was lost and is
// back, takes the program's name back for its automation object, and subscribes to the setup
// server and the servers again on the new bus (a private dbus-daemon restarted at its address).

#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"
#include "links/TSuiteLinks.h"
#include "links/automation/TNBAlarmCOMServer.h"
#include "suite/SuiteApps.h"
#include "suite/TSetupServer.h"
#include "suite/TSuiteBus.h"
#include "suite/TSuiteBusWatch.h"
#include "support/SuiteFixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

namespace {

// Whether name has an owner, asked over a connection of the test's own.
bool owned(const QString &address, const QString &name)
{
    static int counter = 0;
    const QString connectionName = QStringLiteral("observer-%1").arg(++counter);
    bool result = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName);
        if (bus.isConnected()) {
            const QDBusReply<bool> reply = bus.interface()->isServiceRegistered(name);
            result = reply.isValid() && reply.value();
        }
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return result;
}

QStringList messages(const TAlarmConsole &console)
{
    QStringList lines; // oldest first
    for (int row = console.StatusLines().Count() - 1; row >= 0; --row)
        lines.append(TAlarmConsole::StatusMessage(console.StatusLines().Line(row)));
    return lines;
}

} // namespace

class TestSuiteBusLoss : public QObject
{
    Q_OBJECT

private slots:
    void nameAndSubscriptionsComeBackWithTheBus()
    {
        SuiteFixture suite;
        QVERIFY2(suite.isValid(), qPrintable(suite.errorString()));
        // The console and the servers find the bus at an address its restart keeps.
        const QString address = suite.bus().stableAddress();
        suite.environment().write(suite.home().path(), address);
        QVERIFY(suite.startSetup(SuiteFixture::sampleNetwork()));
        QVERIFY(suite.startSim(SuiteApp::NBDecode));

        TAlarmConsole::Options options;
        options.PublishOnBus = false;
        TAlarmConsole console(options);
        TNBAlarmCOMServer automation(
            console.Items(), [&](const QString &line) { console.AddStatusLine(line); }, [] {});
        QVERIFY(automation.Publish(TSuiteBus::Connect({})));
        automation.Follow(console.BusWatch());
        console.BusWatch().SetCheckInterval(100);
        console.Start();
        QVERIFY(console.Links().IsSetupSubscribed());
        QTRY_VERIFY(console.Links().IsConnected(SuiteApp::NBDecode));
        QVERIFY(owned(address, TNBAlarmCOMServer::Service));
        const QStringList before = messages(console);
        QVERIFY(!before.contains(TAlarmConsole::BusLostText));

        QVERIFY2(suite.bus().restart(), qPrintable(suite.bus().errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(messages(console).contains(TAlarmConsole::BusBackText), 10000);
        const QStringList after = messages(console).mid(before.size());
        QVERIFY2(after.indexOf(TAlarmConsole::BusLostText) >= 0
                && after.indexOf(TAlarmConsole::BusLostText)
                    < after.indexOf(TAlarmConsole::BusBackText),
            qPrintable(after.join(QLatin1Char('\n'))));
        QVERIFY(TAlarmConsole::IsErrorLine(TAlarmConsole::BusLostText));
        // The whole bus went: no server is named as having left it.
        QVERIFY2(after.filter(QStringLiteral("left the suite bus")).isEmpty(),
            qPrintable(after.join(QLatin1Char('\n'))));

        // The program's name and its automation object are there again.
        QTRY_VERIFY(owned(address, TNBAlarmCOMServer::Service));
        QVERIFY(automation.IsServing());
        QVERIFY(automation.Bus().isConnected());

        // The servers come back to the new bus in their own time: the console subscribes to
        // them as they come.
        QVERIFY(suite.stopSims());
        QVERIFY(suite.startSetup(SuiteFixture::sampleNetwork()));
        QTRY_VERIFY_WITH_TIMEOUT(console.Links().IsSetupSubscribed(), 10000);
        QVERIFY(console.SetupServer().Connection().isConnected());
        QVERIFY(suite.startSim(SuiteApp::NBDecode));
        QTRY_VERIFY_WITH_TIMEOUT(console.Links().IsConnected(SuiteApp::NBDecode), 10000);

        console.Shutdown();
    }
};

QTEST_GUILESS_MAIN(TestSuiteBusLoss)
#include "tst_suitebusloss.moc"
