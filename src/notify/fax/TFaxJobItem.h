#pragma once

#include "core/TFaxRec.h"
#include "journal/JournalRecords.h"
#include "notify/TNotifyJob.h"

#include <QString>
#include <QStringList>
#include <optional>

// One fax document to send to every number of a group's fax settings.
struct TFaxJobItem : TNotifyJob
{
    int NumberIndex = 0; // the number being sent, in Settings.Phone
    QString FaxFile; // the fax document (a TIFF Class F image)
    TFaxRec Settings;
    int OpenFailures = 0; // send runs that could not start: modem unknown, device would not open
    // The document's lines, so that it can be made again when its file is gone (after a restart).
    QStringList Lines;
    // What became of each entry of Settings.Phone: JobState queued, sent or failed.
    QStringList NumberStates;

    // The journal's record of the job: the numbers are its targets; the payload holds the fax
    // settings and the document's lines (the file itself stays where it is).
    TJournalJob ToJournal() const;
    // The job again from its record; nothing, with the reason in *error, when the record cannot
    // be read.
    static std::optional<TFaxJobItem> FromJournal(const TJournalJob &record, QString *error);
};
