/*
 * Puts a local journal file and a shared journal behind one TNotifyJournal for a console pair.
 * While alone() is false, each call goes to the shared journal. If that call fails with the shared
 * connection gone, goAlone switches the console to alone and the same call is served from the
 * local file, whose ids are shown negated. Work done alone to shared rows is kept in Deferred.
 * When the lease calls Merge, the unmerged local rows are copied into the shared journal,
 * local-to-shared id maps are kept, and the deferred work is replayed. Every call holds m_route
 * for reading and the merge holds it for writing; m_lock guards the alone flag and reason, the id
 * maps and Deferred. The lease and a timer drive updateRole, which emits roleChanged and keeps a
 * notification connection while the console is in the pair.
 */
#include "journal/TPairJournal.h"

#include "suite/Clock.h"

#include <QReadLocker>
#include <QSqlDatabase>
#include <QWriteLocker>

namespace {

// Numbers listen connections, so each attempt registers a distinct Qt connection name.
std::atomic<int> ListenersMade = 0;

// A local row's id as the console sees it (local 12 is -12), and back.
qint64 Outside(qint64 localId)
{
    // Shared ids are positive and local ids are shown negated, so the sign says which journal a
    // row is in. Local 12 becomes -12, while 0 or an id that is already negative is returned
    // unchanged.
    return localId > 0 ? -localId : localId;
}

// Rows read from the local journal get their ids in the outside form before callers see them.
void Negate(QList<TJournalAlarm> &alarms)
{
    for (TJournalAlarm &alarm : alarms)
        alarm.Id = Outside(alarm.Id);
}

void Negate(QList<TJournalJob> &jobs)
{
    for (TJournalJob &job : jobs)
        job.Id = Outside(job.Id);
}

void Negate(QList<TJournalAudit> &records)
{
    for (TJournalAudit &record : records)
        record.Id = Outside(record.Id);
}

// Open strips this prefix from a settings problem, so the alone reason reads "Port 70000 is not 1
// to 65535".
const QString SettingsPrefix = QStringLiteral("ERROR: [Journal] ");

} // namespace

// What was done alone to rows of the shared journal, done there at the merge.
struct TPairJournal::Deferred
{
    // One acknowledgement of shared alarms made while alone, replayed as a single
    // AcknowledgeAlarms call at the merge.
    struct Ack
    {
        QList<qint64> Ids;
        QDateTime At;
        QString By;
        QString Comment;
    };
    QList<Ack> Acks;
    // Outcomes of shared jobs, already carrying their shared job ids.
    QList<TJournalAttempt> Attempts;
    // The channel together with the time the cancel was asked, both passed to the shared
    // CancelJobs at the merge.
    QList<QPair<QString, QDateTime>> Cancels;
    // A set, so a target removed twice while alone is removed once at the merge; SaveShelf takes a
    // target out again.
    QSet<QString> RemovedShelves;

    bool isEmpty() const
    {
        return Acks.isEmpty() && Attempts.isEmpty() && Cancels.isEmpty()
            && RemovedShelves.isEmpty();
    }
};

