/*
 * Keeps the console's lasting record in one SQLite file: alarms, notification jobs and their
 * targets, the operator audit trail and shelves. Open checks the file, creates or migrates it and
 * puts it in WAL mode; a file that proves not to be a journal is renamed aside and a new one is
 * made in its place. Each call that reads or writes rows builds a Use, which holds m_useLock for
 * reading, and runs its SQL through transaction on the calling thread's own connection from
 * Connections. A failed statement goes to fail, which marks the journal closed and queues one
 * report line; flushReports hands queued lines to the reporter only after the locks are released.
 * Writers in this process take m_writeLock in turn, and the Unmerged reads and Mark calls let a
 * console of a pair copy what it wrote alone into a shared journal.
 */
#include "journal/TSqliteJournal.h"

#include "suite/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QReadLocker>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <QWriteLocker>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The schema, one step per version: step i takes a file of version i to version i + 1. Times
// are milliseconds since the epoch (UTC); NULL where a time is not known or not yet reached.
const QList<QStringList> &Migrations()
{
    // Built once, on first call. openFile runs list v in one transaction together with setting
    // user_version to v + 1. For example, at SchemaVersion 3 a version-1 file gets lists 1 and 2,
    // and a new file (version 0) gets all three. A list already shipped must stay as it is, since
    // files past its version never run it again.
    static const QList<QStringList> steps {
        {
            QStringLiteral("CREATE TABLE alarms ("
                           "id INTEGER PRIMARY KEY AUTOINCREMENT, raised INTEGER, "
                           "kind INTEGER NOT NULL, station TEXT, sensor TEXT, text TEXT, "
                           "acknowledged INTEGER NOT NULL DEFAULT 0, acknowledged_at INTEGER)"),
            QStringLiteral("CREATE INDEX alarms_unacknowledged ON alarms (raised, id) "
                           "WHERE acknowledged = 0"),
            QStringLiteral("CREATE INDEX alarms_acknowledged_at ON alarms (acknowledged_at) "
                           "WHERE acknowledged = 1"),
            QStringLiteral(
                "CREATE TABLE jobs ("
                "id INTEGER PRIMARY KEY AUTOINCREMENT, channel TEXT NOT NULL, group_name TEXT, "
                "seq INTEGER NOT NULL, priority INTEGER NOT NULL, alarm_text TEXT, "
                "alarm_raised INTEGER, payload BLOB, "
                "state TEXT NOT NULL CHECK (state IN "
                "('queued', 'sending', 'sent', 'failed', 'cancelled')), "
                "attempts INTEGER NOT NULL DEFAULT 0, next_try INTEGER, last_error TEXT, "
                "created INTEGER NOT NULL, finished INTEGER)"),
            QStringLiteral("CREATE INDEX jobs_pending ON jobs (id) "
                           "WHERE state IN ('queued', 'sending')"),
            QStringLiteral("CREATE INDEX jobs_finished ON jobs (finished) "
                           "WHERE finished IS NOT NULL"),
            QStringLiteral("CREATE TABLE job_targets ("
                           "job_id INTEGER NOT NULL REFERENCES jobs (id) ON DELETE CASCADE, "
                           "position INTEGER NOT NULL, target TEXT, state TEXT NOT NULL, "
                           "error TEXT, PRIMARY KEY (job_id, position)) WITHOUT ROWID"),
        },
        {
            // Who acknowledged an alarm and why; the audit trail; the shelves.
            QStringLiteral("ALTER TABLE alarms ADD COLUMN acknowledged_by TEXT"),
            QStringLiteral("ALTER TABLE alarms ADD COLUMN ack_comment TEXT"),
            QStringLiteral("CREATE TABLE audit ("
                           "id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL, "
                           "operator TEXT, action TEXT NOT NULL, target TEXT, comment TEXT)"),
            QStringLiteral("CREATE INDEX audit_time ON audit (time, id)"),
            QStringLiteral("CREATE TABLE shelves ("
                           "target TEXT PRIMARY KEY, since INTEGER, until INTEGER NOT NULL, "
                           "operator TEXT, reason TEXT)"),
        },
        {
            // A job's key, kept for the shared journal of a pair; and what a console of a pair
            // wrote here while it was alone and has since merged into the shared journal (the
            // shared row's id; a shelf saved anew is unmerged again).
            QStringLiteral("ALTER TABLE jobs ADD COLUMN key TEXT"),
            QStringLiteral("ALTER TABLE alarms ADD COLUMN merged_id INTEGER"),
            QStringLiteral("ALTER TABLE jobs ADD COLUMN merged_id INTEGER"),
            QStringLiteral("ALTER TABLE audit ADD COLUMN merged_id INTEGER"),
            QStringLiteral("ALTER TABLE shelves ADD COLUMN merged INTEGER NOT NULL DEFAULT 0"),
        },
    };
    return steps;
}

// The columns this program reads and writes, as each schema version has them: a file whose
// tables lack one of its version is not its journal.
QStringList OwnTables(int version)
{
    // Each probe selects with LIMIT 0, so it only compiles against the named columns and reads no
    // row; a missing table or column makes the exec fail. The first three probes cover version 1,
    // the first six version 2, and all ten version 3 and above, matching what each migration list
    // adds.
    static const QStringList probes {
        QStringLiteral("SELECT id, raised, kind, station, sensor, text, acknowledged, "
                       "acknowledged_at FROM alarms LIMIT 0"),
        QStringLiteral("SELECT id, channel, group_name, seq, priority, alarm_text, alarm_raised, "
                       "payload, state, attempts, next_try, last_error, created, finished "
                       "FROM jobs LIMIT 0"),
        QStringLiteral("SELECT job_id, position, target, state, error FROM job_targets LIMIT 0"),
        QStringLiteral("SELECT acknowledged_by, ack_comment FROM alarms LIMIT 0"),
        QStringLiteral("SELECT id, time, operator, action, target, comment FROM audit LIMIT 0"),
        QStringLiteral("SELECT target, since, until, operator, reason FROM shelves LIMIT 0"),
        QStringLiteral("SELECT key, merged_id FROM jobs LIMIT 0"),
        QStringLiteral("SELECT merged_id FROM alarms LIMIT 0"),
        QStringLiteral("SELECT merged_id FROM audit LIMIT 0"),
        QStringLiteral("SELECT merged FROM shelves LIMIT 0"),
    };
    return version >= 3 ? probes : version >= 2 ? probes.mid(0, 6) : probes.mid(0, 3);
}

// Shared by the pending reads, the count, ClaimJob and CancelJobs. It is the same text as the
// WHERE of the jobs_pending index, so these queries can use that partial index.
const QString PendingStates = QStringLiteral("state IN ('queued', 'sending')");

// SQLite's result codes of a file that is not a database, or a damaged one.
bool IsNotADatabase(const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("26") || code == QLatin1String("11");
}

// Prefers SQLite's own message and falls back to Qt's text, so failures on the driver's side still
// carry a reason.
QString Reason(const QSqlError &error)
{
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.text().trimmed() : text;
}

// An invalid time becomes a null of type qint64, which binds as SQL NULL. Time below turns that
// NULL back into an invalid QDateTime, so an unknown time survives a round trip.
QVariant Stamp(const QDateTime &when)
{
    return when.isValid() ? QVariant(when.toMSecsSinceEpoch())
                          : QVariant(QMetaType::fromType<qint64>());
}

QDateTime Time(const QVariant &value)
{
    return value.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(value.toLongLong());
}

qint64 Now()
{
    return Clock::currentMSecsSinceEpoch();
}

