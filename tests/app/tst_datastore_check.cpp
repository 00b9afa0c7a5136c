// The intake worker's data store check end to end: the console on a private bus with the
// stand-in setup server, whose network defines a PostgreSQL store on a server of the test's own,
// reached through an ODBC data source the test writes.

#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"
#include "app/TDataListThread.h"
#include "datastore/DataStoreTestSupport.h"
#include "links/TNBAlarmDatabase.h"
#include "suite/OwnAppID.h"
#include "support/MockClock.h"
#include "support/OdbcSources.h"
#include "support/PinnedLocale.h"
#include "support/PostgresServer.h"
#include "support/SuiteFixture.h"

#include <QTest>
#include <memory>

namespace {

const QString StatusItem = QStringLiteral("RIVERDB.$DBSTATUS");

// The sample network with the test's stores in place of its own: the PostgreSQL store, a
// disabled SQL store and a day-file store in the suite home.
QByteArray Network(const QString &home)
{
    QByteArray network = SuiteFixture::sampleNetwork();
    const qsizetype list = network.indexOf("DataStores=");
    network.replace(list, network.indexOf('\n', list) - list, "DataStores=PG,OFF,DAY");
    const TDataStoreGroupSetup pg = StoreDefinition(
        10, QStringLiteral("RIVERDB"), PostgresServer::Role, PostgresServer::RolePassword);
    network += "\n[DataStore:PG]\nEnabled=1\nStoreType=10\nDatabaseName=RIVERDB\nUserName="
        + pg.UserName.toUtf8() + "\nPassword=" + pg.Password.toUtf8()
        + "\n\n[DataStore:OFF]\nEnabled=0\nStoreType=2\nDatabaseName=OFFDB\n"
          "\n[DataStore:DAY]\nEnabled=1\nStoreType=1\nDayFilePath="
        + home.toUtf8() + "DAY/\n";
    return network;
}

class NoPrompts final : public TAlarmConsole::Prompts
{
public:
    bool ConfirmClose(bool) override { return true; }
    void ShowRefreshException() override { }
    QString AskStatusLogFile(const QString &) override { return {}; }
    bool AskOverwrite(const QString &) override { return false; }
    TNBDataBaseWindow::Answer AskMemoryProblem(const QString &, const QString &) override
    {
        return TNBDataBaseWindow::Answer::Ignore;
    }
};

} // namespace

class TestDataStoreCheck final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { pinTestLocale(); }

    void storeFailsAndComesBack()
    {
        MockClock clock(QDateTime::currentDateTime());
        PostgresServer pg;
        QVERIFY2(pg.isValid(), qPrintable(pg.errorString()));
        QVERIFY2(pg.execute(QStringLiteral(
                     "CREATE TABLE NB_SITES (STATION_ID varchar(32), ENABLED char(1),"
                     " TEMPLATE_NAME varchar(32)); GRANT SELECT ON NB_SITES TO %1;"
                     "INSERT INTO NB_SITES VALUES ('RIVER1', 'Y', 'A'), ('LAKE1', 'N', 'B');")
                                .arg(PostgresServer::Role)),
            qPrintable(pg.errorString()));
        OdbcSources odbc;
        odbc.addPostgres(QStringLiteral("RIVERDB"), pg);

        SuiteFixture suite;
        QVERIFY2(suite.isValid(), qPrintable(suite.errorString()));
        suite.home().writeFile(QStringLiteral("NBAlarm.XFG"), "[Options]\r\nLogDetail=2\r\n");
        SuiteSimProcess *setup = suite.startSetup(Network(suite.home().path()));
        QVERIFY(setup);

        NoPrompts prompts;
        TAlarmConsole console({ {}, false });
        console.SetPrompts(&prompts);
        console.SetWorkerWaitTimeout(100);
        console.Start();
        QTRY_VERIFY_WITH_TIMEOUT(console.Worker() && console.Worker()->isRunning(), 20000);

        // The enabled stores were loaded and opened; the disabled one never entered the list.
        QCOMPARE(console.DataStores().Count(), 2);
        QCOMPARE(console.StatusLines()
                     .Lines()
                     .filter(QStringLiteral("    Connected to database .")
                         + QStringLiteral(".\r\nConnected to database "
                                          "KELDAR2 - "))
                     .size(),
            1);

        auto status = [&console] {
            QString value;
            console.Items().GetItemValue(StatusItem, value);
            return value;
        };
        auto alarms = [&console](const QString &text) {
            return console.AlarmLines().Lines().filter(text).size();
        };

        // Running: the check after 18 s finds the store open and its stations readable. The
        // worker's clock starts with its first pass (traced at LogDetail 2).
        QTRY_VERIFY_WITH_TIMEOUT(!console.StatusLines()
                                      .Lines()
                                      .filter(QStringLiteral("Checking application heartbeats"))
                                      .isEmpty(),
            30000);
        clock.advanceSecs(19);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("OK"), 30000);
        QCOMPARE(alarms(QStringLiteral("Database connection")), 0);

        // The database server goes: the next check says FAIL and raises the system alarm.
        QVERIFY2(pg.stop(), qPrintable(pg.errorString()));
        clock.advanceSecs(19);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("FAIL"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            alarms(QStringLiteral("] Database connection failed")) >= 1, 30000);
        QVERIFY(!setup->output().contains(QStringLiteral("ResetAll")));

        // It comes back: OK again, the restoration alarm, and the suite asked to re-initialise.
        QVERIFY2(pg.start(), qPrintable(pg.errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("OK"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(
            alarms(QStringLiteral("] Database connection restored")), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            setup->output().contains(QStringLiteral("ResetAll from ") + OwnAppID()), 30000);
        QCOMPARE(setup->output().count(QStringLiteral("ResetAll from ")), 1);

        QVERIFY(!console.Items().ItemExists(QStringLiteral("OFFDB.$DBSTATUS")));
    }
};

QTEST_GUILESS_MAIN(TestDataStoreCheck)
#include "tst_datastore_check.moc"
