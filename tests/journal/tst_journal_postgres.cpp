/*
 * Tests the journal of a redundant pair against a real PostgreSQL server that initTestCase starts
 * once and publishes through the file-level Server pointer, which NewDatabase, Settings, Probe and
 * HoldLease all dereference, so they work only between initTestCase and cleanupTestCase. Most
 * cases take a fresh database from NewDatabase and build two journals, leases or pair journals
 * whose only difference is their Name, acting as two consoles. Results are checked both through
 * the journal API and directly with SQL over Probe's separate connection. Lease and pair cases
 * drive the event loop with WaitFor and signal spies, and the last case stops and restarts the
 * server, so it has to stay last.
 */
#include "journal/TJournalLease.h"
#include "journal/TJournalSettings.h"
#include "journal/TPairJournal.h"
#include "journal/TPostgresJournal.h"
#include "journal/TSqliteJournal.h"
#include "suite/TSuiteConfig.h"
#include "support/PostgresServer.h"
#include "support/TempHome.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>
#include <memory>
#include <thread>

// The shared journal of a redundant pair on a real PostgreSQL (one server for the whole
// program, one database per case): two "consoles" in one process, each with its own Name and
// connections, on one database.

namespace {

// Set by initTestCase and cleared by cleanupTestCase. The helpers in this namespace use it without
// a null check, so none of them may be called outside that window.
PostgresServer *Server = nullptr;
// Only ever increased, so every case in the run gets a database name of its own: the first call
// makes nbpair1, the next nbpair2, and so on.
int Databases = 0;

// A database of its own for one case.
QString NewDatabase()
{
    // The pre-increment makes the names start at 1. The name goes into the SQL unquoted, which
    // works because it holds only letters and digits.
    const QString name = QStringLiteral("nbpair%1").arg(++Databases);
    // Runs against the postgres maintenance database, since no case's own database exists yet.
    // Making the test role the owner lets journals that connect as that role create their tables.
    if (!Server->execute(
            QStringLiteral("CREATE DATABASE %1 OWNER %2;").arg(name, PostgresServer::Role),
            QStringLiteral("postgres")))
        return {};
    // Callers read an empty name as failure.
    return name;
}

// Settings for a console that connects over loopback TCP to the test server with SSL off. Name is
// what tells two consoles on one database apart. leaseSeconds defaults to 1 so that lease-driven
// cases settle quickly.
TJournalSettings Settings(const QString &database, const QString &name, int leaseSeconds = 1)
{
    TJournalSettings s;
    // The fields are filled directly rather than through Make, so Make's checks and its SSL
    // default choice do not apply to these settings.
    s.Driver = TJournalSettings::DriverName;
    s.Host = QStringLiteral("127.0.0.1");
    s.Port = Server->port();
    s.Database = database;
    s.User = PostgresServer::Role;
    s.Password = PostgresServer::RolePassword;
    s.SslMode = QStringLiteral("disable");
    s.Name = name;
    s.LeaseSeconds = leaseSeconds;
    return s;
}

// The test's own look at a database.
class Probe final
{
public:
    // Each probe registers a named connection, "probe-" plus the database name, so it never
    // clashes with the journals' own connections. If opening fails, later calls to value report it
    // as a "failed: " text instead.
    explicit Probe(const QString &database)
        : m_name(QStringLiteral("probe-") + database)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        Settings(database, QStringLiteral("probe")).Apply(db);
        db.open();
    }
    // Closes before removeDatabase. database(m_name, false) fetches the connection without
    // reopening it, and the QSqlQuery objects in value and exec are gone by this point.
    ~Probe()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    // Returns column 0 of the first row. On a failed query or an empty result it returns a string
    // starting with "failed: ", so a mismatched comparison shows the error text, and toInt on that
    // string gives 0.
    QVariant value(const QString &sql) const
    {
        QSqlQuery q(QSqlDatabase::database(m_name));
        if (!q.exec(sql) || !q.next())
            return QStringLiteral("failed: ") + q.lastError().text();
        return q.value(0);
    }
    // Reports only whether the statement ran. Rows and error text are discarded.
    bool exec(const QString &sql) const
    {
        QSqlQuery q(QSqlDatabase::database(m_name));
        return q.exec(sql);
    }

private:
    QString m_name;
};

// The raise time and sensor are fixed, so two calls with the same station, text and kind build
// identical alarms. The cases rely on this to see whether two consoles land on one row. Kind 4 is
// used elsewhere to make an otherwise equal alarm distinct.
TJournalAlarm Alarm(const QString &station, const QString &text, quint8 kind = 3)
{
    TJournalAlarm a;
    a.Raised = QDateTime(QDate(2026, 12, 13), QTime(10, 0));
    a.Kind = kind;
    a.Station = station;
    a.Sensor = QStringLiteral("HH");
    a.Text = text;
    return a;
}

// Every job gets two queued targets. Its text, raise time and payload all follow from seq: seq 2
// gives a raise time 2 seconds after the base and a payload of 64 'c' bytes. An empty key makes a
// keyless job.
TJournalJob Job(const QString &key, int seq, const QString &channel = JobChannel::Email)
{
    TJournalJob job;
    job.Key = key;
    job.Channel = channel;
    job.Group = QStringLiteral("Group 1");
    job.Seq = seq;
    job.Priority = 3;
    job.AlarmText = QStringLiteral("RIVER2.HH High %1 cm").arg(seq);
    job.AlarmRaised = QDateTime(QDate(2026, 12, 13), QTime(10, 0)).addSecs(seq);
    // 'a' + seq % 26 gives 'b' for seq 1 and wraps back to 'a' at seq 26.
    job.Payload = QByteArray(64, char('a' + seq % 26));
    job.Targets = { { QStringLiteral("ops@example.org"), JobState::Queued, {} },
        { QStringLiteral("duty@example.org"), JobState::Queued, {} } };
    return job;
}

// Waits (bounded) until the condition holds, running the event loop.
template<typename Condition> bool WaitFor(Condition condition, int timeoutMs)
{
    // Measures how long the condition has been polled. A condition that already holds returns true
    // at once, whatever the timeout.
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // Checked only after a failed condition. A zero or negative timeout therefore means a
        // single check and then false.
        if (timer.elapsed() > timeoutMs)
            return false;
        // qWait runs the event loop, so timers, queued signals and lease renewals keep going while
        // the test waits.
        QTest::qWait(20);
    }
    return true;
}

// Makes the shared journal's tables and lets console name hold the lease at epoch 1 (for the
// cases that claim without a lease of their own).
void HoldLease(const QString &database, const QString &name)
{
    // A short-lived connection, removed again when the helper returns.
    Probe probe(database);
    // The UPDATE changes only rows that already exist, so the journal must have been opened, and
    // its tables made, before this runs. A failing QVERIFY here returns from this helper only, and
    // the calling case carries on.
    QVERIFY(probe.exec(
        QStringLiteral("UPDATE lease SET epoch = 1, holder = '%1', renewed = now()").arg(name)));
}

} // namespace

// Slots run in their declaration order: settings checks first, then single-journal and two-console
// behaviour, lease and pair cases, and finally the outage case that stops the server.
class tst_JournalPostgres : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void settings_data();
    void settings();
    void passwordFile();
    void fromSuiteConfiguration();

    void sameBehaviour_data();
    void sameBehaviour();
    void schemaMadeOnceAndKept();
    void alarmsOfTwoConsolesAreOneRow();
    void alarmsAtOnceFromTwoThreads();
    void jobKeyIsOneRow_data();
    void jobKeyIsOneRow();
    void leaseTakeoverAndFencing();
    void notificationPayloadsStaySmall();
    void otherConsoleFollows();
    void frozenLeaderStopsAtOnce();
    void cannotConnect_data();
    void cannotConnect();
    // Stops and starts the server: the last case.
    void outageGoesAloneAndMergesBack();

private:
    // Owns the server. Server is a plain alias of this pointer.
    std::unique_ptr<PostgresServer> m_pg;
};