bool IsFinal(const QString &state)
{
    return state == JobState::Sent || state == JobState::Failed || state == JobState::Cancelled;
}

QString ModeText(mode_t mode)
{
    // Keeps the permission and special bits and prints them in octal, at least three digits after
    // a leading zero. For example, st_mode 0100644 gives 0644.
    return QStringLiteral("0%1").arg(uint(mode & 07777), 3, 8, QLatin1Char('0'));
}

QString ErrnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Gives an existing file mode 0600; true when it has it (or is not there).
bool KeepPrivate(const QString &fileName, bool *changed, mode_t *former, QString &reason)
{
    struct stat st = {};
    const QByteArray path = QFile::encodeName(fileName);
    // A missing file counts as private, since -wal and -shm are often absent. Any other stat
    // failure returns false and leaves reason as it was.
    if (::stat(path.constData(), &st) != 0)
        return errno == ENOENT;
    // Only the permission bits are compared, so setuid, setgid or sticky bits alone do not force a
    // chmod.
    if ((st.st_mode & 0777) == 0600)
        return true;
    if (::chmod(path.constData(), 0600) != 0) {
        reason = QStringLiteral("%1 has mode %2 and it cannot be set to 0600: %3")
                     .arg(fileName, ModeText(st.st_mode), ErrnoText());
        return false;
    }
    // changed is set only when group or others had some right. A file at 0644 reports a change;
    // one at 0700 is set to 0600 without one.
    if (changed)
        *changed = (st.st_mode & 077) != 0;
    if (former)
        *former = st.st_mode;
    return true;
}

} // namespace

// Every thread's connection, by thread; a thread's connection is closed when the thread ends.
struct TSqliteJournal::Connections
{
    struct Entry
    {
        QSqlDatabase Db;
        // The link to the thread's finished signal. It is dropped before the connection closes, so
        // the handler never runs for an entry already gone.
        QMetaObject::Connection Watch;
    };
    // Guards ByThread and Made; threadDatabase takes it too. closeLocked expects the caller to
    // hold it.
    QMutex Lock;
    QHash<QThread *, Entry> ByThread;
    // Counts every connection ever made and is never lowered, so a name is not reused after a
    // thread's connection is removed.
    int Made = 0;

    void close(QThread *thread)
    {
        QMutexLocker lock(&Lock);
        closeLocked(thread);
    }
    void closeLocked(QThread *thread)
    {
        auto it = ByThread.find(thread);
        if (it == ByThread.end())
            return;
        QObject::disconnect(it->Watch);
        // The name is read before the entry is erased, so the entry's QSqlDatabase copy is gone by
        // the time removeDatabase runs.
        const QString name = it->Db.connectionName();
        it->Db.close();
        ByThread.erase(it);
        QSqlDatabase::removeDatabase(name);
    }
    void closeAll()
    {
        QMutexLocker lock(&Lock);
        // Takes the first key again after each erase, since erasing invalidates the iteration.
        while (!ByThread.isEmpty())
            closeLocked(ByThread.begin().key());
    }
};

// One call's use of the journal: the connections stay while it runs, and the lines its
// failures left are reported after it let go.
class TSqliteJournal::Use final
{
public:
    explicit Use(TSqliteJournal &journal)
        : m_journal(journal)
    {
        // Many calls may hold the read side at once. Open and the destructor take the write side,
        // so they wait until no call is using a connection.
        m_journal.m_useLock.lockForRead();
    }
    ~Use()
    {
        // Unlocks first, so the reporter is called with no journal lock held.
        m_journal.m_useLock.unlock();
        m_journal.flushReports();
    }
    Use(const Use &) = delete;
    Use &operator=(const Use &) = delete;

private:
    TSqliteJournal &m_journal;
};

namespace {
// Numbers journal objects across the process so each gets its own connection-name prefix. Two
// journals, even on the same file, never share a Qt connection name.
std::atomic<int> JournalsMade = 0;
}

TSqliteJournal::TSqliteJournal(QString fileName, Reporter reporter)
    : m_fileName(std::move(fileName))
    , m_reporter(std::move(reporter))
    , m_connectionPrefix(QStringLiteral("nbjournal-%1-").arg(++JournalsMade))
    , m_connections(std::make_shared<Connections>())
{
    // Only stores what it is given; the file is not touched until Open, and LastError says so
    // until then.
    m_lastError = QStringLiteral("not opened yet");
}

TSqliteJournal::~TSqliteJournal()
{
    // Waits for every running call to end before closing all connections. closeAll also
    // disconnects each thread's finished handler.
    QWriteLocker lock(&m_useLock);
    m_open = false;
    m_connections->closeAll();
}

QString TSqliteJournal::FileNameBeside(const QString &settingsFile)
{
    // Puts FileName in the settings file's folder; the result is relative when settingsFile is.
    return QFileInfo(settingsFile).dir().filePath(FileName);
}

