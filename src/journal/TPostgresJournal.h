#pragma once

#include "journal/TJournalSettings.h"
#include "journal/TNotifyJournal.h"

#include <QMutex>
#include <QPair>
#include <QReadWriteLock>
#include <QSqlDatabase>
#include <atomic>
#include <memory>

// The notification journal on PostgreSQL: the journal two consoles of a redundant pair share
// (docs/journal.md, "The shared journal"). The same tables and job states as the local file,
// made and migrated by whichever console comes first (the schema version is kept in the table
// nbalarm_schema), plus the lease row that says which console leads.
//
// What makes it shared:
// - an alarm is one row per station, sensor, kind and text: RecordAlarms inserts ON CONFLICT DO
//   NOTHING and gives an alarm already there that row's id and acknowledgement;
// - a job with a Key is one row per key: RecordJobs gives a key already there that job's Id and
//   State and sets Existing;
// - ClaimJob is fenced: it holds only while the lease is this console's at the epoch it was
//   given (SetEpoch), so that a console that lost the lead sends nothing more;
// - AcknowledgeAlarms, SaveShelf and RemoveShelf notify the other console (pg_notify on the
//   channel "nbalarm", in the same transaction) so that it follows at once.
//
// Each thread that calls it gets a connection of its own, made on first use and closed when
// the thread ends. A call that fails (the server gone, the connection cut) closes the journal:
// IsOpen turns false, LastError says why, and the caller (TPairJournal) goes on alone until Open
// succeeds again.
class TPostgresJournal final : public TNotifyJournal
{
public:
    static constexpr int SchemaVersion = 1;
    static inline const QString Channel = QStringLiteral("nbalarm");
    // A notification's payload stays below PostgreSQL's 8000 bytes.
    static constexpr int MaxPayloadBytes = 7000;
    // LastError of a database of a newer schema (%1 its version, %2 this program's).
    static inline const QString NewerVersionText = QStringLiteral(
        "the shared journal is of schema version %1, newer than this program's %2");

    explicit TPostgresJournal(TJournalSettings settings);
    ~TPostgresJournal() override;
    TPostgresJournal(const TPostgresJournal &) = delete;
    TPostgresJournal &operator=(const TPostgresJournal &) = delete;

    const TJournalSettings &settings() const { return m_settings; }

    // The lease epoch this console holds (0: none): ClaimJob claims with it.
    void SetEpoch(qint64 epoch) { m_epoch = epoch; }
    qint64 Epoch() const { return m_epoch; }

    bool Open() override;
    // Every thread's connection is made anew at its next use (after the server was away: a
    // connection made before would fail once more).
    void Reconnect() { ++m_generation; }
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
    // The claim with the epoch given (the lease's, read once by the caller).
    Claim ClaimJob(qint64 id, qint64 epoch);
    bool RecordAttempt(const TJournalAttempt &attempt) override;
    bool CancelJobs(const QString &channel) override;
    // The channel's pending jobs made up to until (a Clear Notifications of a console that was
    // alone, merged back).
    bool CancelJobs(const QString &channel, const QDateTime &until);

    int Purge(const QDateTime &before) override;

    bool RecordAudit(const TJournalAudit &record) override;
    bool RecordAudits(const QList<TJournalAudit> &records) override;
    QList<TJournalAudit> AuditBetween(
        const QDateTime &from, const QDateTime &to, int limit) override;
    bool SaveShelf(const TJournalShelf &shelf) override;
    bool RemoveShelf(const QString &target) override;
    QList<TJournalShelf> Shelves() override;

    // --- the merge of what a console wrote alone (each list in one transaction) ---

    // Alarms by their key (an alarm both consoles raised stays one row; one acknowledged alone
    // is acknowledged here too, and the other console told); merged gets local id -> row id.
    bool MergeAlarms(const QList<TJournalAlarm> &alarms, QList<QPair<qint64, qint64>> &merged);
    // Jobs with their state, targets and key (a key already there keeps its row; a job this
    // console finished alone finishes that row when it is still pending).
    bool MergeJobs(const QList<TJournalJob> &jobs, QList<QPair<qint64, qint64>> &merged);
    bool MergeAudits(const QList<TJournalAudit> &records, QList<QPair<qint64, qint64>> &merged);

    // --- a notification of the other console, as pg_notify sent it ---

    struct Notice
    {
        enum class Kind
        {
            None,
            Acknowledged,
            ShelfSaved,
            ShelfRemoved
        };
        Kind What = Kind::None;
        QString From; // the console's Name
        QList<qint64> Ids;
        QDateTime At;
        QString By;
        QString Comment;
        TJournalShelf Shelf;
        QString Target;
    };
    static Notice ParseNotice(const QString &payload);
    // The payloads of an acknowledgement (split to stay below MaxPayloadBytes).
    QStringList AckPayloads(const QList<qint64> &ids, const QDateTime &at, const QString &by,
        const QString &comment) const;

private:
    struct Connections;

    QSqlDatabase threadDatabase(QString &reason);
    void fail(const QString &reason);
    template<typename Body> bool transaction(Body body);
    bool migrate(QSqlDatabase &db, QString &reason);
    bool notify(QSqlDatabase &db, const QStringList &payloads, QString &error);

    const TJournalSettings m_settings;
    const QString m_connectionPrefix;
    std::shared_ptr<Connections> m_connections;
    std::atomic<bool> m_open = false;
    std::atomic<qint64> m_epoch = 0;
    // Raised by Open: every thread's connection made before is made anew at its next use (one
    // made before the server went away would fail once more).
    std::atomic<int> m_generation = 0;

    mutable QMutex m_stateLock;
    QString m_lastError;
};
