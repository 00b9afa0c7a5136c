// The SQL and historian data servers against a PostgreSQL server of the test's own and an
// SQLite file, both reached through ODBC data sources that the test defines.

#include "datastore/DataStoreTestSupport.h"
#include "datastore/TDbServer.h"
#include "datastore/THDBSvr.h"
#include "datastore/TInSQLSvr.h"
#include "datastore/TLOGServer.h"
#include "support/OdbcSources.h"
#include "support/PostgresServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

namespace {

const QString App = QStringLiteral("nbalarm");
const QString Prefix
    = QStringLiteral("Error 504: Unable to connect to Nimbrel data storage option - ");

// Warnings that QtSql or QObject give when a connection is used from a thread it does not
// belong to.
QMutex g_warningsLock;
QStringList g_threadWarnings;
QtMessageHandler g_previousHandler = nullptr;

void CollectThreadWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && text.contains(QLatin1String("thread"), Qt::CaseInsensitive)) {
        QMutexLocker lock(&g_warningsLock);
        g_threadWarnings.append(text);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

} // namespace

class TestDbServer final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PostgresServer> m_pg;
    std::unique_ptr<OdbcSources> m_odbc;
    QTemporaryDir m_files;
    // Takes connections (the system completes them) and never answers.
    QTcpServer m_silent;

    TDataStoreGroupSetup pgStore(int type = 10, const QString &dsn = QStringLiteral("NBPG"),
        const QString &password = PostgresServer::RolePassword) const
    {
        return StoreDefinition(type, dsn, PostgresServer::Role, password);
    }

    void fillSites()
    {
        QVERIFY2(m_pg->execute(QStringLiteral(
                     "DELETE FROM NB_SITES;"
                     "INSERT INTO NB_SITES VALUES ('RIVER2', 'Y', 'B', 3), ('LAKE1', 'N', 'A', 1),"
                     " ('RIVER1', 'Y', 'C', 2);")),
            qPrintable(m_pg->errorString()));
    }

