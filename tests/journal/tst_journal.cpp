/*
 * Runs TSqliteJournal through QtTest. Each slot makes a fresh temporary home, opens a journal on a
 * file in it and drives it through recording, claiming, acknowledging, purging and file checks. It
 * then checks the returned values, and also the rows and file modes seen through a separate SQLite
 * connection. The Journal wrapper collects every line the journal reports, so tests can assert
 * exactly which messages appear and that a repeated failure is reported only once. Tests that
 * reopen a path let the first Journal go out of scope first, so the file is closed in between.
 */
#include "journal/TSqliteJournal.h"
#include "support/MockClock.h"
#include "support/TempHome.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace {

// A journal on a file of the test with the lines it reported (from any thread).
struct Journal
{
    // The report callback captures this and appends under the mutex, because journal calls from
    // sender threads may report lines while the test thread reads them.
    explicit Journal(const QString &path)
        : journal(path, [this](const QString &line) {
            QMutexLocker lock(&mutex);
            lines.append(line);
        })
    { }
    // Swapping under the lock hands back only the lines reported since the previous call. An empty
    // result therefore proves that nothing new was said, which the "said once" checks rely on.
    QStringList takeLines()
    {
        QMutexLocker lock(&mutex);
        QStringList taken;
        taken.swap(lines);
        return taken;
    }

    QMutex mutex;
    QStringList lines;
    // Declared last, so the mutex and list are built before the journal that may call back into
    // them, and are destroyed after it.
    TSqliteJournal journal;
};

// Runs SQL on the file beside the journal (a connection of the test's own).
class Probe final
{
public:
    // Every Probe uses the same connection name, so tests keep at most one alive at a time and
    // scope earlier ones in braces. The result of open is not checked; a failure shows up later
    // through value(). Opening a path that does not exist yet lets SQLite create it, which tests
    // use to build foreign or old-schema files by hand.
    explicit Probe(const QString &path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Name);
        db.setDatabaseName(path);
        db.open();
    }
    // Releasing the name lets the next Probe register it again.
    ~Probe() { QSqlDatabase::removeDatabase(Name); }
    // Returns the first column of the first row. On any failure it returns a "failed: " string
    // with the SQL error, so a mismatching QCOMPARE prints the cause, while toInt() on it gives 0.
    QVariant value(const QString &sql) const
    {
        QSqlQuery q(QSqlDatabase::database(Name));
        if (!q.exec(sql) || !q.next())
            return QStringLiteral("failed: ") + q.lastError().text();
        return q.value(0);
    }
    // For statements without a result row; only success is reported.
    bool exec(const QString &sql) const
    {
        QSqlQuery q(QSqlDatabase::database(Name));
        return q.exec(sql);
    }

private:
    static inline const QString Name = QStringLiteral("probe");
};

// Masking with 0777 keeps only the permission bits, so the value compares directly with 0600. A
// missing file gives 0, which never equals an expected mode.
mode_t ModeOf(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Empty when the file cannot be read. Tests compare bytes before and after a call to prove that a
// file was not touched.
QByteArray Content(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QStringList::filter matches substrings, so this counts every Qt SQL connection whose name
// contains the prefix. The Probe's connection is not counted. The tests read the result as the
// number of journal connections that are alive.
int JournalConnections()
{
    return int(QSqlDatabase::connectionNames().filter(QStringLiteral("nbjournal-")).size());
}

// Every field comes from seq, so jobs differ and round trips can be compared. For example, seq 14
// gives priority 2, an alarm raised 14 s after the fixed base time and a 300-byte payload of 'o'
// ('a' + 14). Each target starts queued with no error.
TJournalJob MakeJob(const QString &channel, int seq, QStringList targets = { "100" })
{
    TJournalJob job;
    job.Channel = channel;
    job.Group = QStringLiteral("Group 1");
    job.Seq = seq;
    job.Priority = seq % 12;
    job.AlarmText = QStringLiteral("RIVER2.RAIN High %1 mm").arg(seq);
    job.AlarmRaised = QDateTime(QDate(2026, 3, 5), QTime(12, 0)).addSecs(seq);
    job.Payload = QByteArray(300, char('a' + seq % 26));
    for (const QString &t : targets)
        job.Targets.append({ t, JobState::Queued, {} });
    return job;
}

// RecordJobs takes pointers so that it can write ids and creation times back into the caller's
// jobs. The list must therefore not be resized while the pointers are in use.
QList<TJournalJob *> Pointers(QList<TJournalJob> &jobs)
{
    QList<TJournalJob *> all;
    for (TJournalJob &job : jobs)
        all.append(&job);
    return all;
}

// Targets are compared in order, and every persisted field is compared, including Id and Created.
// A reread job therefore has to match exactly what was written back when it was recorded.
bool SameJob(const TJournalJob &a, const TJournalJob &b)
{
    if (a.Targets.size() != b.Targets.size())
        return false;
    for (int i = 0; i < a.Targets.size(); ++i)
        if (a.Targets[i].Target != b.Targets[i].Target || a.Targets[i].State != b.Targets[i].State
            || a.Targets[i].Error != b.Targets[i].Error)
            return false;
    return a.Id == b.Id && a.Channel == b.Channel && a.Group == b.Group && a.Seq == b.Seq
        && a.Priority == b.Priority && a.AlarmText == b.AlarmText && a.AlarmRaised == b.AlarmRaised
        && a.Payload == b.Payload && a.State == b.State && a.Attempts == b.Attempts
        && a.NextTry == b.NextTry && a.LastError == b.LastError && a.Created == b.Created;
}

// Comparing id lists checks both membership and the order that PendingJobs returns.
QList<qint64> Ids(const QList<TJournalJob> &jobs)
{
    QList<qint64> ids;
    for (const TJournalJob &job : jobs)
        ids.append(job.Id);
    return ids;
}

// A journal made with a few rows and closed again, for the files that are made bad.
void MakeJournal(const QString &path)
{
    // A failing QVERIFY here returns only from this helper: the test is marked failed but its own
    // code goes on. The 200 jobs with 300-byte payloads make a file of well over eight 4096-byte
    // blocks, which the damaged-page case needs. The journal closes when j leaves scope.
    Journal j(path);
    QVERIFY(j.journal.Open());
    QList<TJournalJob> jobs;
    for (int i = 0; i < 200; ++i)
        jobs.append(MakeJob(JobChannel::Email, i));
    QVERIFY(j.journal.RecordJobs(Pointers(jobs)));
}

} // namespace

// QtTest runs each private slot as one test, once for every row that its _data slot adds.
class tst_Journal : public QObject
{
    Q_OBJECT

private slots:
    void newFile_data();
    void newFile();
    void reopenKeepsRowsAndIds();
    void newerVersionIsLeftAlone();
    void notAJournalIsMovedAside_data();
    void notAJournalIsMovedAside();
    void readOnlyFolder();
    void failingWriteClosesJournal();
    void claims_data();
    void claims();
    void attemptsAndTargets();
    void pendingJobsAfterReopen();
    void alarmsAfterReopen();
    void versionOneFileIsMigrated();
    void acknowledgementKeepsOperatorAndComment();
    void auditRange_data();
    void auditRange();
    void shelvesRoundTrip();
    void purgeRemovesOnlyOldFinalRows();
    void purgeKeepsFileBounded();
    void threadsAtOnce();
    void connectionsOfEndedThreads();
    void fileProblem_data();
    void fileProblem();
};

// The rows with an existing empty file differ only in mode: one readable by others, where a
// tightening line is expected, and one already closed to others, where no line is expected. In
// every row the file ends up 0600.
void tst_Journal::newFile_data()
{
    QTest::addColumn<int>("existingMode"); // -1: no file yet
    QTest::addColumn<bool>("tightened");
    QTest::newRow("new file, open umask") << -1 << false;
    QTest::newRow("empty file of 0644") << 0644 << true;
    QTest::newRow("empty file of 0400") << 0400 << false;
}

// With umask 0, any file the journal leaves to default modes would come out open to everyone. The
// later checks therefore show that the journal sets 0600 itself on the main, -wal and -shm files.
void tst_Journal::newFile()
{
    QFETCH(int, existingMode);
    QFETCH(bool, tightened);
    TempHome home;
    const QString path = home.path() + TSqliteJournal::FileName;
    if (existingMode >= 0) {
        home.writeFile(TSqliteJournal::FileName, {});
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(existingMode)) == 0);
    }
    const mode_t oldMask = ::umask(0); // a careless umask must not open the file to others
    Journal j(path);
    // The result is kept and checked only after the umask is restored, so a failing check cannot
    // leave the process running with umask 0.
    const bool opened = j.journal.Open();
    ::umask(oldMask);
    QVERIFY2(opened, qPrintable(j.journal.LastError()));
    QVERIFY(j.journal.IsOpen());
    QVERIFY(j.journal.LastError().isEmpty());
    QCOMPARE(j.takeLines(),
        tightened ? QStringList { TSqliteJournal::ModeTightenedText.arg(path, "0644") }
                  : QStringList());

    // A single default alarm is enough to force a write, which creates the WAL companions whose
    // modes are checked next.
    QList<TJournalAlarm> alarms(1);
    QVERIFY(j.journal.RecordAlarms(alarms)); // the -wal and -shm files are there now
    for (const QString &file : { path, path + "-wal", path + "-shm" })
        QCOMPARE(ModeOf(file), mode_t(0600));
    // The probe reads while the journal still holds its own connection, which WAL mode permits.
    Probe probe(path);
    QCOMPARE(probe.value("PRAGMA journal_mode").toString(), QStringLiteral("wal"));
    QCOMPARE(probe.value("PRAGMA user_version").toInt(), TSqliteJournal::SchemaVersion);
    QCOMPARE(probe.value("PRAGMA auto_vacuum").toInt(), 2); // incremental
    QCOMPARE(probe.value("SELECT count(*) FROM alarms").toInt(), 1);
}

