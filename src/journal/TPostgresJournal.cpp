/*
 * Implements the shared journal on PostgreSQL. Each thread gets its own named connection, made on
 * first use by threadDatabase and closed when that thread finishes or when a call on it fails.
 * Open migrates the schema under an advisory lock held for one transaction. Every later call runs
 * its body through transaction(), which begins, commits, retries a deadlock or serialization
 * failure, and on any other failure closes the journal until Open is called again. Alarms are
 * matched by station, sensor, kind and headless text, jobs by key; acknowledgements and shelf
 * changes are announced through pg_notify in the same transaction and read back by ParseNotice.
 */
#include "journal/TPostgresJournal.h"

#include "suite/Clock.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <algorithm>
#include <limits>
#include <numeric>

namespace {

// An alarm is one row whichever console raised it: it is known by its station, sensor, kind and
// its text without the head "[...] " (the time it was raised, which two consoles see in
// different seconds; what follows carries the value's time), hashed so that a long line fits
// the index. The index, the inserts' conflict target and the look-ups all use this one form.
QString Unheaded(const QString &text)
{
    // Builds an SQL expression, not a value: %1 is a column name or a "?" placeholder. Only one
    // bracketed group at the very start, with its trailing space, is removed, so "[12:00:01] Level
    // high" becomes "Level high", and a text with no head is left as it is.
    return QStringLiteral("regexp_replace(%1, '^\\[[^]]*\\] ', '')").arg(text);
}
// The unique index, the ON CONFLICT target and SameAlarm must use this exact expression, because
// PostgreSQL only matches a conflict target to an expression index whose expression is written the
// same way.
const QString AlarmKey
    = QStringLiteral("(station, sensor, kind, md5(%1))").arg(Unheaded(QStringLiteral("text")));
// The row of the alarm bound to the five parameters: station, sensor, kind, text, text.
const QString SameAlarm = QStringLiteral("station = ? AND sensor = ? AND kind = ? AND md5(%1) = "
                                         "md5(%2) AND %1 = %2")
                              .arg(Unheaded(QStringLiteral("text")), Unheaded(QStringLiteral("?")));

// The schema, one step per version: step i takes a database of version i to version i + 1.
// Times are milliseconds since the epoch (UTC), as in the local file; only the lease's renewal
// is a timestamptz, so that the lease is measured by the database's clock alone.
const QList<QStringList> &Migrations()
{
    // Appending a list adds a version. An existing list must never be edited, because a database
    // already past it never runs it again. SchemaVersion must not exceed the number of lists,
    // since migrate indexes steps[v] for every v below it. The lease row starts at epoch 0, so
    // ClaimJob (which treats epoch <= 0 as not leading) lets nobody claim until a lease is taken.
    static const QList<QStringList> steps {
        {
            QStringLiteral("CREATE TABLE alarms (id bigserial PRIMARY KEY, raised bigint, "
                           "kind integer NOT NULL, station text NOT NULL, sensor text NOT NULL, "
                           "text text NOT NULL, acknowledged boolean NOT NULL DEFAULT false, "
                           "acknowledged_at bigint, acknowledged_by text, ack_comment text)"),
            QStringLiteral("CREATE UNIQUE INDEX alarms_key ON alarms ") + AlarmKey,
            QStringLiteral("CREATE INDEX alarms_unacknowledged ON alarms (raised, id) "
                           "WHERE NOT acknowledged"),
            QStringLiteral("CREATE INDEX alarms_acknowledged_at ON alarms (acknowledged_at) "
                           "WHERE acknowledged"),
            QStringLiteral(
                "CREATE TABLE jobs (id bigserial PRIMARY KEY, key text UNIQUE, "
                "channel text NOT NULL, group_name text, seq integer NOT NULL, "
                "priority integer NOT NULL, alarm_text text, alarm_raised bigint, payload bytea, "
                "state text NOT NULL CHECK (state IN "
                "('queued', 'sending', 'sent', 'failed', 'cancelled')), "
                "attempts integer NOT NULL DEFAULT 0, next_try bigint, last_error text, "
                "created bigint NOT NULL, finished bigint, epoch bigint, console text)"),
            QStringLiteral("CREATE INDEX jobs_pending ON jobs (id) "
                           "WHERE state IN ('queued', 'sending')"),
            QStringLiteral("CREATE INDEX jobs_finished ON jobs (finished) "
                           "WHERE finished IS NOT NULL"),
            QStringLiteral("CREATE TABLE job_targets ("
                           "job_id bigint NOT NULL REFERENCES jobs (id) ON DELETE CASCADE, "
                           "position integer NOT NULL, target text, state text NOT NULL, "
                           "error text, PRIMARY KEY (job_id, position))"),
            QStringLiteral("CREATE TABLE audit (id bigserial PRIMARY KEY, time bigint NOT NULL, "
                           "operator text, action text NOT NULL, target text, comment text, "
                           "console text)"),
            QStringLiteral("CREATE INDEX audit_time ON audit (time, id)"),
            QStringLiteral("CREATE TABLE shelves (target text PRIMARY KEY, since bigint, "
                           "until bigint NOT NULL, operator text, reason text)"),
            QStringLiteral("CREATE TABLE lease (id integer PRIMARY KEY CHECK (id = 1), "
                           "epoch bigint NOT NULL, holder text NOT NULL, "
                           "renewed timestamptz NOT NULL)"),
            QStringLiteral("INSERT INTO lease VALUES (1, 0, '', to_timestamp(0))"),
        },
    };
    return steps;
}

// Any number: two consoles that open a new database at once make its tables one after the other.
constexpr qint64 MigrationLock = 0x6e62616c61726d;

// The same condition as the WHERE of the jobs_pending index. Every pending-job query, count, claim
// and cancel uses it, so queued and sending mean pending everywhere.
const QString PendingStates = QStringLiteral("state IN ('queued', 'sending')");

// Prefers the server's message, then the driver's, then the combined text. All may be empty; fail
// then stores a fixed text instead.
QString Reason(const QSqlError &error)
{
    const QString text = error.databaseText().trimmed();
    const QString driver = error.driverText().trimmed();
    if (text.isEmpty())
        return driver.isEmpty() ? error.text().trimmed() : driver;
    return text;
}

// Two writers that wait for each other's rows (a deadlock) or a serialization failure: the
// transaction is run again rather than the journal given up.
bool IsRetryable(const QSqlError &error)
{
    // SQLSTATE 40P01 is deadlock_detected and 40001 is serialization_failure. Both mean the
    // transaction was rolled back by the server and can be run again unchanged.
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("40P01") || code == QLatin1String("40001");
}

// An invalid time binds as a NULL typed as a 64-bit integer rather than as an untyped NULL,
// matching the bigint columns.
QVariant Stamp(const QDateTime &when)
{
    return when.isValid() ? QVariant(when.toMSecsSinceEpoch())
                          : QVariant(QMetaType::fromType<qint64>());
}

// The inverse of Stamp: a NULL column gives an invalid QDateTime, so a missing time survives a
// round trip.
QDateTime Time(const QVariant &value)
{
    return value.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(value.toLongLong());
}

// Text a NOT NULL column keeps as empty.
QString NotNull(const QString &text)
{
    // A null QString binds as SQL NULL, which a NOT NULL column rejects; an empty literal binds as
    // ''.
    return text.isNull() ? QStringLiteral("") : text;
}

// An empty text is stored as NULL (as the local file does).
QVariant OrNull(const QString &text)
{
    // Both a null and an empty text become NULL, so '' is never stored in these columns.
    return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

// The three states after which a job is neither claimed nor sent again; queued and sending are the
// pending ones.
bool IsFinal(const QString &state)
{
    return state == JobState::Sent || state == JobState::Failed || state == JobState::Cancelled;
}

// Passes the QSqlError out as well when asked, so that transaction() can read its SQLSTATE and
// decide on a retry.
bool Exec(QSqlQuery &q, QString &error, QSqlError *failed = nullptr)
{
    if (q.exec())
        return true;
    error = Reason(q.lastError());
    if (failed)
        *failed = q.lastError();
    return false;
}

// Leaves no QSqlError for transaction(), so a failure in a statement run through this overload
// ends the transaction without a retry.
bool Exec(QSqlQuery &q, const QString &sql, QString &error)
{
    if (q.exec(sql))
        return true;
    error = Reason(q.lastError());
    return false;
}

// Reports a failed prepare the same way as Exec, with the reason in error.
bool Prepare(QSqlQuery &q, const QString &sql, QString &error)
{
    if (q.prepare(sql))
        return true;
    error = Reason(q.lastError());
    return false;
}

// Re-prepares q, so whatever statement q held before is gone. Positions run 0..n-1 in list order,
// and an empty state is written as queued. Because (job_id, position) is the key, the job's old
// targets must already be deleted.
bool WriteTargets(QSqlQuery &q, qint64 jobId, const QList<TJournalTarget> &targets, QString &error)
{
    if (!Prepare(q,
            QStringLiteral("INSERT INTO job_targets (job_id, position, target, state, error) "
                           "VALUES (?, ?, ?, ?, ?)"),
            error))
        return false;
    for (int i = 0; i < targets.size(); ++i) {
        const TJournalTarget &t = targets[i];
        q.bindValue(0, jobId);
        q.bindValue(1, i);
        q.bindValue(2, t.Target);
        q.bindValue(3, t.State.isEmpty() ? JobState::Queued : t.State);
        q.bindValue(4, OrNull(t.Error));
        if (!Exec(q, error))
            return false;
    }
    return true;
}

// The column order is that of PendingJobs' SELECT: fourteen columns with key last. Targets are not
// read here; PendingJobs attaches them in a second pass.
TJournalJob ReadJob(const QSqlQuery &q)
{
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
    j.Key = q.value(13).toString();
    return j;
}

// One-line JSON, so each NOTIFY payload is as small as the object allows.
QString Compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Cuts a text so that its UTF-8 form has at most bytes bytes.
QString Cut(const QString &text, int bytes)
{
    // Most texts fit and are returned unchanged without any cutting.
    if (text.toUtf8().size() <= bytes)
        return text;
    // left(bytes) keeps at most bytes UTF-16 units; each unit takes at least one UTF-8 byte, and
    // an eighth of the length is chopped until the text fits. For 300 two-byte characters and 256
    // bytes: 256, 224, 196, 172, 151, 133 and then 117 characters (234 bytes), where it stops.
    QString cut = text.left(bytes);
    while (cut.toUtf8().size() > bytes)
        cut.chop(qMax<qsizetype>(1, cut.size() / 8));
    return cut;
}

} // namespace

// Every thread's connection, by thread; a thread's connection is closed when the thread ends.
struct TPostgresJournal::Connections
{
    // Guards ByThread and Made; threadDatabase holds it across its look-up and its insert.
    QMutex Lock;
    // Name is the QSqlDatabase connection name, Watch the link to the thread's finished signal,
    // and Generation the journal's m_generation when the connection was made.
    struct Entry
    {
        QString Name;
        QMetaObject::Connection Watch;
        int Generation = 0;
    };
    QHash<QThread *, Entry> ByThread;
    // Only ever increases, so a connection name is never reused within one journal.
    int Made = 0;