// The journal counts as alone with "not opened yet" until Open. The lease's changed signal is
// queued, so updateRole runs in this object's thread even when the lease signals from another
// thread.
TPairJournal::TPairJournal(TJournalSettings settings, QString localFile,
    TSqliteJournal::Reporter reporter, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_local(std::move(localFile), std::move(reporter))
    , m_shared(m_settings)
    , m_lease(std::make_unique<TJournalLease>(m_settings))
    , m_deferred(std::make_unique<Deferred>())
{
    m_aloneReason = QStringLiteral("not opened yet");
    m_roleTimer.setInterval(RoleCheckMs);
    connect(&m_roleTimer, &QTimer::timeout, this, &TPairJournal::updateRole);
    connect(m_lease.get(), &TJournalLease::changed, this, &TPairJournal::updateRole,
        Qt::QueuedConnection);
}

// The timer stops first so that updateRole cannot run during teardown; then the lease stops, then
// the listen connection closes.
TPairJournal::~TPairJournal()
{
    m_roleTimer.stop();
    m_lease->Stop();
    stopListening();
}

QString TPairJournal::RoleName(Role role)
{
    switch (role) {
    case Role::Leader:
        return QStringLiteral("leader");
    case Role::Standby:
        return QStringLiteral("standby");
    case Role::Alone:
        return QStringLiteral("alone");
    }
    return {};
}

TPairJournal::Role TPairJournal::CurrentRole() const
{
    if (m_alone)
        return Role::Alone;
    // Outside alone, any lease state other than Leader counts as Standby here, whereas updateRole
    // announces nothing until the lease has decided.
    return m_lease->state() == TJournalLease::State::Leader ? Role::Leader : Role::Standby;
}

qint64 TPairJournal::Epoch() const
{
    return m_lease->epoch();
}

QString TPairJournal::Holder() const
{
    return m_lease->holder();
}

QString TPairJournal::SharedError() const
{
    QMutexLocker lock(&m_lock);
    return m_alone ? m_aloneReason : QString();
}

// --- opening, roles ---

bool TPairJournal::Open()
{
    // The local file is opened on every call, so a local journal that failed is tried again. The
    // shared side is set up only once, guarded by the atomic exchange.
    m_local.Open();
    if (!m_opened.exchange(true)) {
        // With unusable settings, Open starts neither the lease nor the role timer.
        if (!m_settings.Usable()) {
            const QString problem = m_settings.Problems.isEmpty()
                ? QStringLiteral("[Journal] Driver is not set")
                : m_settings.Problems.first();
            goAlone(
                problem.startsWith(SettingsPrefix) ? problem.mid(SettingsPrefix.size()) : problem,
                true);
        } else {
            if (m_shared.Open()) {
                QMutexLocker lock(&m_lock);
                m_aloneReason.clear();
                m_alone = false;
            } else {
                goAlone(m_shared.LastError(), true);
            }
            // The lease starts whether or not the first shared open worked. It calls Merge to
            // join, and calls the second callback to leave; that callback keeps the reason only
            // when it is not already alone.
            m_lease->Start([this](QString &reason) { return Merge(reason); },
                [this](const QString &reason) {
                    QMutexLocker lock(&m_lock);
                    if (!m_alone)
                        m_aloneReason = reason;
                    m_alone = true;
                });
            m_roleTimer.start();
        }
    }
    // updateRole announces the role now unless the lease has not decided yet.
    updateRole();
    return IsOpen();
}

bool TPairJournal::IsOpen() const
{
    // Follows whichever journal the calls go to at this moment.
    return m_alone ? m_local.IsOpen() : m_shared.IsOpen();
}

QString TPairJournal::LastError() const
{
    return m_alone ? m_local.LastError() : m_shared.LastError();
}

// Only the first reason of a spell alone is kept, unless first forces a new one. The lease is then
// told through Rejoin with that reason.
void TPairJournal::goAlone(const QString &reason, bool first)
{
    {
        QMutexLocker lock(&m_lock);
        // The reason of the change is kept: a call failing after it says the same again.
        if (!m_alone || first)
            m_aloneReason = reason;
        m_alone = true;
    }
    m_lease->Rejoin(reason);
}

// Emits roleChanged only when role, epoch or holder differs from the last announcement. A standby
// whose holder changes from pult1 to pult2 is therefore announced again.
void TPairJournal::updateRole()
{
    Role role = Role::Alone;
    qint64 epoch = 0;
    QString holder;
    QString reason;
    if (m_alone) {
        QMutexLocker lock(&m_lock);
        reason = m_aloneReason;
    } else {
        switch (m_lease->state()) {
        case TJournalLease::State::Leader:
            role = Role::Leader;
            epoch = m_lease->epoch();
            holder = m_settings.Name;
            break;
        case TJournalLease::State::Standby:
            role = Role::Standby;
            epoch = m_lease->epoch();
            holder = m_lease->holder();
            break;
        default:
            return; // not elected yet: nothing to announce
        }
    }
    // Any role in the pair wants a listen connection; listen limits how often it retries.
    if (role != Role::Alone && !m_listening)
        listen();
    if (m_announced && role == m_role && epoch == m_roleEpoch && holder == m_roleHolder)
        return;
    m_announced = true;
    m_role = role;
    m_roleEpoch = epoch;
    m_roleHolder = holder;
    // Going alone closes the listen connection and clears the retry clock, so the next join
    // listens at once.
    if (role == Role::Alone) {
        stopListening();
        m_listenTried.invalidate();
    }
    emit roleChanged(role, epoch, holder, reason);
}

void TPairJournal::listen()
{
    // The window thread waits for a connection: not more often than every ListenRetryMs.
    if (m_listening || !m_settings.Usable()
        || (m_listenTried.isValid() && m_listenTried.elapsed() < ListenRetryMs))
        return;
    m_listenTried.start();
    // A fresh name for each attempt, because a failed attempt removes its connection again.
    const QString name = QStringLiteral("nbpair-listen-%1").arg(++ListenersMade);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(m_settings.Driver, name);
        m_settings.Apply(db);
        // Only a connection that is open and subscribed is kept; the driver's notification signal
        // then reaches onNotification.
        if (db.open() && db.driver()->subscribeToNotification(TPostgresJournal::Channel)) {
            connect(db.driver(), &QSqlDriver::notification, this, &TPairJournal::onNotification);
            m_listenConnection = name;
            m_listening = true;
            return;
        }
        db.close();
    }
    // Tried again at the next look at the role.
    QSqlDatabase::removeDatabase(name);
}

