// The data stores end to end: the console on a private bus with the stand-in setup server,
// whose network defines a PostgreSQL store on a server of the test's own (or on a loopback port
// that takes connections and never answers), reached through ODBC data sources the test writes.

#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"
#include "app/TDataListThread.h"
#include "datastore/DataStoreTestSupport.h"
#include "links/TNBAlarmDatabase.h"
#include "suite/OwnAppID.h"
#include "suite/SuiteTime.h"
#include "support/MockClock.h"
#include "support/OdbcSources.h"
#include "support/PinnedLocale.h"
#include "support/PostgresServer.h"
#include "support/SuiteFixture.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

const QString StatusItem = QStringLiteral("RIVERDB.$DBSTATUS");

// The sample network with the test's stores in place of its own: the PostgreSQL store on the
// data source dsn (disabled when pgEnabled is false), a disabled SQL store and, when dayStore
// is set, a day-file store in the suite home.
QByteArray Network(const QString &home, const QString &dsn = QStringLiteral("RIVERDB"),
    bool pgEnabled = true, bool dayStore = true)
{
    QByteArray network = SuiteFixture::sampleNetwork();
    const qsizetype list = network.indexOf("DataStores=");
    network.replace(list, network.indexOf('\n', list) - list,
        dayStore ? "DataStores=PG,OFF,DAY" : "DataStores=PG,OFF");
    const TDataStoreGroupSetup pg
        = StoreDefinition(10, dsn, PostgresServer::Role, PostgresServer::RolePassword);
    network += "\n[DataStore:PG]\nEnabled=" + QByteArray(pgEnabled ? "1" : "0")
        + "\nStoreType=10\nDatabaseName=" + dsn.toUtf8() + "\nUserName=" + pg.UserName.toUtf8()
        + "\nPassword=" + pg.Password.toUtf8()
        + "\n\n[DataStore:OFF]\nEnabled=0\nStoreType=2\nDatabaseName=OFFDB\n"
          "\n[DataStore:DAY]\nEnabled=1\nStoreType=1\nDayFilePath="
        + home.toUtf8() + "DAY/\n";
    return network;
}

// Counts the lines a console adds (the views keep only the newest).
class LineCounter final
{
public:
    explicit LineCounter(TAlarmConsole &console)
    {
        QObject::connect(&console, &TAlarmConsole::statusLineAdded, &m_context,
            [this](const QString &line) { m_status.append(line); });
        QObject::connect(&console, &TAlarmConsole::alarmLineAdded, &m_context,
            [this](const QString &line) { m_alarms.append(line); });
    }
    int status(const QString &text) const { return int(m_status.filter(text).size()); }
    int alarms(const QString &text) const { return int(m_alarms.filter(text).size()); }

private:
    QObject m_context;
    QStringList m_status;
    QStringList m_alarms;
};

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

private:
    std::unique_ptr<PostgresServer> m_pg;
    std::unique_ptr<OdbcSources> m_odbc;
    std::unique_ptr<SuiteFixture> m_suite;
    // Takes connections (the system completes them) and never answers.
    QTcpServer m_silent;