void tst_JournalPostgres::initTestCase()
{
    // Fails before any server is started if Qt has no PostgreSQL plugin.
    QVERIFY(QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")));
    m_pg = std::make_unique<PostgresServer>();
    // When initTestCase fails, QtTest runs none of the cases, so no case ever sees a null Server.
    QVERIFY2(m_pg->isValid(), qPrintable(m_pg->errorString()));
    // Published only after the server proved valid.
    Server = m_pg.get();
}

void tst_JournalPostgres::cleanupTestCase()
{
    // Cleared before the server is destroyed, so nothing can reach a dying server through the
    // alias.
    Server = nullptr;
    m_pg.reset();
}

// --- settings ---

void tst_JournalPostgres::settings_data()
{
    // One row per Make call. A row either expects exactly one problem line, or it expects clean
    // settings plus the chosen SSL mode.
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("sslMode");
    QTest::addColumn<int>("lease");
    QTest::addColumn<bool>("shared");
    QTest::addColumn<QString>("problem"); // part of the one error line; empty: none
    QTest::addColumn<QString>("expectedSsl");

    // An empty driver means there is no shared journal: Shared() is false and CheckLines says the
    // journal is off.
    QTest::newRow("no driver: one console") << ""
                                            << "db1" << 0 << "" << 0 << false << ""
                                            << "";
    QTest::newRow("remote host: verify-full") << "QPSQL"
                                              << "db1.example.org" << 0 << "" << 0 << true << ""
                                              << "verify-full";
    // A lower-case driver name is accepted here. The settings() body later checks that it was
    // stored as DriverName.
    QTest::newRow("loopback: prefer") << "qpsql"
                                      << "127.0.0.1" << 5433 << "" << 3 << true << ""
                                      << "prefer";
    QTest::newRow("socket folder: disable") << "QPSQL"
                                            << "/run/postgresql" << 0 << "" << 0 << true << ""
                                            << "disable";
    QTest::newRow("own ssl mode kept") << "QPSQL"
                                       << "db1.example.org" << 0 << "require" << 0 << true << ""
                                       << "require";
    // The invalid rows still expect Shared() to be true, so being shared and being usable are
    // checked separately.
    QTest::newRow("unknown driver") << "QMYSQL"
                                    << "db1" << 0 << "" << 0 << true << "Driver QMYSQL is not known"
                                    << "";
    // 70000 lies outside the 1 to 65535 range. Lease 301 is one above the upper bound of 300.
    QTest::newRow("bad port") << "QPSQL"
                              << "db1" << 70000 << "" << 0 << true << "Port 70000 is not 1 to 65535"
                              << "";
    QTest::newRow("bad ssl mode") << "QPSQL"
                                  << "db1" << 0 << "sometimes" << 0 << true
                                  << "SslMode sometimes is none of"
                                  << "";
    QTest::newRow("lease too long")
        << "QPSQL"
        << "db1" << 0 << "" << 301 << true << "LeaseSeconds 301 is not 1 to 300"
        << "";
}

// Builds settings from one row and checks either the single problem line or the derived values and
// libpq options.
void tst_JournalPostgres::settings()
{
    QFETCH(QString, driver);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, sslMode);
    QFETCH(int, lease);
    QFETCH(bool, shared);
    QFETCH(QString, problem);
    QFETCH(QString, expectedSsl);
    // Name is left empty here, so it must fall back on the first label of the host name, checked
    // further down as hydro1.
    const TJournalSettings s = TJournalSettings::Make(QStringLiteral("hydro1.example.org"), driver,
        host, port, {}, QStringLiteral("nbalarm"), {}, sslMode, {}, lease);
    QCOMPARE(s.Shared(), shared);
    if (!problem.isEmpty()) {
        // Every bad row must give exactly one problem, carrying the same prefix as the
        // configuration check's error lines. CheckLines called with false must hand back the same
        // lines, so the two ways of reporting cannot drift apart.
        QCOMPARE(s.Problems.size(), 1);
        QVERIFY2(s.Problems.first().startsWith(QLatin1String("ERROR: [Journal] ")),
            qPrintable(s.Problems.first()));
        QVERIFY2(s.Problems.first().contains(problem), qPrintable(s.Problems.first()));
        QVERIFY(!s.Usable());
        QStringList problems;
        s.CheckLines(problems, false);
        QCOMPARE(problems, s.Problems);
        return;
    }
    QVERIFY2(s.Problems.isEmpty(), qPrintable(s.Problems.join(QLatin1Char('\n'))));
    // A journal that is not shared passes the check without problems, and its first line says it
    // is off.
    if (!shared) {
        QStringList problems;
        const QStringList lines = s.CheckLines(problems);
        QVERIFY(problems.isEmpty());
        QVERIFY(lines.first().contains(QLatin1String("off")));
        return;
    }
    QCOMPARE(s.Driver, TJournalSettings::DriverName);
    QCOMPARE(s.SslMode, expectedSsl);
    QCOMPARE(s.Name, QStringLiteral("hydro1")); // the host name when Name is not set
    // A lease or port of 0 means the default. The loopback row keeps its 5433 and 3, and every
    // other row gets DefaultPort and DefaultLeaseSeconds.
    QCOMPARE(s.LeaseSeconds, lease == 0 ? TJournalSettings::DefaultLeaseSeconds : lease);
    QCOMPARE(s.Port, port == 0 ? TJournalSettings::DefaultPort : quint16(port));
    // The options that notice a dead connection quickly, as libpq takes them.
    const QStringList options = s.ConnectOptions().split(QLatin1Char(';'));
    for (const QString &option : { QStringLiteral("connect_timeout=2"),
             QStringLiteral("keepalives=1"), QStringLiteral("keepalives_idle=1"),
             QStringLiteral("keepalives_interval=1"), QStringLiteral("keepalives_count=2"),
             QStringLiteral("tcp_user_timeout=%1").arg(s.LeaseSeconds * 500),
             QStringLiteral("sslmode=") + expectedSsl })
        QVERIFY2(options.contains(option), qPrintable(s.ConnectOptions()));
}

void tst_JournalPostgres::passwordFile()
{
    TempHome home;
    // The file holds a single line. After the permissions allow it, Make turns that line into the
    // role's password, without the line break.
    const QString path = home.writeFile(QStringLiteral("journal.pass"), "Riv3r;Gauge\n");
    // Being readable by others alone is enough for Make to refuse: one problem is reported, and
    // Password stays empty, so the exposed file is never used.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    TJournalSettings s = TJournalSettings::Make(QStringLiteral("hydro1"), QStringLiteral("QPSQL"),
        QStringLiteral("127.0.0.1"), Server->port(), QStringLiteral("nbdata"), PostgresServer::Role,
        path, {}, QStringLiteral("A"), 0);
    QCOMPARE(s.Problems.size(), 1); // open to others: refused as the web's password file is
    QVERIFY2(s.Problems.first().contains(QLatin1String("may be read by others")),
        qPrintable(s.Problems.first()));
    QVERIFY(s.Password.isEmpty());

    // With owner-only permissions the same file is accepted. The SSL mode is given explicitly this
    // time.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    s = TJournalSettings::Make(QStringLiteral("hydro1"), QStringLiteral("QPSQL"),
        QStringLiteral("127.0.0.1"), Server->port(), QStringLiteral("nbdata"), PostgresServer::Role,
        path, QStringLiteral("disable"), QStringLiteral("A"), 0);
    QVERIFY2(s.Usable(), qPrintable(s.Problems.join(QLatin1Char('\n'))));
    QCOMPARE(s.Password, PostgresServer::RolePassword);
    // --check-config reaches the database and never shows the password.
    QStringList problems;
    // CheckLines without a second argument really connects. Its lines must say the database was
    // reached, and neither those lines nor DatabaseText may contain the password.
    const QStringList lines = s.CheckLines(problems);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    QVERIFY(lines.join(QLatin1Char('\n')).contains(QLatin1String("reached")));
    QVERIFY(!lines.join(QLatin1Char('\n')).contains(PostgresServer::RolePassword));
    QVERIFY(!s.DatabaseText().contains(PostgresServer::RolePassword));

    // Password is overwritten after Make, so CheckLines uses it without rereading the file. The
    // server's refusal must come back as the one problem, without echoing the wrong password.
    s.Password = QStringLiteral("wrong");
    problems.clear();
    s.CheckLines(problems);
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems.first().contains(QLatin1String("password authentication failed")),
        qPrintable(problems.first()));
    QVERIFY(!problems.first().contains(QLatin1String("wrong")));
}