void TPairJournal::stopListening()
{
    if (!m_listening)
        return;
    m_listening = false;
    {
        // Passing false looks up the registered connection without opening it again.
        QSqlDatabase db = QSqlDatabase::database(m_listenConnection, false);
        if (db.driver())
            disconnect(db.driver(), nullptr, this, nullptr);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_listenConnection);
    m_listenConnection.clear();
}

// Relays notices on the pair channel from the other console as signals. Notices that carry this
// console's Name are dropped.
void TPairJournal::onNotification(
    const QString &name, QSqlDriver::NotificationSource source, const QVariant &payload)
{
    Q_UNUSED(source)
    if (name != TPostgresJournal::Channel)
        return;
    const TPostgresJournal::Notice notice = TPostgresJournal::ParseNotice(payload.toString());
    if (notice.From == m_settings.Name)
        return; // this console's own
    switch (notice.What) {
    case TPostgresJournal::Notice::Kind::Acknowledged:
        if (!notice.Ids.isEmpty())
            emit alarmsAcknowledged(notice.Ids, notice.At, notice.By, notice.Comment);
        break;
    case TPostgresJournal::Notice::Kind::ShelfSaved:
        emit shelfSaved(notice.Shelf);
        break;
    case TPostgresJournal::Notice::Kind::ShelfRemoved:
        emit shelfRemoved(notice.Target);
        break;
    case TPostgresJournal::Notice::Kind::None:
        break;
    }
}

// 0 when the local alarm has not been merged; callers then keep treating the id as local.
qint64 TPairJournal::mergedAlarm(qint64 localId) const
{
    QMutexLocker lock(&m_lock);
    return m_mergedAlarms.value(localId, 0);
}

qint64 TPairJournal::mergedJob(qint64 localId) const
{
    QMutexLocker lock(&m_lock);
    return m_mergedJobs.value(localId, 0);
}

// --- the merge ---

bool TPairJournal::Merge(QString &reason)
{
    // The shared connection is renewed before every merge, and a failed open gives the lease its
    // reason.
    m_shared.Reconnect();
    if (!m_shared.Open()) {
        reason = m_shared.LastError();
        return false;
    }
    // The write lock waits for running calls and holds new ones back, so no call sees alone or the
    // id maps half-way through a merge.
    QWriteLocker route(&m_route);
    if (!mergeLocked(reason))
        return false;
    // Alone is cleared only after a complete merge; any failure leaves the console alone.
    QMutexLocker lock(&m_lock);
    m_aloneReason.clear();
    m_alone = false;
    return true;
}