// In the first session, alarms 4 and 5 are acknowledged with a time 60 days back and the fax job
// is cancelled. A purge with a cutoff one minute ahead then removes at least those rows. The
// second session checks that the purged ids, and the ids handed out while closed, are not given
// out again.
void tst_Journal::reopenKeepsRowsAndIds()
{
    TempHome home;
    const QString path = home.path() + TSqliteJournal::FileName;
    qint64 lastJob = 0;
    {
        Journal j(path);
        QVERIFY(j.journal.Open());
        QList<TJournalAlarm> alarms(5);
        QVERIFY(j.journal.RecordAlarms(alarms));
        // A new file numbers alarms from 1 and writes each id back into the list passed in.
        QCOMPARE(alarms.back().Id, 5);
        QList<TJournalJob> jobs { MakeJob(JobChannel::Pager, 1), MakeJob(JobChannel::Fax, 2) };
        QVERIFY(j.journal.RecordJobs(Pointers(jobs)));
        QVERIFY(jobs[0].Id > 0 && jobs[1].Id > jobs[0].Id);
        lastJob = jobs[1].Id;
        // The purged rows' ids are not given again either.
        QVERIFY(j.journal.AcknowledgeAlarms({ 4, 5 }, QDateTime::currentDateTime().addDays(-60)));
        QVERIFY(j.journal.CancelJobs(JobChannel::Fax));
        // At least two because the two acknowledged alarms are old enough. The cancelled fax job
        // may count as well.
        QVERIFY(j.journal.Purge(QDateTime::currentDateTime().addSecs(60)) >= 2);
    }
    Journal j(path);
    // Ids given before the journal opens are not given again once it has.
    QList<TJournalAlarm> early(3);
    // Recording while closed fails but still gives ids 1 to 3 in memory. These are not written, so
    // the unacknowledged 1 to 3 counted later are the first session's alarms.
    QVERIFY(!j.journal.RecordAlarms(early));
    QCOMPARE(early.front().Id, 1);
    QCOMPARE(early.back().Id, 3);
    QVERIFY(j.journal.Open());
    QList<TJournalAlarm> later(2);
    QVERIFY(j.journal.RecordAlarms(later));
    // After the purge the highest id on disk is 3, yet the next id is 6: numbering goes on past
    // the purged 4 and 5.
    QCOMPARE(later.front().Id, 6);
    QList<TJournalJob> jobs { MakeJob(JobChannel::Voice, 3) };
    QVERIFY(j.journal.RecordJobs(Pointers(jobs)));
    QVERIFY(jobs[0].Id > lastJob);
    QCOMPARE(j.journal.PendingJobCount(), 2); // the pager job and the new one
    QCOMPARE(j.journal.UnacknowledgedAlarms().size(), 5); // 1 to 3, 6, 7
}

// A user_version of 99 is above SchemaVersion. Open must refuse, report once and leave the file
// exactly as it was, without copying it aside.
void tst_Journal::newerVersionIsLeftAlone()
{
    TempHome home;
    const QString path = home.path() + TSqliteJournal::FileName;
    MakeJournal(path);
    {
        Probe probe(path);
        QVERIFY(probe.exec("PRAGMA user_version = 99"));
    }
    // Mode, bytes and modification time are taken here so the checks below can prove that the
    // refused open did not write, chmod or rename anything.
    QVERIFY(ModeOf(path) == 0600);
    const QByteArray before = Content(path);
    const QDateTime modified = QFileInfo(path).lastModified();

    Journal j(path);
    QVERIFY(!j.journal.Open());
    QVERIFY(!j.journal.IsOpen());
    const QString reason
        = TSqliteJournal::NewerVersionText.arg(99).arg(TSqliteJournal::SchemaVersion);
    QCOMPARE(j.journal.LastError(), reason);
    QCOMPARE(j.takeLines(), QStringList { TSqliteJournal::BrokenText.arg(path, reason) });
    // The second refused Open must give the same result without a second report line.
    QVERIFY(!j.journal.Open());
    QVERIFY(j.takeLines().isEmpty()); // said once
    QCOMPARE(Content(path), before);
    QCOMPARE(QFileInfo(path).lastModified(), modified);
    QCOMPARE(QDir(home.path()).entryList({ "*.bad-*" }), QStringList());
}

void tst_Journal::notAJournalIsMovedAside_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("text file") << "text";
    QTest::newRow("header torn") << "header";
    QTest::newRow("page damaged") << "page";
    QTest::newRow("another program's database") << "foreign";
    QTest::newRow("our version without our tables") << "tables";
    QTest::newRow("an older version without our tables") << "older";
}