    // Called from a finishing thread's lambda, from fail and from the reconnect paths.
    void close(QThread *thread)
    {
        QMutexLocker lock(&Lock);
        closeLocked(thread);
    }
    // The caller holds Lock. The QSqlDatabase handle lives only inside the braces, so no handle is
    // left when removeDatabase runs; Qt warns and keeps a connection that still has handles.
    void closeLocked(QThread *thread)
    {
        auto it = ByThread.find(thread);
        if (it == ByThread.end())
            return;
        QObject::disconnect(it->Watch);
        const QString name = it->Name;
        ByThread.erase(it);
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    // Used by the destructor; it closes the connections of every thread, not just the calling one.
    void closeAll()
    {
        QMutexLocker lock(&Lock);
        while (!ByThread.isEmpty())
            closeLocked(ByThread.begin().key());
    }
};

namespace {
// Numbers each journal, so two journals in one process make connections with different name
// prefixes.
std::atomic<int> JournalsMade = 0;
}

// The connections are held by shared_ptr so that the thread-finished lambdas can hold a weak_ptr
// and do nothing once the journal is gone.
TPostgresJournal::TPostgresJournal(TJournalSettings settings)
    : m_settings(std::move(settings))
    , m_connectionPrefix(QStringLiteral("nbshared-%1-").arg(++JournalsMade))
    , m_connections(std::make_shared<Connections>())
{
    // Gives LastError a reason before Open has ever been tried.
    m_lastError = QStringLiteral("not opened yet");
}

// Marks the journal closed before tearing down the connections.
TPostgresJournal::~TPostgresJournal()
{
    m_open = false;
    m_connections->closeAll();
}

bool TPostgresJournal::IsOpen() const
{
    return m_open;
}

QString TPostgresJournal::LastError() const
{
    QMutexLocker lock(&m_stateLock);
    return m_lastError;
}

// Only the calling thread's connection is closed. Other threads keep theirs, but m_open is now
// false, so every routed call returns at once until Open succeeds again.
void TPostgresJournal::fail(const QString &reason)
{
    m_open = false;
    // The connection may be cut or in a failed transaction: the next call makes a new one.
    m_connections->close(QThread::currentThread());
    QMutexLocker lock(&m_stateLock);
    m_lastError = reason.isEmpty() ? QStringLiteral("the database gave no reason") : reason;
}

// Returns the calling thread's connection, making one when needed. A connection made under an
// older m_generation is closed and replaced, so after a new Open every thread reconnects on its
// next call. On failure the result is invalid and reason says why.
QSqlDatabase TPostgresJournal::threadDatabase(QString &reason)
{
    QThread *thread = QThread::currentThread();
    QMutexLocker lock(&m_connections->Lock);
    if (auto it = m_connections->ByThread.constFind(thread); it != m_connections->ByThread.cend()) {
        if (it->Generation == m_generation)
            return QSqlDatabase::database(it->Name, false);
        m_connections->closeLocked(thread);
    }

    // Checked first, so a missing driver is reported by name instead of with the generic open
    // error.
    if (!QSqlDatabase::isDriverAvailable(m_settings.Driver)) {
        reason = QStringLiteral("QtSql's driver %1 is not installed (Debian package "
                                "libqt6sql6-psql)")
                     .arg(m_settings.Driver);
        return {};
    }
    // Example: the second journal's third connection is named nbshared-2-3.
    const QString name = m_connectionPrefix + QString::number(++m_connections->Made);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(m_settings.Driver, name);
        m_settings.Apply(db);
        if (db.open()) {
            // When the thread ends, its connection is closed. The weak_ptr keeps this from
            // touching a destroyed journal.
            const std::weak_ptr<Connections> connections = m_connections;
            const QMetaObject::Connection watch
                = QObject::connect(thread, &QThread::finished, [connections, thread] {
                      if (const auto alive = connections.lock())
                          alive->close(thread);
                  });
            // Recorded only after the open succeeds, so a failed open leaves no entry behind.
            m_connections->ByThread.insert(thread, { name, watch, m_generation });
            return db;
        }
        // Taken inside the braces while the handle still exists; the handle then goes before
        // removeDatabase.
        reason = Reason(db.lastError());
    }
    QSqlDatabase::removeDatabase(name);
    return {};
}

// --- opening ---

bool TPostgresJournal::Open()
{
    // A second Open on an open journal neither reconnects nor migrates.
    if (m_open)
        return true;
    // Bumping the generation makes threadDatabase replace every thread's connection, including
    // ones left from before a failure.
    ++m_generation;
    QString reason;
    bool opened = false;
    {
        QSqlDatabase db = threadDatabase(reason);
        // Migrating on every Open is cheap once the database is current: only the version row is
        // read.
        opened = db.isValid() && migrate(db, reason);
    }
    if (!opened) {
        fail(reason); // with no handle of the connection left, so that it can go
        return false;
    }
    // The error is cleared and the flag set together under the state lock.
    QMutexLocker lock(&m_stateLock);
    m_lastError.clear();
    m_open = true;
    return true;
}

// Runs in one transaction. pg_advisory_xact_lock makes a second console wait until the first
// commits or rolls back, and it is released by either. Each step and its version update share that
// transaction, so a failing step leaves the schema as it was. A database newer than SchemaVersion
// is refused without any change.
bool TPostgresJournal::migrate(QSqlDatabase &db, QString &reason)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The reason is read from q before ROLLBACK runs on a separate query.
    const auto failed = [&]() {
        reason = Reason(q.lastError());
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return false;
    };
    // The notice that the schema table is there already is no news.
    if (!q.exec(QStringLiteral("BEGIN"))
        || !q.exec(QStringLiteral("SET LOCAL client_min_messages = warning"))
        || !q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(MigrationLock))
        || !q.exec(
            QStringLiteral("CREATE TABLE IF NOT EXISTS nbalarm_schema (version integer NOT NULL)"))
        || !q.exec(QStringLiteral("SELECT version FROM nbalarm_schema")))
        return failed();
    // A freshly created schema table has no row: version 0 is inserted and every step runs.
    int version = 0;
    if (q.next()) {
        version = q.value(0).toInt();
    } else if (!q.exec(QStringLiteral("INSERT INTO nbalarm_schema VALUES (0)"))) {
        return failed();
    }
    // A newer console migrated this database; running older code on it is refused with
    // NewerVersionText.
    if (version > SchemaVersion) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        reason = NewerVersionText.arg(version).arg(SchemaVersion);
        return false;
    }
    const QList<QStringList> &steps = Migrations();
    // Example: at version 0 with SchemaVersion 1, only steps[0] runs and the stored version
    // becomes 1.
    for (int v = version; v < SchemaVersion; ++v) {
        for (const QString &statement : steps[v])
            if (!q.exec(statement))
                return failed();
        if (!q.exec(QStringLiteral("UPDATE nbalarm_schema SET version = %1").arg(v + 1)))
            return failed();
    }
    // Only at COMMIT do the tables and the new version become visible, and the advisory lock is
    // released.
    if (!q.exec(QStringLiteral("COMMIT")))
        return failed();
    return true;
}