bool TPairJournal::mergeLocked(QString &reason)
{
    const auto sharedFailed = [&]() {
        reason = m_shared.LastError();
        return false;
    };
    if (!m_local.IsOpen())
        m_local.Open();
    // Rows the local file cannot mark merged are left for a later merge (a journal that cannot
    // be written is not read either): nothing is merged twice.
    for (bool more = m_local.IsOpen(); more;) {
        const QList<TJournalAlarm> alarms = m_local.UnmergedAlarms(MergeBatch);
        QList<QPair<qint64, qint64>> merged;
        if (!m_shared.MergeAlarms(alarms, merged))
            return sharedFailed();
        {
            // The maps let later calls with a negative id reach the row's shared copy, e.g. local
            // alarm 12 merged as shared 340.
            QMutexLocker lock(&m_lock);
            for (const auto &[local, shared] : std::as_const(merged))
                m_mergedAlarms.insert(local, shared);
        }
        const bool marked = m_local.MarkMerged(TSqliteJournal::MergeTable::Alarms, merged);
        // A batch shorter than MergeBatch was the last one. A marking failure also ends the loop
        // and leaves the rest for the next merge.
        more = marked && alarms.size() == MergeBatch;
    }
    for (bool more = m_local.IsOpen(); more;) {
        const QList<TJournalJob> jobs = m_local.UnmergedJobs(MergeBatch);
        QList<QPair<qint64, qint64>> merged;
        if (!m_shared.MergeJobs(jobs, merged))
            return sharedFailed();
        {
            QMutexLocker lock(&m_lock);
            for (const auto &[local, shared] : std::as_const(merged))
                m_mergedJobs.insert(local, shared);
        }
        const bool marked = m_local.MarkMerged(TSqliteJournal::MergeTable::Jobs, merged);
        more = marked && jobs.size() == MergeBatch;
    }
    // Audit records are merged the same way, but this file keeps no id map for them.
    for (bool more = m_local.IsOpen(); more;) {
        const QList<TJournalAudit> records = m_local.UnmergedAudits(MergeBatch);
        QList<QPair<qint64, qint64>> merged;
        if (!m_shared.MergeAudits(records, merged))
            return sharedFailed();
        const bool marked = m_local.MarkMerged(TSqliteJournal::MergeTable::Audit, merged);
        more = marked && records.size() == MergeBatch;
    }
    // Shelves are saved one at a time, and they are marked merged only after every save worked.
    if (m_local.IsOpen()) {
        const QList<TJournalShelf> shelves = m_local.UnmergedShelves();
        for (const TJournalShelf &shelf : shelves)
            if (!m_shared.SaveShelf(shelf))
                return sharedFailed();
        m_local.MarkShelvesMerged(shelves);
    }

    // What was done alone to rows of the shared journal. Taken out while it is done: what
    // could not be done goes back for the next merge.
    Deferred deferred;
    {
        QMutexLocker lock(&m_lock);
        // Swapping under m_lock lets calls defer new work while the copy is replayed without the
        // lock.
        std::swap(deferred, *m_deferred);
    }
    const auto putBack = [&]() {
        QMutexLocker lock(&m_lock);
        // What is left goes back in front of work deferred meanwhile, so the replay order is kept.
        m_deferred->Acks = deferred.Acks + m_deferred->Acks;
        m_deferred->Attempts = deferred.Attempts + m_deferred->Attempts;
        m_deferred->Cancels = deferred.Cancels + m_deferred->Cancels;
        m_deferred->RemovedShelves.unite(deferred.RemovedShelves);
        return sharedFailed();
    };
    // Removals first, then acknowledgements, attempts and cancels. Each item is dropped only after
    // it succeeded, so putBack returns just the ones not done.
    while (!deferred.RemovedShelves.isEmpty()) {
        if (!m_shared.RemoveShelf(*deferred.RemovedShelves.cbegin()))
            return putBack();
        deferred.RemovedShelves.erase(deferred.RemovedShelves.cbegin());
    }
    while (!deferred.Acks.isEmpty()) {
        const Deferred::Ack &ack = deferred.Acks.first();
        if (!m_shared.AcknowledgeAlarms(ack.Ids, ack.At, ack.By, ack.Comment))
            return putBack();
        deferred.Acks.removeFirst();
    }
    while (!deferred.Attempts.isEmpty()) {
        // False also for a job purged meanwhile: only a journal that failed is tried again.
        if (!m_shared.RecordAttempt(deferred.Attempts.first()) && !m_shared.IsOpen())
            return putBack();
        deferred.Attempts.removeFirst();
    }
    while (!deferred.Cancels.isEmpty()) {
        const auto &[channel, at] = deferred.Cancels.first();
        if (!m_shared.CancelJobs(channel, at))
            return putBack();
        deferred.Cancels.removeFirst();
    }
    return true;
}

// --- the calls ---

bool TPairJournal::RecordAlarms(QList<TJournalAlarm> &alarms)
{
    // Every call follows one pattern. It tries the shared journal first. A failure while the
    // shared journal is still open is a real error and returns false. A failure with it closed
    // sends the console alone, and the call falls through to the local journal.
    QReadLocker route(&m_route);
    if (!alone()) {
        if (m_shared.RecordAlarms(alarms))
            return true;
        if (m_shared.IsOpen())
            return false;
        goAlone(m_shared.LastError());
    }
    // Ids are cleared so the local journal hands out its own, which are then negated: local 7 is
    // returned as -7.
    for (TJournalAlarm &alarm : alarms)
        alarm.Id = 0;
    const bool recorded = m_local.RecordAlarms(alarms);
    Negate(alarms);
    return recorded;
}

bool TPairJournal::AcknowledgeAlarms(const QList<qint64> &ids, const QDateTime &when)
{
    return AcknowledgeAlarms(ids, when, QString(), QString());
}

