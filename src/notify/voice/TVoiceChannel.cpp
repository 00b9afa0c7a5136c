/*
 * Holds the voice queue, the pointer to the job being called and the caller, and writes outcomes
 * to the journal when one is set. Jobs enter through MakeJob and Queue; the caller reads FirstJob,
 * claims it with ClaimJob and ends it with FinishJob, which removes and frees it. ClearOutbox and
 * DropQueue empty the queue and emit outboxCleared so the caller hangs up. Settings reads and
 * writes go through m_bound, which the dialog can point at a group's record.
 */
#include "notify/voice/TVoiceChannel.h"

#include "journal/TNotifyJournal.h"
#include "notify/voice/TVoiceCaller.h"
#include "suite/Clock.h"

TVoiceChannel::TVoiceChannel(QObject *parent)
    : QObject(parent)
    , m_queue(QStringLiteral("Page"))
{ }

TVoiceChannel::~TVoiceChannel()
{
    // The caller holds references to this channel, so it is shut down and destroyed while the
    // queue still exists.
    StopCaller();
}

void TVoiceChannel::StartCaller(TConsoleServices &console, const TSipPhone::Options &phoneOptions)
{
    if (!m_caller)
        m_caller = std::make_unique<TVoiceCaller>(*this, console, phoneOptions);
}

void TVoiceChannel::StopCaller()
{
    if (!m_caller)
        return;
    m_caller->Shutdown();
    m_caller.reset();
}

void TVoiceChannel::QueueVoiceCall(
    int seq, int priority, const QString &number, const TVoiceRec &settings, const QString &text)
{
    Queue(MakeJob(seq, priority, {}, number, settings, text));
}

std::unique_ptr<TVoiceJobItem> TVoiceChannel::MakeJob(int seq, int priority, const QString &group,
    const QString &number, const TVoiceRec &settings, const QString &text)
{
    auto job = std::make_unique<TVoiceJobItem>();
    job->Seq = seq;
    job->Priority = priority;
    job->QueuedAt = Clock::currentDateTime();
    job->Group = group;
    job->Message = text;
    job->Settings = settings;
    job->Settings.CallNumber = number;
    return job;
}

void TVoiceChannel::Queue(std::unique_ptr<TVoiceJobItem> job)
{
    const QString text = job->Message;
    m_queue.Queue(std::move(job), text);
}

bool TVoiceChannel::ClaimJob(TVoiceJobItem *job)
{
    // A job with JournalId 0 was never journaled and is placed without a claim.
    if (!m_journal || !job || job->JournalId == 0)
        return true;
    ++job->Attempts;
    // Any claim result other than Lost lets the call go ahead.
    if (m_journal->ClaimJob(job->JournalId) != TNotifyJournal::Claim::Lost)
        return true;
    QMutexLocker lock(&m_queue.Lock());
    // Cleared before removal so m_current never points at a freed job.
    if (m_current == job)
        m_current = nullptr;
    m_queue.RemoveLocked(job);
    return false;
}

void TVoiceChannel::ClearOutbox()
{
    // What is queued now is cancelled for good: it does not come back at the next start.
    if (m_journal)
        m_journal->CancelJobs(JobChannel::Voice);
    DropQueue();
}

void TVoiceChannel::DropQueue()
{
    {
        QMutexLocker lock(&m_queue.Lock());
        m_queue.ClearLocked();
        m_current = nullptr;
    }
    // With the caller on the same thread the connection is direct, so its CancelCall runs before
    // DropQueue returns.
    emit outboxCleared();
}

TVoiceJobItem *TVoiceChannel::FirstJob() const
{
    QMutexLocker lock(&m_queue.Lock());
    return m_queue.Jobs().First();
}

void TVoiceChannel::FinishJob(TVoiceJobItem *job, const QString &error)
{
    QMutexLocker lock(&m_queue.Lock());
    if (m_current == job)
        m_current = nullptr;
    std::unique_ptr<TVoiceJobItem> finished = m_queue.RemoveLocked(job);
    // A job no longer queued (dropped meanwhile) comes back null and nothing is recorded.
    if (!finished || !m_journal || finished->JournalId == 0)
        return;
    TJournalAttempt attempt;
    attempt.JobId = finished->JournalId;
    attempt.State = error.isEmpty() ? JobState::Sent : JobState::Failed;
    attempt.Error = error;
    attempt.Targets.append({ finished->Settings.CallNumber, attempt.State, error });
    m_journal->RecordAttempt(attempt);
}

void TVoiceChannel::CopyOut(TVoiceRec &into) const
{
    QMutexLocker lock(&VoiceLock());
    into = *m_bound;
}

void TVoiceChannel::StoreSettings(const TVoiceRec &edited)
{
    QMutexLocker lock(&VoiceLock());
    *m_bound = edited;
}

bool TVoiceChannel::QueueTestCall()
{
    QMutexLocker lock(&VoiceLock());
    if (m_bound->Phone.isEmpty())
        return false;
    QueueVoiceCall(1, 10, m_bound->Phone.constFirst(), *m_bound, QStringLiteral("test1"));
    return true;
}
