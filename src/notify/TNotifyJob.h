#pragma once

#include "journal/JournalRecords.h"

#include <QDateTime>
#include <QString>

// What every notification job carries, whatever its channel: the channel's sequence number when
// it was queued, its priority (the kind code of the alarm that caused it; lower goes first), when
// it was queued, and what the journal and the retries keep of it.
struct TNotifyJob
{
    int Seq = 0;
    int Priority = 0;
    QDateTime QueuedAt; // when the job was made (after a restart: when it was first made)
    QString Group; // the alarm group it was made for (empty for the Test buttons)
    qint64 JournalId = 0; // its journal row; 0 when the journal does not hold it
    int Attempts = 0; // tries made so far (also before a restart)
    QDateTime NextTry; // invalid: due at once

    // A journal record of channel holding these fields; the channel adds its payload, alarm
    // text and targets.
    TJournalJob JournalRecord(const QString &channel) const
    {
        TJournalJob record;
        record.Id = JournalId;
        record.Channel = channel;
        record.Group = Group;
        record.Seq = Seq;
        record.Priority = Priority;
        record.Attempts = Attempts;
        record.NextTry = NextTry;
        record.Created = QueuedAt;
        return record;
    }
    // These fields again from a journal record.
    void TakeJournalRecord(const TJournalJob &record)
    {
        Seq = record.Seq;
        Priority = record.Priority;
        QueuedAt = record.Created;
        Group = record.Group;
        JournalId = record.Id;
        Attempts = record.Attempts;
        NextTry = record.NextTry;
    }

    // Queue order: most urgent priority first, then the oldest sequence number.
    static bool Before(const TNotifyJob &a, const TNotifyJob &b)
    {
        return a.Priority != b.Priority ? a.Priority < b.Priority : a.Seq < b.Seq;
    }
};
