#pragma once

#include "journal/TNotifyJournal.h"

#include <QHash>
#include <QMutex>
#include <QStringList>

// A journal shared by a pair of consoles, as one of them sees it: a job whose key the other
// console recorded already comes back Existing (with that row's id) and is not recorded again;
// the pending jobs are what the test puts there. It notes every job recorded, every
// acknowledgement, audit record, shelf written and every cancellation. Any thread may call it.
class SharedJournalFake : public TNotifyJournal
{
public:
    bool Open() override { return true; }
    bool IsOpen() const override { return true; }
    QString LastError() const override { return {}; }

    bool RecordAlarms(QList<TJournalAlarm> &alarms) override
    {
        QMutexLocker lock(&m_lock);
        for (TJournalAlarm &a : alarms)
            a.Id = ++m_lastId;
        return true;
    }
    bool AcknowledgeAlarms(const QList<qint64> &ids, const QDateTime &) override
    {
        QMutexLocker lock(&m_lock);
        Acknowledged += ids;
        return true;
    }
    QList<TJournalAlarm> UnacknowledgedAlarms() override { return {}; }

    bool RecordJobs(QList<TJournalJob *> jobs) override
    {
        QMutexLocker lock(&m_lock);
        for (TJournalJob *job : jobs) {
            if (!job->Key.isEmpty() && m_keys.contains(job->Key)) {
                job->Id = m_keys.value(job->Key);
                job->Existing = true;
                continue;
            }
            job->Id = ++m_lastId;
            if (!job->Key.isEmpty())
                m_keys.insert(job->Key, job->Id);
            Recorded.append(*job);
        }
        return true;
    }
    QList<TJournalJob> PendingJobs() override
    {
        QMutexLocker lock(&m_lock);
        ++PendingAsked;
        return Pending;
    }
    int PendingJobCount() override
    {
        QMutexLocker lock(&m_lock);
        return int(Pending.size());
    }
    Claim ClaimJob(qint64) override { return Claim::Held; }
    bool RecordAttempt(const TJournalAttempt &) override { return true; }
    bool CancelJobs(const QString &channel) override
    {
        QMutexLocker lock(&m_lock);
        Cancelled.append(channel);
        return true;
    }

    bool RecordAudit(const TJournalAudit &record) override
    {
        QMutexLocker lock(&m_lock);
        Audits.append(record);
        return true;
    }
    QList<TJournalAudit> AuditBetween(const QDateTime &, const QDateTime &, int) override
    {
        QMutexLocker lock(&m_lock);
        return Audits;
    }
    bool SaveShelf(const TJournalShelf &shelf) override
    {
        QMutexLocker lock(&m_lock);
        ShelvesSaved.append(shelf.Target);
        return true;
    }
    bool RemoveShelf(const QString &target) override
    {
        QMutexLocker lock(&m_lock);
        ShelvesRemoved.append(target);
        return true;
    }
    QList<TJournalShelf> Shelves() override { return {}; }
    int Purge(const QDateTime &) override { return 0; }

    // The other console recorded a job of this key as row id.
    void RecordedElsewhere(const QString &key, qint64 id)
    {
        QMutexLocker lock(&m_lock);
        m_keys.insert(key, id);
    }

    QList<TJournalJob> Recorded; // the jobs recorded here, in order
    QList<TJournalJob> Pending;
    int PendingAsked = 0;
    QStringList Cancelled;
    QList<qint64> Acknowledged;
    QList<TJournalAudit> Audits;
    QStringList ShelvesSaved;
    QStringList ShelvesRemoved;

private:
    QMutex m_lock;
    QHash<QString, qint64> m_keys;
    qint64 m_lastId = 1000;
};