// --- the calls ---

template<typename Body> bool TPostgresJournal::transaction(Body body)
{
    // The body gets the connection, an error text and a QSqlError to fill; returning false rolls
    // back. A body may run several times, so every body resets what it fills (the lists are
    // cleared first). Any failure that is not retried, including an invalid connection, ends in
    // fail(), which closes the journal.
    if (!m_open)
        return false;
    QString failure;
    {
        QSqlDatabase db = threadDatabase(failure);
        // The reason from threadDatabase is already in failure.
        if (!db.isValid()) {
            db = {};
        } else {
            // Set after the first BEGIN on any connection, so only the first BEGIN failure leads
            // to a reconnect; a later one is taken as the database being out of reach.
            bool fresh = false; // BEGIN tried on a new connection
            // A retryable failure is run again while attempt is below 3. The reconnect also uses
            // up an attempt number, so the body runs at most four times.
            for (int attempt = 0;; ++attempt) {
                QSqlQuery q(db);
                if (!q.exec(QStringLiteral("BEGIN"))) {
                    failure = Reason(q.lastError());
                    if (fresh)
                        break;
                    // The server may have ended this thread's session (a console stopped for a
                    // while): that is no database out of reach. Nothing was done yet, so one
                    // new connection is tried first.
                    fresh = true;
                    // Every handle is dropped before the connection is closed, so removeDatabase
                    // finds none in use.
                    q = QSqlQuery();
                    db = {};
                    m_connections->close(QThread::currentThread());
                    db = threadDatabase(failure);
                    if (!db.isValid())
                        break;
                    continue;
                }
                fresh = true;
                QString error;
                QSqlError failed;
                // COMMIT is sent only when the body succeeded. A serialization failure can still
                // come from COMMIT itself, and it is then retried like the others.
                if (body(db, error, failed) && q.exec(QStringLiteral("COMMIT")))
                    return true;
                // When the body gave no QSqlError, the COMMIT query's error is used. An Exec
                // overload without one therefore leaves nothing retryable here.
                if (!failed.isValid())
                    failed = q.lastError();
                if (error.isEmpty())
                    error = Reason(failed);
                // Sent on a new query so that q's error is not replaced.
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                if (attempt < 3 && IsRetryable(failed))
                    continue;
                // Falling out of the loop closes the journal through fail below; the pair journal
                // then goes Alone.
                failure = error;
                break;
            }
        }
    }
    // With no handle of the connection left, so that it can go.
    fail(failure);
    return false;
}

// pg_notify inside the transaction means PostgreSQL delivers the notice only on COMMIT, so a
// rolled-back write announces nothing. An empty list sends nothing.
bool TPostgresJournal::notify(QSqlDatabase &db, const QStringList &payloads, QString &error)
{
    QSqlQuery q(db);
    if (!Prepare(q, QStringLiteral("SELECT pg_notify(?, ?)"), error))
        return false;
    for (const QString &payload : payloads) {
        q.bindValue(0, Channel);
        q.bindValue(1, payload);
        if (!Exec(q, error))
            return false;
    }
    return true;
}

