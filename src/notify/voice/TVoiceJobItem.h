#pragma once

#include "core/TVoiceRec.h"
#include "journal/JournalRecords.h"
#include "notify/TNotifyJob.h"

#include <QString>
#include <optional>

// One voice call: Settings is a private copy of the group's voice settings whose CallNumber is
// the one number to call. Message is the alarm text, shown in the outbox, not spoken.
struct TVoiceJobItem : TNotifyJob
{
    QString Message;
    TVoiceRec Settings;
    int DialFailures = 0; // ticks on which the call could not be placed at all

    // The journal's record of the call: the number is its one target; the payload holds the
    // voice settings.
    TJournalJob ToJournal() const;
    // The call again from its record; nothing, with the reason in *error, when the record cannot
    // be read.
    static std::optional<TVoiceJobItem> FromJournal(const TJournalJob &record, QString *error);
};