void tst_JournalPostgres::fromSuiteConfiguration()
{
    TempHome home;
    // Written beside the configuration file, because the configuration names it only by its bare
    // file name.
    const QString pass = home.writeFile(QStringLiteral("etc/journal.pass"), "Riv3r;Gauge\n");
    QFile::setPermissions(pass, QFile::ReadOwner | QFile::WriteOwner);
    const QString conf = home.writeFile(QStringLiteral("etc/nimbrel.conf"),
        "[Journal]\nDriver=QPSQL\nHost=db1.example.org\nPort=5544\nDatabase=pairdb\n"
        "User=nbpair\nPasswordFile=journal.pass\nName=east\nLeaseSeconds=7\n");
    // The path is handed to Load through NIMBREL_CONF and removed right afterwards, so later cases
    // do not load this file.
    qputenv("NIMBREL_CONF", QFile::encodeName(conf));
    const TSuiteConfig config = TSuiteConfig::Load();
    qunsetenv("NIMBREL_CONF");
    // FromSuite reads the [Journal] section. PasswordFile is resolved against the folder of the
    // configuration file, and the password is read from it.
    const TJournalSettings s = TJournalSettings::FromSuite(config);
    QVERIFY2(s.Usable(), qPrintable(s.Problems.join(QLatin1Char('\n'))));
    QCOMPARE(s.Host, QStringLiteral("db1.example.org"));
    QCOMPARE(s.Port, quint16(5544));
    QCOMPARE(s.Database, QStringLiteral("pairdb"));
    QCOMPARE(s.User, QStringLiteral("nbpair"));
    QCOMPARE(s.PasswordFile, pass); // beside the configuration file
    QCOMPARE(s.Password, PostgresServer::RolePassword);
    // The file has no SslMode and the host is remote, so the default verify-full applies.
    QCOMPARE(s.SslMode, QStringLiteral("verify-full"));
    QCOMPARE(s.Name, QStringLiteral("east"));
    QCOMPARE(s.LeaseSeconds, 7);
}

// --- the journal's behaviour, the same on both back-ends ---

void tst_JournalPostgres::sameBehaviour_data()
{
    // The same sequence runs once on the local SQLite file and once on the shared journal.
    QTest::addColumn<bool>("postgres");
    QTest::newRow("local file") << false;
    QTest::newRow("shared journal") << true;
}

// Every call goes through the TNotifyJournal interface, so only the setup differs between the two
// back-ends.
void tst_JournalPostgres::sameBehaviour()
{
    QFETCH(bool, postgres);
    TempHome home;
    std::unique_ptr<TNotifyJournal> journal;
    // A non-owning pointer kept for the Postgres-only setup below.
    TPostgresJournal *shared = nullptr;
    QString database;
    if (postgres) {
        // A fresh database for each run, so row counts below start from zero.
        database = NewDatabase();
        QVERIFY(!database.isEmpty());
        auto pg = std::make_unique<TPostgresJournal>(Settings(database, QStringLiteral("A")));
        shared = pg.get();
        journal = std::move(pg);
    } else {
        journal = std::make_unique<TSqliteJournal>(
            home.path() + TSqliteJournal::FileName, TSqliteJournal::Reporter());
    }
    QVERIFY2(journal->Open(), qPrintable(journal->LastError()));
    QVERIFY(journal->LastError().isEmpty());
    // Only the shared journal needs this: A holds the lease row at epoch 1 and the journal is told
    // the same epoch, so ClaimJob below can hold. It must follow Open, which makes the lease
    // table.
    if (shared) {
        HoldLease(database, QStringLiteral("A"));
        shared->SetEpoch(1);
    }

    // Jobs come back pending in the order they were recorded, with their targets.
    QList<TJournalJob> jobs { Job({}, 1), Job({}, 2, JobChannel::Pager), Job({}, 3) };
    // RecordJobs takes pointers so it can write Id, Existing and State back into the caller's
    // jobs.
    QList<TJournalJob *> pointers { &jobs[0], &jobs[1], &jobs[2] };
    QVERIFY(journal->RecordJobs(pointers));
    for (const TJournalJob &job : jobs) {
        QVERIFY(job.Id > 0);
        QVERIFY(!job.Existing);
        QCOMPARE(job.State, JobState::Queued);
    }
    QList<TJournalJob> pending = journal->PendingJobs();
    QCOMPARE(pending.size(), 3);
    QCOMPARE(pending[1].Id, jobs[1].Id);
    QCOMPARE(pending[1].Channel, JobChannel::Pager);
    QCOMPARE(pending[1].Payload, jobs[1].Payload);
    QCOMPARE(pending[1].AlarmRaised, jobs[1].AlarmRaised);
    QCOMPARE(pending[1].Targets.size(), 2);
    QCOMPARE(pending[1].Targets[1].Target, QStringLiteral("duty@example.org"));
    QCOMPARE(journal->PendingJobCount(), 3);

    // Claims and outcomes.
    QCOMPARE(journal->ClaimJob(jobs[0].Id), TNotifyJournal::Claim::Held);
    QVERIFY(journal->RecordAttempt({ jobs[0].Id, JobState::Sent, {}, {},
        { { QStringLiteral("ops@example.org"), JobState::Sent, {} },
            { QStringLiteral("duty@example.org"), JobState::Sent, {} } } }));
    QCOMPARE(journal->ClaimJob(jobs[0].Id), TNotifyJournal::Claim::Lost); // final
    QCOMPARE(journal->ClaimJob(jobs[1].Id), TNotifyJournal::Claim::Held);
    // Queued again with a retry time and an error. Afterwards the pending job shows Attempts 1 and
    // only the one target given here, now Failed, not the two it was recorded with.
    QVERIFY(journal->RecordAttempt({ jobs[1].Id, JobState::Queued,
        QDateTime::currentDateTime().addSecs(60), QStringLiteral("busy"),
        { { QStringLiteral("ops@example.org"), JobState::Failed, QStringLiteral("busy") } } }));
    // An unknown id makes RecordAttempt return false rather than create anything.
    QVERIFY(!journal->RecordAttempt({ 999999, JobState::Sent, {}, {}, {} })); // no such job
    // Cancels the email job still pending, jobs[2]; jobs[0] was already sent. Only the pager job
    // jobs[1] stays pending.
    QVERIFY(journal->CancelJobs(JobChannel::Email));
    pending = journal->PendingJobs();
    QCOMPARE(pending.size(), 1);
    QCOMPARE(pending[0].Id, jobs[1].Id);
    QCOMPARE(pending[0].Attempts, 1);
    QCOMPARE(pending[0].LastError, QStringLiteral("busy"));
    QCOMPARE(pending[0].Targets.size(), 1);
    QCOMPARE(pending[0].Targets[0].State, JobState::Failed);

    // Alarms: ids, acknowledgement with who and why.
    QList<TJournalAlarm> alarms { Alarm(QStringLiteral("RIVER1"), QStringLiteral("a")),
        Alarm(QStringLiteral("RIVER2"), QStringLiteral("b")) };
    // The ids are written back into the list, and the two alarms differ in station and text, so
    // they are two rows.
    QVERIFY(journal->RecordAlarms(alarms));
    QVERIFY(alarms[0].Id != alarms[1].Id);
    QVERIFY(journal->AcknowledgeAlarms({ alarms[0].Id }, QDateTime::currentDateTime(),
        QStringLiteral("operator1"), QStringLiteral("seen")));
    const QList<TJournalAlarm> open = journal->UnacknowledgedAlarms();
    QCOMPARE(open.size(), 1);
    QCOMPARE(open[0].Id, alarms[1].Id);
    QCOMPARE(open[0].Text, QStringLiteral("b"));

    // Audit records in a time range, oldest first, the newest limit of them.
    const QDateTime t0(QDate(2026, 12, 1), QTime(8, 0));
    // Three audits at t0, t0 + 60 s and t0 + 120 s. AuditBetween with limit 2 must return the
    // newest two, oldest first: unshelve, then acknowledge. So the upper bound at t0 + 120 s is
    // inclusive.
    QVERIFY(journal->RecordAudits({ { 0, t0, QStringLiteral("op"), QStringLiteral("shelve"),
                                        QStringLiteral("RIVER1"), QStringLiteral("works") },
        { 0, t0.addSecs(60), QStringLiteral("op"), QStringLiteral("unshelve"),
            QStringLiteral("RIVER1"), {} },
        { 0, t0.addSecs(120), QStringLiteral("op"), QStringLiteral("acknowledge"),
            QStringLiteral("7"), {} } }));
    const QList<TJournalAudit> audit = journal->AuditBetween(t0, t0.addSecs(120), 2);
    QCOMPARE(audit.size(), 2);
    QCOMPARE(audit[0].Action, QStringLiteral("unshelve"));
    QCOMPARE(audit[1].Action, QStringLiteral("acknowledge"));

    // Shelves: saved, replaced, removed.
    const TJournalShelf shelf { QStringLiteral("RIVER1.HH"), t0, t0.addDays(1),
        QStringLiteral("op"), QStringLiteral("works") };
    // A second save for the same target replaces the first: one shelf remains, carrying the later
    // Until.
    QVERIFY(journal->SaveShelf(shelf));
    TJournalShelf longer = shelf;
    longer.Until = t0.addDays(2);
    QVERIFY(journal->SaveShelf(longer));
    QCOMPARE(journal->Shelves().size(), 1);
    QCOMPARE(journal->Shelves().first().Until, longer.Until);
    QVERIFY(journal->RemoveShelf(shelf.Target));
    QVERIFY(journal->Shelves().isEmpty());

    // Purge: final jobs and acknowledged alarms before the time, never a pending job.
    const int gone = journal->Purge(QDateTime::currentDateTime().addSecs(5));
    // The queued pager job and the unacknowledged alarm are kept.
    QCOMPARE(gone, 3); // the sent job, the cancelled one, the acknowledged alarm
    QCOMPARE(journal->PendingJobCount(), 1);
    QCOMPARE(journal->UnacknowledgedAlarms().size(), 1);
    QVERIFY(journal->IsOpen());
}