// Each row builds a file that Open must move aside and replace. "header" overwrites the start of
// the standard "SQLite format 3" magic. "page" writes three blocks of 0xa5 from offset 5 × 4096,
// inside a file of more than eight blocks. "foreign" has an alarms table of other columns at
// version 0. "tables" has the same table at our version, and "older" has it at version 1.
void tst_Journal::notAJournalIsMovedAside()
{
    QFETCH(QString, kind);
    TempHome home;
    const QString path = home.path() + TSqliteJournal::FileName;
    if (kind == "text") {
        home.writeFile(
            TSqliteJournal::FileName, QByteArray("[Options]\nLogDetail=3\n").repeated(50));
    } else if (kind == "foreign" || kind == "tables" || kind == "older") {
        Probe probe(path);
        QVERIFY(probe.exec("CREATE TABLE alarms (id INTEGER PRIMARY KEY, what TEXT)"));
        if (kind == "tables")
            QVERIFY(probe.exec(
                QStringLiteral("PRAGMA user_version = %1").arg(TSqliteJournal::SchemaVersion)));
        if (kind == "older")
            QVERIFY(probe.exec("PRAGMA user_version = 1"));
    } else {
        MakeJournal(path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        if (kind == "header") {
            f.write("SQLite format 2"); // the magic string
        } else {
            // The size check makes sure the overwritten range lies inside the file rather than
            // appending past its end.
            QVERIFY(f.size() > 8 * 4096);
            f.seek(5 * 4096);
            f.write(QByteArray(3 * 4096, '\xa5'));
        }
    }
    // Owner read and write only, so the single expected report line is the one about the moved
    // file.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray before = Content(path);

    Journal j(path);
    QVERIFY2(j.journal.Open(), qPrintable(j.journal.LastError()));
    // Exactly one copy is expected, named after the journal with a suffix of eight digits, a dash
    // and six digits. Its bytes must equal the file as it was before Open.
    const QStringList aside = QDir(home.path()).entryList({ "NBAlarm.journal.bad-*" });
    QCOMPARE(aside.size(), 1);
    const QString kept = home.path() + aside.front();
    QVERIFY(QRegularExpression(R"(^NBAlarm\.journal\.bad-\d{8}-\d{6}$)")
                .match(aside.front())
                .hasMatch());
    QCOMPARE(Content(kept), before);
    const QStringList lines = j.takeLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.front().startsWith("ERROR: The notification journal " + path + " is not a")
            && lines.front().endsWith("it is kept as " + kept + " and a new journal is made"),
        qPrintable(lines.front()));

    // The new journal works and is ours.
    QList<TJournalJob> jobs { MakeJob(JobChannel::Email, 1) };
    // Recording and reading back a job, then checking the schema version, shows that the
    // replacement file is a working journal.
    QVERIFY(j.journal.RecordJobs(Pointers(jobs)));
    QCOMPARE(j.journal.PendingJobs().size(), 1);
    Probe probe(path);
    QCOMPARE(probe.value("PRAGMA user_version").toInt(), TSqliteJournal::SchemaVersion);
}

// The journal's folder is 0555. The denial holds only inside an Unprivileged scope, since root may
// write anywhere. The same Journal object is used across both scopes, so its id counter and its
// "already reported" state carry over.
void tst_Journal::readOnlyFolder()
{
    TempHome home;
    QFile::setPermissions(home.path(), QFileDevice::Permissions(0x7755)); // reachable for nobody
    const QString folder = home.path() + "closed";
    QVERIFY(QDir().mkpath(folder));
    const QByteArray folderName = QFile::encodeName(folder);
    QVERIFY(::chmod(folderName.constData(), 0555) == 0);
    const QString path = folder + "/" + TSqliteJournal::FileName;

    Journal j(path);
    {
        Unprivileged user;
        QVERIFY(user.isActive());
        QVERIFY(!j.journal.Open());
        QVERIFY(!j.journal.IsOpen());
        QVERIFY(!j.journal.LastError().isEmpty());
        const QStringList lines = j.takeLines();
        QCOMPARE(
            lines, QStringList { TSqliteJournal::BrokenText.arg(path, j.journal.LastError()) });
        QVERIFY(lines.front().startsWith("ERROR: "));

        // Nothing fails loudly while the journal is not open, and trying again says nothing.
        QList<TJournalAlarm> alarms(2);
        // Recording while the journal cannot open returns false, yet ids are still assigned in
        // memory: 1 and 2 here. The first alarm after a successful open is therefore 3.
        QVERIFY(!j.journal.RecordAlarms(alarms));
        QCOMPARE(alarms.back().Id, 2);
        QCOMPARE(j.journal.ClaimJob(1), TNotifyJournal::Claim::NoJournal);
        // A second failed Open adds no line; only the first failure is reported.
        QVERIFY(!j.journal.Open());
        QVERIFY(j.takeLines().isEmpty());
    }
    // This chmod runs outside the Unprivileged scope, so it is done as the test's own user.
    QVERIFY(::chmod(folderName.constData(), 0777) == 0);
    {
        Unprivileged user;
        // Success after a failure is reported with the reopen line and clears LastError.
        QVERIFY(j.journal.Open());
        QCOMPARE(j.takeLines(), QStringList { TSqliteJournal::OpenAgainText.arg(path) });
        QVERIFY(j.journal.LastError().isEmpty());
        QList<TJournalAlarm> alarms(1);
        QVERIFY(j.journal.RecordAlarms(alarms));
        QCOMPARE(alarms.front().Id, 3);
    }
    // The file stays 0600 even though its folder is now open to everyone.
    QCOMPARE(ModeOf(path), mode_t(0600));
}

// Two jobs are recorded while writes work. A 128 KiB file-size limit then makes the next write
// fail. That failure must close the journal, report one line, keep the earlier rows and roll back
// the failed batch.
void tst_Journal::failingWriteClosesJournal()
{
    TempHome home;
    const QString path = home.path() + TSqliteJournal::FileName;
    Journal j(path);
    QVERIFY(j.journal.Open());
    QList<TJournalJob> kept { MakeJob(JobChannel::Email, 1), MakeJob(JobChannel::Pager, 2) };
    QVERIFY(j.journal.RecordJobs(Pointers(kept)));

    // The disk fills up: no file of the process may grow past 128 KiB.
    QList<TJournalJob> cycle;
    for (int i = 0; i < 1000; ++i)
        cycle.append(MakeJob(JobChannel::Email, 100 + i));
    rlimit limit {};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &limit) == 0);
    const rlim_t before = limit.rlim_cur;
    // SIGXFSZ is ignored so that a write past the limit returns an error instead of killing the
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = 128 * 1024;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
    // A thousand 300-byte payloads come to about 300 KB, well past the limit, so this batch cannot
    // fit.
    const bool recorded = j.journal.RecordJobs(Pointers(cycle));
    // This call and the next run after the journal has closed, so neither may succeed or add
    // another line.
    const bool claimed = j.journal.ClaimJob(kept[0].Id) == TNotifyJournal::Claim::Held;
    const bool again = j.journal.RecordJobs(Pointers(cycle));
    // The limit and the handler are restored before any QVERIFY, so a failing check cannot leave
    // the process with the reduced limit.
    limit.rlim_cur = before;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!recorded);
    QVERIFY(!claimed);
    QVERIFY(!again);
    QVERIFY(!j.journal.IsOpen());
    // A failed batch writes no ids back, so every job of the cycle keeps Id 0.
    QVERIFY(std::all_of(
        cycle.cbegin(), cycle.cend(), [](const TJournalJob &job) { return job.Id == 0; }));
    const QStringList lines = j.takeLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(
        lines.front().startsWith("ERROR: The notification journal " + path + " cannot be used (")
            && lines.front().endsWith("): notifications go on from memory"),
        qPrintable(lines.front()));

    QVERIFY(j.journal.Open());
    QCOMPARE(j.takeLines(), QStringList { TSqliteJournal::OpenAgainText.arg(path) });
    // Only the two jobs recorded before the limit are pending, so nothing of the failed batch was
    // committed.
    QCOMPARE(Ids(j.journal.PendingJobs()), Ids(kept)); // the failed cycle left nothing behind
    QVERIFY(j.journal.RecordJobs(Pointers(cycle)));
    // The 1000 cycle jobs plus the 2 kept ones.
    QCOMPARE(j.journal.PendingJobCount(), 1002);
}