QString TSqliteJournal::FileProblem(const QString &fileName)
{
    // Checks, without SQLite, what would keep Open from using the file, and returns an empty
    // string when nothing does; a missing file is fine if its folder can be written. Checks run in
    // order and the first problem found is returned. AT_EACCESS tests with the effective ids, the
    // ones the later open uses.
    const QFileInfo info(fileName);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray path = QFile::encodeName(fileName);
    // The file, its -wal and its -shm are made in its folder.
    if (::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return QStringLiteral("its folder %1 cannot be written: %2")
            .arg(info.absolutePath(), ErrnoText());
    if (!info.exists())
        return {};
    if (info.isDir())
        return QStringLiteral("it is a folder");
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("it cannot be read: %1").arg(file.errorString());
    // Reads the 100-byte database header. An existing but empty file passes, since SQLite writes a
    // fresh database into it.
    const QByteArray header = file.read(100);
    if (header.isEmpty())
        return {}; // an empty file becomes the journal
    if (header.size() < 100 || !header.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return QStringLiteral("it is not an SQLite database; the console keeps it as "
                              "%1.bad-<time> and makes a new journal")
            .arg(fileName);
    // Bytes 60 to 63 of the header hold the big-endian user_version, which openFile sets after
    // each migration step. A file written by a newer program is therefore refused here, before any
    // open.
    const quint32 version = qFromBigEndian<quint32>(header.constData() + 60);
    if (version > quint32(SchemaVersion))
        return NewerVersionText.arg(version).arg(SchemaVersion);
    if (::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) != 0)
        return QStringLiteral("it cannot be written: %1").arg(ErrnoText());
    struct stat st = {};
    // An ordinary process that does not own the file cannot chmod it, so prepareFile would fail on
    // a loose mode. A file already at 0600 passes whoever owns it.
    if (::stat(path.constData(), &st) == 0 && (st.st_mode & 0777) != 0600
        && st.st_uid != ::geteuid())
        return QStringLiteral("it has mode %1 and belongs to another user: its mode cannot be set "
                              "to 0600")
            .arg(ModeText(st.st_mode));
    return {};
}

bool TSqliteJournal::IsOpen() const
{
    return m_open;
}

QString TSqliteJournal::LastError() const
{
    QMutexLocker lock(&m_stateLock);
    return m_lastError;
}

// --- opening ---

bool TSqliteJournal::Open()
{
    {
        // The write side of m_useLock keeps every call out while connections are closed and made
        // anew.
        QWriteLocker lock(&m_useLock);
        if (m_open)
            return true;
        // Drops connections left behind by an earlier failure, so each thread opens the file as it
        // now is.
        m_connections->closeAll();
        QString reason;
        Opened opened = openFile(reason);
        // A file that is not a journal is renamed aside once and a new one is opened in its place.
        // If the new file also proves not ours, the open fails as No instead of moving files aside
        // again. If the rename fails, reason says so and the open fails.
        if (opened == Opened::NotOurs) {
            if (moveAside(reason))
                opened = openFile(reason);
            if (opened == Opened::NotOurs)
                opened = Opened::No;
        }
        if (opened == Opened::Yes) {
            QMutexLocker state(&m_stateLock);
            m_open = true;
            m_lastError.clear();
            // A journal that was reported broken and now opens is reported once as open again; the
            // next failure is then reported anew.
            if (m_brokenReported)
                m_pendingLines.append(OpenAgainText.arg(m_fileName));
            m_brokenReported = false;
        } else {
            m_connections->closeAll();
            fail(reason);
        }
    }
    // Runs outside the locks, so the reporter runs with none of them held.
    flushReports();
    return m_open;
}

bool TSqliteJournal::prepareFile(QString &reason)
{
    // Made with its mode, so that no one may read it even for a moment (a umask may only take
    // away: fchmod gives the owner what it took).
    const QByteArray path = QFile::encodeName(m_fileName);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool made = fd >= 0;
    if (made) {
        const bool moded = ::fchmod(fd, 0600) == 0;
        ::close(fd);
        if (!moded) {
            reason = ErrnoText();
            return false;
        }
    } else if (errno != EEXIST) {
        reason = errno == ENOENT ? QStringLiteral("its folder is not there") : ErrnoText();
        return false;
    }
    // The main file, its -wal and its -shm all get 0600; the two side files may be absent. Only a
    // loosened main file is reported, with the mode it had.
    for (const QString &suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") }) {
        bool changed = false;
        mode_t former = 0;
        if (!KeepPrivate(m_fileName + suffix, &changed, &former, reason))
            return false;
        if (changed && suffix.isEmpty())
            m_pendingLines.append(ModeTightenedText.arg(m_fileName, ModeText(former)));
    }
    // SQLite would open a file it may not write read-only, and fail at the first write.
    const int rw = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    if (rw < 0) {
        reason = ErrnoText();
        return false;
    }
    ::close(rw);
    return true;
}

TSqliteJournal::Opened TSqliteJournal::openFile(QString &reason)
{
    {
        // prepareFile appends to m_pendingLines, which the state lock guards.
        QMutexLocker state(&m_stateLock);
        if (!prepareFile(reason))
            return Opened::No;
    }
    bool notADatabase = false;
    // Makes this thread's connection. notADatabase tells a file that SQLite rejects as a database
    // apart from other open failures.
    QSqlDatabase db = threadDatabase(reason, &notADatabase);
    if (!db.isValid())
        return notADatabase ? Opened::NotOurs : Opened::No;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // What went wrong with the last statement: damage moves the file aside, anything else is a
    // journal that cannot be used now.
    const auto broken = [&]() {
        reason = Reason(q.lastError());
        return IsNotADatabase(q.lastError()) ? Opened::NotOurs : Opened::No;
    };
    // Probes the columns of the given version. A missing column means another program's file
    // (NotOurs, moved aside); damage found by a probe is handled like any damaged file.
    const auto ownTables = [&](int of) {
        for (const QString &probe : OwnTables(of)) {
            if (!q.exec(probe)) {
                if (IsNotADatabase(q.lastError()))
                    return broken();
                reason = QStringLiteral("its tables are not the journal's: %1")
                             .arg(Reason(q.lastError()));
                return Opened::NotOurs;
            }
            q.finish();
        }
        return Opened::Yes;
    };

    // First only read, so that a file that is not ours is moved aside as it was found.
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return broken();
    const int version = q.value(0).toInt();
    q.finish();
    if (version > SchemaVersion) {
        reason = NewerVersionText.arg(version).arg(SchemaVersion);
        return Opened::No;
    }
    // Version 0 is either a new, empty file or one some other program made without a user_version.
    // Any table, index or view in sqlite_master marks the latter.
    if (version == 0) {
        if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !q.next())
            return broken();
        const int objects = q.value(0).toInt();
        q.finish();
        if (objects > 0) {
            reason = QStringLiteral("it holds tables of another program");
            return Opened::NotOurs;
        }
    } else {
        // quick_check gives a single row "ok" when it finds nothing; otherwise its first row names
        // the first problem, which goes into the reason.
        if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next())
            return broken();
        if (const QString check = q.value(0).toString(); check != QLatin1String("ok")) {
            reason = QStringLiteral("it is damaged: %1").arg(check);
            return Opened::NotOurs;
        }
        q.finish();
        // An older file is checked before it is migrated: one not ours is moved aside unchanged.
        if (const Opened own = ownTables(version); own != Opened::Yes)
            return own;
    }

    // A new file gives back the room of purged rows (only settable before the first table).
    if (version == 0 && !q.exec(QStringLiteral("PRAGMA auto_vacuum = INCREMENTAL")))
        return broken();
    if (!q.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !q.next())
        return broken();
    if (const QString mode = q.value(0).toString();
        mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        reason = QStringLiteral("it cannot be put in WAL mode (%1)").arg(mode);
        return Opened::No;
    }
    q.finish();

    const QList<QStringList> &steps = Migrations();
    // Each step runs in its own BEGIN IMMEDIATE transaction that also sets user_version. A failure
    // rolls back only that step and leaves the file at the last version fully reached; the next
    // Open resumes from there.
    for (int v = version; v < SchemaVersion; ++v) {
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return broken();
        bool done = true;
        for (const QString &statement : steps[v])
            done = done && q.exec(statement);
        done = done && q.exec(QStringLiteral("PRAGMA user_version = %1").arg(v + 1));
        done = done && q.exec(QStringLiteral("COMMIT"));
        if (!done) {
            const Opened result = broken();
            // Runs on a fresh query because q holds the failed statement. The reason was read just
            // before, so the rollback cannot overwrite it.
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            return result;
        }
    }
    // After migrating, the file must have every column of the current version.
    if (version < SchemaVersion)
        if (const Opened own = ownTables(SchemaVersion); own != Opened::Yes)
            return own;

    // Alarm ids go on above every id the file has held, and above those given in this run.
    if (!q.exec(QStringLiteral("SELECT max(coalesce((SELECT max(id) FROM alarms), 0), "
                               "coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'alarms'), "
                               "0))"))
        || !q.next())
        return broken();
    // For example, if the highest id present is 40 but sqlite_sequence remembers 57 from purged
    // rows, seed is 58.
    const qint64 seed = q.value(0).toLongLong() + 1;
    q.finish();
    qint64 next = m_nextAlarmId;
    // Raises m_nextAlarmId to seed but never lowers it: if ids handed out earlier in this run
    // already brought it to 70, it stays 70. A failed exchange reloads next, so the loop ends once
    // next >= seed.
    while (next < seed && !m_nextAlarmId.compare_exchange_weak(next, seed)) { }
    return Opened::Yes;
}

bool TSqliteJournal::moveAside(QString &reason)
{
    // Every connection is closed first, so no handle still writes to the renamed file.
    m_connections->closeAll();
    const QString stamp = Clock::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_fileName + QStringLiteral(".bad-") + stamp;
    // A second move within the same second gets -2, then -3 and so on, so no earlier copy is
    // overwritten.
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside
            = m_fileName + QStringLiteral(".bad-") + stamp + QLatin1Char('-') + QString::number(n);
    // The first reason is kept, since reason is overwritten if a rename fails.
    const QString why = reason;
    for (const QString &suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") }) {
        const QByteArray from = QFile::encodeName(m_fileName + suffix);
        const QByteArray to = QFile::encodeName(aside + suffix);
        // A missing -wal or -shm is skipped, but a missing main file is a failure. The main file
        // goes first, so if a side file then fails, the main file is already aside.
        if (::rename(from.constData(), to.constData()) != 0
            && !(errno == ENOENT && !suffix.isEmpty())) {
            reason = QStringLiteral("it is not a journal (%1) and cannot be moved aside as %2: %3")
                         .arg(why, aside + suffix, ErrnoText());
            return false;
        }
    }
    QMutexLocker state(&m_stateLock);
    m_pendingLines.append(MovedAsideText.arg(m_fileName, why, aside));
    return true;
}

