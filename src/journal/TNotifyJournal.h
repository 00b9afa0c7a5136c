#pragma once

#include "journal/JournalRecords.h"

#include <QList>
#include <QString>

// The notification journal: where the alarms raised and the notification jobs are kept, so that
// a job survives a passing failure of its server and a restart of the console, and an alarm not
// yet acknowledged is shown again after one. The scheduler records a cycle's new jobs in one go
// before they reach the senders; a sender claims a job before each try and records the try's
// outcome after it. Nothing above the channels talks to the journal's database.
//
// A journal that cannot be used stops nothing: every call then answers false (or nothing) and
// the channels go on from memory; LastError says why. Every call may come from any thread.
class TNotifyJournal
{
public:
    virtual ~TNotifyJournal() = default;

    // Opens the journal, or makes it where there is none yet. True when it is open (also when
    // it already was). May be called again while it is not open: a journal that could not be
    // used comes back once its cause is gone.
    virtual bool Open() = 0;
    // Whether the journal is open and writable now.
    virtual bool IsOpen() const = 0;
    // Why it is not (empty while it is).
    virtual QString LastError() const = 0;

    // --- alarms (window thread) ---

    // Records the alarms in one transaction and gives each its Id. Ids are handed out also while
    // the journal is not open (they then have no row), and never twice in one run.
    virtual bool RecordAlarms(QList<TJournalAlarm> &alarms) = 0;
    virtual bool AcknowledgeAlarms(const QList<qint64> &ids, const QDateTime &when) = 0;
    // The same, keeping who acknowledged them and the comment given (may be empty).
    virtual bool AcknowledgeAlarms(const QList<qint64> &ids, const QDateTime &when,
        const QString &operatorName, const QString &comment)
    {
        Q_UNUSED(operatorName)
        Q_UNUSED(comment)
        return AcknowledgeAlarms(ids, when);
    }
    // The alarms not acknowledged, oldest first.
    virtual QList<TJournalAlarm> UnacknowledgedAlarms() = 0;

    // --- jobs ---

    // Records new jobs (state queued) in one transaction and gives each its Id.
    virtual bool RecordJobs(QList<TJournalJob *> jobs) = 0;
    // The jobs queued or being sent, in the order they were recorded.
    virtual QList<TJournalJob> PendingJobs() = 0;
    virtual int PendingJobCount() = 0;

    // A sender's claim on a job before a try: the job becomes "sending" and its attempts grow by
    // one. Lost when the job is no longer to be sent (cancelled, finished, or claimed by another
    // console of a pair): the sender then drops it. NoJournal when the journal cannot say: the
    // sender sends from memory.
    enum class Claim
    {
        Held,
        Lost,
        NoJournal
    };
    virtual Claim ClaimJob(qint64 id) = 0;
    // The outcome of a try: another try at NextTry (queued), sent, or given up (failed). A job
    // that became final meanwhile (cancelled during the try) stays so; its targets' outcomes are
    // kept all the same. False for no such job or a state that is no outcome.
    virtual bool RecordAttempt(const TJournalAttempt &attempt) = 0;
    // Clear Notifications: the channel's queued and sending jobs become cancelled.
    virtual bool CancelJobs(const QString &channel) = 0;

    // --- audit trail and shelves (window thread) ---

    virtual bool RecordAudit(const TJournalAudit &record) = 0;
    // Several records in one transaction (an acknowledgement of many alarms).
    virtual bool RecordAudits(const QList<TJournalAudit> &records)
    {
        bool recorded = true;
        for (const TJournalAudit &record : records)
            recorded = RecordAudit(record) && recorded;
        return recorded;
    }
    // The audit records from from to to (either may be invalid: no bound), oldest first, at most
    // limit of them (the newest).
    virtual QList<TJournalAudit> AuditBetween(const QDateTime &from, const QDateTime &to, int limit)
        = 0;
    // Adds the shelf, or replaces the one of the same target.
    virtual bool SaveShelf(const TJournalShelf &shelf) = 0;
    virtual bool RemoveShelf(const QString &target) = 0;
    virtual QList<TJournalShelf> Shelves() = 0;

    // --- housekeeping ---

    // Removes finished jobs and acknowledged alarms older than before; the number of jobs and
    // alarms gone (0 when the journal is not open). Never a pending job or an alarm not
    // acknowledged.
    virtual int Purge(const QDateTime &before) = 0;
};
