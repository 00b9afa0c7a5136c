#pragma once

#include "journal/TNotifyJournal.h"

#include <QMutex>
#include <QPair>
#include <QReadWriteLock>
#include <QSqlDatabase>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

// The notification journal in an SQLite file ("NBAlarm.journal" beside the settings file), mode
// 0600, in WAL mode with full syncs. Each thread that calls it gets a database connection of its
// own, made on first use and closed when the thread ends. Writes take the file's write lock at
// once (BEGIN IMMEDIATE) and wait for each other up to BusyTimeoutMs.
//
// When the journal cannot be used (no file can be made, it cannot be written, the disk is full)
// one error line says so and every call answers "no journal" until Open succeeds again, which
// one more line says. A file that is no SQLite database, or not one of this program, is moved
// aside and a new journal is made; a file of a newer schema is left as it is.
class TSqliteJournal final : public TNotifyJournal
{
public:
    using Reporter = std::function<void(const QString &line)>;

    static inline const QString FileName = QStringLiteral("NBAlarm.journal");
    // The schema this program writes (PRAGMA user_version).
    static constexpr int SchemaVersion = 3;
    static constexpr int BusyTimeoutMs = 5000;

    // The lines it reports. %1 the file, %2 the reason.
    static inline const QString BrokenText = QStringLiteral(
        "ERROR: The notification journal %1 cannot be used (%2): notifications go on from memory");
    // %1 the file.
    static inline const QString OpenAgainText
        = QStringLiteral("The notification journal is open again: %1");
    // %1 the file, %2 why it is not a journal, %3 the name it is kept under.
    static inline const QString MovedAsideText
        = QStringLiteral("ERROR: The notification journal %1 is not a journal of NB Alarm (%2): "
                         "it is kept as %3 and a new journal is made");
    // %1 the file, %2 its former mode in octal.
    static inline const QString ModeTightenedText
        = QStringLiteral("The notification journal %1 had mode %2: its mode is now 0600");
    // LastError of a file of a newer schema (%1 its version, %2 this program's).
    static inline const QString NewerVersionText
        = QStringLiteral("it is of schema version %1, newer than this program's %2; it is left "
                         "as it is");

    // reporter gets the lines above (from any thread that calls the journal).
    TSqliteJournal(QString fileName, Reporter reporter);
    ~TSqliteJournal() override;
    TSqliteJournal(const TSqliteJournal &) = delete;
    TSqliteJournal &operator=(const TSqliteJournal &) = delete;

    // The journal beside a settings file ("/srv/nimbrel/NBAlarm.XFG" gives
    // "/srv/nimbrel/NBAlarm.journal").
    static QString FileNameBeside(const QString &settingsFile);
    // What keeps the console from using the journal file as it finds it (empty: nothing), for
    // --check-config: its folder not writable, a file that cannot be read or written, is no
    // SQLite database or of a newer schema, or has a mode other than 0600 that cannot be set.
    // Reads the file's header only: nothing is made, changed or moved.
    static QString FileProblem(const QString &fileName);

    QString fileName() const { return m_fileName; }

    bool Open() override;
    bool IsOpen() const override;
    QString LastError() const override;

    bool RecordAlarms(QList<TJournalAlarm> &alarms) override;
    bool AcknowledgeAlarms(const QList<qint64> &ids, const QDateTime &when) override;
    bool AcknowledgeAlarms(const QList<qint64> &ids, const QDateTime &when,
        const QString &operatorName, const QString &comment) override;
    QList<TJournalAlarm> UnacknowledgedAlarms() override;

    bool RecordJobs(QList<TJournalJob *> jobs) override;
    QList<TJournalJob> PendingJobs() override;
    int PendingJobCount() override;
    Claim ClaimJob(qint64 id) override;
    bool RecordAttempt(const TJournalAttempt &attempt) override;
    bool CancelJobs(const QString &channel) override;

    int Purge(const QDateTime &before) override;

    bool RecordAudit(const TJournalAudit &record) override;
    bool RecordAudits(const QList<TJournalAudit> &records) override;
    QList<TJournalAudit> AuditBetween(
        const QDateTime &from, const QDateTime &to, int limit) override;
    bool SaveShelf(const TJournalShelf &shelf) override;
    bool RemoveShelf(const QString &target) override;
    QList<TJournalShelf> Shelves() override;

    // --- what a console of a pair wrote here while it was alone (TPairJournal's merge) ---

    enum class MergeTable
    {
        Alarms,
        Jobs,
        Audit
    };
    // At most limit rows not merged into the shared journal yet, in id order: alarms with
    // their acknowledgement, jobs with their targets, Finished and Key.
    QList<TJournalAlarm> UnmergedAlarms(int limit);
    QList<TJournalJob> UnmergedJobs(int limit);
    QList<TJournalAudit> UnmergedAudits(int limit);
    // The shelves saved since they were last merged.
    QList<TJournalShelf> UnmergedShelves();
    // Marks rows merged: each local id with the shared journal's id of its row.
    bool MarkMerged(MergeTable table, const QList<QPair<qint64, qint64>> &ids);
    // Marks the shelves merged as given (one saved again meanwhile stays unmerged).
    bool MarkShelvesMerged(const QList<TJournalShelf> &shelves);

private:
    class Use;
    struct Connections;
    enum class Opened
    {
        Yes,
        No,
        NotOurs
    };

    Opened openFile(QString &reason);
    // Makes the file with mode 0600, or gives an existing one (and its -wal, -shm) that mode.
    bool prepareFile(QString &reason);
    // Renames the file (and its -wal, -shm) to "<file>.bad-<time>".
    bool moveAside(QString &reason);
    // The calling thread's connection, made on first use.
    QSqlDatabase threadDatabase(QString &reason, bool *notADatabase = nullptr);
    // Marks the journal broken; the first failure after it was open (or first tried) says so.
    void fail(const QString &reason);
    void flushReports();
    // Runs body(db, error) inside begin ... COMMIT on the calling thread's connection; a failure
    // rolls back and marks the journal broken. False at once while the journal is not open.
    template<typename Body> bool transaction(const char *begin, Body body);

    const QString m_fileName;
    const Reporter m_reporter;
    const QString m_connectionPrefix;

    // Open and the destructor hold it for writing, every other call for reading: connections
    // are closed and the file replaced only while no call uses them.
    mutable QReadWriteLock m_useLock;
    std::atomic<bool> m_open = false;
    std::atomic<qint64> m_nextAlarmId = 1;
    std::shared_ptr<Connections> m_connections;
    // Held by every write of this process: its writers take turns without SQLite's polling.
    QMutex m_writeLock;

    mutable QMutex m_stateLock; // guards what follows
    QString m_lastError;
    bool m_brokenReported = false;
    QStringList m_pendingLines;
};