void tst_JournalPostgres::schemaMadeOnceAndKept()
{
    // A database of its own, so the schema is made from nothing here.
    const QString database = NewDatabase();
    {
        // Two consoles that come at once make the tables once.
        TPostgresJournal a(Settings(database, QStringLiteral("A")));
        TPostgresJournal b(Settings(database, QStringLiteral("B")));
        bool openedB = false;
        // B opens on another thread while A opens on this one, so both try to make the schema at
        // the same moment. Both must succeed, and openedB is read only after join.
        std::thread other([&] { openedB = b.Open(); });
        QVERIFY2(a.Open(), qPrintable(a.LastError()));
        other.join();
        QVERIFY2(openedB, qPrintable(b.LastError()));
        QList<TJournalAlarm> alarms { Alarm(QStringLiteral("LAKE1"), QStringLiteral("kept")) };
        QVERIFY(a.RecordAlarms(alarms));
    }
    Probe probe(database);
    // Exactly one schema row carrying the current version, and one lease row, even after two
    // concurrent Opens.
    QCOMPARE(probe.value(QStringLiteral("SELECT version FROM nbalarm_schema")).toInt(),
        TPostgresJournal::SchemaVersion);
    QCOMPARE(probe.value(QStringLiteral("SELECT count(*) FROM nbalarm_schema")).toInt(), 1);
    QCOMPARE(probe.value(QStringLiteral("SELECT count(*) FROM lease")).toInt(), 1);
    {
        // Reopening an existing database keeps its rows: the alarm recorded above is still
        // unacknowledged.
        TPostgresJournal again(Settings(database, QStringLiteral("A")));
        QVERIFY(again.Open());
        QCOMPARE(again.UnacknowledgedAlarms().size(), 1);
    }
    // A database of a newer console is left as it is.
    QVERIFY(probe.exec(QStringLiteral("UPDATE nbalarm_schema SET version = 99")));
    TPostgresJournal newer(Settings(database, QStringLiteral("A")));
    QVERIFY(!newer.Open());
    QCOMPARE(newer.LastError(),
        TPostgresJournal::NewerVersionText.arg(99).arg(TPostgresJournal::SchemaVersion));
    QCOMPARE(probe.value(QStringLiteral("SELECT count(*) FROM alarms")).toInt(), 1);
}

void tst_JournalPostgres::alarmsOfTwoConsolesAreOneRow()
{
    const QString database = NewDatabase();
    // Two consoles on one database, each with its own connection.
    TPostgresJournal a(Settings(database, QStringLiteral("A")));
    TPostgresJournal b(Settings(database, QStringLiteral("B")));
    QVERIFY(a.Open());
    QVERIFY(b.Open());
    const QString x = QStringLiteral("13.12.2026 10:00:00 RIVER2.HH High 412 cm");
    const QString y = QStringLiteral("13.12.2026 10:00:00 RIVER2.QQ High 87 m3/s");
    QList<TJournalAlarm> ofA { Alarm(QStringLiteral("RIVER2"), x),
        Alarm(QStringLiteral("RIVER2"), y) };
    // A records both alarms and acknowledges y, its second.
    QVERIFY(a.RecordAlarms(ofA));
    QVERIFY(a.AcknowledgeAlarms({ ofA[1].Id }, QDateTime::currentDateTime(),
        QStringLiteral("operator1"), QStringLiteral("gauge checked")));

    // B raises the same two (in another order) and one more: the same rows, their state with
    // them; the same text of another kind or station is another alarm.
    QList<TJournalAlarm> ofB { Alarm(QStringLiteral("RIVER2"), y),
        Alarm(QStringLiteral("RIVER2"), x), Alarm(QStringLiteral("RIVER2"), x, 4),
        Alarm(QStringLiteral("RIVER3"), x) };
    // B's alarms are matched by content, not by position: ofB[0] is y and takes A's second id, and
    // ofB[1] is x and takes A's first.
    QVERIFY(b.RecordAlarms(ofB));
    QCOMPARE(ofB[0].Id, ofA[1].Id);
    QCOMPARE(ofB[1].Id, ofA[0].Id);
    // The existing row's acknowledgement, with operator, time and comment, is copied into B's
    // alarm.
    QVERIFY(ofB[0].Acknowledged);
    QCOMPARE(ofB[0].AcknowledgedBy, QStringLiteral("operator1"));
    QCOMPARE(ofB[0].AckComment, QStringLiteral("gauge checked"));
    QVERIFY(ofB[0].AcknowledgedAt.isValid());
    QVERIFY(!ofB[1].Acknowledged);
    // The x of kind 4 and the x at RIVER3 get rows of their own, giving 4 rows: x, y, x of kind 4,
    // and x at RIVER3.
    QVERIFY(ofB[2].Id != ofA[0].Id);
    QVERIFY(ofB[3].Id != ofA[0].Id && ofB[3].Id != ofB[2].Id);
    Probe probe(database);
    QCOMPARE(probe.value(QStringLiteral("SELECT count(*) FROM alarms")).toInt(), 4);
    // An acknowledgement of the row by both is one acknowledgement: the first stays.
    QVERIFY(b.AcknowledgeAlarms({ ofB[0].Id }, QDateTime::currentDateTime(),
        QStringLiteral("operator2"), QStringLiteral("late")));
    QCOMPARE(
        probe
            .value(
                QStringLiteral("SELECT acknowledged_by FROM alarms WHERE id = %1").arg(ofB[0].Id))
            .toString(),
        QStringLiteral("operator1"));
    // A text far longer than an index row still has its key.
    QList<TJournalAlarm> longOne { Alarm(
        QStringLiteral("RIVER2"), QString(20000, QLatin1Char('x'))) };
    QList<TJournalAlarm> longAgain = longOne;
    QVERIFY(a.RecordAlarms(longOne));
    QVERIFY(b.RecordAlarms(longAgain));
    QCOMPARE(longAgain[0].Id, longOne[0].Id);
}