// Sets each alarm's Id. An alarm already in the table takes that row's id and acknowledgement, so
// the caller sees what the other console did. An empty list returns true without a transaction.
bool TPostgresJournal::RecordAlarms(QList<TJournalAlarm> &alarms)
{
    if (alarms.isEmpty())
        return true;
    // The rows are taken in the order of their key, so that two consoles writing the same
    // alarms at once wait for each other rather than deadlock.
    QList<qsizetype> order(alarms.size());
    // The indexes are sorted, not the alarms, so the caller's list keeps its order.
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const TJournalAlarm &x = alarms[a];
        const TJournalAlarm &y = alarms[b];
        // A lexicographic compare over station, sensor, kind and full text. Rows with equal keys
        // are therefore locked in the same order by both consoles.
        return std::tie(x.Station, x.Sensor, x.Kind, x.Text)
            < std::tie(y.Station, y.Sensor, y.Kind, y.Text);
    });
    const bool recorded = transaction([&](QSqlDatabase &db, QString &error, QSqlError &failed) {
        QSqlQuery insert(db);
        QSqlQuery existing(db);
        insert.setForwardOnly(true);
        existing.setForwardOnly(true);
        // DO NOTHING RETURNING id yields a row only when this insert made it; on a conflict it
        // yields none, and existing reads the row.
        if (!Prepare(insert,
                QStringLiteral("INSERT INTO alarms (raised, kind, station, sensor, text, "
                               "acknowledged, acknowledged_at) VALUES (?, ?, ?, ?, ?, ?, ?) "
                               "ON CONFLICT ")
                    + AlarmKey + QStringLiteral(" DO NOTHING RETURNING id"),
                error)
            || !Prepare(existing,
                QStringLiteral("SELECT id, acknowledged, acknowledged_at, acknowledged_by, "
                               "ack_comment FROM alarms WHERE ")
                    + SameAlarm,
                error))
            return false;
        for (const qsizetype at : std::as_const(order)) {
            TJournalAlarm &alarm = alarms[at];
            insert.bindValue(0, Stamp(alarm.Raised));
            insert.bindValue(1, int(alarm.Kind));
            insert.bindValue(2, NotNull(alarm.Station));
            insert.bindValue(3, NotNull(alarm.Sensor));
            insert.bindValue(4, NotNull(alarm.Text));
            insert.bindValue(5, alarm.Acknowledged);
            // acknowledged_at is written only for an alarm that arrives acknowledged.
            insert.bindValue(6, alarm.Acknowledged ? Stamp(alarm.AcknowledgedAt) : Stamp({}));
            if (!Exec(insert, error, &failed))
                return false;
            if (insert.next()) {
                alarm.Id = insert.value(0).toLongLong();
                continue;
            }
            // Another console raised it first: its row, as it stands (a statement of its own,
            // which sees the row the insert waited for).
            existing.bindValue(0, NotNull(alarm.Station));
            existing.bindValue(1, NotNull(alarm.Sensor));
            existing.bindValue(2, int(alarm.Kind));
            // The text is bound twice: the md5 compare can use the index, and the exact compare
            // rules out two texts with the same hash.
            existing.bindValue(3, NotNull(alarm.Text));
            existing.bindValue(4, NotNull(alarm.Text));
            if (!Exec(existing, error, &failed))
                return false;
            // Reached when the conflicting row is gone again, for example purged in between; the
            // transaction then fails.
            if (!existing.next()) {
                error = QStringLiteral("the alarm %1 neither went in nor is there").arg(alarm.Text);
                return false;
            }
            alarm.Id = existing.value(0).toLongLong();
            alarm.Acknowledged = existing.value(1).toBool();
            // The stored time is kept only when the row is acknowledged.
            alarm.AcknowledgedAt = alarm.Acknowledged ? Time(existing.value(2)) : QDateTime();
            alarm.AcknowledgedBy = existing.value(3).toString();
            alarm.AckComment = existing.value(4).toString();
            // Releases the result so the prepared query can run again on the next alarm.
            existing.finish();
        }
        return true;
    });
    return recorded;
}

bool TPostgresJournal::AcknowledgeAlarms(const QList<qint64> &ids, const QDateTime &when)
{
    return AcknowledgeAlarms(ids, when, QString(), QString());
}

// Splits ids into JSON payloads that each fit MaxPayloadBytes, repeating the head in every one.
// The 16 bytes kept back leave room for the ids key and its brackets. A batch always takes at
// least one id. An empty list gives no payload.
QStringList TPostgresJournal::AckPayloads(
    const QList<qint64> &ids, const QDateTime &at, const QString &by, const QString &comment) const
{
    QJsonObject head { { QStringLiteral("from"), m_settings.Name },
        { QStringLiteral("type"), QStringLiteral("ack") },
        { QStringLiteral("at"), at.toMSecsSinceEpoch() }, { QStringLiteral("by"), Cut(by, 256) },
        { QStringLiteral("comment"), Cut(comment, 2000) } };
    // by and comment are cut before the head is measured, so room reflects what is actually sent.
    const int room = MaxPayloadBytes - int(Compact(head).toUtf8().size()) - 16;
    QStringList payloads;
    QJsonArray batch;
    int used = 0;
    for (const qint64 id : ids) {
        // An id costs its digits plus one comma. With room 20 and ids of seven digits (8 each), 16
        // fits and 24 does not, so each payload carries two ids.
        const int size = int(QByteArray::number(id).size()) + 1;
        // The batch is flushed only when it is not empty, so one id larger than room still goes
        // out alone.
        if (used + size > room && !batch.isEmpty()) {
            QJsonObject object = head;
            object.insert(QStringLiteral("ids"), batch);
            payloads.append(Compact(object));
            batch = {};
            used = 0;
        }
        batch.append(id);
        used += size;
    }
    // The last batch is added to head itself, since head is not used again.
    if (!batch.isEmpty()) {
        head.insert(QStringLiteral("ids"), batch);
        payloads.append(Compact(head));
    }
    return payloads;
}

// Only rows not yet acknowledged are changed, so the first acknowledgement wins. Only the ids this
// call changed are announced. An invalid when becomes the current clock, and one time is used for
// every id.
bool TPostgresJournal::AcknowledgeAlarms(const QList<qint64> &ids, const QDateTime &when,
    const QString &operatorName, const QString &comment)
{
    if (ids.isEmpty())
        return true;
    const QDateTime at = when.isValid() ? when : Clock::currentDateTime();
    return transaction([&](QSqlDatabase &db, QString &error, QSqlError &failed) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!Prepare(q,
                QStringLiteral("UPDATE alarms SET acknowledged = true, acknowledged_at = ?, "
                               "acknowledged_by = ?, ack_comment = ? WHERE id = ? AND NOT "
                               "acknowledged"),
                error))
            return false;
        QList<qint64> done;
        for (const qint64 id : ids) {
            q.bindValue(0, at.toMSecsSinceEpoch());
            q.bindValue(1, OrNull(operatorName));
            q.bindValue(2, OrNull(comment));
            q.bindValue(3, id);
            if (!Exec(q, error, &failed))
                return false;
            // A row acknowledged already, or an unknown id, changes nothing and is left out of the
            // notice.
            if (q.numRowsAffected() > 0)
                done.append(id);
        }
        // Announced in the same transaction as the update.
        return notify(db, AckPayloads(done, at, operatorName, comment), error);
    });
}

// Ordered by raised and then id. The acknowledgement fields are not read, since every row returned
// is unacknowledged. A failure also gives an empty list; by then fail has closed the journal and
// LastError says why.
QList<TJournalAlarm> TPostgresJournal::UnacknowledgedAlarms()
{
    QList<TJournalAlarm> alarms;
    const bool read = transaction([&](QSqlDatabase &db, QString &error, QSqlError &) {
        alarms.clear();
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!Exec(q,
                QStringLiteral("SELECT id, raised, kind, station, sensor, text FROM alarms "
                               "WHERE NOT acknowledged ORDER BY raised, id"),
                error))
            return false;
        while (q.next()) {
            TJournalAlarm a;
            a.Id = q.value(0).toLongLong();
            a.Raised = Time(q.value(1));
            // kind is stored as an integer and narrowed back to the byte it came from.
            a.Kind = quint8(q.value(2).toUInt());
            a.Station = q.value(3).toString();
            a.Sensor = q.value(4).toString();
            a.Text = q.value(5).toString();
            alarms.append(a);
        }
        return true;
    });
    if (!read)
        alarms.clear();
    return alarms;
}