private slots:
    void initTestCase()
    {
        m_pg = std::make_unique<PostgresServer>();
        QVERIFY2(m_pg->isValid(), qPrintable(m_pg->errorString()));
        const QString sites = QStringLiteral(
            "CREATE TABLE NB_SITES (STATION_ID varchar(32) PRIMARY KEY, ENABLED char(1),"
            " TEMPLATE_NAME varchar(32), TEMPLATE_FLAG integer);"
            "GRANT ALL ON NB_SITES TO %1;")
                                  .arg(PostgresServer::Role);
        QVERIFY2(m_pg->execute(sites), qPrintable(m_pg->errorString()));
        // Two historian databases: one with every procedure, one without the sensor procedure.
        for (const QString &db : { QStringLiteral("nbhist_full"), QStringLiteral("nbhist_part") }) {
            QVERIFY2(
                m_pg->execute(
                    QStringLiteral("CREATE DATABASE %1 OWNER %2;").arg(db, PostgresServer::Role),
                    QStringLiteral("postgres")),
                qPrintable(m_pg->errorString()));
            QVERIFY2(m_pg->execute(sites, db), qPrintable(m_pg->errorString()));
        }
        QStringList partial = THDBSvr::Procedures();
        partial.removeAll(QStringLiteral("NB_INSERT_OR_UPDATE_SENSOR"));
        QVERIFY(m_pg->execute(ProcedureSql(THDBSvr::Procedures()), QStringLiteral("nbhist_full")));
        QVERIFY(m_pg->execute(ProcedureSql(partial), QStringLiteral("nbhist_part")));
        // A historian that takes the login and then stalls on the procedure look-up: its
        // UPPER, found first on the role's search path there, sleeps for a minute.
        QVERIFY2(
            m_pg->execute(
                QStringLiteral("CREATE DATABASE nbhist_slow OWNER %1;").arg(PostgresServer::Role),
                QStringLiteral("postgres")),
            qPrintable(m_pg->errorString()));
        QVERIFY2(m_pg->execute(ProcedureSql(THDBSvr::Procedures())
                         + QStringLiteral(
                             "CREATE SCHEMA nbtrap; GRANT USAGE ON SCHEMA nbtrap TO %1;"
                             "CREATE FUNCTION nbtrap.upper(text) RETURNS text LANGUAGE plpgsql AS"
                             " $$ BEGIN PERFORM pg_sleep(60); RETURN pg_catalog.upper($1); END $$;"
                             "ALTER ROLE %1 IN DATABASE nbhist_slow SET search_path ="
                             " nbtrap, pg_catalog, public;")
                               .arg(PostgresServer::Role),
                     QStringLiteral("nbhist_slow")),
            qPrintable(m_pg->errorString()));

        m_odbc = std::make_unique<OdbcSources>();
        QVERIFY(m_odbc->isValid());
        m_odbc->addPostgres(QStringLiteral("NBPG"), *m_pg);
        m_odbc->addPostgresAt(
            QStringLiteral("NBHIST_FULL"), m_pg->port(), QStringLiteral("nbhist_full"));
        m_odbc->addPostgresAt(
            QStringLiteral("NBHIST_PART"), m_pg->port(), QStringLiteral("nbhist_part"));
        m_odbc->addPostgresAt(
            QStringLiteral("NBHIST_SLOW"), m_pg->port(), QStringLiteral("nbhist_slow"));
        // A port nobody listens on: the probe's port, closed again.
        quint16 deadPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            deadPort = probe.serverPort();
        }
        m_odbc->addPostgresAt(QStringLiteral("NBDOWN"), deadPort, PostgresServer::Database);
        QVERIFY(m_silent.listen(QHostAddress::LocalHost, 0));
        m_odbc->addPostgresAt(
            QStringLiteral("NBSILENT"), m_silent.serverPort(), PostgresServer::Database);

        QVERIFY(m_files.isValid());
        m_odbc->addSqlite(QStringLiteral("NBFILE"), m_files.filePath(QStringLiteral("sites.db")));
        {
            QSqlDatabase file
                = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("fill"));
            file.setDatabaseName(QStringLiteral("NBFILE"));
            QVERIFY2(file.open(), qPrintable(file.lastError().text()));
            QSqlQuery query(file);
            QVERIFY(query.exec(QStringLiteral("CREATE TABLE NB_SITES (STATION_ID text, ENABLED "
                                              "text, TEMPLATE_NAME text, TEMPLATE_FLAG integer)")));
            QVERIFY(query.exec(QStringLiteral("INSERT INTO NB_SITES VALUES ('GAUGE2', 'Y', 'B', "
                                              "1), ('GAUGE1', 'N', 'A', 2)")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    }

    void cleanupTestCase()
    {
        m_odbc.reset();
        m_pg.reset();
    }

    void connect_data()
    {
        QTest::addColumn<TDataStoreGroupSetup>("definition");
        QTest::addColumn<bool>("connects");
        QTest::addColumn<QString>("reason"); // part of the error text after the prefix

        QTest::newRow("right password") << pgStore() << true << QString();
        QTest::newRow("wrong password")
            << pgStore(10, QStringLiteral("NBPG"), QStringLiteral("wrong")) << false
            << QStringLiteral("password authentication failed");
        QTest::newRow("type 2, no such data source") << pgStore(2,
            QStringLiteral("NOSUCHDSN")) << false << QStringLiteral("Data source name not found");
        QTest::newRow("server down")
            << pgStore(7, QStringLiteral("NBDOWN")) << false << QStringLiteral("127.0.0.1");
        QTest::newRow("empty DatabaseName")
            << pgStore(4, QString()) << false << QStringLiteral("DatabaseName is empty");
        TDataStoreGroupSetup badPassword = pgStore();
        badPassword.Password = QStringLiteral("not*base64!");
        QTest::newRow("password not Base64")
            << badPassword << false << QStringLiteral("the Password field is not Base64 text");
    }

    // Every outcome opens the companion log-file server; a failure says why after the prefix.
    void connect()
    {
        QFETCH(TDataStoreGroupSetup, definition);
        QFETCH(bool, connects);
        QFETCH(QString, reason);

        TDbServer server(definition);
        server.SetConnectionParams();
        QString error;
        QCOMPARE(server.Connect(App, error), connects);
        QCOMPARE(server.IsConnected(), connects);
        QVERIFY(server.Companion());
        QVERIFY(server.Companion()->IsConnected());
        if (connects) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
        } else {
            QVERIFY2(error.startsWith(Prefix), qPrintable(error));
            QVERIFY2(error.contains(reason, Qt::CaseInsensitive), qPrintable(error));
            // The driver's and the server's words on one line, nothing that paints a terminal.
            QVERIFY2(!QString(error)
                          .remove(QStringLiteral("\r\n"))
                          .contains(QRegularExpression(QStringLiteral("\\p{Cc}"))),
                qPrintable(error));
            QStringList stations { QStringLiteral("stale") };
            QVERIFY(!server.GetStationList(false, stations, error));
            QVERIFY(stations.isEmpty());
        }
        QVERIFY(server.Close());
        QVERIFY(!server.IsConnected());
        QCOMPARE(server.AddStation(QStringLiteral("RIVER1"), QString(), true), 2);
    }

    void secondConnectKeepsSessionName()
    {
        TDbServer server(pgStore());
        server.SetConnectionParams();
        QString error;
        QVERIFY2(server.Connect(QStringLiteral("nbalarm"), error), qPrintable(error));
        QCOMPARE(server.SessionName(), QStringLiteral("nbalarmNBPGSession"));
        QVERIFY(server.Close());
        QVERIFY2(server.Connect(QStringLiteral("other"), error), qPrintable(error));
        QCOMPARE(server.SessionName(), QStringLiteral("nbalarmNBPGSession"));
        QVERIFY(QSqlDatabase::contains(QStringLiteral("nbalarmNBPGSession")));

        // A second store of the same data source gets a connection of its own.
        TDbServer twin(pgStore());
        twin.SetConnectionParams();
        QVERIFY2(twin.Connect(QStringLiteral("nbalarm"), error), qPrintable(error));
        QCOMPARE(twin.SessionName(), QStringLiteral("nbalarmNBPGSession"));
        QVERIFY(server.IsConnected());
        QVERIFY(twin.IsConnected());
        QStringList stations;
        QVERIFY(server.GetStationList(false, stations, error));
        QVERIFY(twin.GetStationList(false, stations, error));
    }

    void stationList()
    {
        QVERIFY(m_pg->execute(QStringLiteral("DELETE FROM NB_SITES;")));
        TDbServer server(pgStore());
        server.SetConnectionParams();
        QString error;
        QVERIFY2(server.Connect(App, error), qPrintable(error));
        QStringList stations { QStringLiteral("left over") };
        QVERIFY(server.GetStationList(false, stations, error));
        QVERIFY(stations.isEmpty());

        fillSites();
        QVERIFY(server.GetStationList(false, stations, error));
        QCOMPARE(stations,
            QStringList({ QStringLiteral("LAKE1"), QStringLiteral("RIVER2"),
                QStringLiteral("RIVER1") })); // by TEMPLATE_NAME
        QVERIFY(server.GetStationList(true, stations, error));
        QCOMPARE(stations, QStringList({ QStringLiteral("RIVER2"), QStringLiteral("RIVER1") }));
        QVERIFY(error.isEmpty());

        QVERIFY(server.Close());
        QVERIFY(!server.GetStationList(false, stations, error));
        QVERIFY(server.Reopen(error));
        QVERIFY(server.IsConnected());
        QVERIFY(server.GetStationList(false, stations, error));
        QCOMPARE(stations.size(), 3);
    }

    void sqliteSource()
    {
        TDbServer server(StoreDefinition(2, QStringLiteral("NBFILE")));
        server.SetConnectionParams();
        QString error;
        QVERIFY2(server.Connect(App, error), qPrintable(error));
        QStringList stations;
        QVERIFY(server.GetStationList(false, stations, error));
        QCOMPARE(stations, QStringList({ QStringLiteral("GAUGE1"), QStringLiteral("GAUGE2") }));
        QVERIFY(server.GetStationList(true, stations, error));
        QCOMPARE(stations, QStringList { QStringLiteral("GAUGE2") });

        // The historians need their stored procedures, which an SQLite file has none of.
        THDBSvr historian(StoreDefinition(8, QStringLiteral("NBFILE")));
        historian.SetConnectionParams();
        QVERIFY(!historian.Connect(App, error));
        QVERIFY2(error.startsWith(Prefix + QStringLiteral("stored procedure ")), qPrintable(error));
        QVERIFY(!historian.IsConnected());
    }

    void historians_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<QString>("missing"); // empty: connects

        QTest::newRow("HDB, all procedures") << 8 << QStringLiteral("NBHIST_FULL") << QString();
        QTest::newRow("HDB, no sensor procedure")
            << 8 << QStringLiteral("NBHIST_PART") << QStringLiteral("NB_INSERT_OR_UPDATE_SENSOR");
        QTest::newRow("InSQL, no poll group procedure")
            << 9 << QStringLiteral("NBHIST_FULL")
            << QStringLiteral("NB_INSERT_OR_UPDATE_POLLGROUPS");
    }

    void historians()
    {
        QFETCH(int, type);
        QFETCH(QString, dsn);
        QFETCH(QString, missing);

        std::unique_ptr<TDbServer> server;
        if (type == 8)
            server = std::make_unique<THDBSvr>(pgStore(type, dsn));
        else
            server = std::make_unique<TInSQLSvr>(pgStore(type, dsn));
        server->SetConnectionParams();
        QString error;
        QCOMPARE(server->Connect(App, error), missing.isEmpty());
        QVERIFY(server->Companion());
        if (!missing.isEmpty()) {
            QCOMPARE(error,
                Prefix + QStringLiteral("stored procedure ") + missing
                    + QStringLiteral(" not found"));
            QVERIFY(!server->IsConnected());
            return;
        }
        QVERIFY(m_pg->execute(QStringLiteral("INSERT INTO NB_SITES VALUES ('B', 'Y', 'A', 2),"
                                             " ('A', 'Y', 'B', 1);"),
            dsn.toLower()));
        QStringList stations;
        QVERIFY(server->GetStationList(false, stations, error));
        QCOMPARE(stations,
            QStringList({ QStringLiteral("A"), QStringLiteral("B") })); // by TEMPLATE_FLAG
    }

    void hostileDataSourceNames_data()
    {
        QTest::addColumn<QString>("alias"); // %DIR: the test's folder, %LIB: the marker library
        QTest::addColumn<QString>("password");
        // Pasted as it stands, the name makes QODBC load the library here. The file data
        // sources are refused all the same: this driver manager follows "FILEDSN=" (which
        // QODBC makes of a text holding ".dsn") only on its narrow-character road, which other
        // builds of QODBC take.
        QTest::addColumn<bool>("loadsWhenPasted");

        const QString plain = PostgresServer::RolePassword;
        QTest::newRow("driver") << QStringLiteral("DRIVER=%LIB") << plain << true;
        QTest::newRow("driver in lower case")
            << QStringLiteral("driver=%LIB;UID=x") << QStringLiteral("secret") << true;
        QTest::newRow("data source, then a driver")
            << QStringLiteral("NBPG;DRIVER=%LIB") << plain << false;
        QTest::newRow("file data source")
            << QStringLiteral("SERVER=x;FILEDSN=%DIR/evil") << plain << false;
        QTest::newRow("file data source by its extension")
            << QStringLiteral("%DIR/evil.dsn") << plain << false;
        QTest::newRow("file data source through the password")
            << QStringLiteral("%DIR/evil") << QStringLiteral("secret.dsn") << false;
        QTest::newRow("save file") << QStringLiteral("NBPG;SAVEFILE=%DIR/saved") << plain << false;
        QTest::newRow("braces") << QStringLiteral("{NBPG}") << plain << false;
        QTest::newRow("line break") << QStringLiteral("NBPG\nX") << plain << false;
        QTest::newRow("escape") << QStringLiteral("NB\x1bPG") << plain << false;
    }

    // A DatabaseName is a data source name and nothing more: every other one is refused with
    // the reason before anything reaches the driver manager, so no library is loaded. Each
    // row's library is a copy of its own (a library loaded once stays loaded), and the rows
    // that name it show that pasting the name as it stands does load it.
    void hostileDataSourceNames()
    {
        QFETCH(QString, alias);
        QFETCH(QString, password);
        QFETCH(bool, loadsWhenPasted);

        static int row = 0;
        const QString library = m_files.filePath(QStringLiteral("driver%1.so").arg(++row));
        QVERIFY(QFile::copy(QStringLiteral(NB_ODBC_MARKER_DRIVER), library));
        {
            QFile fileSource(m_files.filePath(QStringLiteral("evil.dsn")));
            QVERIFY(fileSource.open(QIODevice::WriteOnly | QIODevice::Truncate));
            fileSource.write("[ODBC]\nDRIVER=" + QFile::encodeName(library) + "\n");
        }
        alias.replace(QStringLiteral("%DIR"), m_files.path())
            .replace(QStringLiteral("%LIB"), library);
        const QString marker = m_files.filePath(QStringLiteral("marker"));
        QFile::remove(marker);
        qputenv("NB_ODBC_MARKER", QFile::encodeName(marker));

        for (int type : { 2, 8 }) {
            std::unique_ptr<TDbServer> server = type == 8
                ? std::make_unique<THDBSvr>(pgStore(type, alias, password))
                : std::make_unique<TDbServer>(pgStore(type, alias, password));
            server->SetConnectionParams();
            QString error;
            QVERIFY(!server->Connect(App, error));
            QVERIFY2(error.startsWith(Prefix), qPrintable(error));
            QVERIFY2(error.contains(QStringLiteral(" is refused: ")), qPrintable(error));
            // The name is shown, its control characters in a visible form.
            QVERIFY2(!QString(error)
                          .remove(QStringLiteral("\r\n"))
                          .contains(QRegularExpression(QStringLiteral("\\p{Cc}"))),
                qPrintable(error));
            QVERIFY(!server->Reopen(error));
            QVERIFY(!server->IsConnected());
        }
        QVERIFY2(!QFile::exists(marker), "a hostile data source name loaded a library");
        QVERIFY(!QFile::exists(m_files.filePath(QStringLiteral("saved"))));

        if (loadsWhenPasted) {
            {
                QSqlDatabase pasted
                    = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("pasted"));
                // The text the store made of its definition before.
                pasted.setDatabaseName(alias + QStringLiteral(";UID=") + PostgresServer::Role
                    + QStringLiteral(";PWD=")
                    + (password.contains(QLatin1Char(';'))
                            ? QLatin1Char('{') + password + QLatin1Char('}')
                            : password));
                QVERIFY(!pasted.open());
            }
            QSqlDatabase::removeDatabase(QStringLiteral("pasted"));
            QVERIFY2(QFile::exists(marker), "the row does not load the library when pasted");
        }
        qunsetenv("NB_ODBC_MARKER");
    }

    // The console's thread opens a store, the worker's thread queries it, the console's thread
    // closes and frees it: the connection follows without QtSql's thread warnings.
    void connectionFollowsTheThreadThatUsesIt()
    {
        fillSites();
        {
            QMutexLocker lock(&g_warningsLock);
            g_threadWarnings.clear();
        }
        g_previousHandler = qInstallMessageHandler(CollectThreadWarnings);
        auto server = std::make_unique<TDbServer>(pgStore());
        server->SetConnectionParams();
        QString error;
        QVERIFY2(server->Connect(App, error), qPrintable(error));

        bool connected = false;
        bool listed = false;
        QStringList stations;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            connected = server->IsConnected();
            QString workerError;
            listed = server->GetStationList(false, stations, workerError);
            // A store the worker found closed is opened and closed again on its thread.
            server->Close();
            server->SetConnectionParams();
            listed = listed && server->Connect(App, workerError)
                && server->GetStationList(true, stations, workerError);
        }));
        worker->start();
        QVERIFY(worker->wait(60000));
        QVERIFY(connected);
        QVERIFY(listed);
        QCOMPARE(stations.size(), 2);
        QVERIFY(server->IsConnected());
        QVERIFY(server->GetStationList(false, stations, error));
        QVERIFY(server->Close());
        server.reset();
        qInstallMessageHandler(g_previousHandler);
        QMutexLocker lock(&g_warningsLock);
        QVERIFY2(g_threadWarnings.isEmpty(), qPrintable(g_threadWarnings.join(QLatin1Char('\n'))));
    }

    // A database server that takes the connection and never answers: the login gives up.
    void silentServerTimesOut()
    {
        TDbServer server(pgStore(10, QStringLiteral("NBSILENT")));
        server.SetConnectionParams();
        QString error;
        QVERIFY(!server.Connect(App, error));
        QVERIFY2(error.startsWith(Prefix), qPrintable(error));
        QVERIFY(!server.IsConnected());
    }

    // A historian whose server takes the login and then stalls on the stored procedure
    // look-up: the look-up gives up after the query time-out, and the store counts as not
    // reached.
    void procedureLookUpTimesOut()
    {
        THDBSvr server(pgStore(8, QStringLiteral("NBHIST_SLOW")));
        server.SetConnectionParams();
        QString error;
        QElapsedTimer waited;
        waited.start();
        QVERIFY(!server.Connect(App, error));
        QVERIFY2(waited.elapsed() < 20000, qPrintable(QString::number(waited.elapsed())));
        QVERIFY2(error.startsWith(Prefix), qPrintable(error));
        QVERIFY(!server.IsConnected());
    }

    // A station query that cannot finish (another session holds the table locked) gives up
    // after the query time-out.
    void blockedQueryTimesOut()
    {
        fillSites();
        TDbServer server(pgStore());
        server.SetConnectionParams();
        QString error;
        QVERIFY2(server.Connect(App, error), qPrintable(error));

        QProcess locker;
        locker.setProcessChannelMode(QProcess::MergedChannels);
        locker.start(PostgresServer::binDirectory() + QStringLiteral("/psql"),
            { QStringLiteral("-X"), QStringLiteral("-h"), m_pg->socketDirectory(),
                QStringLiteral("-p"), QString::number(m_pg->port()), QStringLiteral("-U"),
                QStringLiteral("postgres"), QStringLiteral("-d"), PostgresServer::Database,
                QStringLiteral("-c"), QStringLiteral("BEGIN"), QStringLiteral("-c"),
                QStringLiteral("LOCK TABLE NB_SITES IN ACCESS EXCLUSIVE MODE"),
                QStringLiteral("-c"), QStringLiteral("SELECT 'locked'"), QStringLiteral("-c"),
                QStringLiteral("SELECT pg_sleep(30)") });
        QVERIFY(locker.waitForStarted());
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += locker.readAll()).contains("locked"), 30000);

        QStringList stations;
        QVERIFY(!server.GetStationList(false, stations, error));
        QVERIFY(!server.IsConnected()); // taken for a dropped connection: the next check reopens
        locker.kill();
        locker.waitForFinished();
        // Its session sleeps on with the lock until it is ended.
        QVERIFY(
            m_pg->execute(QStringLiteral("SELECT pg_terminate_backend(pid) FROM "
                                         "pg_stat_activity WHERE query LIKE 'SELECT pg_sleep%';"),
                QStringLiteral("postgres")));
    }

    // A restarted database server leaves a stale connection: the first query after it fails and
    // the store counts as closed, so the next check connects again.
    void serverRestartIsNoticed()
    {
        fillSites();
        TDbServer server(pgStore());
        server.SetConnectionParams();
        QString error;
        QVERIFY2(server.Connect(App, error), qPrintable(error));
        QStringList stations;
        QVERIFY(server.GetStationList(false, stations, error));

        QVERIFY2(m_pg->stop(), qPrintable(m_pg->errorString()));
        QVERIFY(!server.GetStationList(false, stations, error));
        QVERIFY(!server.IsConnected());
        QVERIFY(!server.Connect(App, error));
        QVERIFY2(error.startsWith(Prefix), qPrintable(error));

        QVERIFY2(m_pg->start(), qPrintable(m_pg->errorString()));
        QVERIFY(!server.IsConnected());
        QVERIFY2(server.Connect(App, error), qPrintable(error));
        QVERIFY(server.GetStationList(false, stations, error));
        QCOMPARE(stations.size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestDbServer)
#include "tst_dbserver.moc"