void tst_JournalPostgres::alarmsAtOnceFromTwoThreads()
{
    // Two consoles record the same 300 alarms at the same moment, in opposite orders: each
    // gets every row's one id and neither gives up (no deadlock takes a journal away).
    const QString database = NewDatabase();
    // Both open before the threads start, so only the recording runs concurrently.
    TPostgresJournal a(Settings(database, QStringLiteral("A")));
    TPostgresJournal b(Settings(database, QStringLiteral("B")));
    QVERIFY(a.Open());
    QVERIFY(b.Open());
    QList<TJournalAlarm> ofA;
    for (int i = 0; i < 300; ++i)
        ofA.append(Alarm(QStringLiteral("S%1").arg(i % 7), QStringLiteral("alarm %1").arg(i)));
    // ofB is ofA reversed, so ofB[299 - i] is ofA[i]. The two transactions therefore meet shared
    // rows in opposite orders.
    QList<TJournalAlarm> ofB(ofA.crbegin(), ofA.crend());
    // Each round adds a dot to every text, making 300 fresh alarms per round. Three rounds give
    // the 900 rows counted at the end.
    for (int round = 0; round < 3; ++round) {
        for (TJournalAlarm &alarm : ofA)
            alarm.Text += QLatin1Char('.');
        for (TJournalAlarm &alarm : ofB)
            alarm.Text += QLatin1Char('.');
        bool recordedB = false;
        // B records on another thread while A records on this one. recordedB is read only after
        // join.
        std::thread other([&] { recordedB = b.RecordAlarms(ofB); });
        const bool recordedA = a.RecordAlarms(ofA);
        other.join();
        QVERIFY2(recordedA, qPrintable(a.LastError()));
        QVERIFY2(recordedB, qPrintable(b.LastError()));
        // Within a round both consoles must hold the same id for each alarm, so the comparison
        // uses the mirrored index.
        for (int i = 0; i < ofA.size(); ++i)
            QCOMPARE(ofB[ofA.size() - 1 - i].Id, ofA[i].Id);
    }
    Probe probe(database);
    QCOMPARE(probe.value(QStringLiteral("SELECT count(*) FROM alarms")).toInt(), 900);
}

void tst_JournalPostgres::jobKeyIsOneRow_data()
{
    // Same steps on both back-ends; only the shared journal merges jobs by key.
    QTest::addColumn<bool>("postgres");
    QTest::newRow("local file: the key is kept, never compared") << false;
    QTest::newRow("shared journal: one job per key") << true;
}

void tst_JournalPostgres::jobKeyIsOneRow()
{
    QFETCH(bool, postgres);
    TempHome home;
    const QString database = postgres ? NewDatabase() : QString();
    std::unique_ptr<TNotifyJournal> a;
    std::unique_ptr<TNotifyJournal> b;
    if (postgres) {
        a = std::make_unique<TPostgresJournal>(Settings(database, QStringLiteral("A")));
        b = std::make_unique<TPostgresJournal>(Settings(database, QStringLiteral("B")));
    } else {
        const QString file = home.path() + TSqliteJournal::FileName;
        // Both local journals open the same file, so B sees A's rows, yet the key still does not
        // merge jobs there.
        a = std::make_unique<TSqliteJournal>(file, TSqliteJournal::Reporter());
        b = std::make_unique<TSqliteJournal>(file, TSqliteJournal::Reporter());
    }
    QVERIFY(a->Open());
    QVERIFY(b->Open());
    if (postgres) {
        // Only A is given the lease, so only A's claim below holds.
        HoldLease(database, QStringLiteral("A"));
        static_cast<TPostgresJournal *>(a.get())->SetEpoch(1);
    }
    const QString key = QStringLiteral("5f1c0b6e2d6a1d3c9f4b8e7a6d5c4b3a2f1e0d9c");
    TJournalJob first = Job(key, 1);
    TJournalJob keyless = Job({}, 2);
    // One keyed job and one keyless job. Claiming the keyed one moves it out of Queued.
    QVERIFY(a->RecordJobs({ &first, &keyless }));
    QVERIFY(!first.Existing);
    QVERIFY(a->ClaimJob(first.Id) == TNotifyJournal::Claim::Held);

    // Same key and same seq from B, plus another keyless job.
    TJournalJob second = Job(key, 1);
    TJournalJob keylessAgain = Job({}, 2);
    QVERIFY(b->RecordJobs({ &second, &keylessAgain }));
    // A keyless job is always a new row, on both back-ends.
    QVERIFY(!keylessAgain.Existing);
    QVERIFY(keylessAgain.Id != keyless.Id);
    if (postgres) {
        // The job the other console recorded: its row, as it stands.
        QVERIFY(second.Existing);
        QCOMPARE(second.Id, first.Id);
        QCOMPARE(second.State, JobState::Sending);
        QCOMPARE(b->PendingJobCount(), 3);
        Probe probe(database);
        QCOMPARE(probe.value(QStringLiteral("SELECT count(*) FROM jobs WHERE key = '%1'").arg(key))
                     .toInt(),
            1);
        QCOMPARE(probe
                     .value(QStringLiteral("SELECT count(*) FROM job_targets WHERE job_id = %1")
                                .arg(first.Id))
                     .toInt(),
            2);
    } else {
        // A single console as before: every job recorded is a job of its own.
        QVERIFY(!second.Existing);
        QVERIFY(second.Id != first.Id);
        QCOMPARE(second.State, JobState::Queued);
        QCOMPARE(b->PendingJobCount(), 4);
    }
}