bool TPairJournal::AcknowledgeAlarms(const QList<qint64> &ids, const QDateTime &when,
    const QString &operatorName, const QString &comment)
{
    if (ids.isEmpty())
        return true;
    // An invalid time becomes now, and the same time is used locally and for any deferred
    // acknowledgement.
    const QDateTime at = when.isValid() ? when : Clock::currentDateTime();
    QReadLocker route(&m_route);
    QList<qint64> shared;
    QList<qint64> local;
    // Positive ids go to the shared journal. A negative id that was merged, e.g. -12 whose local
    // 12 became shared 340, goes there as 340. Any other negative id goes to the local journal as
    // 12.
    for (const qint64 id : ids) {
        if (id > 0)
            shared.append(id);
        else if (const qint64 merged = mergedAlarm(-id); merged != 0)
            shared.append(merged);
        else
            local.append(-id);
    }
    // Local rows are acknowledged whether or not the console is alone.
    bool done = local.isEmpty() || m_local.AcknowledgeAlarms(local, at, operatorName, comment);
    if (shared.isEmpty())
        return done;
    if (!alone()) {
        if (m_shared.AcknowledgeAlarms(shared, at, operatorName, comment))
            return done;
        if (m_shared.IsOpen())
            return false;
        goAlone(m_shared.LastError());
    }
    // Alone, the shared part is deferred to the merge, and the call reports only the local result.
    QMutexLocker lock(&m_lock);
    m_deferred->Acks.append({ shared, at, operatorName, comment });
    return done;
}

QList<TJournalAlarm> TPairJournal::UnacknowledgedAlarms()
{
    QReadLocker route(&m_route);
    if (!alone()) {
        QList<TJournalAlarm> alarms = m_shared.UnacknowledgedAlarms();
        if (m_shared.IsOpen())
            return alarms;
        goAlone(m_shared.LastError());
    }
    QList<TJournalAlarm> alarms = m_local.UnacknowledgedAlarms();
    Negate(alarms);
    return alarms;
}

bool TPairJournal::RecordJobs(QList<TJournalJob *> jobs)
{
    QReadLocker route(&m_route);
    if (!alone()) {
        if (m_shared.RecordJobs(jobs))
            return true;
        if (m_shared.IsOpen())
            return false;
        goAlone(m_shared.LastError());
    }
    const bool recorded = m_local.RecordJobs(jobs);
    for (TJournalJob *job : std::as_const(jobs))
        if (job)
            job->Id = Outside(job->Id);
    return recorded;
}

QList<TJournalJob> TPairJournal::PendingJobs()
{
    QReadLocker route(&m_route);
    if (!alone()) {
        QList<TJournalJob> jobs = m_shared.PendingJobs();
        if (m_shared.IsOpen())
            return jobs;
        goAlone(m_shared.LastError());
    }
    QList<TJournalJob> jobs = m_local.PendingJobs();
    Negate(jobs);
    return jobs;
}

int TPairJournal::PendingJobCount()
{
    QReadLocker route(&m_route);
    if (!alone()) {
        const int count = m_shared.PendingJobCount();
        if (m_shared.IsOpen())
            return count;
        goAlone(m_shared.LastError());
    }
    return m_local.PendingJobCount();
}

TNotifyJournal::Claim TPairJournal::ClaimJob(qint64 id)
{
    QReadLocker route(&m_route);
    // A negative id whose local row has not been merged is claimed locally; a merged one is
    // claimed under its shared id.
    if (id < 0) {
        const qint64 merged = mergedJob(-id);
        if (merged == 0)
            return m_local.ClaimJob(-id);
        id = merged;
    }
    if (alone())
        return Claim::NoJournal; // a job of the shared journal: sent from memory
    // Fenced twice: by the lease's own clock (a lead that ran out here sends nothing more, even
    // before the database says so), and by the database (the epoch must still be the lease's).
    const qint64 epoch = m_lease->LeadEpoch();
    // LeadEpoch 0 means this console does not lead now, so the job is not its to send.
    if (epoch == 0)
        return Claim::Lost;
    const Claim claim = m_shared.ClaimJob(id, epoch);
    // A shared journal that cannot answer sends the console alone, and NoJournal goes back to the
    // sender.
    if (claim == Claim::NoJournal)
        goAlone(m_shared.LastError());
    return claim;
}

