#pragma once

#include "journal/TJournalLease.h"
#include "journal/TJournalSettings.h"
#include "journal/TPostgresJournal.h"
#include "journal/TSqliteJournal.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QSet>
#include <QSqlDriver>
#include <QTimer>
#include <atomic>

// The journal of a console of a redundant pair: what the console, its scheduler and its channels
// hold in place of the local journal when [Journal] Driver is set (docs/pair.md).
//
// While the pair works every call goes to the shared journal on PostgreSQL and the lease says
// whether this console leads (Leader: it sends) or stands by (Standby: it sends nothing). When
// the database cannot be reached (a call fails, the lease cannot be renewed) the console goes on
// Alone on its local journal file (as a single console; it sends everything), and the ids of the
// rows made there are handed out negated (local 12 is -12), so that a call with an id always
// reaches the journal that made the row. Every second the lease tries the database again; once
// it answers, what was written alone is merged into it (alarms by their key, jobs with their
// state, targets and key, audit records, shelves, and what was done alone to rows of the shared
// journal: acknowledgements, outcomes of tries, cancellations), each row marked merged in the
// local file so that a merge done twice is done once, and the console takes part in the election
// again.
//
// The role and the other console's acknowledgements and shelves (LISTEN on a connection of the
// window thread) are signals on the thread that made the journal (the window thread).
class TPairJournal final : public QObject, public TNotifyJournal
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TPairJournal)

public:
    enum class Role
    {
        Leader,
        Standby,
        Alone
    };
    Q_ENUM(Role)

    // How often the role is looked at on the window thread (the lease's local clock may end a
    // lead between two rounds of the lease).
    static constexpr int RoleCheckMs = 100;
    // Rows merged per transaction.
    static constexpr int MergeBatch = 500;
    static constexpr int ListenRetryMs = 5000;

    // localFile: the local journal (TSqliteJournal::FileNameBeside the settings file); reporter
    // gets the local journal's lines.
    TPairJournal(TJournalSettings settings, QString localFile,
        TSqliteJournal::Reporter reporter = {}, QObject *parent = nullptr);
    ~TPairJournal() override;

    // Thread-safe.
    Role CurrentRole() const;
    qint64 Epoch() const;
    QString Holder() const;
    // Why the shared journal is not used (empty while it is).
    QString SharedError() const;
    static QString RoleName(Role role);

    // Opens the local journal and the shared one and starts the lease (also when the database
    // cannot be reached: the console is then Alone and the lease tries again every second).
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

    bool RecordAudit(const TJournalAudit &record) override;
    bool RecordAudits(const QList<TJournalAudit> &records) override;
    QList<TJournalAudit> AuditBetween(
        const QDateTime &from, const QDateTime &to, int limit) override;
    bool SaveShelf(const TJournalShelf &shelf) override;
    bool RemoveShelf(const QString &target) override;
    QList<TJournalShelf> Shelves() override;

    int Purge(const QDateTime &before) override;

    // The parts, for tests and the status view.
    TJournalLease &lease() { return *m_lease; }
    TPostgresJournal &shared() { return m_shared; }
    TSqliteJournal &local() { return m_local; }
    const TJournalSettings &settings() const { return m_settings; }
    // Merges what was written alone into the shared journal now, on the calling thread (the
    // lease does it by itself before it joins again); false with the reason when it could not.
    bool Merge(QString &reason);

signals:
    void roleChanged(
        TPairJournal::Role role, qint64 epoch, const QString &holder, const QString &reason);
    // The other console's acknowledgements and shelves: apply them without writing the journal.
    void alarmsAcknowledged(
        const QList<qint64> &ids, const QDateTime &at, const QString &by, const QString &comment);
    void shelfSaved(const TJournalShelf &shelf);
    void shelfRemoved(const QString &target);

private:
    struct Deferred;

    bool alone() const { return m_alone; }
    void goAlone(const QString &reason, bool first = false);
    void updateRole();
    void listen();
    void stopListening();
    void onNotification(
        const QString &name, QSqlDriver::NotificationSource source, const QVariant &payload);
    // The shared journal's id of a local row merged already; 0 when it was not.
    qint64 mergedAlarm(qint64 localId) const;
    qint64 mergedJob(qint64 localId) const;
    bool mergeLocked(QString &reason);

    const TJournalSettings m_settings;
    TSqliteJournal m_local;
    TPostgresJournal m_shared;
    std::unique_ptr<TJournalLease> m_lease;
    QTimer m_roleTimer;
    QString m_listenConnection;
    bool m_listening = false;
    QElapsedTimer m_listenTried;

    // Every routed call holds it for reading; the merge holds it for writing, so that nothing
    // is written alone between the merge and the switch back.
    mutable QReadWriteLock m_route;
    std::atomic<bool> m_alone = true;
    std::atomic<bool> m_opened = false;

    mutable QMutex m_lock; // guards what follows
    QString m_aloneReason;
    QHash<qint64, qint64> m_mergedAlarms; // local id -> shared id
    QHash<qint64, qint64> m_mergedJobs;
    std::unique_ptr<Deferred> m_deferred;

    // The window thread's: the role last announced.
    bool m_announced = false;
    Role m_role = Role::Alone;
    qint64 m_roleEpoch = -1;
    QString m_roleHolder;
};