// Null pointers are dropped first. The remaining jobs get their Id, their State and Existing.
// Sorting works on a copy of the pointer list, so the caller's order stays. Keyless jobs bind NULL
// as key; NULLs never conflict in a unique index, so each keyless job gets a row of its own.
bool TPostgresJournal::RecordJobs(QList<TJournalJob *> jobs)
{
    jobs.removeAll(nullptr);
    if (jobs.isEmpty())
        return true;
    // Keyed jobs in the order of their key: two consoles recording the same ones at once wait
    // for each other rather than deadlock.
    QList<TJournalJob *> ordered = jobs;
    std::stable_sort(ordered.begin(), ordered.end(),
        [](const TJournalJob *a, const TJournalJob *b) { return a->Key < b->Key; });
    // Read once, so every job of one call that has no Created gets the same time.
    const qint64 now = Clock::currentMSecsSinceEpoch();
    const bool recorded = transaction([&](QSqlDatabase &db, QString &error, QSqlError &failed) {
        QSqlQuery insert(db);
        QSqlQuery existing(db);
        QSqlQuery target(db);
        insert.setForwardOnly(true);
        existing.setForwardOnly(true);
        if (!Prepare(insert,
                QStringLiteral("INSERT INTO jobs (key, channel, group_name, seq, priority, "
                               "alarm_text, alarm_raised, payload, state, attempts, next_try, "
                               "last_error, created) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'queued', "
                               "?, ?, ?, ?) ON CONFLICT (key) DO NOTHING RETURNING id"),
                error)
            || !Prepare(existing, QStringLiteral("SELECT id, state FROM jobs WHERE key = ?"), error)
            || !Prepare(target,
                QStringLiteral("INSERT INTO job_targets (job_id, position, target, state, "
                               "error) VALUES (?, ?, ?, ?, ?)"),
                error))
            return false;
        for (TJournalJob *job : std::as_const(ordered)) {
            // The stored created time, and also the time given back to the job further down.
            const qint64 created = job->Created.isValid() ? job->Created.toMSecsSinceEpoch() : now;
            insert.bindValue(0, OrNull(job->Key));
            insert.bindValue(1, job->Channel);
            insert.bindValue(2, job->Group);
            insert.bindValue(3, job->Seq);
            insert.bindValue(4, job->Priority);
            insert.bindValue(5, job->AlarmText);
            insert.bindValue(6, Stamp(job->AlarmRaised));
            insert.bindValue(7, job->Payload);
            insert.bindValue(8, job->Attempts);
            insert.bindValue(9, Stamp(job->NextTry));
            insert.bindValue(10, OrNull(job->LastError));
            insert.bindValue(11, created);
            if (!Exec(insert, error, &failed))
                return false;
            // A job with this key exists: its id and current state are taken and Existing is set.
            // Its targets are left as they are.
            if (!insert.next()) {
                existing.bindValue(0, job->Key);
                if (!Exec(existing, error, &failed))
                    return false;
                if (!existing.next()) {
                    error = QStringLiteral("the job %1 neither went in nor is there").arg(job->Key);
                    return false;
                }
                job->Id = existing.value(0).toLongLong();
                job->State = existing.value(1).toString();
                job->Existing = true;
                existing.finish();
                continue;
            }
            // A new row always starts queued, whatever State the job carried.
            job->Id = insert.value(0).toLongLong();
            job->State = JobState::Queued;
            job->Existing = false;
            if (!job->Created.isValid())
                job->Created = QDateTime::fromMSecsSinceEpoch(now);
            // Targets are written only for new rows, at positions 0..n-1.
            for (int i = 0; i < job->Targets.size(); ++i) {
                const TJournalTarget &t = job->Targets[i];
                target.bindValue(0, job->Id);
                target.bindValue(1, i);
                target.bindValue(2, t.Target);
                target.bindValue(3, t.State.isEmpty() ? JobState::Queued : t.State);
                target.bindValue(4, OrNull(t.Error));
                if (!Exec(target, error, &failed))
                    return false;
            }
        }
        return true;
    });
    // After a rollback every job is reset, including those whose insert had already run, because
    // none of those rows remain.
    if (!recorded)
        for (TJournalJob *job : std::as_const(jobs)) {
            job->Id = 0; // rolled back: the job has no row
            job->Existing = false;
        }
    return recorded;
}