// The "attempts" column is the sum of attempts in the file after the second session's claim.
// Queued gets Held and 1. A job left sending by the first session's claim is claimed again, giving
// 2. Final states get Lost and keep the 1 from their earlier claim. An absent id changes nothing,
// so the real job keeps 0. A closed journal answers NoJournal and writes nothing.
void tst_Journal::claims_data()
{
    QTest::addColumn<QString>("before"); // the job's state; "absent": no such job
    QTest::addColumn<bool>("open");
    QTest::addColumn<TNotifyJournal::Claim>("claim");
    QTest::addColumn<int>("attempts");
    using C = TNotifyJournal::Claim;
    QTest::newRow("queued") << JobState::Queued << true << C::Held << 1;
    QTest::newRow("sending (cut off at a restart)") << JobState::Sending << true << C::Held << 2;
    QTest::newRow("sent") << JobState::Sent << true << C::Lost << 1;
    QTest::newRow("failed") << JobState::Failed << true << C::Lost << 1;
    QTest::newRow("cancelled") << JobState::Cancelled << true << C::Lost << 1;
    QTest::newRow("absent") << "absent" << true << C::Lost << 0;
    QTest::newRow("journal not open") << JobState::Queued << false << C::NoJournal << 0;
}

// The first session brings the job to the wanted state and closes. The second reopens, or stays
// closed, and claims once, so a claim has to work from what is on disk.
void tst_Journal::claims()
{
    QFETCH(QString, before);
    QFETCH(bool, open);
    QFETCH(TNotifyJournal::Claim, claim);
    QFETCH(int, attempts);
    TempHome home;
    const QString path = home.path() + TSqliteJournal::FileName;
    qint64 id = 0;
    {
        Journal j(path);
        QVERIFY(j.journal.Open());
        QList<TJournalJob> jobs { MakeJob(JobChannel::Pager, 1) };
        QVERIFY(j.journal.RecordJobs(Pointers(jobs)));
        // Ten past the only job's id names no job.
        id = before == "absent" ? jobs[0].Id + 10 : jobs[0].Id;
        if (before != JobState::Queued && before != "absent")
            QCOMPARE(j.journal.ClaimJob(id), TNotifyJournal::Claim::Held);
        if (before == JobState::Sent || before == JobState::Failed)
            QVERIFY(j.journal.RecordAttempt({ id, before, {}, {}, {} }));
        if (before == JobState::Cancelled)
            QVERIFY(j.journal.CancelJobs(JobChannel::Pager));
    }
    Journal j(path);
    if (open)
        QVERIFY(j.journal.Open());
    QCOMPARE(j.journal.ClaimJob(id), claim);
    Probe probe(path);
    QCOMPARE(probe.value(QStringLiteral("SELECT coalesce(sum(attempts), 0) FROM jobs")).toInt(),
        attempts);
    // Only a held claim switches the single job to sending.
    if (claim == TNotifyJournal::Claim::Held)
        QCOMPARE(probe.value("SELECT state FROM jobs").toString(), JobState::Sending);
    QVERIFY(j.takeLines().isEmpty());
}

// The mock clock fixes "now", so creation, finish and retry times can be compared exactly. The
// pager job is tried twice, first partly and then fully. The e-mail job is cancelled while a try
// is running. Invalid outcomes must be refused without closing the journal.
void tst_Journal::attemptsAndTargets()
{
    MockClock clock(QDateTime(QDate(2026, 5, 1), QTime(8, 0)));
    TempHome home;
    const QString path = home.path() + TSqliteJournal::FileName;
    Journal j(path);
    QVERIFY(j.journal.Open());
    QList<TJournalJob> jobs { MakeJob(JobChannel::Pager, 1, { "101", "102", "103" }),
        MakeJob(JobChannel::Email, 2, { "a@example.org" }) };
    QVERIFY(j.journal.RecordJobs(Pointers(jobs)));
    QCOMPARE(jobs[0].Created, clock.currentDateTime());
    const qint64 pager = jobs[0].Id;
    const qint64 email = jobs[1].Id;

    // A try that reached one pager, failed on one and did not get to the third.
    QCOMPARE(j.journal.ClaimJob(pager), TNotifyJournal::Claim::Held);
    const QDateTime next = clock.currentDateTime().addSecs(60);
    const QList<TJournalTarget> outcome { { "101", JobState::Sent, {} },
        { "102", JobState::Failed, "550 no such pager" }, { "103", JobState::Queued, {} } };
    // State Queued with a next-try time leaves the job pending. Its attempt count, next try, last
    // error and targets must then come back exactly as given here.
    QVERIFY(
        j.journal.RecordAttempt({ pager, JobState::Queued, next, "550 no such pager", outcome }));
    QList<TJournalJob> pending = j.journal.PendingJobs();
    QCOMPARE(pending.size(), 2);
    TJournalJob expected = jobs[0];
    expected.Attempts = 1;
    expected.NextTry = next;
    expected.LastError = "550 no such pager";
    expected.Targets = outcome;
    QVERIFY(SameJob(pending[0], expected));

    // The next try sends it: final, with the time it finished.
    clock.advanceSecs(60);
    QCOMPARE(j.journal.ClaimJob(pager), TNotifyJournal::Claim::Held);
    QVERIFY(j.journal.RecordAttempt({ pager, JobState::Sent, {}, {},
        { outcome[0], outcome[1], { "103", JobState::Sent, {} } } }));
    QCOMPARE(Ids(j.journal.PendingJobs()), QList<qint64> { email });
    Probe probe(path);
    // Expected "sent 2 <ms> 1": the state, the two claims, the finish time as the mock clock's
    // epoch milliseconds, and a cleared next_try.
    QCOMPARE(probe
                 .value(QStringLiteral("SELECT state || ' ' || attempts || ' ' || finished || ' "
                                       "' || (next_try IS NULL) FROM jobs WHERE id = %1")
                            .arg(pager))
                 .toString(),
        QStringLiteral("sent 2 %1 1").arg(clock.currentMSecsSinceEpoch()));
    QCOMPARE(probe
                 .value(QStringLiteral("SELECT group_concat(state, ',') FROM (SELECT state FROM "
                                       "job_targets WHERE job_id = %1 ORDER BY position)")
                            .arg(pager))
                 .toString(),
        QStringLiteral("sent,failed,sent"));

    // Cancelled while a try ran: the job stays cancelled, its target's outcome is kept.
    QCOMPARE(j.journal.ClaimJob(email), TNotifyJournal::Claim::Held);
    QVERIFY(j.journal.CancelJobs(JobChannel::Email));
    // The outcome arrives after CancelJobs, so it may update the target but must not bring the job
    // back to queued.
    QVERIFY(j.journal.RecordAttempt({ email, JobState::Queued, next, "timeout",
        { { "a@example.org", JobState::Failed, "timeout" } } }));
    QCOMPARE(probe
                 .value(QStringLiteral("SELECT j.state || ' ' || t.state FROM jobs j JOIN "
                                       "job_targets t ON t.job_id = j.id WHERE j.id = %1")
                            .arg(email))
                 .toString(),
        QStringLiteral("cancelled failed"));

    // What is no outcome of a try, or of no job, is not recorded and breaks nothing.
    QVERIFY(!j.journal.RecordAttempt({ email + 100, JobState::Sent, {}, {}, {} }));
    QVERIFY(!j.journal.RecordAttempt({ email, JobState::Sending, {}, {}, {} }));
    QVERIFY(!j.journal.RecordAttempt({ email, QStringLiteral("bogus"), {}, {}, {} }));
    QVERIFY(j.journal.IsOpen());
    QVERIFY(j.takeLines().isEmpty());
}