private slots:
    void initTestCase()
    {
        pinTestLocale();
        m_pg = std::make_unique<PostgresServer>();
        QVERIFY2(m_pg->isValid(), qPrintable(m_pg->errorString()));
        QVERIFY2(m_pg->execute(QStringLiteral(
                     "CREATE TABLE NB_SITES (STATION_ID varchar(32), ENABLED char(1),"
                     " TEMPLATE_NAME varchar(32)); GRANT SELECT ON NB_SITES TO %1;"
                     "INSERT INTO NB_SITES VALUES ('RIVER1', 'Y', 'A'), ('LAKE1', 'N', 'B');")
                                   .arg(PostgresServer::Role)),
            qPrintable(m_pg->errorString()));
        m_odbc = std::make_unique<OdbcSources>();
        m_odbc->addPostgres(QStringLiteral("RIVERDB"), *m_pg);
        QVERIFY(m_silent.listen(QHostAddress::LocalHost, 0));
        m_odbc->addPostgresAt(
            QStringLiteral("SILENTDB"), m_silent.serverPort(), PostgresServer::Database);

        m_suite = std::make_unique<SuiteFixture>();
        QVERIFY2(m_suite->isValid(), qPrintable(m_suite->errorString()));
        m_suite->home().writeFile(QStringLiteral("NBAlarm.XFG"), "[Options]\r\nLogDetail=2\r\n");
    }

    void cleanup() { QVERIFY(m_suite->stopSims()); }

    void cleanupTestCase()
    {
        m_suite.reset();
        m_odbc.reset();
        m_pg.reset();
    }

    void storeFailsAndComesBack()
    {
        MockClock clock(QDateTime::currentDateTime());
        SuiteFixture &suite = *m_suite;
        PostgresServer &pg = *m_pg;
        SuiteSimProcess *setup = suite.startSetup(Network(suite.home().path()));
        QVERIFY(setup);

        NoPrompts prompts;
        TAlarmConsole console({ {}, false });
        LineCounter counted(console);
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
        const QString failed = QStringLiteral("] Database connection failed");
        const QString restored = QStringLiteral("] Database connection restored");

        // Running: the check after 18 s finds the store open and its stations readable. The
        // worker's clock starts with its first pass (traced at LogDetail 2).
        QTRY_VERIFY_WITH_TIMEOUT(
            counted.status(QStringLiteral("Checking application heartbeats")) > 0, 30000);
        clock.advanceSecs(19);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("OK"), 30000);
        QCOMPARE(counted.alarms(QStringLiteral("Database connection")), 0);

        // The database server goes: the next check says FAIL and raises the system alarm.
        QVERIFY2(pg.stop(), qPrintable(pg.errorString()));
        clock.advanceSecs(19);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("FAIL"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(counted.alarms(failed), 1, 30000);

        // It stays away for 30 s while a notice arrives every second: the store is tried every
        // five seconds, the status stays FAIL, no further alarm, and every notice is evaluated.
        const QString evaluated = QStringLiteral("Processing alarm message");
        const int evaluatedBefore = counted.status(evaluated);
        for (int second = 1; second <= 30; ++second) {
            clock.advanceSecs(1);
            console.PushStationMessage(QStringLiteral("RIVER1"), QStringLiteral("STAGE"),
                QStringLiteral("1.5"), DateTimeNow(), QStringLiteral("S"));
            QTRY_COMPARE_WITH_TIMEOUT(counted.status(evaluated), evaluatedBefore + second, 30000);
            QCOMPARE(status(), QStringLiteral("FAIL"));
        }
        QCOMPARE(counted.alarms(failed), 1);
        // Tried every five seconds (the retries are traced), not with every notice.
        const int retries
            = counted.status(QStringLiteral("Database connection failed. Error 504: "));
        QVERIFY2(retries >= 4 && retries <= 7, qPrintable(QString::number(retries)));
        QVERIFY(!setup->output().contains(QStringLiteral("ResetAll")));

        // It comes back: OK again, one restoration alarm, and the suite asked once to
        // re-initialise.
        QVERIFY2(pg.start(), qPrintable(pg.errorString()));
        clock.advanceSecs(5);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("OK"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(counted.alarms(restored), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            setup->output().contains(QStringLiteral("ResetAll from ") + OwnAppID()), 30000);
        for (int second = 0; second < 30; ++second) {
            clock.advanceSecs(1);
            QTest::qWait(20);
        }
        QCOMPARE(setup->output().count(QStringLiteral("ResetAll from ")), 1);
        QCOMPARE(counted.alarms(failed), 1);
        QCOMPARE(counted.alarms(restored), 1);
        QCOMPARE(status(), QStringLiteral("OK"));
        QVERIFY(!console.Items().ItemExists(QStringLiteral("OFFDB.$DBSTATUS")));

        // The store is disabled: no check keeps its status any more, so it says FAIL, with an
        // error line, not its last OK.
        QVERIFY(suite.stopSims());
        QVERIFY(suite.startSetup(Network(suite.home().path(), QStringLiteral("RIVERDB"), false)));
        console.ReInitialize();
        QCOMPARE(console.DataStores().Count(), 1);
        QCOMPARE(status(), QStringLiteral("FAIL"));
        QCOMPARE(counted.status(QStringLiteral("Error: ") + StatusItem
                     + QStringLiteral(" set to FAIL: its data store is no longer checked")),
            1);
    }

    // A store whose server takes the connection and never answers is opened off the window
    // thread: the window's events keep flowing while the login waits, and the wait ends with
    // the login time-out.
    void windowTurnsWhileAStoreIsOpened()
    {
        SuiteFixture &suite = *m_suite;
        QVERIFY(suite.startSetup(
            Network(suite.home().path(), QStringLiteral("SILENTDB"), true, false)));

        NoPrompts prompts;
        TAlarmConsole console({ {}, false });
        console.SetPrompts(&prompts);

        QElapsedTimer clock;
        clock.start();
        QList<qint64> ticks;
        QTimer timer;
        timer.setInterval(50);
        connect(&timer, &QTimer::timeout, this, [&] { ticks.append(clock.elapsed()); });
        qint64 loginAt = -1; // the silent server saw the connection
        QObject context;
        connect(&m_silent, &QTcpServer::newConnection, &context, [&] {
            if (loginAt < 0)
                loginAt = clock.elapsed();
        });
        qint64 failedAt = -1; // the console showed the failure
        connect(&console, &TAlarmConsole::statusLineAdded, this, [&](const QString &line) {
            if (failedAt < 0 && line.contains(QStringLiteral("Error 504: ")))
                failedAt = clock.elapsed();
        });
        timer.start();
        console.Start();
        QTRY_VERIFY_WITH_TIMEOUT(failedAt >= 0, 30000);
        timer.stop();

        QVERIFY(loginAt >= 0);
        QVERIFY2(
            loginAt < failedAt, qPrintable(QStringLiteral("%1 %2").arg(loginAt).arg(failedAt)));
        const qint64 waited = failedAt - loginAt;
        QVERIFY2(waited >= 2000 && waited < 15000, qPrintable(QString::number(waited)));
        qint64 during = 0;
        for (qint64 tick : ticks)
            during += tick > loginAt && tick < failedAt ? 1 : 0;
        QVERIFY2(during >= waited / 50 / 4, qPrintable(QString::number(during)));
        while (m_silent.hasPendingConnections())
            delete m_silent.nextPendingConnection();
    }
};

QTEST_GUILESS_MAIN(TestDataStoreCheck)
#include "tst_datastore_check.moc"
