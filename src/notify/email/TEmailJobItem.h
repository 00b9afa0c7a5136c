#pragma once

#include "core/TEmailRec.h"
#include "journal/JournalRecords.h"
#include "notify/TNotifyJob.h"

#include <QString>
#include <optional>

// One e-mail to send: the alarm text as the whole body, its subject (empty: "NBAlarm"), its
// Message-ID (made with the job, so that a retried or resumed e-mail is the same message and a
// receiver can drop a second copy), with a private copy of the group's e-mail settings taken when
// it was made.
struct TEmailJobItem : TNotifyJob
{
    QString Message;
    QString Subject;
    QString MessageId; // "<id@domain>"
    int State = 0; // TSenderJobState: 0 being created, 1 waiting, 2 finished, 3 sending
    int Outcome = 0; // TSenderOutcome once finished
    TEmailRec Settings;

    // The SMTP server as the senders tell servers apart: "host:port", the host in lower case.
    QString ServerKey() const;
    // The recipients as the journal and the status lines name them: To and Cc, "; " between.
    QString Recipients() const;

    // The job as the journal keeps it: the alarm text, one target (the recipients) and a JSON
    // payload with the subject, the Message-ID and the settings without the password (see
    // docs/email-and-pagers.md).
    TJournalJob ToJournal() const;
    // The job a journal row holds (its password empty: the caller takes it from the group's
    // settings again), or nothing with the reason in *error.
    static std::optional<TEmailJobItem> FromJournal(const TJournalJob &job, QString *error);
};