void tst_JournalPostgres::leaseTakeoverAndFencing()
{
    const QString database = NewDatabase();
    TPostgresJournal a(Settings(database, QStringLiteral("A")));
    TPostgresJournal b(Settings(database, QStringLiteral("B")));
    QVERIFY(a.Open());
    QVERIFY(b.Open());
    TJournalJob job = Job(QStringLiteral("k1"), 1);
    // The job is recorded before any lease exists; claims come later, with explicit epochs.
    QVERIFY(a.RecordJobs({ &job }));

    // Two seconds: long enough to watch renewals, short enough for takeover waits.
    const int lease = 2;
    TJournalLease leaseA(Settings(database, QStringLiteral("A"), lease));
    TJournalLease leaseB(Settings(database, QStringLiteral("B"), lease));
    // A starts alone, so it becomes leader with a positive epoch.
    leaseA.Start();
    QVERIFY(WaitFor([&] { return leaseA.state() == TJournalLease::State::Leader; }, 5000));
    const qint64 first = leaseA.epoch();
    QVERIFY(first > 0);
    QCOMPARE(leaseA.holder(), QStringLiteral("A"));
    // B starts after A leads: it sees A as holder at the same epoch and stands by, and LeadEpoch 0
    // means it does not lead.
    leaseB.Start();
    QVERIFY(WaitFor([&] { return leaseB.state() == TJournalLease::State::Standby; }, 5000));
    QCOMPARE(leaseB.holder(), QStringLiteral("A"));
    QCOMPARE(leaseB.epoch(), first);
    QCOMPARE(leaseB.LeadEpoch(), 0);
    // The leader keeps it while it renews (three lease times).
    QTest::qWait(3000);
    QCOMPARE(leaseA.state(), TJournalLease::State::Leader);
    QCOMPARE(leaseB.state(), TJournalLease::State::Standby);
    // The leader's LeadEpoch holds the claim. B with the same epoch value loses because it is not
    // the holder, so a claim is checked against the holder as well as the epoch.
    QCOMPARE(a.ClaimJob(job.Id, leaseA.LeadEpoch()), TNotifyJournal::Claim::Held);
    QCOMPARE(b.ClaimJob(job.Id, first), TNotifyJournal::Claim::Lost); // not the holder

    // The leader freezes: by its own clock it stops leading within the lease, before the
    // database says so; the other takes over within LeaseSeconds + 1 s with the next epoch.
    QElapsedTimer frozen;
    frozen.start();
    // Freezing stops A's renewals while its own timer keeps running. A must give up within
    // LocalHoldMs plus 500 ms.
    leaseA.SetFrozen(true);
    QVERIFY(WaitFor([&] { return !leaseA.Leads(); }, leaseA.LocalHoldMs() + 500));
    QCOMPARE(leaseA.state(), TJournalLease::State::Standby);
    QCOMPARE(leaseA.LeadEpoch(), 0);
    // The timeout is what remains of LeaseSeconds + 1 s since the freeze: 3000 ms for a 2-second
    // lease, minus the time already spent. If that is used up, WaitFor checks once and fails.
    QVERIFY(WaitFor([&] { return leaseB.state() == TJournalLease::State::Leader; },
        (lease + 1) * 1000 - int(frozen.elapsed())));
    QCOMPARE(leaseB.epoch(), first + 1);
    QCOMPARE(leaseB.holder(), QStringLiteral("B"));
    // Fenced: the old epoch claims nothing, the new one does.
    QCOMPARE(a.ClaimJob(job.Id, first), TNotifyJournal::Claim::Lost);
    QCOMPARE(b.ClaimJob(job.Id, leaseB.LeadEpoch()), TNotifyJournal::Claim::Held);
    Probe probe(database);
    QCOMPARE(probe.value(QStringLiteral("SELECT epoch FROM jobs WHERE id = %1").arg(job.Id))
                 .toLongLong(),
        first + 1);
    QCOMPARE(probe.value(QStringLiteral("SELECT console FROM jobs WHERE id = %1").arg(job.Id))
                 .toString(),
        QStringLiteral("B"));

    // The old leader thaws: it finds the epoch moved on and stands by.
    leaseA.SetFrozen(false);
    QVERIFY(WaitFor(
        [&] {
            return leaseA.state() == TJournalLease::State::Standby
                && leaseA.holder() == QLatin1String("B");
        },
        3000));
    QCOMPARE(leaseA.epoch(), first + 1);
    QTest::qWait(1500);
    QCOMPARE(leaseB.state(), TJournalLease::State::Leader);
    QCOMPARE(leaseB.epoch(), first + 1);

    // A leader that stops: the other takes over once the lease ran out.
    leaseB.Stop();
    QVERIFY(WaitFor([&] { return leaseA.state() == TJournalLease::State::Leader; }, 3000));
    QCOMPARE(leaseA.epoch(), first + 2);
}

void tst_JournalPostgres::notificationPayloadsStaySmall()
{
    // Open is never called; this case uses only AckPayloads and ParseNotice.
    TPostgresJournal journal(Settings(QStringLiteral("nbdata"), QStringLiteral("A")));
    QList<qint64> ids;
    // 5000 ids of ten digits each, together with the long comment, cannot fit in one payload, so
    // AckPayloads must split them.
    for (qint64 i = 0; i < 5000; ++i)
        ids.append(1000000000 + i);
    const QString comment(5000, QChar(0x00e9)); // 10,000 bytes of UTF-8
    const QStringList payloads = journal.AckPayloads(
        ids, QDateTime::fromMSecsSinceEpoch(1765620000000), QStringLiteral("operator1"), comment);
    QVERIFY(payloads.size() > 1);
    QList<qint64> back;
    for (const QString &payload : payloads) {
        // Every piece stays under 8000 bytes, the PostgreSQL NOTIFY payload limit.
        QVERIFY2(
            payload.toUtf8().size() < 8000, qPrintable(QString::number(payload.toUtf8().size())));
        const TPostgresJournal::Notice notice = TPostgresJournal::ParseNotice(payload);
        QCOMPARE(notice.What, TPostgresJournal::Notice::Kind::Acknowledged);
        QCOMPARE(notice.From, QStringLiteral("A"));
        QCOMPARE(notice.By, QStringLiteral("operator1"));
        QCOMPARE(notice.At, QDateTime::fromMSecsSinceEpoch(1765620000000));
        // Each piece carries the sender, operator and time. The comment may be cut to a prefix,
        // and the ids of all pieces together, in order, give back the full list.
        QVERIFY(comment.startsWith(notice.Comment));
        back += notice.Ids;
    }
    QCOMPARE(back, ids);
    // Text that cannot be parsed yields Kind None, not an error.
    QCOMPARE(TPostgresJournal::ParseNotice(QStringLiteral("not json")).What,
        TPostgresJournal::Notice::Kind::None);
}

namespace {

// Two consoles of a pair in this process, each with its own local file.
struct Pair
{
    // Both consoles share the database but keep their own local file under one TempHome. home is
    // declared before a and b, so it exists when their paths are built.
    explicit Pair(const QString &database, int leaseSeconds = 1)
        : a(Settings(database, QStringLiteral("A"), leaseSeconds),
            home.path() + QStringLiteral("A.journal"))
        , b(Settings(database, QStringLiteral("B"), leaseSeconds),
              home.path() + QStringLiteral("B.journal"))
    { }
    // Both in the pair and have said so (and listen): one leads, the other stands by.
    bool settled(int timeoutMs = 8000)
    {
        // True once the last roleChanged a console sent matches its current role, meaning it has
        // announced where it stands.
        const auto said = [](TPairJournal &journal, QSignalSpy &spy) {
            return !spy.isEmpty()
                && spy.last().at(0).value<TPairJournal::Role>() == journal.CurrentRole();
        };
        // Settled means exactly one leader and one standby, and both have announced it.
        return WaitFor(
            [&] {
                const auto ra = a.CurrentRole();
                const auto rb = b.CurrentRole();
                return ((ra == TPairJournal::Role::Leader && rb == TPairJournal::Role::Standby)
                           || (ra == TPairJournal::Role::Standby
                               && rb == TPairJournal::Role::Leader))
                    && said(a, rolesOfA) && said(b, rolesOfB);
            },
            timeoutMs);
    }
    // Chosen from A's role alone, so these are meaningful only after settled.
    TPairJournal &leader() { return a.CurrentRole() == TPairJournal::Role::Leader ? a : b; }
    TPairJournal &standby() { return a.CurrentRole() == TPairJournal::Role::Leader ? b : a; }

    TempHome home;
    TPairJournal a;
    TPairJournal b;
    // Declared after a and b, so the spies attach to built objects and are destroyed before them.
    QSignalSpy rolesOfA { &a, &TPairJournal::roleChanged };
    QSignalSpy rolesOfB { &b, &TPairJournal::roleChanged };
};

} // namespace

