/*
 * Reports a finished job to the console observer and writes each try's outcome to the journal.
 */
#include "notify/TSenderJournal.h"

#include "core/TConsoleServices.h"
#include "journal/TNotifyJournal.h"
#include "notify/TNotifyJob.h"

void TSenderJournal::Record(TConsoleServices &console, TNotifyJournal *journal,
    TConsoleObserver::Channel channel, const TNotifyJob &job, const QString &state,
    const QString &error, const QList<TJournalTarget> &targets)
{
    // Only a final state counts as finished; a Queued try leaves the observer alone.
    if (state == JobState::Sent || state == JobState::Failed) {
        if (TConsoleObserver *observer = console.Observer())
            observer->NotificationFinished(channel,
                state == JobState::Sent ? TConsoleObserver::Result::Sent
                                        : TConsoleObserver::Result::Failed,
                job.QueuedAt);
    }
    // Jobs without a journal row, or calls with no journal, still reach the observer above but
    // write nothing.
    if (job.JournalId == 0 || !journal)
        return;
    TJournalAttempt attempt;
    attempt.JobId = job.JournalId;
    attempt.State = state;
    // Only a Queued attempt carries the next try's time; any other state stores an invalid one.
    attempt.NextTry = state == JobState::Queued ? job.NextTry : QDateTime();
    attempt.Error = error;
    attempt.Targets = targets;
    journal->RecordAttempt(attempt);
}