// Three batches of eight jobs over four channels, with two targets on odd slots. Slot 3 has a
// next-try time; slot 5 has no group and no alarm time. Cancelling fax drops six jobs and sending
// all[1] drops one more, leaving 17. all[4] stays as sending with one attempt.
void tst_Journal::pendingJobsAfterReopen()
{
    TempHome home;
    const QString path = home.path() + TSqliteJournal::FileName;
    QList<TJournalJob> expected;
    {
        Journal j(path);
        QVERIFY(j.journal.Open());
        QList<TJournalJob> all;
        const QStringList channels { JobChannel::Email, JobChannel::Pager, JobChannel::Fax,
            JobChannel::Voice };
        for (int batch = 0; batch < 3; ++batch) {
            QList<TJournalJob> jobs;
            for (int i = 0; i < 8; ++i)
                jobs.append(MakeJob(channels[i % 4], batch * 100 + i,
                    i % 2 ? QStringList { "5550100", "5550101" } : QStringList {}));
            jobs[3].NextTry = QDateTime(QDate(2026, 3, 6), QTime(1, 2, 3));
            jobs[5].Group.clear(); // a Test button's job
            jobs[5].AlarmRaised = QDateTime();
            QVERIFY(j.journal.RecordJobs(Pointers(jobs)));
            all += jobs;
        }
        QVERIFY(j.journal.CancelJobs(JobChannel::Fax));
        QCOMPARE(j.journal.ClaimJob(all[1].Id), TNotifyJournal::Claim::Held);
        QVERIFY(j.journal.RecordAttempt({ all[1].Id, JobState::Sent, {}, {}, {} }));
        QCOMPARE(j.journal.ClaimJob(all[4].Id), TNotifyJournal::Claim::Held); // cut off mid-try
        // expected is built from jobs whose ids and creation times RecordJobs wrote back, so
        // SameJob also checks that those fields survive a reopen.
        for (TJournalJob &job : all) {
            if (job.Channel == JobChannel::Fax || job.Id == all[1].Id)
                continue;
            if (job.Id == all[4].Id) {
                job.State = JobState::Sending;
                job.Attempts = 1;
            }
            expected.append(job);
        }
    }
    Journal j(path);
    QVERIFY(j.journal.Open());
    const QList<TJournalJob> pending = j.journal.PendingJobs();
    QCOMPARE(Ids(pending), Ids(expected)); // recording order
    for (int i = 0; i < pending.size(); ++i)
        QVERIFY2(SameJob(pending[i], expected[i]), qPrintable(QString::number(i)));
    QCOMPARE(j.journal.PendingJobCount(), expected.size());
}

// Alarm i gets kind i + 1 and is raised i seconds after the base, except the fifth, which is
// raised 60 s before it. After 1 and 3 are acknowledged, the open ones come back in raised order:
// 4, 0, 2.
void tst_Journal::alarmsAfterReopen()
{
    TempHome home;
    const QString path = home.path() + TSqliteJournal::FileName;
    const QDateTime t0(QDate(2026, 3, 5), QTime(12, 0));
    QList<TJournalAlarm> alarms;
    {
        Journal j(path);
        QVERIFY(j.journal.Open());
        for (int i = 0; i < 5; ++i)
            alarms.append(
                { 0, t0.addSecs(i == 4 ? -60 : i), quint8(i + 1), QStringLiteral("RIVER%1").arg(i),
                    QStringLiteral("RAIN"), QStringLiteral("High %1 mm").arg(i), false, {} });
        QVERIFY(j.journal.RecordAlarms(alarms));
        QVERIFY(j.journal.AcknowledgeAlarms({ alarms[1].Id, alarms[3].Id }, t0.addSecs(30)));
    }
    Journal j(path);
    QVERIFY(j.journal.Open());
    const QList<TJournalAlarm> open = j.journal.UnacknowledgedAlarms();
    QCOMPARE(open.size(), 3);
    const int order[] = { 4, 0, 2 }; // oldest first: the fifth was raised before the others
    for (int i = 0; i < 3; ++i) {
        const TJournalAlarm &a = open[i];
        const TJournalAlarm &e = alarms[order[i]];
        QCOMPARE(a.Id, e.Id);
        QCOMPARE(a.Raised, e.Raised);
        QCOMPARE(a.Kind, e.Kind);
        QCOMPARE(a.Station, e.Station);
        QCOMPARE(a.Sensor, e.Sensor);
        QCOMPARE(a.Text, e.Text);
        QVERIFY(!a.Acknowledged);
    }
    QVERIFY(j.journal.AcknowledgeAlarms({ alarms[4].Id }, t0.addSecs(40)));
    QCOMPARE(j.journal.UnacknowledgedAlarms().size(), 2);
}