void tst_JournalPostgres::otherConsoleFollows()
{
    const QString database = NewDatabase();
    Pair pair(database);
    // Made before Open so the first role announcement is caught. That announcement must not be
    // Alone, which shows the shared journal was reached.
    QSignalSpy rolesA(&pair.a, &TPairJournal::roleChanged);
    QVERIFY(pair.a.Open());
    QVERIFY(pair.b.Open());
    QVERIFY(pair.settled());
    QVERIFY(WaitFor([&] { return !rolesA.isEmpty(); }, 1000));
    QVERIFY(rolesA.last().at(0).value<TPairJournal::Role>() != TPairJournal::Role::Alone);

    QList<TJournalAlarm> ofA { Alarm(QStringLiteral("RIVER2"), QStringLiteral("high 1")),
        Alarm(QStringLiteral("RIVER2"), QStringLiteral("high 2")) };
    QList<TJournalAlarm> ofB = ofA;
    // The same two alarms sent through both consoles get the same positive ids.
    QVERIFY(pair.a.RecordAlarms(ofA));
    QVERIFY(pair.b.RecordAlarms(ofB));
    QCOMPARE(ofB[0].Id, ofA[0].Id);
    QVERIFY(ofA[0].Id > 0);

    // Spies on both consoles before the acknowledgement.
    QSignalSpy acksA(&pair.a, &TPairJournal::alarmsAcknowledged);
    QSignalSpy acksB(&pair.b, &TPairJournal::alarmsAcknowledged);
    const QDateTime at = QDateTime::currentDateTime();
    QVERIFY(pair.a.AcknowledgeAlarms({ ofA[0].Id, ofA[1].Id }, at, QStringLiteral("operator1"),
        QStringLiteral("gauge checked")));
    // The other console follows within a second.
    QVERIFY(acksB.wait(1000));
    QCOMPARE(acksB.first().at(0).value<QList<qint64>>(), (QList<qint64> { ofA[0].Id, ofA[1].Id }));
    QCOMPARE(acksB.first().at(1).toDateTime().toMSecsSinceEpoch(), at.toMSecsSinceEpoch());
    QCOMPARE(acksB.first().at(2).toString(), QStringLiteral("operator1"));
    QCOMPARE(acksB.first().at(3).toString(), QStringLiteral("gauge checked"));

    QSignalSpy savedA(&pair.a, &TPairJournal::shelfSaved);
    QSignalSpy removedA(&pair.a, &TPairJournal::shelfRemoved);
    const TJournalShelf shelf { QStringLiteral("RIVER2.HH"), at, at.addSecs(3600),
        QStringLiteral("operator2"), QStringLiteral("sensor works") };
    // A shelf saved on B appears on A through shelfSaved; its removal arrives through shelfRemoved
    // with the target.
    QVERIFY(pair.b.SaveShelf(shelf));
    QVERIFY(savedA.wait(2000));
    const auto saved = savedA.first().at(0).value<TJournalShelf>();
    QCOMPARE(saved.Target, shelf.Target);
    QCOMPARE(saved.Until.toMSecsSinceEpoch(), shelf.Until.toMSecsSinceEpoch());
    QCOMPARE(saved.Operator, shelf.Operator);
    QCOMPARE(saved.Reason, shelf.Reason);
    QVERIFY(pair.b.RemoveShelf(shelf.Target));
    QVERIFY(removedA.wait(2000));
    QCOMPARE(removedA.first().at(0).toString(), shelf.Target);
    // A console does not follow itself.
    QTest::qWait(300);
    QVERIFY(acksA.isEmpty());
    QCOMPARE(savedA.size(), 1);
}

void tst_JournalPostgres::frozenLeaderStopsAtOnce()
{
    const QString database = NewDatabase();
    const int lease = 2;
    Pair pair(database, lease);
    QVERIFY(pair.a.Open());
    QVERIFY(pair.b.Open());
    QVERIFY(pair.settled());
    TPairJournal &leader = pair.leader();
    TPairJournal &standby = pair.standby();
    // The takeover below must happen at this epoch plus one.
    const qint64 epoch = leader.Epoch();

    TJournalJob job = Job(QStringLiteral("k"), 1);
    QVERIFY(leader.RecordJobs({ &job }));
    QVERIFY(job.Id > 0);
    // Without an explicit epoch the pair uses its own lease: the standby loses and the leader
    // holds.
    QCOMPARE(standby.ClaimJob(job.Id), TNotifyJournal::Claim::Lost); // a standby sends nothing
    QCOMPARE(leader.ClaimJob(job.Id), TNotifyJournal::Claim::Held);

    QSignalSpy roles(&leader, &TPairJournal::roleChanged);
    QSignalSpy standbyRoles(&standby, &TPairJournal::roleChanged);
    QElapsedTimer frozen;
    frozen.start();
    // Freezes the leader's lease object, the same kind of freeze as in leaseTakeoverAndFencing.
    leader.lease().SetFrozen(true);
    // By its own clock, without a word from the database.
    QVERIFY(WaitFor([&] { return leader.CurrentRole() == TPairJournal::Role::Standby; },
        leader.lease().LocalHoldMs() + 500));
    // Once it is standby by its own clock, its claims fail even before the database names a new
    // holder.
    QCOMPARE(leader.ClaimJob(job.Id), TNotifyJournal::Claim::Lost);
    // The announcement may already have arrived before the wait starts; either way the last one is
    // Standby.
    QVERIFY(roles.wait(1000) || !roles.isEmpty());
    QCOMPARE(roles.last().at(0).value<TPairJournal::Role>(), TPairJournal::Role::Standby);
    // The other leads within LeaseSeconds + 1 s, at the next epoch, and says so.
    QVERIFY(WaitFor([&] { return standby.CurrentRole() == TPairJournal::Role::Leader; },
        (lease + 1) * 1000 - int(frozen.elapsed())));
    QCOMPARE(standby.Epoch(), epoch + 1);
    QVERIFY(WaitFor([&] { return !standbyRoles.isEmpty(); }, 1000));
    QCOMPARE(standbyRoles.last().at(0).value<TPairJournal::Role>(), TPairJournal::Role::Leader);
    // roleChanged's second argument carries the epoch.
    QCOMPARE(standbyRoles.last().at(1).toLongLong(), epoch + 1);
    QCOMPARE(standby.ClaimJob(job.Id), TNotifyJournal::Claim::Held);
    // Thawed, the old leader reads the standby's Name as holder and stays standby.
    leader.lease().SetFrozen(false);
    QVERIFY(WaitFor([&] { return leader.Holder() == standby.settings().Name; }, 3000));
    QCOMPARE(leader.CurrentRole(), TPairJournal::Role::Standby);
}

void tst_JournalPostgres::cannotConnect_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("reason");
    QTest::newRow("wrong password") << "QPSQL"
                                    << "wrong"
                                    << "password authentication failed";
    // A driver name that is not installed, with the correct password, so the driver is the only
    // reason for failure.
    QTest::newRow("driver missing")
        << "QPSQLX" << PostgresServer::RolePassword << "QtSql's driver QPSQLX is not installed";
}

void tst_JournalPostgres::cannotConnect()
{
    QFETCH(QString, driver);
    QFETCH(QString, password);
    QFETCH(QString, reason);
    TempHome home;
    TJournalSettings settings = Settings(QStringLiteral("nbdata"), QStringLiteral("A"));
    settings.Driver = driver;
    settings.Password = password;
    // The local file path is what the pair journal falls back on, so Open still succeeds.
    TPairJournal journal(settings, home.path() + TSqliteJournal::FileName);
    QSignalSpy roles(&journal, &TPairJournal::roleChanged);
    QVERIFY(journal.Open()); // open: on the local file
    QCOMPARE(journal.CurrentRole(), TPairJournal::Role::Alone);
    // Exactly one announcement, Alone. Its fourth argument is the reason, which must contain the
    // expected text and, for the wrong-password row, not the password.
    QCOMPARE(roles.size(), 1);
    QCOMPARE(roles.first().at(0).value<TPairJournal::Role>(), TPairJournal::Role::Alone);
    const QString said = roles.first().at(3).toString();
    QVERIFY2(said.contains(reason), qPrintable(said));
    QVERIFY(!said.contains(password) || password == PostgresServer::RolePassword);
    QVERIFY(journal.SharedError().contains(reason));
    // It goes on alone: rows in the local file, their ids negated.
    QList<TJournalAlarm> alarms { Alarm(QStringLiteral("RIVER1"), QStringLiteral("alone")) };
    QVERIFY(journal.RecordAlarms(alarms));
    // Ids handed out while alone are negative, so they cannot be mistaken for shared ids.
    QVERIFY(alarms[0].Id < 0);
    TJournalJob job = Job(QStringLiteral("k"), 1);
    QVERIFY(journal.RecordJobs({ &job }));
    QVERIFY(job.Id < 0);
    // While alone, claims hold without any lease.
    QCOMPARE(journal.ClaimJob(job.Id), TNotifyJournal::Claim::Held);
    QVERIFY(journal.RecordAttempt({ job.Id, JobState::Sent, {}, {}, {} }));
    // Acknowledged with ids and time only, the remaining arguments left at their defaults.
    QVERIFY(journal.AcknowledgeAlarms({ alarms[0].Id }, {}));
    QVERIFY(journal.UnacknowledgedAlarms().isEmpty());
    // Retried every second, and still said once.
    QTest::qWait(2500);
    QCOMPARE(journal.CurrentRole(), TPairJournal::Role::Alone);
    QCOMPARE(roles.size(), 1);
}