// Reads the pending jobs and then their targets. Both reads are ordered by job id and walked
// together: at only moves forward, so each target row is matched in one pass.
QList<TJournalJob> TPostgresJournal::PendingJobs()
{
    QList<TJournalJob> jobs;
    const bool read = transaction([&](QSqlDatabase &db, QString &error, QSqlError &) {
        jobs.clear();
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // One snapshot for both reads.
        if (!Exec(q, QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"), error))
            return false;
        if (!Exec(q,
                QStringLiteral("SELECT id, channel, group_name, seq, priority, alarm_text, "
                               "alarm_raised, payload, state, attempts, next_try, last_error, "
                               "created, key FROM jobs WHERE ")
                    + PendingStates + QStringLiteral(" ORDER BY id"),
                error))
            return false;
        while (q.next())
            jobs.append(ReadJob(q));
        if (!Exec(q,
                QStringLiteral("SELECT t.job_id, t.target, t.state, t.error FROM job_targets t "
                               "JOIN jobs j ON j.id = t.job_id WHERE j.")
                    + PendingStates + QStringLiteral(" ORDER BY t.job_id, t.position"),
                error))
            return false;
        // Example: jobs 3 and 7 with target rows 3, 3, 7 give two targets to job 3; the row of 7
        // then moves at to index 1.
        qsizetype at = 0;
        while (q.next()) {
            const qint64 jobId = q.value(0).toLongLong();
            while (at < jobs.size() && jobs[at].Id < jobId)
                ++at;
            // A target whose job id is beyond the last job read is not needed, and nor is any
            // later row.
            if (at == jobs.size())
                break;
            // A target of a job that is not in the list is skipped.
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

// A failure leaves count at 0, the same as an empty queue; the journal is then closed.
int TPostgresJournal::PendingJobCount()
{
    int count = 0;
    transaction([&](QSqlDatabase &db, QString &error, QSqlError &) {
        QSqlQuery q(db);
        if (!Exec(q, QStringLiteral("SELECT count(*) FROM jobs WHERE ") + PendingStates, error)
            || !q.next())
            return false;
        count = q.value(0).toInt();
        return true;
    });
    return count;
}

TNotifyJournal::Claim TPostgresJournal::ClaimJob(qint64 id)
{
    return ClaimJob(id, m_epoch);
}

// Runs outside transaction(), as one autocommit statement. It claims the job only while the lease
// row still holds this epoch and this console's name. Held means exactly one row changed. Lost
// means none changed: the job was claimed, finished or cancelled, or the lease moved on. NoJournal
// means the journal is closed or both tries failed.
TNotifyJournal::Claim TPostgresJournal::ClaimJob(qint64 id, qint64 epoch)
{
    if (!m_open)
        return Claim::NoJournal;
    if (epoch <= 0)
        return Claim::Lost; // this console does not lead: whoever does sends it
    QString reason;
    int claimed = -1;
    // A failure on this thread's connection is tried once more on a new one (the server may have
    // ended the session of a console that was stopped): only then is the database out of reach.
    for (int attempt = 0; attempt < 2 && claimed < 0; ++attempt) {
        if (attempt > 0)
            m_connections->close(QThread::currentThread());
        QSqlDatabase db = threadDatabase(reason);
        if (db.isValid()) {
            // One statement, fenced by the lease: a console whose epoch has moved on claims
            // nothing.
            QSqlQuery q(db);
            q.prepare(QStringLiteral("UPDATE jobs SET state = 'sending', attempts = attempts + 1, "
                                     "epoch = ?, console = ? WHERE id = ? AND ")
                + PendingStates
                + QStringLiteral(" AND EXISTS (SELECT 1 FROM lease WHERE id = 1 AND epoch = ? AND "
                                 "holder = ?)"));
            q.bindValue(0, epoch);
            q.bindValue(1, m_settings.Name);
            q.bindValue(2, id);
            q.bindValue(3, epoch);
            q.bindValue(4, m_settings.Name);
            // numRowsAffected is 0 or more, which ends the loop.
            if (q.exec())
                claimed = q.numRowsAffected();
            else
                reason = Reason(q.lastError());
        }
    }
    // Only when neither try ran the statement is the journal closed.
    if (claimed < 0) {
        fail(reason);
        return Claim::NoJournal;
    }
    return claimed == 1 ? Claim::Held : Claim::Lost;
}

// Accepts only queued (try again at NextTry), sent and failed; any other state returns false
// without touching the database. An unknown job id commits and still returns false. FOR UPDATE
// makes a concurrent cancel or merge wait. A job that is already final keeps its state, but given
// targets are still replaced.
bool TPostgresJournal::RecordAttempt(const TJournalAttempt &attempt)
{
    const QString &state = attempt.State;
    if (state != JobState::Queued && state != JobState::Sent && state != JobState::Failed)
        return false;
    bool known = false;
    const bool recorded = transaction([&](QSqlDatabase &db, QString &error, QSqlError &failed) {
        known = false;
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!Prepare(q, QStringLiteral("SELECT state FROM jobs WHERE id = ? FOR UPDATE"), error))
            return false;
        q.bindValue(0, attempt.JobId);
        if (!Exec(q, error, &failed))
            return false;
        if (!q.next())
            return true;
        known = true;
        const bool final = IsFinal(q.value(0).toString());
        q.finish();
        if (!final) {
            if (!Prepare(q,
                    QStringLiteral("UPDATE jobs SET state = ?, next_try = ?, last_error = ?, "
                                   "finished = ? WHERE id = ?"),
                    error))
                return false;
            q.bindValue(0, state);
            // next_try is kept only for a job queued again; finished is stamped only for a final
            // state.
            q.bindValue(1, state == JobState::Queued ? Stamp(attempt.NextTry) : Stamp({}));
            q.bindValue(2, OrNull(attempt.Error));
            q.bindValue(3, IsFinal(state) ? QVariant(Clock::currentMSecsSinceEpoch()) : Stamp({}));
            q.bindValue(4, attempt.JobId);
            if (!Exec(q, error, &failed))
                return false;
        }
        // An attempt without targets leaves the stored targets as they were.
        if (attempt.Targets.isEmpty())
            return true;
        // Deleted first because WriteTargets inserts at positions 0..n-1 under the (job_id,
        // position) key.
        if (!Prepare(q, QStringLiteral("DELETE FROM job_targets WHERE job_id = ?"), error))
            return false;
        q.bindValue(0, attempt.JobId);
        return Exec(q, error, &failed) && WriteTargets(q, attempt.JobId, attempt.Targets, error);
    });
    return recorded && known;
}

bool TPostgresJournal::CancelJobs(const QString &channel)
{
    return CancelJobs(channel, QDateTime());
}

// Cancels the channel's pending jobs, including ones being sent, created at or before until. An
// invalid until becomes the largest value, so every pending job of the channel goes. A later
// RecordAttempt on such a job leaves it cancelled. No notice is sent.
bool TPostgresJournal::CancelJobs(const QString &channel, const QDateTime &until)
{
    return transaction([&](QSqlDatabase &db, QString &error, QSqlError &failed) {
        QSqlQuery q(db);
        if (!Prepare(q,
                QStringLiteral("UPDATE jobs SET state = 'cancelled', finished = ? "
                               "WHERE channel = ? AND created <= ? AND ")
                    + PendingStates,
                error))
            return false;
        q.bindValue(0, Clock::currentMSecsSinceEpoch());
        q.bindValue(1, channel);
        q.bindValue(
            2, until.isValid() ? until.toMSecsSinceEpoch() : std::numeric_limits<qint64>::max());
        return Exec(q, error, &failed);
    });
}

bool TPostgresJournal::RecordAudit(const TJournalAudit &record)
{
    // One record is stored as a list of one.
    return RecordAudits({ record });
}

// MergeAudits inserts each record as a new row; the id pairs it returns are not needed here.
bool TPostgresJournal::RecordAudits(const QList<TJournalAudit> &records)
{
    if (records.isEmpty())
        return true;
    QList<QPair<qint64, qint64>> ignored;
    return MergeAudits(records, ignored);
}

// Takes the newest limit records in the range and returns them oldest first. Example: limit 2 with
// records at times 1, 2 and 3 reads 3 and then 2, and prepend gives [2, 3]. An invalid bound
// leaves that side open. A limit of 0 or less returns empty without a query.
QList<TJournalAudit> TPostgresJournal::AuditBetween(
    const QDateTime &from, const QDateTime &to, int limit)
{
    QList<TJournalAudit> records;
    if (limit <= 0)
        return records;
    transaction([&](QSqlDatabase &db, QString &error, QSqlError &) {
        records.clear();
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!Prepare(q,
                QStringLiteral("SELECT id, time, operator, action, target, comment FROM audit "
                               "WHERE time >= ? AND time <= ? ORDER BY time DESC, id DESC "
                               "LIMIT ?"),
                error))
            return false;
        q.bindValue(
            0, from.isValid() ? from.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min());
        q.bindValue(1, to.isValid() ? to.toMSecsSinceEpoch() : std::numeric_limits<qint64>::max());
        q.bindValue(2, limit);
        if (!Exec(q, error))
            return false;
        while (q.next())
            records.prepend({ q.value(0).toLongLong(), Time(q.value(1)), q.value(2).toString(),
                q.value(3).toString(), q.value(4).toString(), q.value(5).toString() });
        return true;
    });
    return records;
}

// Inserts or replaces the shelf of target and announces it in the same transaction. The texts in
// the notice are cut to fixed byte lengths so that the payload stays within the size NOTIFY
// accepts. An invalid since or until is sent as JSON null.
bool TPostgresJournal::SaveShelf(const TJournalShelf &shelf)
{
    return transaction([&](QSqlDatabase &db, QString &error, QSqlError &failed) {
        QSqlQuery q(db);
        if (!Prepare(q,
                QStringLiteral("INSERT INTO shelves (target, since, until, operator, reason) "
                               "VALUES (?, ?, ?, ?, ?) ON CONFLICT (target) DO UPDATE SET "
                               "since = EXCLUDED.since, until = EXCLUDED.until, "
                               "operator = EXCLUDED.operator, reason = EXCLUDED.reason"),
                error))
            return false;
        q.bindValue(0, shelf.Target);
        q.bindValue(1, Stamp(shelf.Since));
        q.bindValue(2, Stamp(shelf.Until));
        q.bindValue(3, shelf.Operator);
        q.bindValue(4, shelf.Reason);
        if (!Exec(q, error, &failed))
            return false;
        const QJsonObject payload { { QStringLiteral("from"), m_settings.Name },
            { QStringLiteral("type"), QStringLiteral("shelf") },
            { QStringLiteral("target"), Cut(shelf.Target, 1000) },
            { QStringLiteral("since"),
                shelf.Since.isValid() ? QJsonValue(shelf.Since.toMSecsSinceEpoch())
                                      : QJsonValue() },
            { QStringLiteral("until"),
                shelf.Until.isValid() ? QJsonValue(shelf.Until.toMSecsSinceEpoch())
                                      : QJsonValue() },
            { QStringLiteral("operator"), Cut(shelf.Operator, 256) },
            { QStringLiteral("reason"), Cut(shelf.Reason, 4000) } };
        return notify(db, { Compact(payload) }, error);
    });
}

// The notice is sent even when no shelf of that target existed.
bool TPostgresJournal::RemoveShelf(const QString &target)
{
    return transaction([&](QSqlDatabase &db, QString &error, QSqlError &failed) {
        QSqlQuery q(db);
        if (!Prepare(q, QStringLiteral("DELETE FROM shelves WHERE target = ?"), error))
            return false;
        q.bindValue(0, target);
        if (!Exec(q, error, &failed))
            return false;
        const QJsonObject payload { { QStringLiteral("from"), m_settings.Name },
            { QStringLiteral("type"), QStringLiteral("unshelf") },
            { QStringLiteral("target"), Cut(target, 1000) } };
        return notify(db, { Compact(payload) }, error);
    });
}

// Ordered by until and then target, so the shelf that ends first comes first.
QList<TJournalShelf> TPostgresJournal::Shelves()
{
    QList<TJournalShelf> shelves;
    transaction([&](QSqlDatabase &db, QString &error, QSqlError &) {
        shelves.clear();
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

// Deletes final jobs (their targets cascade), acknowledged alarms and audit records older than
// before. An invalid before binds NULL, and a comparison with NULL is never true, so nothing is
// deleted. The count is that of the jobs and alarms removed, or 0 after a failure.
int TPostgresJournal::Purge(const QDateTime &before)
{
    int gone = 0;
    const QVariant limit = Stamp(before);
    const bool purged = transaction([&](QSqlDatabase &db, QString &error, QSqlError &failed) {
        gone = 0;
        QSqlQuery q(db);
        // The targets go with their jobs (ON DELETE CASCADE).
        if (!Prepare(q,
                QStringLiteral("DELETE FROM jobs WHERE state IN ('sent', 'failed', 'cancelled') "
                               "AND finished IS NOT NULL AND finished < ?"),
                error))
            return false;
        q.bindValue(0, limit);
        if (!Exec(q, error, &failed))
            return false;
        // Read right after the jobs delete, before q is prepared again.
        gone = q.numRowsAffected();
        if (!Prepare(q,
                QStringLiteral("DELETE FROM alarms WHERE acknowledged AND "
                               "acknowledged_at IS NOT NULL AND acknowledged_at < ?"),
                error))
            return false;
        q.bindValue(0, limit);
        if (!Exec(q, error, &failed))
            return false;
        gone += q.numRowsAffected();
        if (!Prepare(q, QStringLiteral("DELETE FROM audit WHERE time < ?"), error))
            return false;
        q.bindValue(0, limit);
        return Exec(q, error, &failed);
    });
    return purged ? gone : 0;
}

// --- the merge ---

bool TPostgresJournal::MergeAlarms(
    const QList<TJournalAlarm> &alarms, QList<QPair<qint64, qint64>> &merged)
{
    // Inserts alarms written alone without their acknowledgement, then applies that
    // acknowledgement as an update that only a not yet acknowledged row takes, announcing it only
    // when it took effect. merged gets one (local id, shared id) pair per alarm in input order,
    // and it is cleared on failure so the caller marks nothing merged.
    if (alarms.isEmpty())
        return true;
    const QList<TJournalAlarm> &copies = alarms;
    // Recorded first; what this console acknowledged alone then reaches the row (and the other
    // console) as an acknowledgement of its own.
    const bool done = transaction([&](QSqlDatabase &db, QString &error, QSqlError &failed) {
        merged.clear();
        QSqlQuery insert(db);
        QSqlQuery existing(db);
        QSqlQuery ack(db);
        insert.setForwardOnly(true);
        existing.setForwardOnly(true);
        if (!Prepare(insert,
                QStringLiteral("INSERT INTO alarms (raised, kind, station, sensor, text) "
                               "VALUES (?, ?, ?, ?, ?) ON CONFLICT ")
                    + AlarmKey + QStringLiteral(" DO NOTHING RETURNING id"),
                error)
            || !Prepare(existing, QStringLiteral("SELECT id FROM alarms WHERE ") + SameAlarm, error)
            || !Prepare(ack,
                QStringLiteral("UPDATE alarms SET acknowledged = true, acknowledged_at = ?, "
                               "acknowledged_by = ?, ack_comment = ? WHERE id = ? AND NOT "
                               "acknowledged"),
                error))
            return false;
        QStringList payloads;
        for (const TJournalAlarm &alarm : std::as_const(copies)) {
            insert.bindValue(0, Stamp(alarm.Raised));
            insert.bindValue(1, int(alarm.Kind));
            insert.bindValue(2, NotNull(alarm.Station));
            insert.bindValue(3, NotNull(alarm.Sensor));
            insert.bindValue(4, NotNull(alarm.Text));
            if (!Exec(insert, error, &failed))
                return false;
            // Either the new row's id or the existing row's.
            qint64 id = 0;
            if (insert.next()) {
                id = insert.value(0).toLongLong();
            } else {
                existing.bindValue(0, NotNull(alarm.Station));
                existing.bindValue(1, NotNull(alarm.Sensor));
                existing.bindValue(2, int(alarm.Kind));
                existing.bindValue(3, NotNull(alarm.Text));
                existing.bindValue(4, NotNull(alarm.Text));
                // A failed Exec has already set error; only the case of no row needs its own text.
                if (!Exec(existing, error, &failed) || !existing.next()) {
                    if (error.isEmpty())
                        error = QStringLiteral("the alarm %1 is not there").arg(alarm.Text);
                    return false;
                }
                id = existing.value(0).toLongLong();
                existing.finish();
            }
            // The pair is added whether or not the alarm was acknowledged.
            merged.append({ alarm.Id, id });
            if (!alarm.Acknowledged)
                continue;
            // An acknowledgement with no time stored is dated now.
            const QDateTime at
                = alarm.AcknowledgedAt.isValid() ? alarm.AcknowledgedAt : Clock::currentDateTime();
            ack.bindValue(0, at.toMSecsSinceEpoch());
            ack.bindValue(1, OrNull(alarm.AcknowledgedBy));
            ack.bindValue(2, OrNull(alarm.AckComment));
            ack.bindValue(3, id);
            if (!Exec(ack, error, &failed))
                return false;
            // One payload per alarm, since each may carry a different time, operator and comment.
            if (ack.numRowsAffected() > 0)
                payloads += AckPayloads({ id }, at, alarm.AcknowledgedBy, alarm.AckComment);
        }
        // All the acknowledgements of the batch are announced when it commits.
        return notify(db, payloads, error);
    });
    if (!done)
        merged.clear();
    return done;
}

// Inserts jobs written alone with the state they reached, this console's name and their targets. A
// key that is already there keeps that row; when the local job ended, the shared row is ended too,
// but only while it is still pending. Keyless jobs always make a new row. merged is cleared on
// failure.
bool TPostgresJournal::MergeJobs(
    const QList<TJournalJob> &jobs, QList<QPair<qint64, qint64>> &merged)
{
    if (jobs.isEmpty())
        return true;
    const bool done = transaction([&](QSqlDatabase &db, QString &error, QSqlError &failed) {
        merged.clear();
        QSqlQuery insert(db);
        QSqlQuery existing(db);
        QSqlQuery finish(db);
        QSqlQuery targets(db);
        insert.setForwardOnly(true);
        existing.setForwardOnly(true);
        if (!Prepare(insert,
                QStringLiteral("INSERT INTO jobs (key, channel, group_name, seq, priority, "
                               "alarm_text, alarm_raised, payload, state, attempts, next_try, "
                               "last_error, created, finished, console) VALUES (?, ?, ?, ?, ?, "
                               "?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (key) DO NOTHING "
                               "RETURNING id"),
                error)
            || !Prepare(existing, QStringLiteral("SELECT id, state FROM jobs WHERE key = ?"), error)
            || !Prepare(finish,
                QStringLiteral("UPDATE jobs SET state = ?, last_error = ?, finished = ?, "
                               "next_try = NULL WHERE id = ? AND ")
                    + PendingStates,
                error))
            return false;
        for (const TJournalJob &job : jobs) {
            insert.bindValue(0, OrNull(job.Key));
            insert.bindValue(1, job.Channel);
            insert.bindValue(2, job.Group);
            insert.bindValue(3, job.Seq);
            insert.bindValue(4, job.Priority);
            insert.bindValue(5, job.AlarmText);
            insert.bindValue(6, Stamp(job.AlarmRaised));
            insert.bindValue(7, job.Payload);
            insert.bindValue(8, job.State);
            insert.bindValue(9, job.Attempts);
            insert.bindValue(10, Stamp(job.NextTry));
            insert.bindValue(11, OrNull(job.LastError));
            insert.bindValue(12,
                job.Created.isValid() ? job.Created.toMSecsSinceEpoch()
                                      : Clock::currentMSecsSinceEpoch());
            insert.bindValue(13, Stamp(job.Finished));
            // The console column records which console wrote the row.
            insert.bindValue(14, m_settings.Name);
            if (!Exec(insert, error, &failed))
                return false;
            if (insert.next()) {
                const qint64 id = insert.value(0).toLongLong();
                merged.append({ job.Id, id });
                // Also prepares targets, so the later delete has to prepare it again.
                if (!WriteTargets(targets, id, job.Targets, error))
                    return false;
                continue;
            }
            existing.bindValue(0, job.Key);
            if (!Exec(existing, error, &failed) || !existing.next()) {
                if (error.isEmpty())
                    error = QStringLiteral("the job %1 is not there").arg(job.Key);
                return false;
            }
            const qint64 id = existing.value(0).toLongLong();
            existing.finish();
            merged.append({ job.Id, id });
            // Sent or given up alone: the shared row, still pending, is done too (it would be
            // sent once more otherwise).
            if (!IsFinal(job.State))
                continue;
            finish.bindValue(0, job.State);
            finish.bindValue(1, OrNull(job.LastError));
            finish.bindValue(2,
                job.Finished.isValid() ? job.Finished.toMSecsSinceEpoch()
                                       : Clock::currentMSecsSinceEpoch());
            finish.bindValue(3, id);
            if (!Exec(finish, error, &failed))
                return false;
            // Targets are replaced only when this update ended the row, so a row the other console
            // finished keeps its own targets.
            if (finish.numRowsAffected() > 0 && !job.Targets.isEmpty()) {
                // Prepared each time because WriteTargets left an insert in targets.
                if (!Prepare(
                        targets, QStringLiteral("DELETE FROM job_targets WHERE job_id = ?"), error))
                    return false;
                targets.bindValue(0, id);
                if (!Exec(targets, error, &failed)
                    || !WriteTargets(targets, id, job.Targets, error))
                    return false;
            }
        }
        return true;
    });
    if (!done)
        merged.clear();
    return done;
}

// Audit rows have no key, so every record becomes a new row and a record given twice is stored
// twice. Records without a time share one time taken before the transaction. merged pairs each
// record's Id with its new id and is cleared on failure.
bool TPostgresJournal::MergeAudits(
    const QList<TJournalAudit> &records, QList<QPair<qint64, qint64>> &merged)
{
    if (records.isEmpty())
        return true;
    const QDateTime now = Clock::currentDateTime();
    const bool done = transaction([&](QSqlDatabase &db, QString &error, QSqlError &failed) {
        merged.clear();
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!Prepare(q,
                QStringLiteral("INSERT INTO audit (time, operator, action, target, comment, "
                               "console) VALUES (?, ?, ?, ?, ?, ?) RETURNING id"),
                error))
            return false;
        for (const TJournalAudit &record : records) {
            q.bindValue(0, (record.Time.isValid() ? record.Time : now).toMSecsSinceEpoch());
            q.bindValue(1, record.Operator);
            q.bindValue(2, record.Action);
            q.bindValue(3, record.Target);
            q.bindValue(4, record.Comment);
            q.bindValue(5, m_settings.Name);
            // RETURNING must yield the new id; a missing row fails the batch.
            if (!Exec(q, error, &failed) || !q.next())
                return false;
            merged.append({ record.Id, q.value(0).toLongLong() });
            // Releases the result before the next execution of the same query.
            q.finish();
        }
        return true;
    });
    if (!done)
        merged.clear();
    return done;
}

// --- notifications ---

TPostgresJournal::Notice TPostgresJournal::ParseNotice(const QString &payload)
{
    // Text that is not a JSON object gives an empty object: From is empty and What keeps the
    // Notice's default, as it does for an unknown type.
    Notice notice;
    const QJsonObject object = QJsonDocument::fromJson(payload.toUtf8()).object();
    notice.From = object.value(QStringLiteral("from")).toString();
    const QString type = object.value(QStringLiteral("type")).toString();
    // JSON numbers are doubles, which hold milliseconds since the epoch exactly. A null or absent
    // value gives an invalid time.
    const auto time = [&](const char *key) {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isDouble() ? QDateTime::fromMSecsSinceEpoch(qint64(value.toDouble()))
                                : QDateTime();
    };
    if (type == QLatin1String("ack")) {
        notice.What = Notice::Kind::Acknowledged;
        for (const QJsonValue &id : object.value(QStringLiteral("ids")).toArray())
            notice.Ids.append(qint64(id.toDouble()));
        notice.At = time("at");
        notice.By = object.value(QStringLiteral("by")).toString();
        notice.Comment = object.value(QStringLiteral("comment")).toString();
    } else if (type == QLatin1String("shelf")) {
        notice.What = Notice::Kind::ShelfSaved;
        notice.Shelf.Target = object.value(QStringLiteral("target")).toString();
        notice.Shelf.Since = time("since");
        notice.Shelf.Until = time("until");
        notice.Shelf.Operator = object.value(QStringLiteral("operator")).toString();
        notice.Shelf.Reason = object.value(QStringLiteral("reason")).toString();
        // Both shelf notices fill Target, so a receiver can read the target from one field
        // whatever the kind.
        notice.Target = notice.Shelf.Target;
    } else if (type == QLatin1String("unshelf")) {
        notice.What = Notice::Kind::ShelfRemoved;
        notice.Target = object.value(QStringLiteral("target")).toString();
    }
    return notice;
}