bool TPairJournal::RecordAttempt(const TJournalAttempt &attempt)
{
    QReadLocker route(&m_route);
    TJournalAttempt outcome = attempt;
    // Same id translation as ClaimJob: an unmerged local job records its outcome locally.
    if (attempt.JobId < 0) {
        const qint64 merged = mergedJob(-attempt.JobId);
        if (merged == 0) {
            outcome.JobId = -attempt.JobId;
            return m_local.RecordAttempt(outcome);
        }
        outcome.JobId = merged;
    }
    if (!alone()) {
        if (m_shared.RecordAttempt(outcome))
            return true;
        if (m_shared.IsOpen())
            return false;
        goAlone(m_shared.LastError());
    }
    // Alone, the outcome of a shared job is kept for the merge and counts as recorded.
    QMutexLocker lock(&m_lock);
    m_deferred->Attempts.append(outcome);
    return true;
}

bool TPairJournal::CancelJobs(const QString &channel)
{
    QReadLocker route(&m_route);
    // The local journal is always cancelled too, since jobs recorded while alone are kept there.
    const bool local = m_local.CancelJobs(channel);
    if (!alone()) {
        if (m_shared.CancelJobs(channel))
            return true;
        if (m_shared.IsOpen())
            return false;
        goAlone(m_shared.LastError());
    }
    QMutexLocker lock(&m_lock);
    // Alone, the cancel is deferred with the current time, and the result of the local cancel is
    // returned.
    m_deferred->Cancels.append({ channel, Clock::currentDateTime() });
    return local;
}

bool TPairJournal::RecordAudit(const TJournalAudit &record)
{
    // A single record goes through the batch path as a one-element list.
    return RecordAudits({ record });
}

bool TPairJournal::RecordAudits(const QList<TJournalAudit> &records)
{
    QReadLocker route(&m_route);
    if (!alone()) {
        if (m_shared.RecordAudits(records))
            return true;
        if (m_shared.IsOpen())
            return false;
        goAlone(m_shared.LastError());
    }
    // While alone, audit records go only to the local journal; the merge copies them later.
    return m_local.RecordAudits(records);
}

QList<TJournalAudit> TPairJournal::AuditBetween(
    const QDateTime &from, const QDateTime &to, int limit)
{
    QReadLocker route(&m_route);
    if (!alone()) {
        QList<TJournalAudit> records = m_shared.AuditBetween(from, to, limit);
        if (m_shared.IsOpen())
            return records;
        goAlone(m_shared.LastError());
    }
    QList<TJournalAudit> records = m_local.AuditBetween(from, to, limit);
    Negate(records);
    return records;
}

bool TPairJournal::SaveShelf(const TJournalShelf &shelf)
{
    QReadLocker route(&m_route);
    if (!alone()) {
        if (m_shared.SaveShelf(shelf))
            return true;
        if (m_shared.IsOpen())
            return false;
        goAlone(m_shared.LastError());
    }
    {
        QMutexLocker lock(&m_lock);
        // A save while alone undoes a deferred removal of the same target. Otherwise the merge
        // would save the shelf and then remove it.
        m_deferred->RemovedShelves.remove(shelf.Target);
    }
    return m_local.SaveShelf(shelf);
}

bool TPairJournal::RemoveShelf(const QString &target)
{
    QReadLocker route(&m_route);
    if (!alone()) {
        if (m_shared.RemoveShelf(target)) {
            m_local.RemoveShelf(target); // a shelf of an outage merged before
            return true;
        }
        if (m_shared.IsOpen())
            return false;
        goAlone(m_shared.LastError());
    }
    {
        QMutexLocker lock(&m_lock);
        // The removal is deferred for the shared journal and also done in the local file now.
        m_deferred->RemovedShelves.insert(target);
    }
    return m_local.RemoveShelf(target);
}

QList<TJournalShelf> TPairJournal::Shelves()
{
    QReadLocker route(&m_route);
    if (!alone()) {
        QList<TJournalShelf> shelves = m_shared.Shelves();
        if (m_shared.IsOpen())
            return shelves;
        goAlone(m_shared.LastError());
    }
    // Shelves have no ids to negate.
    return m_local.Shelves();
}

int TPairJournal::Purge(const QDateTime &before)
{
    QReadLocker route(&m_route);
    // In the pair, both journals are purged and the counts added: 3 local and 10 shared give 13. A
    // shared failure then sends the console alone.
    int gone = m_local.Purge(before);
    if (!alone()) {
        gone += m_shared.Purge(before);
        if (!m_shared.IsOpen())
            goAlone(m_shared.LastError());
    }
    return gone;
}
