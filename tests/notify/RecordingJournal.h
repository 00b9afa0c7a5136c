/*
 * A journal double that answers most calls with fixed success or empty results and keeps only job
 * claims, attempts and cancellations, all behind one mutex so sender threads can call it at the
 * same time. A test marks ids with Lose before the senders run and afterwards reads Claims,
 * Attempts, States and Cancelled, each of which returns a copy taken under the lock.
 */
#pragma once

#include "journal/TNotifyJournal.h"

#include <QMutex>
#include <QSet>

// A journal that notes what the senders claim, record and cancel, and answers a claim as the
// test says (Held unless the id is lost). Any thread may call it, as senders do.
class RecordingJournal final : public TNotifyJournal
{
public:
    bool Open() override { return true; }
    bool IsOpen() const override { return true; }
    QString LastError() const override { return {}; }
    bool RecordAlarms(QList<TJournalAlarm> &) override { return true; }
    bool AcknowledgeAlarms(const QList<qint64> &, const QDateTime &) override { return true; }
    QList<TJournalAlarm> UnacknowledgedAlarms() override { return {}; }
    bool RecordJobs(QList<TJournalJob *>) override { return true; }
    QList<TJournalJob> PendingJobs() override { return {}; }
    int PendingJobCount() override { return 0; }
    int Purge(const QDateTime &) override { return 0; }
    bool RecordAudit(const TJournalAudit &) override { return true; }
    QList<TJournalAudit> AuditBetween(const QDateTime &, const QDateTime &, int) override
    {
        return {};
    }
    bool SaveShelf(const TJournalShelf &) override { return true; }
    bool RemoveShelf(const QString &) override { return true; }
    QList<TJournalShelf> Shelves() override { return {}; }

    Claim ClaimJob(qint64 id) override
    {
        QMutexLocker lock(&m_lock);
        // Every claim is noted, including a lost one and repeated claims of the same id.
        m_claims.append(id);
        // Lost only for ids passed to Lose before this call.
        return m_lost.contains(id) ? Claim::Lost : Claim::Held;
    }
    bool RecordAttempt(const TJournalAttempt &attempt) override
    {
        QMutexLocker lock(&m_lock);
        m_attempts.append(attempt);
        return true;
    }
    bool CancelJobs(const QString &channel) override
    {
        QMutexLocker lock(&m_lock);
        m_cancelled.append(channel);
        return true;
    }

    void Lose(qint64 id)
    {
        QMutexLocker lock(&m_lock);
        m_lost.insert(id);
    }
    QList<qint64> Claims() const
    {
        QMutexLocker lock(&m_lock);
        return m_claims;
    }
    QList<TJournalAttempt> Attempts(qint64 id) const
    {
        QMutexLocker lock(&m_lock);
        QList<TJournalAttempt> of;
        for (const TJournalAttempt &a : m_attempts)
            if (a.JobId == id)
                of.append(a);
        return of;
    }
    // The states the job's tries were recorded with, in order ("queued", "queued", "sent").
    QStringList States(qint64 id) const
    {
        QStringList states;
        // No lock here: Attempts takes it and returns a copy, and locking m_lock again around that
        // call would deadlock because QMutex is not recursive.
        for (const TJournalAttempt &a : Attempts(id))
            states.append(a.State);
        return states;
    }
    QStringList Cancelled() const
    {
        QMutexLocker lock(&m_lock);
        return m_cancelled;
    }

private:
    // Mutable so that the const readers can lock it.
    mutable QMutex m_lock;
    QSet<qint64> m_lost;
    QList<qint64> m_claims;
    QList<TJournalAttempt> m_attempts;
    QStringList m_cancelled;
};
