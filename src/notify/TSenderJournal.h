#pragma once

#include "core/TConsoleObserver.h"
#include "journal/JournalRecords.h"

class TConsoleServices;
class TNotifyJournal;
struct TNotifyJob;

// What a sender thread (e-mail, pager, web hook) keeps of a try: the try's outcome in the
// journal (when the job has a row there), and, once the job ended (sent or given up), the faces'
// count of it.
class TSenderJournal final
{
public:
    // state: JobState queued (another try follows at job.NextTry), sent or failed; targets:
    // each target's outcome so far.
    static void Record(TConsoleServices &console, TNotifyJournal *journal,
        TConsoleObserver::Channel channel, const TNotifyJob &job, const QString &state,
        const QString &error, const QList<TJournalTarget> &targets);
};