// The schema is built by hand at user_version 1 with alarm id 7 and one queued job. Unlike the
// "older" row of notAJournalIsMovedAside, these tables match, so Open must migrate without a line
// and keep the rows. The later calls use the operator, comment and audit parts of the current
// schema.
void tst_Journal::versionOneFileIsMigrated()
{
    // A journal as the first schema made it, with an alarm and a job in it.
    TempHome home;
    const QString path = home.path() + TSqliteJournal::FileName;
    {
        Probe probe(path);
        QVERIFY(probe.exec("PRAGMA journal_mode = WAL"));
        QVERIFY(probe.exec("CREATE TABLE alarms (id INTEGER PRIMARY KEY AUTOINCREMENT, raised "
                           "INTEGER, kind INTEGER NOT NULL, station TEXT, sensor TEXT, text TEXT, "
                           "acknowledged INTEGER NOT NULL DEFAULT 0, acknowledged_at INTEGER)"));
        QVERIFY(probe.exec(
            "CREATE TABLE jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, channel TEXT NOT NULL, "
            "group_name TEXT, seq INTEGER NOT NULL, priority INTEGER NOT NULL, alarm_text TEXT, "
            "alarm_raised INTEGER, payload BLOB, state TEXT NOT NULL, attempts INTEGER NOT NULL "
            "DEFAULT 0, next_try INTEGER, last_error TEXT, created INTEGER NOT NULL, finished "
            "INTEGER)"));
        QVERIFY(probe.exec("CREATE TABLE job_targets (job_id INTEGER NOT NULL, position INTEGER "
                           "NOT NULL, target TEXT, state TEXT NOT NULL, error TEXT, PRIMARY KEY "
                           "(job_id, position)) WITHOUT ROWID"));
        QVERIFY(probe.exec("INSERT INTO alarms (id, raised, kind, station, sensor, text) VALUES "
                           "(7, 1000, 3, 'RIV1', 'HH', 'RIV1.HH High 3 m')"));
        QVERIFY(probe.exec("INSERT INTO jobs (channel, seq, priority, state, created) VALUES "
                           "('email', 1, 0, 'queued', 1000)"));
        QVERIFY(probe.exec("PRAGMA user_version = 1"));
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    Journal j(path);
    QVERIFY2(j.journal.Open(), qPrintable(j.journal.LastError()));
    QCOMPARE(j.takeLines(), QStringList());
    const QList<TJournalAlarm> open = j.journal.UnacknowledgedAlarms();
    QCOMPARE(open.size(), 1);
    QCOMPARE(open.front().Id, 7);
    QCOMPARE(open.front().Text, QStringLiteral("RIV1.HH High 3 m"));
    QCOMPARE(j.journal.PendingJobCount(), 1);
    // The acknowledgement time is left null here; the operator is still stored, as the
    // acknowledged_by read below shows.
    QVERIFY(j.journal.AcknowledgeAlarms({ 7 }, {}, QStringLiteral("anna"), QStringLiteral("ok")));
    QVERIFY(j.journal.RecordAudit({ 0, {}, "anna", "acknowledge", "7", "ok" }));
    QCOMPARE(j.journal.AuditBetween({}, {}, 10).size(), 1);
    Probe probe(path);
    QCOMPARE(probe.value("PRAGMA user_version").toInt(), TSqliteJournal::SchemaVersion);
    QCOMPARE(probe.value("SELECT acknowledged_by FROM alarms WHERE id = 7").toString(), "anna");
}

// Acknowledging a second time returns true but must leave the first operator, comment and time in
// place.
void tst_Journal::acknowledgementKeepsOperatorAndComment()
{
    TempHome home;
    const QString path = home.path() + TSqliteJournal::FileName;
    const QDateTime t0(QDate(2026, 3, 5), QTime(12, 0));
    Journal j(path);
    QVERIFY(j.journal.Open());
    QList<TJournalAlarm> alarms;
    for (int i = 0; i < 3; ++i)
        alarms.append({ 0, t0, 1, "RIV1", "HH", QStringLiteral("line %1").arg(i), false, {} });
    QVERIFY(j.journal.RecordAlarms(alarms));
    QVERIFY(j.journal.AcknowledgeAlarms(
        { alarms[0].Id, alarms[2].Id }, t0.addSecs(5), "anna", "sensor cleaned"));
    // An alarm acknowledged already keeps its first acknowledgement.
    QVERIFY(j.journal.AcknowledgeAlarms({ alarms[0].Id }, t0.addSecs(9), "bert", "again"));
    QCOMPARE(j.journal.UnacknowledgedAlarms().size(), 1);
    Probe probe(path);
    const QString row = QStringLiteral(
        "SELECT acknowledged_by || '|' || ack_comment || '|' || acknowledged_at FROM alarms "
        "WHERE id = %1");
    const QString expected
        = QStringLiteral("anna|sensor cleaned|%1").arg(t0.addSecs(5).toMSecsSinceEpoch());
    QCOMPARE(probe.value(row.arg(alarms[0].Id)).toString(), expected);
    QCOMPARE(probe.value(row.arg(alarms[2].Id)).toString(), expected);
}

void tst_Journal::auditRange_data()
{
    // Records at minutes 0..9; from and to in minutes (-1: no bound), the limit, and the minutes
    // expected back, oldest first.
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("all") << -1 << -1 << 200 << QList<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    // The limit keeps the newest records, yet they still come back oldest first.
    QTest::newRow("newest three") << -1 << -1 << 3 << QList<int> { 7, 8, 9 };
    QTest::newRow("bounds are inclusive") << 2 << 4 << 200 << QList<int> { 2, 3, 4 };
    QTest::newRow("from only") << 8 << -1 << 200 << QList<int> { 8, 9 };
    QTest::newRow("to only, newest of it") << -1 << 5 << 2 << QList<int> { 4, 5 };
    // "from" after "to" matches nothing. A limit of 0 returns nothing rather than everything.
    QTest::newRow("empty range") << 6 << 5 << 200 << QList<int> {};
    QTest::newRow("no limit") << -1 << -1 << 0 << QList<int> {};
}

// Record i is written at minute i with i as its target text, so each found record can be looked up
// by target. Odd records carry a comment with a line break to check that it survives. Nine go
// through RecordAudits and the tenth through RecordAudit, then the journal is reopened.
void tst_Journal::auditRange()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, limit);
    QFETCH(QList<int>, expected);
    TempHome home;
    const QDateTime t0(QDate(2026, 3, 5), QTime(12, 0));
    QList<TJournalAudit> records;
    for (int i = 0; i < 10; ++i)
        records.append({ 0, t0.addSecs(60 * i), "anna", "acknowledge", QString::number(i),
            i % 2 ? QStringLiteral("line\nbreak") : QString() });
    {
        Journal j(home.path() + TSqliteJournal::FileName);
        QVERIFY(j.journal.Open());
        QVERIFY(j.journal.RecordAudits(records.mid(0, 9)));
        QVERIFY(j.journal.RecordAudit(records[9]));
    }
    Journal j(home.path() + TSqliteJournal::FileName); // they outlive a restart
    QVERIFY(j.journal.Open());
    // A negative minute becomes a null QDateTime, which is passed as "no bound".
    const auto at = [&](int minute) { return minute < 0 ? QDateTime() : t0.addSecs(60 * minute); };
    const QList<TJournalAudit> found = j.journal.AuditBetween(at(from), at(to), limit);
    QList<int> minutes;
    for (const TJournalAudit &a : found) {
        const TJournalAudit &e = records[a.Target.toInt()];
        QCOMPARE(a.Time, e.Time);
        QCOMPARE(a.Operator, e.Operator);
        QCOMPARE(a.Action, e.Action);
        QCOMPARE(a.Comment, e.Comment);
        QVERIFY(a.Id > 0);
        minutes.append(a.Target.toInt());
    }
    QCOMPARE(minutes, expected);
}