QSqlDatabase TSqliteJournal::threadDatabase(QString &reason, bool *notADatabase)
{
    // One connection per thread and journal, since a Qt connection is used only on the thread that
    // made it. A thread asking again gets the one it already has.
    QThread *thread = QThread::currentThread();
    QMutexLocker lock(&m_connections->Lock);
    if (auto it = m_connections->ByThread.constFind(thread); it != m_connections->ByThread.cend())
        return it->Db;

    // Names are the journal's prefix plus a running count; for example, nbjournal-1-3 is the first
    // journal's third connection.
    const QString name = m_connectionPrefix + QString::number(++m_connections->Made);
    {
        // Inside a scope so that db and q are gone before removeDatabase below, leaving no handle
        // on a failed connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_fileName);
        // BusyTimeoutMs is how long SQLite itself retries a locked file before giving up.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
        bool ready = db.open();
        QSqlQuery q(db);
        for (const char *pragma : { "PRAGMA synchronous = FULL", "PRAGMA foreign_keys = ON",
                 "PRAGMA journal_size_limit = 4194304" })
            ready = ready && q.exec(QLatin1String(pragma));
        if (ready) {
            // The connection goes with its thread, on that thread.
            const std::weak_ptr<Connections> connections = m_connections;
            const QMetaObject::Connection watch
                = QObject::connect(thread, &QThread::finished, [connections, thread] {
                      if (const auto alive = connections.lock())
                          alive->close(thread);
                  });
            m_connections->ByThread.insert(thread, { db, watch });
            return db;
        }
        const QSqlError error = q.lastError().isValid() ? q.lastError() : db.lastError();
        reason = Reason(error);
        if (notADatabase)
            *notADatabase = IsNotADatabase(error);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return {};
}

// --- failures ---

void TSqliteJournal::fail(const QString &reason)
{
    // Marks the journal closed, so later calls return false at once until Open succeeds. Only the
    // first failure since the last good open queues a report line; later ones only update
    // LastError.
    QMutexLocker state(&m_stateLock);
    m_open = false;
    m_lastError = reason;
    if (!m_brokenReported)
        m_pendingLines.append(BrokenText.arg(m_fileName, reason));
    m_brokenReported = true;
}

void TSqliteJournal::flushReports()
{
    QStringList lines;
    {
        QMutexLocker state(&m_stateLock);
        // The lines are swapped out under the lock and reported after it is released. A line
        // queued while reporting waits for the next flush.
        lines.swap(m_pendingLines);
    }
    if (m_reporter)
        for (const QString &line : std::as_const(lines))
            m_reporter(line);
}

// --- the calls ---

template<typename Body> bool TSqliteJournal::transaction(const char *begin, Body body)
{
    // begin is either BEGIN, for reads that need one snapshot across their statements, or BEGIN
    // IMMEDIATE, for writes that take SQLite's write lock at once. The body gets the connection
    // and fills error when it returns false.
    if (!m_open)
        return false;
    QString reason;
    // The calling thread's connection; if none can be made, the journal closes.
    QSqlDatabase db = threadDatabase(reason);
    if (!db.isValid()) {
        fail(reason);
        return false;
    }
    // Writers of this process wait for each other here, in turn: SQLite's own wait polls, and
    // a writer that comes back at once could keep another out past the busy timeout.
    std::optional<QMutexLocker<QMutex>> writing;
    if (std::strcmp(begin, "BEGIN") != 0)
        writing.emplace(&m_writeLock);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QLatin1String(begin))) {
        fail(Reason(q.lastError()));
        return false;
    }
    QString error;
    // The body's own error wins; if the body succeeded but COMMIT failed, COMMIT's reason is used.
    // Any failure rolls back and goes through fail, so later calls return false until Open runs
    // again.
    if (body(db, error) && q.exec(QStringLiteral("COMMIT")))
        return true;
    if (error.isEmpty())
        error = Reason(q.lastError());
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    fail(error);
    return false;
}

namespace {

// Runs a prepared query; on failure keeps the reason.
bool Exec(QSqlQuery &q, QString &error)
{
    if (q.exec())
        return true;
    error = Reason(q.lastError());
    return false;
}

bool Exec(QSqlQuery &q, const QString &sql, QString &error)
{
    if (q.exec(sql))
        return true;
    error = Reason(q.lastError());
    return false;
}

bool Prepare(QSqlQuery &q, const QString &sql, QString &error)
{
    if (q.prepare(sql))
        return true;
    error = Reason(q.lastError());
    return false;
}

// QSqlQuery binds from 0. position is the index in the list, so targets read back ORDER BY
// position keep their order; an empty state is stored as queued.
bool WriteTargets(
    QSqlQuery &insert, qint64 jobId, const QList<TJournalTarget> &targets, QString &error)
{
    for (int i = 0; i < targets.size(); ++i) {
        const TJournalTarget &t = targets[i];
        insert.bindValue(0, jobId);
        insert.bindValue(1, i);
        insert.bindValue(2, t.Target);
        insert.bindValue(3, t.State.isEmpty() ? JobState::Queued : t.State);
        insert.bindValue(4, t.Error);
        if (!Exec(insert, error))
            return false;
    }
    return true;
}

// Used with WriteTargets when RecordAttempt replaces a job's targets.
const QString InsertTarget = QStringLiteral(
    "INSERT INTO job_targets (job_id, position, target, state, error) VALUES (?, ?, ?, ?, ?)");

// A statement straight on the connection's SQLite handle, for the one bulk write: a cycle may
// record a thousand jobs at once, and QtSql's binding costs more than SQLite's insert.
class RawStatement final
{
public:
    // The driver must be QtSql's SQLite driver on the system's SQLite (Debian's is).
    RawStatement(QSqlDatabase &db, const char *sql)
    {
        // The driver's handle is a QVariant holding the sqlite3 pointer. If its type name differs,
        // m_ok stays false and every run fails with a message.
        const QVariant handle = db.driver()->handle();
        if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
            return;
        m_db = *static_cast<sqlite3 *const *>(handle.constData());
        m_ok = m_db && sqlite3_prepare_v2(m_db, sql, -1, &m_stmt, nullptr) == SQLITE_OK;
    }
    ~RawStatement() { sqlite3_finalize(m_stmt); }
    RawStatement(const RawStatement &) = delete;
    RawStatement &operator=(const RawStatement &) = delete;