void tst_JournalPostgres::outageGoesAloneAndMergesBack()
{
    const QString database = NewDatabase();
    // A 2-second lease.
    Pair pair(database, 2);
    QVERIFY(pair.a.Open());
    QVERIFY(pair.b.Open());
    QVERIFY(pair.settled());
    QList<TJournalAlarm> before { Alarm(QStringLiteral("RIVER2"), QStringLiteral("before")) };
    QVERIFY(pair.a.RecordAlarms(before));
    TJournalJob pendingJob = Job(QStringLiteral("pending"), 1);
    // Recorded through the leader, so it has a positive shared id and stays queued.
    QVERIFY(pair.leader().RecordJobs({ &pendingJob }));
    QVERIFY(pendingJob.Id > 0);

    QSignalSpy rolesA(&pair.a, &TPairJournal::roleChanged);
    QSignalSpy rolesB(&pair.b, &TPairJournal::roleChanged);
    // Stopping the server drops both consoles' connections. stop reports failure through
    // errorString.
    QVERIFY2(Server->stop(), qPrintable(Server->errorString()));
    // Both go on alone, each on its local file, and say why.
    QVERIFY(WaitFor(
        [&] {
            return pair.a.CurrentRole() == TPairJournal::Role::Alone
                && pair.b.CurrentRole() == TPairJournal::Role::Alone;
        },
        6000));
    QVERIFY(WaitFor([&] { return !rolesA.isEmpty() && !rolesB.isEmpty(); }, 1000));
    QCOMPARE(rolesA.last().at(0).value<TPairJournal::Role>(), TPairJournal::Role::Alone);
    QVERIFY(!rolesA.last().at(3).toString().isEmpty());

    // While alone: both raise the same alarm and make the same keyed job; A acknowledges its
    // alarm and one of the shared journal's, sends its job, shelves a sensor, records audit.
    const QString x = QStringLiteral("13.12.2026 10:05:00 RIVER2.HH High 450 cm");
    // Both consoles raise the same alarm while alone, each in its own file, so both ids are
    // negative.
    QList<TJournalAlarm> ofA { Alarm(QStringLiteral("RIVER2"), x) };
    QList<TJournalAlarm> ofB { Alarm(QStringLiteral("RIVER2"), x) };
    QVERIFY(pair.a.RecordAlarms(ofA));
    QVERIFY(pair.b.RecordAlarms(ofB));
    QVERIFY(ofA[0].Id < 0);
    QVERIFY(ofB[0].Id < 0);
    // A acknowledges its local alarm and the shared alarm "before", which has a positive id.
    QVERIFY(pair.a.AcknowledgeAlarms({ ofA[0].Id, before[0].Id }, QDateTime::currentDateTime(),
        QStringLiteral("operator1"), QStringLiteral("during the outage")));
    // The same key "outage" on both consoles, plus a keyless pager job on A.
    TJournalJob jobA = Job(QStringLiteral("outage"), 2);
    TJournalJob jobB = Job(QStringLiteral("outage"), 2);
    TJournalJob keyless = Job({}, 3, JobChannel::Pager);
    QVERIFY(pair.a.RecordJobs({ &jobA, &keyless }));
    QVERIFY(pair.b.RecordJobs({ &jobB }));
    QVERIFY(jobA.Id < 0 && keyless.Id < 0 && jobB.Id < 0);
    QCOMPARE(pair.a.ClaimJob(jobA.Id), TNotifyJournal::Claim::Held);
    QVERIFY(pair.a.RecordAttempt({ jobA.Id, JobState::Sent, {}, {}, {} }));
    // A job of the shared journal: sent from memory, its outcome kept for the merge.
    QCOMPARE(pair.a.ClaimJob(pendingJob.Id), TNotifyJournal::Claim::NoJournal);
    QVERIFY(pair.a.RecordAttempt({ pendingJob.Id, JobState::Sent, {}, {}, {} }));
    const QDateTime t0 = QDateTime::currentDateTime();
    QVERIFY(pair.a.SaveShelf(
        { QStringLiteral("RIVER2.QQ"), t0, t0.addSecs(3600), QStringLiteral("op"), {} }));
    QVERIFY(pair.a.RecordAudit({ 0, t0, QStringLiteral("op"), QStringLiteral("shelve"),
        QStringLiteral("RIVER2.QQ"), {} }));
    // jobA is sent and pendingJob is shared, so only the keyless job is pending locally.
    QCOMPARE(pair.a.PendingJobCount(), 1); // the keyless pager job
    QCOMPARE(pair.a.PendingJobs().first().Id, keyless.Id);

    // The database comes back: both merge and rejoin the election.
    QVERIFY2(Server->start(), qPrintable(Server->errorString()));
    QVERIFY(pair.settled(15000));
    QVERIFY(WaitFor(
        [&] {
            return rolesA.last().at(0).value<TPairJournal::Role>() != TPairJournal::Role::Alone
                && rolesB.last().at(0).value<TPairJournal::Role>() != TPairJournal::Role::Alone;
        },
        2000));

    Probe probe(database);
    const auto count = [&](const QString &sql) { return probe.value(sql).toInt(); };
    const auto check = [&]() {
        // Two alarms: "before" and x, whose copies from A and B merge into one row. Both are
        // acknowledged, x by operator1.
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM alarms")), 2);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM alarms WHERE acknowledged")), 2);
        QCOMPARE(
            probe
                .value(
                    QStringLiteral("SELECT acknowledged_by FROM alarms WHERE text = '%1'").arg(x))
                .toString(),
            QStringLiteral("operator1"));
        // Three jobs: pending and outage, both sent, and the keyless one, queued. Three jobs with
        // two targets each make 6 target rows. A single shelve audit and one shelf.
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM jobs")), 3);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM jobs WHERE key = 'outage'")), 1);
        QCOMPARE(
            probe.value(QStringLiteral("SELECT state FROM jobs WHERE key = 'outage'")).toString(),
            JobState::Sent);
        QCOMPARE(
            probe.value(QStringLiteral("SELECT state FROM jobs WHERE key = 'pending'")).toString(),
            JobState::Sent);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM jobs WHERE state = 'queued'")), 1);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM job_targets")), 6);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM audit WHERE action = 'shelve'")), 1);
        QCOMPARE(
            count(QStringLiteral("SELECT count(*) FROM shelves WHERE target = 'RIVER2.QQ'")), 1);
    };
    check();
    // A merge done twice is done once.
    QString reason;
    // Merging again on both consoles leaves every count unchanged. reason receives the failure
    // text.
    QVERIFY2(pair.a.Merge(reason), qPrintable(reason));
    QVERIFY2(pair.b.Merge(reason), qPrintable(reason));
    check();
    // An id handed out alone still reaches its row, now in the shared journal.
    const qint64 shared
        = probe.value(QStringLiteral("SELECT id FROM jobs WHERE state = 'queued'")).toLongLong();
    // A now reports the shared id for its pending job, and RecordAttempt with the old negative id
    // still reaches that row and marks it Failed.
    QCOMPARE(pair.a.PendingJobs().size(), 1);
    QCOMPARE(pair.a.PendingJobs().first().Id, shared);
    QVERIFY(pair.a.RecordAttempt(
        { keyless.Id, JobState::Failed, {}, QStringLiteral("no answer"), {} }));
    QCOMPARE(
        probe.value(QStringLiteral("SELECT state FROM jobs WHERE id = %1").arg(shared)).toString(),
        JobState::Failed);
    // No queued job remains after the failure, so B, reading the shared journal, counts none.
    QCOMPARE(pair.b.PendingJobCount(), 0);
}

// A QCoreApplication-based main, providing the event loop that qWait and the signal spies need.
QTEST_GUILESS_MAIN(tst_JournalPostgres)
#include "tst_journal_postgres.moc"
