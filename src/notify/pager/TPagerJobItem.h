#pragma once

#include "core/TPagerRec.h"
#include "journal/JournalRecords.h"
#include "notify/TNotifyJob.h"

#include <QList>
#include <QString>
#include <optional>

// One page to send to every pager id of the group: the alarm text as its only line, with a
// private copy of the group's pager settings taken when it was made, and what became of each
// pager id so far: a try pages only the ids still queued (not yet paged, not refused for good).
struct TPagerJobItem : TNotifyJob
{
    QString Message;
    int State = 0; // TSenderJobState: 0 being created, 1 waiting, 2 finished, 3 sending
    int Outcome = 0; // TSenderOutcome once finished
    TPagerRec Settings;
    // One per pager id of the settings (blank lines left out), in their order; Target is the id
    // as it goes on the wire, State queued, sent or failed (JobState), Error its last reason.
    QList<TJournalTarget> Targets;

    // The targets of settings: its pager ids as they go on the wire, blank ones left out.
    static QList<TJournalTarget> TargetsOf(const TPagerRec &settings);
    // The SNPP server as the senders tell servers apart: "host:port", the host in lower case.
    QString ServerKey() const;

    // The job as the journal keeps it: the alarm text, the targets and a JSON payload with the
    // settings (see docs/email-and-pagers.md).
    TJournalJob ToJournal() const;
    // The job a journal row holds, or nothing with the reason in *error.
    static std::optional<TPagerJobItem> FromJournal(const TJournalJob &job, QString *error);
};