    // SQLite's parameters count from 1, unlike QSqlQuery's. A null QString or QByteArray binds
    // NULL; an empty non-null one binds empty text or an empty blob.
    void bind(int at, qint64 value) { sqlite3_bind_int64(m_stmt, at, value); }
    void bind(int at, const QString &text)
    {
        if (text.isNull())
            sqlite3_bind_null(m_stmt, at);
        else
            sqlite3_bind_text16(m_stmt, at, text.utf16(), int(text.size() * 2), SQLITE_STATIC);
    }
    void bind(int at, const QByteArray &blob)
    {
        if (blob.isNull())
            sqlite3_bind_null(m_stmt, at);
        else
            sqlite3_bind_blob(m_stmt, at, blob.constData(), int(blob.size()), SQLITE_STATIC);
    }
    void bindTime(int at, const QDateTime &when)
    {
        if (when.isValid())
            sqlite3_bind_int64(m_stmt, at, when.toMSecsSinceEpoch());
        else
            sqlite3_bind_null(m_stmt, at);
    }
    // Runs the statement with what is bound; on failure keeps SQLite's reason.
    bool run(QString &error)
    {
        // The statement is reset after each step; its bindings stay, so the next row can bind and
        // run again. SQLITE_DONE is the only success, since these statements return no rows.
        const int result = m_ok ? sqlite3_step(m_stmt) : SQLITE_ERROR;
        if (m_ok)
            sqlite3_reset(m_stmt);
        if (result == SQLITE_DONE)
            return true;
        error = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db))
                     : QStringLiteral("QtSql's SQLite driver gives no SQLite handle");
        return false;
    }
    // The rowid of the last insert made on this connection; it is read right after run.
    qint64 lastId() const { return sqlite3_last_insert_rowid(m_db); }

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    bool m_ok = false;
};

} // namespace

bool TSqliteJournal::RecordAlarms(QList<TJournalAlarm> &alarms)
{
    if (alarms.isEmpty())
        return true;
    // Ids come from the counter before the write, so alarms recorded together get consecutive ids
    // written back into the list. For example, three alarms with the counter at 58 get 58, 59 and
    // 60, leaving it at 61. Ids taken by a failed write are not handed out again.
    qint64 id = m_nextAlarmId.fetch_add(alarms.size());
    for (TJournalAlarm &alarm : alarms)
        alarm.Id = id++;
    Use use(*this);
    return transaction("BEGIN IMMEDIATE", [&](QSqlDatabase &db, QString &error) {
        QSqlQuery q(db);
        if (!Prepare(q,
                QStringLiteral("INSERT INTO alarms (id, raised, kind, station, sensor, text, "
                               "acknowledged, acknowledged_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                error))
            return false;
        for (const TJournalAlarm &alarm : std::as_const(alarms)) {
            q.bindValue(0, alarm.Id);
            q.bindValue(1, Stamp(alarm.Raised));
            q.bindValue(2, int(alarm.Kind));
            q.bindValue(3, alarm.Station);
            q.bindValue(4, alarm.Sensor);
            q.bindValue(5, alarm.Text);
            q.bindValue(6, alarm.Acknowledged ? 1 : 0);
            // acknowledged_at stays NULL for an alarm not acknowledged, whatever AcknowledgedAt
            // holds.
            q.bindValue(7, alarm.Acknowledged ? Stamp(alarm.AcknowledgedAt) : Stamp({}));
            if (!Exec(q, error))
                return false;
        }
        return true;
    });
}

bool TSqliteJournal::AcknowledgeAlarms(const QList<qint64> &ids, const QDateTime &when)
{
    // Without an operator or comment, both columns stay NULL.
    return AcknowledgeAlarms(ids, when, QString(), QString());
}

bool TSqliteJournal::AcknowledgeAlarms(const QList<qint64> &ids, const QDateTime &when,
    const QString &operatorName, const QString &comment)
{
    if (ids.isEmpty())
        return true;
    Use use(*this);
    return transaction("BEGIN IMMEDIATE", [&](QSqlDatabase &db, QString &error) {
        // The acknowledged = 0 condition keeps a second acknowledgement from overwriting the first
        // one's time, operator and comment. An unknown id changes nothing and is not an error.
        RawStatement update(db,
            "UPDATE alarms SET acknowledged = 1, acknowledged_at = ?, acknowledged_by = ?, "
            "ack_comment = ? WHERE id = ? AND acknowledged = 0");
        // An invalid time means now, read once so every alarm of the call gets the same time.
        const QDateTime at = when.isValid() ? when : Clock::currentDateTime();
        for (const qint64 id : ids) {
            update.bindTime(1, at);
            // Empty text is stored as NULL.
            update.bind(2, operatorName.isEmpty() ? QString() : operatorName);
            update.bind(3, comment.isEmpty() ? QString() : comment);
            update.bind(4, id);
            if (!update.run(error))
                return false;
        }
        return true;
    });
}

QList<TJournalAlarm> TSqliteJournal::UnacknowledgedAlarms()
{
    QList<TJournalAlarm> alarms;
    Use use(*this);
    transaction("BEGIN", [&](QSqlDatabase &db, QString &error) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!Exec(q,
                QStringLiteral("SELECT id, raised, kind, station, sensor, text FROM alarms "
                               "WHERE acknowledged = 0 ORDER BY raised, id"),
                error))
            return false;
        while (q.next()) {
            TJournalAlarm a;
            a.Id = q.value(0).toLongLong();
            a.Raised = Time(q.value(1));
            a.Kind = quint8(q.value(2).toUInt());
            a.Station = q.value(3).toString();
            a.Sensor = q.value(4).toString();
            a.Text = q.value(5).toString();
            alarms.append(a);
        }
        return true;
    });
    return alarms;
}

bool TSqliteJournal::RecordJobs(QList<TJournalJob *> jobs)
{
    // Null pointers are dropped before anything else.
    jobs.removeAll(nullptr);
    if (jobs.isEmpty())
        return true;
    Use use(*this);
    const qint64 now = Now();
    const bool recorded = transaction("BEGIN IMMEDIATE", [&](QSqlDatabase &db, QString &error) {
        RawStatement insert(db,
            "INSERT INTO jobs (channel, group_name, seq, priority, alarm_text, alarm_raised, "
            "payload, state, attempts, next_try, last_error, created, key) VALUES (?, ?, ?, ?, "
            "?, ?, ?, 'queued', ?, ?, ?, ?, ?)");
        RawStatement target(db,
            "INSERT INTO job_targets (job_id, position, target, state, error) VALUES (?, ?, ?, "
            "?, ?)");
        // Each local time read costs a look at the time zone file: "now" is read once.
        const QDateTime created = QDateTime::fromMSecsSinceEpoch(now);
        // The jobs of one alarm come together (its groups and channels) and share its time.
        QDateTime raised;
        qint64 raisedMs = 0;
        for (TJournalJob *job : std::as_const(jobs)) {
            const bool stampNow = !job->Created.isValid();
            if (stampNow)
                job->Created = created;
            insert.bind(1, job->Channel);
            insert.bind(2, job->Group);
            insert.bind(3, job->Seq);
            insert.bind(4, job->Priority);
            insert.bind(5, job->AlarmText);
            // A raised time is converted only when it differs from the previous job's, so ten jobs
            // of one alarm convert it once.
            if (job->AlarmRaised.isValid() && job->AlarmRaised != raised) {
                raised = job->AlarmRaised;
                raisedMs = raised.toMSecsSinceEpoch();
            }
            if (job->AlarmRaised.isValid())
                insert.bind(6, raisedMs);
            else
                insert.bindTime(6, {});
            insert.bind(7, job->Payload);
            insert.bind(8, job->Attempts);
            insert.bindTime(9, job->NextTry);
            insert.bind(10, job->LastError);
            // A job without Created gets now, the same moment written back to it above.
            if (stampNow)
                insert.bind(11, now);
            else
                insert.bindTime(11, job->Created);
            insert.bind(12, job->Key.isEmpty() ? QString() : job->Key);
            if (!insert.run(error))
                return false;
            // The new row's id goes back to the job at once, since its targets need it as job_id.
            job->Id = insert.lastId();
            for (int i = 0; i < job->Targets.size(); ++i) {
                const TJournalTarget &t = job->Targets[i];
                target.bind(1, job->Id);
                target.bind(2, i);
                target.bind(3, t.Target);
                target.bind(4, t.State.isEmpty() ? JobState::Queued : t.State);
                target.bind(5, t.Error);
                if (!target.run(error))
                    return false;
            }
        }
        return true;
    });
    for (TJournalJob *job : std::as_const(jobs)) {
        job->Existing = false; // the file never dedupes on Key
        if (recorded)
            job->State = JobState::Queued;
        else
            job->Id = 0; // rolled back: the job has no row
    }
    return recorded;
}

QList<TJournalJob> TSqliteJournal::PendingJobs()
{
    QList<TJournalJob> jobs;
    Use use(*this);
    // BEGIN keeps both selects on the same snapshot, so the targets match the jobs read.
    const bool read = transaction("BEGIN", [&](QSqlDatabase &db, QString &error) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!Exec(q,
                QStringLiteral("SELECT id, channel, group_name, seq, priority, alarm_text, "
                               "alarm_raised, payload, state, attempts, next_try, last_error, "
                               "created FROM jobs WHERE ")
                    + PendingStates + QStringLiteral(" ORDER BY id"),
                error))
            return false;
        while (q.next()) {
            TJournalJob j;
            j.Id = q.value(0).toLongLong();
            j.Channel = q.value(1).toString();
            j.Group = q.value(2).toString();
            j.Seq = q.value(3).toInt();
            j.Priority = q.value(4).toInt();
            j.AlarmText = q.value(5).toString();
            j.AlarmRaised = Time(q.value(6));
            j.Payload = q.value(7).toByteArray();
            j.State = q.value(8).toString();
            j.Attempts = q.value(9).toInt();
            j.NextTry = Time(q.value(10));
            j.LastError = q.value(11).toString();
            j.Created = Time(q.value(12));
            jobs.append(std::move(j));
        }
        // The targets in the same order, merged into their jobs.
        if (!Exec(q,
                QStringLiteral("SELECT t.job_id, t.target, t.state, t.error FROM job_targets t "
                               "JOIN jobs j ON j.id = t.job_id WHERE j.")
                    + PendingStates + QStringLiteral(" ORDER BY t.job_id, t.position"),
                error))
            return false;
        // Both results are ordered by job id, so one pass merges them. at moves past jobs with
        // lower ids, and a target whose job is not in the list is skipped. For example, jobs 4 and
        // 7 with targets for 4, 4 and 7 give job 4 two targets and job 7 one.
        qsizetype at = 0;
        while (q.next()) {
            const qint64 jobId = q.value(0).toLongLong();
            while (at < jobs.size() && jobs[at].Id < jobId)
                ++at;
            if (at == jobs.size())
                break;
            if (jobs[at].Id == jobId)
                jobs[at].Targets.append(
                    { q.value(1).toString(), q.value(2).toString(), q.value(3).toString() });
        }
        return true;
    });
    // On failure the caller gets no jobs instead of a partial list.
    if (!read)
        jobs.clear();
    return jobs;
}