// Saving a target again replaces its shelf. Removing one that does not exist still returns true.
// After a reopen, shelves come back ordered by end time, soonest first.
void tst_Journal::shelvesRoundTrip()
{
    TempHome home;
    const QString path = home.path() + TSqliteJournal::FileName;
    const QDateTime t0(QDate(2026, 3, 5), QTime(12, 0));
    {
        Journal j(path);
        QVERIFY(j.journal.Open());
        QVERIFY(j.journal.SaveShelf({ "RIV1", t0, t0.addSecs(3600), "anna", "maintenance" }));
        QVERIFY(j.journal.SaveShelf({ "RIV2.HH", t0, t0.addSecs(600), "bert", "broken" }));
        QVERIFY(j.journal.SaveShelf({ "RIV3", t0, t0.addSecs(60), "bert", "gone" }));
        // The same target again replaces its shelf.
        QVERIFY(j.journal.SaveShelf({ "RIV1", t0, t0.addSecs(7200), "carl", "longer" }));
        QVERIFY(j.journal.RemoveShelf("RIV3"));
        QVERIFY(j.journal.RemoveShelf("NOTHERE"));
    }
    Journal j(path);
    QVERIFY(j.journal.Open());
    const QList<TJournalShelf> shelves = j.journal.Shelves();
    QCOMPARE(shelves.size(), 2);
    QCOMPARE(shelves[0].Target, "RIV2.HH"); // soonest to end first
    QCOMPARE(shelves[0].Until, t0.addSecs(600));
    QCOMPARE(shelves[1].Target, "RIV1");
    QCOMPARE(shelves[1].Since, t0);
    QCOMPARE(shelves[1].Until, t0.addSecs(7200));
    QCOMPARE(shelves[1].Operator, "carl");
    QCOMPARE(shelves[1].Reason, "longer");
}

// With the clock 40 days back, a two-target e-mail job is sent, a pager job fails, the fax job is
// cancelled and a voice job stays queued; the first alarm is acknowledged. At "now" one more job
// is sent and a second alarm acknowledged. A 30-day cutoff must remove only the three old final
// jobs and the old acknowledged alarm.
void tst_Journal::purgeRemovesOnlyOldFinalRows()
{
    const QDateTime now(QDate(2026, 6, 1), QTime(3, 0));
    MockClock clock(now.addDays(-40));
    TempHome home;
    const QString path = home.path() + TSqliteJournal::FileName;
    Journal j(path);
    QVERIFY(j.journal.Open());

    // 40 days ago: one job of each end, one still waiting; alarms acknowledged and not.
    QList<TJournalJob> old { MakeJob(JobChannel::Email, 1, { "a", "b" }),
        MakeJob(JobChannel::Pager, 2), MakeJob(JobChannel::Fax, 3), MakeJob(JobChannel::Voice, 4) };
    QVERIFY(j.journal.RecordJobs(Pointers(old)));
    for (int i : { 0, 1 }) {
        QCOMPARE(j.journal.ClaimJob(old[i].Id), TNotifyJournal::Claim::Held);
        QVERIFY(j.journal.RecordAttempt(
            { old[i].Id, i == 0 ? JobState::Sent : JobState::Failed, {}, {}, {} }));
    }
    QVERIFY(j.journal.CancelJobs(JobChannel::Fax));
    QList<TJournalAlarm> alarms(3);
    QVERIFY(j.journal.RecordAlarms(alarms));
    QVERIFY(j.journal.AcknowledgeAlarms({ alarms[0].Id }, clock.currentDateTime()));

    // Today: one more of each.
    clock.set(now);
    QList<TJournalJob> recent { MakeJob(JobChannel::Email, 5) };
    QVERIFY(j.journal.RecordJobs(Pointers(recent)));
    QCOMPARE(j.journal.ClaimJob(recent[0].Id), TNotifyJournal::Claim::Held);
    QVERIFY(j.journal.RecordAttempt({ recent[0].Id, JobState::Sent, {}, {}, {} }));
    QVERIFY(j.journal.AcknowledgeAlarms({ alarms[1].Id }, now));

    QCOMPARE(j.journal.Purge(now.addDays(-30)), 4); // three jobs, one alarm
    Probe probe(path);
    QCOMPARE(
        probe.value("SELECT group_concat(id) FROM (SELECT id FROM jobs ORDER BY id)").toString(),
        QStringLiteral("%1,%2").arg(old[3].Id).arg(recent[0].Id));
    // The e-mail job's two targets go with it, leaving one target each for the queued voice job
    // and the recent job.
    QCOMPARE(probe.value("SELECT count(*) FROM job_targets").toInt(), 2);
    QCOMPARE(
        probe.value("SELECT group_concat(id) FROM (SELECT id FROM alarms ORDER BY id)").toString(),
        QStringLiteral("%1,%2").arg(alarms[1].Id).arg(alarms[2].Id));
    // Purging again removes nothing, so the count is of rows actually deleted.
    QCOMPARE(j.journal.Purge(now.addDays(-30)), 0);
    QVERIFY(j.takeLines().isEmpty());
}

// Each round cancels 2000 jobs, moves the clock a day ahead and purges them all. After each purge
// the WAL must be empty and the file may exceed its first-round size by at most 16 × 4096 bytes,
// so space freed by the purge is reused and does not pile up.
void tst_Journal::purgeKeepsFileBounded()
{
    MockClock clock(QDateTime(QDate(2026, 6, 1), QTime(3, 0)));
    TempHome home;
    const QString path = home.path() + TSqliteJournal::FileName;
    Journal j(path);
    QVERIFY(j.journal.Open());
    qint64 firstRound = 0;
    for (int round = 0; round < 6; ++round) {
        // A day of traffic: 2,000 jobs that all end, a day later the purge.
        QList<TJournalJob> jobs;
        for (int i = 0; i < 2000; ++i)
            jobs.append(MakeJob(JobChannel::Email, i));
        QVERIFY(j.journal.RecordJobs(Pointers(jobs)));
        QVERIFY(j.journal.CancelJobs(JobChannel::Email));
        clock.advanceSecs(86400);
        QCOMPARE(j.journal.Purge(clock.currentDateTime()), 2000);
        QCOMPARE(QFileInfo(path + "-wal").size(), 0);
        const qint64 size = QFileInfo(path).size();
        if (round == 0)
            firstRound = size;
        QVERIFY2(size <= firstRound + 16 * 4096,
            qPrintable(QStringLiteral("round %1: %2 bytes").arg(round).arg(size)));
    }
}