int TSqliteJournal::PendingJobCount()
{
    int count = 0;
    Use use(*this);
    transaction("BEGIN", [&](QSqlDatabase &db, QString &error) {
        QSqlQuery q(db);
        if (!Exec(q, QStringLiteral("SELECT count(*) FROM jobs WHERE ") + PendingStates, error)
            || !q.next())
            return false;
        count = q.value(0).toInt();
        return true;
    });
    // 0 when the journal is closed or the read fails, the same as an empty queue.
    return count;
}

TNotifyJournal::Claim TSqliteJournal::ClaimJob(qint64 id)
{
    Use use(*this);
    // Checked under the Use lock, as transaction does.
    if (!m_open)
        return Claim::NoJournal;
    QString reason;
    QSqlDatabase db = threadDatabase(reason);
    if (!db.isValid()) {
        fail(reason);
        return Claim::NoJournal;
    }
    // One statement: no other claim comes between.
    QMutexLocker writing(&m_writeLock);
    QSqlQuery q(db);
    // attempts counts each claim, so a job claimed but never finished still shows the try. Only a
    // queued or sending row matches, so a job finished or cancelled meanwhile gives Lost.
    q.prepare(QStringLiteral("UPDATE jobs SET state = 'sending', attempts = attempts + 1 "
                             "WHERE id = ? AND ")
        + PendingStates);
    q.bindValue(0, id);
    if (!q.exec()) {
        fail(Reason(q.lastError()));
        return Claim::NoJournal;
    }
    // Exactly one row changed means this call holds the job; none means it was not pending or is
    // not there.
    return q.numRowsAffected() == 1 ? Claim::Held : Claim::Lost;
}

bool TSqliteJournal::RecordAttempt(const TJournalAttempt &attempt)
{
    const QString &state = attempt.State;
    // Only these three outcomes are accepted; sending or cancelled returns false without touching
    // the journal.
    if (state != JobState::Queued && state != JobState::Sent && state != JobState::Failed)
        return false; // no outcome of a try: nothing to record
    Use use(*this);
    bool known = false;
    const bool recorded = transaction("BEGIN IMMEDIATE", [&](QSqlDatabase &db, QString &error) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!Prepare(q, QStringLiteral("SELECT state FROM jobs WHERE id = ?"), error))
            return false;
        q.bindValue(0, attempt.JobId);
        if (!Exec(q, error))
            return false;
        // A missing job commits nothing and still leaves known false.
        if (!q.next())
            return true; // no such job (purged, or never recorded)
        known = true;
        const bool final = IsFinal(q.value(0).toString());
        q.finish();
        // A job that became final meanwhile (cancelled while it was being sent) stays so; what
        // its targets came to is kept all the same.
        if (!final) {
            if (!Prepare(q,
                    QStringLiteral("UPDATE jobs SET state = ?, next_try = ?, last_error = ?, "
                                   "finished = ? WHERE id = ?"),
                    error))
                return false;
            q.bindValue(0, state);
            // next_try is kept only for a job queued again. finished is stamped only for sent or
            // failed, so a requeued job stays unfinished.
            q.bindValue(1, state == JobState::Queued ? Stamp(attempt.NextTry) : Stamp({}));
            q.bindValue(2, attempt.Error);
            q.bindValue(3, IsFinal(state) ? QVariant(Now()) : Stamp({}));
            q.bindValue(4, attempt.JobId);
            if (!Exec(q, error))
                return false;
        }
        // An attempt without targets leaves the stored ones as they are; otherwise they are
        // replaced wholesale, with positions renumbered from 0.
        if (attempt.Targets.isEmpty())
            return true;
        if (!Prepare(q, QStringLiteral("DELETE FROM job_targets WHERE job_id = ?"), error))
            return false;
        q.bindValue(0, attempt.JobId);
        return Exec(q, error) && Prepare(q, InsertTarget, error)
            && WriteTargets(q, attempt.JobId, attempt.Targets, error);
    });
    // True only when the job existed and the write committed.
    return recorded && known;
}

bool TSqliteJournal::CancelJobs(const QString &channel)
{
    Use use(*this);
    // Cancels every queued or sending job of the channel at once, all with one finished time. A
    // later RecordAttempt for such a job keeps it cancelled. A channel with no pending jobs
    // succeeds with nothing changed.
    return transaction("BEGIN IMMEDIATE", [&](QSqlDatabase &db, QString &error) {
        QSqlQuery q(db);
        if (!Prepare(q,
                QStringLiteral("UPDATE jobs SET state = 'cancelled', finished = ? "
                               "WHERE channel = ? AND ")
                    + PendingStates,
                error))
            return false;
        q.bindValue(0, Now());
        q.bindValue(1, channel);
        return Exec(q, error);
    });
}

bool TSqliteJournal::RecordAudit(const TJournalAudit &record)
{
    // Goes through the batch path as a list of one.
    return RecordAudits({ record });
}

bool TSqliteJournal::RecordAudits(const QList<TJournalAudit> &records)
{
    if (records.isEmpty())
        return true;
    Use use(*this);
    return transaction("BEGIN IMMEDIATE", [&](QSqlDatabase &db, QString &error) {
        RawStatement insert(db,
            "INSERT INTO audit (time, operator, action, target, comment) VALUES (?, ?, ?, ?, ?)");
        // Records without a time share one moment for the whole call.
        const QDateTime now = Clock::currentDateTime();
        for (const TJournalAudit &record : records) {
            insert.bindTime(1, record.Time.isValid() ? record.Time : now);
            insert.bind(2, record.Operator);
            insert.bind(3, record.Action);
            insert.bind(4, record.Target);
            insert.bind(5, record.Comment);
            if (!insert.run(error))
                return false;
        }
        return true;
    });
}

QList<TJournalAudit> TSqliteJournal::AuditBetween(
    const QDateTime &from, const QDateTime &to, int limit)
{
    QList<TJournalAudit> records;
    // A limit of 0 or less asks for nothing, and the journal is not read.
    if (limit <= 0)
        return records;
    Use use(*this);
    transaction("BEGIN", [&](QSqlDatabase &db, QString &error) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // The newest limit records of the range, given back oldest first.
        if (!Prepare(q,
                QStringLiteral("SELECT id, time, operator, action, target, comment FROM audit "
                               "WHERE time >= ? AND time <= ? ORDER BY time DESC, id DESC "
                               "LIMIT ?"),
                error))
            return false;
        // An invalid bound leaves that side open by using the extreme qint64 value.
        q.bindValue(
            0, from.isValid() ? from.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min());
        q.bindValue(1, to.isValid() ? to.toMSecsSinceEpoch() : std::numeric_limits<qint64>::max());
        q.bindValue(2, limit);
        if (!Exec(q, error))
            return false;
        while (q.next()) {
            TJournalAudit a;
            a.Id = q.value(0).toLongLong();
            a.Time = Time(q.value(1));
            a.Operator = q.value(2).toString();
            a.Action = q.value(3).toString();
            a.Target = q.value(4).toString();
            a.Comment = q.value(5).toString();
            // Rows come newest first and each is put in front, so the list ends oldest first. For
            // example, with five records in range and limit 3, the three newest come back, oldest
            // of them first.
            records.prepend(a);
        }
        return true;
    });
    return records;
}

bool TSqliteJournal::SaveShelf(const TJournalShelf &shelf)
{
    Use use(*this);
    return transaction("BEGIN IMMEDIATE", [&](QSqlDatabase &db, QString &error) {
        QSqlQuery q(db);
        // INSERT OR REPLACE keeps one row per target: saving a target again replaces its row, and
        // merged falls back to its default 0. An invalid Until binds NULL, which the NOT NULL
        // column refuses, and the call fails like any failed write.
        if (!Prepare(q,
                QStringLiteral("INSERT OR REPLACE INTO shelves (target, since, until, operator, "
                               "reason) VALUES (?, ?, ?, ?, ?)"),
                error))
            return false;
        q.bindValue(0, shelf.Target);
        q.bindValue(1, Stamp(shelf.Since));
        q.bindValue(2, Stamp(shelf.Until));
        q.bindValue(3, shelf.Operator);
        q.bindValue(4, shelf.Reason);
        return Exec(q, error);
    });
}

bool TSqliteJournal::RemoveShelf(const QString &target)
{
    Use use(*this);
    return transaction("BEGIN IMMEDIATE", [&](QSqlDatabase &db, QString &error) {
        QSqlQuery q(db);
        // A target with no shelf deletes nothing and still succeeds.
        if (!Prepare(q, QStringLiteral("DELETE FROM shelves WHERE target = ?"), error))
            return false;
        q.bindValue(0, target);
        return Exec(q, error);
    });
}

QList<TJournalShelf> TSqliteJournal::Shelves()
{
    QList<TJournalShelf> shelves;
    Use use(*this);
    transaction("BEGIN", [&](QSqlDatabase &db, QString &error) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!Exec(q,
                QStringLiteral("SELECT target, since, until, operator, reason FROM shelves "
                               "ORDER BY until, target"),
                error))
            return false;
        while (q.next())
            shelves.append({ q.value(0).toString(), Time(q.value(1)), Time(q.value(2)),
                q.value(3).toString(), q.value(4).toString() });
        return true;
    });
    return shelves;
}

int TSqliteJournal::Purge(const QDateTime &before)
{
    int gone = 0;
    Use use(*this);
    // An invalid before binds NULL, and each comparison with NULL is unknown, so nothing is
    // deleted and 0 is returned.
    const QVariant limit = Stamp(before);
    const bool purged = transaction("BEGIN IMMEDIATE", [&](QSqlDatabase &db, QString &error) {
        // Only finished jobs in a final state go; queued and sending jobs stay however old they
        // are.
        const QString finalJobs = QStringLiteral("state IN ('sent', 'failed', 'cancelled') AND "
                                                 "finished IS NOT NULL AND finished < ?");
        QSqlQuery q(db);
        // Targets are deleted before their jobs, by the same condition.
        if (!Prepare(q,
                QStringLiteral("DELETE FROM job_targets WHERE job_id IN "
                               "(SELECT id FROM jobs WHERE ")
                    + finalJobs + QLatin1Char(')'),
                error))
            return false;
        q.bindValue(0, limit);
        if (!Exec(q, error)
            || !Prepare(q, QStringLiteral("DELETE FROM jobs WHERE ") + finalJobs, error))
            return false;
        q.bindValue(0, limit);
        if (!Exec(q, error))
            return false;
        // gone counts the jobs and alarms deleted, not targets or audit rows.
        gone = q.numRowsAffected();
        if (!Prepare(q,
                QStringLiteral("DELETE FROM alarms WHERE acknowledged = 1 AND "
                               "acknowledged_at IS NOT NULL AND acknowledged_at < ?"),
                error))
            return false;
        q.bindValue(0, limit);
        if (!Exec(q, error))
            return false;
        gone += q.numRowsAffected();
        // The audit trail's day files keep every record; the journal only what JournalDays do.
        if (!Prepare(q, QStringLiteral("DELETE FROM audit WHERE time < ?"), error))
            return false;
        q.bindValue(0, limit);
        return Exec(q, error);
    });
    // A failed purge has rolled back, so nothing was deleted, and it has already closed the
    // journal.
    if (!purged)
        return 0;
    // The room of the rows gone goes back to the disk, and the write-ahead log is emptied.
    if (m_open) {
        QString reason;
        QSqlDatabase db = threadDatabase(reason);
        if (!db.isValid()) {
            fail(reason);
            return gone;
        }
        // Runs after the commit, outside any transaction, holding the write lock so no writer of
        // this process comes between.
        QMutexLocker writing(&m_writeLock);
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("PRAGMA incremental_vacuum"))) {
            fail(Reason(q.lastError()));
            return gone;
        }
        while (q.next()) { }
        q.finish();
        if (q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")))
            while (q.next()) { } // busy while another thread reads: the next purge does it
    }
    return gone;
}

// --- what a console of a pair wrote here while it was alone ---