// Jobs go to sender s when their id modulo 8 is s. Each sender claims every job it gets twice,
// recording queued and then sent, so every job ends sent with 2 attempts. That makes 1200 tries
// for 600 jobs.
void tst_Journal::threadsAtOnce()
{
    TempHome home;
    const QString path = home.path() + TSqliteJournal::FileName;
    Journal j(path);
    QVERIFY(j.journal.Open());

    // The window thread records cycles while eight senders (e-mail and pager, four each) claim
    // and record tries of what it recorded: every job is tried twice, then sent.
    constexpr int Cycles = 10;
    constexpr int PerCycle = 60;
    constexpr int Senders = 8;
    QMutex lock;
    QList<qint64> recorded; // guarded by lock
    std::atomic<bool> done = false;
    std::atomic<int> failures = 0;
    std::atomic<int> tries = 0;
    std::vector<std::unique_ptr<QThread>> senders;
    for (int s = 0; s < Senders; ++s) {
        senders.push_back(std::unique_ptr<QThread>(QThread::create([&, s] {
            for (;;) {
                // done is read before the snapshot. Every recording finished before done was set,
                // so a pass that saw done also sees every id left and drains them before
                // returning.
                const bool last = done;
                QList<qint64> mine;
                {
                    // The ids are copied under the lock and worked through outside it, so the
                    // recording thread can keep appending while claims run.
                    QMutexLocker guard(&lock);
                    for (qint64 id : std::as_const(recorded))
                        if (id % Senders == s)
                            mine.append(id);
                }
                for (qint64 id : std::as_const(mine)) {
                    for (const QString &state : { JobState::Queued, JobState::Sent }) {
                        if (j.journal.ClaimJob(id) != TNotifyJournal::Claim::Held
                            || !j.journal.RecordAttempt(
                                { id, state, {}, {}, { { "100", state, {} } } }))
                            ++failures;
                        ++tries;
                    }
                }
                {
                    QMutexLocker guard(&lock);
                    // Only the ids this pass handled are removed; ids appended meanwhile remain
                    // for the next pass.
                    recorded.removeIf([&](qint64 id) { return mine.contains(id); });
                }
                if (last)
                    return;
                QThread::msleep(1);
            }
        })));
        senders.back()->start();
    }
    for (int c = 0; c < Cycles; ++c) {
        QList<TJournalJob> jobs;
        for (int i = 0; i < PerCycle; ++i)
            jobs.append(MakeJob(i % 2 ? JobChannel::Email : JobChannel::Pager, c * PerCycle + i));
        // Ids are appended under the lock only after RecordJobs has written them back.
        if (!j.journal.RecordJobs(Pointers(jobs)))
            ++failures;
        QMutexLocker guard(&lock);
        for (const TJournalJob &job : std::as_const(jobs))
            recorded.append(job.Id);
    }
    done = true;
    for (auto &sender : senders)
        QVERIFY(sender->wait(120000));

    QCOMPARE(failures.load(), 0);
    QCOMPARE(tries.load(), 2 * Cycles * PerCycle);
    QVERIFY(j.journal.IsOpen());
    QCOMPARE(j.takeLines(), QStringList());
    QCOMPARE(j.journal.PendingJobCount(), 0);
    Probe probe(path);
    QCOMPARE(probe.value("SELECT count(*) FROM jobs WHERE state = 'sent' AND attempts = 2").toInt(),
        Cycles * PerCycle);
    // Once the sender threads have ended, only the recording thread's connection is left.
    QCOMPARE(JournalConnections(), 1); // the senders' went with them
}

// Two parts. First, short-lived Qt and standard threads each use the journal once; their
// connections must be gone once they end. Second, a thread that stays alive keeps its connection
// until the journal is destroyed, and ending that thread afterwards must not bring a connection
// back.
void tst_Journal::connectionsOfEndedThreads()
{
    TempHome home;
    const QString path = home.path() + TSqliteJournal::FileName;
    {
        Journal j(path);
        QVERIFY(j.journal.Open());
        QCOMPARE(JournalConnections(), 1);
        std::atomic<int> counted = 0;
        // Threads of Qt and of the standard library, each using the journal once.
        std::unique_ptr<QThread> qt(
            QThread::create([&] { counted += j.journal.PendingJobCount() + 1; }));
        qt->start();
        QVERIFY(qt->wait(10000));
        std::thread plain([&] { counted += j.journal.PendingJobCount() + 1; });
        plain.join();
        // Each call adds its count plus one, so a total of 2 means both threads read 0 pending
        // jobs.
        QCOMPARE(counted.load(), 2);
        QCOMPARE(JournalConnections(), 1);
    }
    // A thread that still runs keeps its connection until the journal goes.
    QSemaphore used, end;
    std::unique_ptr<std::thread> waiting;
    {
        Journal j(path);
        QVERIFY(j.journal.Open());
        // used signals that the thread's call has finished, and end keeps the thread alive until
        // the journal is gone.
        waiting = std::make_unique<std::thread>([&] {
            j.journal.PendingJobCount();
            used.release();
            end.acquire();
        });
        QVERIFY(used.tryAcquire(1, 10000));
        QCOMPARE(JournalConnections(), 2);
    }
    QCOMPARE(JournalConnections(), 0);
    end.release(); // it ends after the journal: nothing is left to close
    waiting->join();
    QCOMPARE(JournalConnections(), 0);
}

// "problem" is a prefix the returned message must start with; an empty value means no problem is
// expected. The "newer" row sets version 7, which is why that number appears in its expected text.
void tst_Journal::fileProblem_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("problem"); // a part of it; empty: none
    QTest::newRow("no file yet") << "none"
                                 << "";
    QTest::newRow("empty file") << "empty"
                                << "";
    QTest::newRow("journal") << "journal"
                             << "";
    QTest::newRow("journal of 0644 (the console sets 0600)") << "0644"
                                                             << "";
    QTest::newRow("no file, folder not writable") << "closed"
                                                  << "its folder ";
    QTest::newRow("text file") << "text"
                               << "it is not an SQLite database; the console keeps it as ";
    QTest::newRow("newer schema") << "newer"
                                  << "it is of schema version 7, newer than";
    QTest::newRow("another user's journal of 0644") << "theirs"
                                                    << "it has mode 0644 and belongs to";
}

// What --check-config says of the journal file: read, never made, changed or moved.
void tst_Journal::fileProblem()
{
    // In every case the folder's file list and the journal's bytes must stay the same, so
    // FileProblem only reads: it never creates, changes the mode of or moves the file. The
    // "closed" row makes the home 0555 and runs under Unprivileged.
    QFETCH(QString, kind);
    QFETCH(QString, problem);
    if (kind == "theirs" && ::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    TempHome home;
    QFile::setPermissions(home.path(), QFileDevice::Permissions(0x7755));
    const QString path = home.path() + TSqliteJournal::FileName;
    if (kind == "empty")
        home.writeFile(TSqliteJournal::FileName, {});
    if (kind == "text")
        home.writeFile(TSqliteJournal::FileName, "[Options]\nLogDetail=3\n");
    if (kind == "journal" || kind == "0644" || kind == "newer" || kind == "theirs") {
        MakeJournal(path);
        if (kind == "newer") {
            Probe probe(path);
            QVERIFY(probe.exec("PRAGMA user_version = 7"));
        }
        ::chmod(QFile::encodeName(path).constData(), kind == "journal" ? 0600 : 0644);
    }
    if (kind == "theirs")
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    if (kind == "closed")
        QVERIFY(::chmod(QFile::encodeName(home.path()).constData(), 0555) == 0);
    // Taken after setup, so any file created or renamed by the check would show up as a
    // difference.
    const QStringList before = QDir(home.path()).entryList(QDir::Files);
    const QByteArray content = Content(path);

    QString found;
    if (kind == "closed") {
        Unprivileged user; // root may write anywhere
        QVERIFY(user.isActive());
        found = TSqliteJournal::FileProblem(path);
    } else {
        found = TSqliteJournal::FileProblem(path); // as the owner of the folder
    }
    if (problem.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found));
    else
        QVERIFY2(found.startsWith(problem), qPrintable(found));
    QCOMPARE(QDir(home.path()).entryList(QDir::Files), before);
    QCOMPARE(Content(path), content);
    ::chmod(QFile::encodeName(home.path()).constData(), 0755);
}

// Builds a main with a QCoreApplication and no GUI. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_Journal)
#include "tst_journal.moc"