namespace {

QString MergeTableName(TSqliteJournal::MergeTable table)
{
    switch (table) {
    case TSqliteJournal::MergeTable::Alarms:
        return QStringLiteral("alarms");
    case TSqliteJournal::MergeTable::Jobs:
        return QStringLiteral("jobs");
    case TSqliteJournal::MergeTable::Audit:
        return QStringLiteral("audit");
    }
    // Reached only for a value outside the three; the empty name then makes the prepare in
    // MarkMerged fail.
    return {};
}

} // namespace

QList<TJournalAlarm> TSqliteJournal::UnmergedAlarms(int limit)
{
    QList<TJournalAlarm> alarms;
    Use use(*this);
    const bool read = transaction("BEGIN", [&](QSqlDatabase &db, QString &error) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // Rows with no merged_id, lowest id first, at most limit per call, so a caller can merge
        // in batches and mark each batch before reading the next. In SQLite a negative LIMIT means
        // no limit.
        if (!Prepare(q,
                QStringLiteral("SELECT id, raised, kind, station, sensor, text, acknowledged, "
                               "acknowledged_at, acknowledged_by, ack_comment FROM alarms "
                               "WHERE merged_id IS NULL ORDER BY id LIMIT ?"),
                error))
            return false;
        q.bindValue(0, limit);
        if (!Exec(q, error))
            return false;
        while (q.next()) {
            TJournalAlarm a;
            a.Id = q.value(0).toLongLong();
            a.Raised = Time(q.value(1));
            a.Kind = quint8(q.value(2).toUInt());
            a.Station = q.value(3).toString();
            a.Sensor = q.value(4).toString();
            a.Text = q.value(5).toString();
            a.Acknowledged = q.value(6).toInt() != 0;
            a.AcknowledgedAt = Time(q.value(7));
            a.AcknowledgedBy = q.value(8).toString();
            a.AckComment = q.value(9).toString();
            alarms.append(a);
        }
        return true;
    });
    if (!read)
        alarms.clear();
    return alarms;
}

QList<TJournalJob> TSqliteJournal::UnmergedJobs(int limit)
{
    QList<TJournalJob> jobs;
    Use use(*this);
    const bool read = transaction("BEGIN", [&](QSqlDatabase &db, QString &error) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!Prepare(q,
                QStringLiteral("SELECT id, channel, group_name, seq, priority, alarm_text, "
                               "alarm_raised, payload, state, attempts, next_try, last_error, "
                               "created, finished, key FROM jobs WHERE merged_id IS NULL "
                               "ORDER BY id LIMIT ?"),
                error))
            return false;
        q.bindValue(0, limit);
        if (!Exec(q, error))
            return false;
        while (q.next()) {
            TJournalJob j;
            j.Id = q.value(0).toLongLong();
            j.Channel = q.value(1).toString();
            j.Group = q.value(2).toString();
            j.Seq = q.value(3).toInt();
            j.Priority = q.value(4).toInt();
            j.AlarmText = q.value(5).toString();
            j.AlarmRaised = Time(q.value(6));
            j.Payload = q.value(7).toByteArray();
            j.State = q.value(8).toString();
            j.Attempts = q.value(9).toInt();
            j.NextTry = Time(q.value(10));
            j.LastError = q.value(11).toString();
            j.Created = Time(q.value(12));
            j.Finished = Time(q.value(13));
            j.Key = q.value(14).toString();
            jobs.append(std::move(j));
        }
        // With no jobs there are no targets to read.
        if (jobs.isEmpty())
            return true;
        if (!Prepare(q,
                QStringLiteral("SELECT job_id, target, state, error FROM job_targets "
                               "WHERE job_id >= ? AND job_id <= ? ORDER BY job_id, position"),
                error))
            return false;
        // Targets are read by the batch's id range; targets of jobs inside it that are already
        // merged are dropped by the merge below. For example, unmerged jobs 3 and 5 with job 4
        // merged read the targets of 3, 4 and 5, and those of 4 are skipped.
        q.bindValue(0, jobs.first().Id);
        q.bindValue(1, jobs.last().Id);
        if (!Exec(q, error))
            return false;
        qsizetype at = 0;
        while (q.next()) {
            const qint64 jobId = q.value(0).toLongLong();
            while (at < jobs.size() && jobs[at].Id < jobId)
                ++at;
            if (at == jobs.size())
                break;
            if (jobs[at].Id == jobId)
                jobs[at].Targets.append(
                    { q.value(1).toString(), q.value(2).toString(), q.value(3).toString() });
        }
        return true;
    });
    if (!read)
        jobs.clear();
    return jobs;
}

QList<TJournalAudit> TSqliteJournal::UnmergedAudits(int limit)
{
    QList<TJournalAudit> records;
    Use use(*this);
    const bool read = transaction("BEGIN", [&](QSqlDatabase &db, QString &error) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!Prepare(q,
                QStringLiteral("SELECT id, time, operator, action, target, comment FROM audit "
                               "WHERE merged_id IS NULL ORDER BY id LIMIT ?"),
                error))
            return false;
        q.bindValue(0, limit);
        if (!Exec(q, error))
            return false;
        while (q.next())
            records.append({ q.value(0).toLongLong(), Time(q.value(1)), q.value(2).toString(),
                q.value(3).toString(), q.value(4).toString(), q.value(5).toString() });
        return true;
    });
    // On failure the caller gets no records instead of a partial batch.
    if (!read)
        records.clear();
    return records;
}

QList<TJournalShelf> TSqliteJournal::UnmergedShelves()
{
    QList<TJournalShelf> shelves;
    Use use(*this);
    const bool read = transaction("BEGIN", [&](QSqlDatabase &db, QString &error) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!Exec(q,
                QStringLiteral("SELECT target, since, until, operator, reason FROM shelves "
                               "WHERE merged = 0 ORDER BY target"),
                error))
            return false;
        while (q.next())
            shelves.append({ q.value(0).toString(), Time(q.value(1)), Time(q.value(2)),
                q.value(3).toString(), q.value(4).toString() });
        return true;
    });
    if (!read)
        shelves.clear();
    return shelves;
}

bool TSqliteJournal::MarkMerged(MergeTable table, const QList<QPair<qint64, qint64>> &ids)
{
    if (ids.isEmpty())
        return true;
    Use use(*this);
    return transaction("BEGIN IMMEDIATE", [&](QSqlDatabase &db, QString &error) {
        QSqlQuery q(db);
        if (!Prepare(q,
                QStringLiteral("UPDATE %1 SET merged_id = ? WHERE id = ?")
                    .arg(MergeTableName(table)),
                error))
            return false;
        // Each pair is a local id and the shared journal's id for the same row. Storing the shared
        // id in merged_id takes the row out of the Unmerged reads; an id with no row changes
        // nothing.
        for (const auto &[local, shared] : ids) {
            q.bindValue(0, shared);
            q.bindValue(1, local);
            if (!Exec(q, error))
                return false;
        }
        return true;
    });
}

bool TSqliteJournal::MarkShelvesMerged(const QList<TJournalShelf> &shelves)
{
    if (shelves.isEmpty())
        return true;
    Use use(*this);
    return transaction("BEGIN IMMEDIATE", [&](QSqlDatabase &db, QString &error) {
        QSqlQuery q(db);
        // Only the shelf as it was merged: one saved again meanwhile stays to be merged.
        if (!Prepare(q,
                QStringLiteral("UPDATE shelves SET merged = 1 WHERE target = ? AND "
                               "until IS ? AND since IS ?"),
                error))
            return false;
        for (const TJournalShelf &shelf : shelves) {
            q.bindValue(0, shelf.Target);
            q.bindValue(1, Stamp(shelf.Until));
            q.bindValue(2, Stamp(shelf.Since));
            if (!Exec(q, error))
                return false;
        }
        return true;
    });
}
