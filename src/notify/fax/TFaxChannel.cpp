/*
 * Owns the fax job queue: it builds jobs, tracks one state per phone number, reports attempts to
 * the journal and deletes a fax document once no queued job still names it. The sender is expected
 * to take a job through FirstJob or FindJob, call ClaimJob before dialling, RecordNumber after
 * each number and FinishJob at the end. The queue's lock guards the job list and m_current;
 * document files are removed only after that lock is released. ClearOutbox and DropQueue empty the
 * queue at once and announce it with outboxCleared.
 */
#include "notify/fax/TFaxChannel.h"

#include "journal/TNotifyJournal.h"
#include "notify/fax/TFaxDocument.h"
#include "notify/fax/TFaxSender.h"
#include "suite/Clock.h"

#include <QSet>

TFaxChannel::TFaxChannel(QObject *parent)
    : QObject(parent)
    , m_queue(QStringLiteral("Fax"))
{ }

// The sender is stopped and destroyed first, since it was given a reference to this channel.
TFaxChannel::~TFaxChannel()
{
    StopSender();
}

// A second call while a sender exists does nothing.
void TFaxChannel::StartSender(TConsoleServices &console, const QString &suiteConfigFile)
{
    if (m_sender)
        return;
    m_sender = std::make_unique<TFaxSender>(*this, console);
    m_sender->Modem().SetConfigPath(suiteConfigFile);
}

// Asks a running sender to stop before destroying it; without a sender it does nothing.
void TFaxChannel::StopSender()
{
    if (m_sender)
        m_sender->Stop();
    m_sender.reset();
}

void TFaxChannel::QueueFax(int seq, int priority, const QString &file, const TFaxRec &settings)
{
    Queue(MakeJob(seq, priority, {}, file, {}, settings));
}

// NumberIndex 0 starts at the first phone number; NumberStates stays empty until Queue fills it.
std::unique_ptr<TFaxJobItem> TFaxChannel::MakeJob(int seq, int priority, const QString &group,
    const QString &file, const QStringList &lines, const TFaxRec &settings)
{
    auto job = std::make_unique<TFaxJobItem>();
    job->Seq = seq;
    job->Priority = priority;
    job->QueuedAt = Clock::currentDateTime();
    job->Group = group;
    job->NumberIndex = 0;
    job->FaxFile = file;
    job->Settings = settings;
    job->Lines = lines;
    return job;
}

void TFaxChannel::Queue(std::unique_ptr<TFaxJobItem> job)
{
    // One state per phone number: three numbers on a new job give Queued, Queued, Queued; states
    // already present are kept.
    while (job->NumberStates.size() < job->Settings.Phone.size())
        job->NumberStates.append(JobState::Queued);
    // Read before the move, after which job no longer holds the job.
    const QString file = job->FaxFile;
    m_queue.Queue(std::move(job), file);
}

bool TFaxChannel::ClaimJob(TFaxJobItem *job)
{
    // A job without a journal entry has nothing to claim and may always be sent; only journaled
    // jobs count attempts.
    if (!m_journal || !job || job->JournalId == 0)
        return true;
    ++job->Attempts;
    if (m_journal->ClaimJob(job->JournalId) != TNotifyJournal::Claim::Lost)
        return true;
    // Cancelled or finished elsewhere: it is not sent.
    QString document;
    {
        QMutexLocker lock(&m_queue.Lock());
        if (m_current == job)
            m_current = nullptr;
        // RemoveLocked can return null when the job has already left the queue; then no file is
        // removed.
        std::unique_ptr<TFaxJobItem> dropped = m_queue.RemoveLocked(job);
        if (dropped && !m_queue.Jobs().AnyOf([&](const TFaxJobItem &j) {
                return j.FaxFile == dropped->FaxFile;
            }))
            document = dropped->FaxFile;
    }
    // The document goes only when no remaining job uses the same file, and the deletion runs
    // outside the lock.
    if (!document.isEmpty())
        TFaxDocument::RemoveFiles(document);
    return false;
}

namespace {

// One target per phone number; a number beyond NumberStates counts as Queued.
TJournalAttempt attemptOf(const TFaxJobItem &job, const QString &state, const QString &error)
{
    TJournalAttempt attempt;
    attempt.JobId = job.JournalId;
    attempt.State = state;
    attempt.Error = error;
    for (qsizetype i = 0; i < job.Settings.Phone.size(); ++i)
        attempt.Targets.append({ job.Settings.Phone[i],
            i < job.NumberStates.size() ? job.NumberStates[i] : JobState::Queued, {} });
    return attempt;
}

} // namespace

void TFaxChannel::RecordNumber(TFaxJobItem *job, bool sent, const QString &error)
{
    QMutexLocker lock(&m_queue.Lock());
    // An out-of-range index or a null job is ignored rather than recorded.
    if (!job || job->NumberIndex < 0 || job->NumberIndex >= job->Settings.Phone.size())
        return;
    while (job->NumberStates.size() < job->Settings.Phone.size())
        job->NumberStates.append(JobState::Queued);
    job->NumberStates[job->NumberIndex] = sent ? JobState::Sent : JobState::Failed;
    // The job is still running, so the journal hears Sending with the states so far.
    if (m_journal && job->JournalId != 0)
        m_journal->RecordAttempt(attemptOf(*job, JobState::Sending, error));
}

void TFaxChannel::ClearOutbox()
{
    // What is queued now is cancelled for good: it does not come back at the next start.
    if (m_journal)
        m_journal->CancelJobs(JobChannel::Fax);
    DropQueue();
}

// A set, so a document shared by several jobs is removed once; m_current is cleared because its
// job is gone.
void TFaxChannel::DropQueue()
{
    QSet<QString> documents;
    {
        QMutexLocker lock(&m_queue.Lock());
        for (const auto &job : m_queue.ClearLocked())
            documents.insert(job->FaxFile);
        m_current = nullptr;
    }
    for (const QString &file : documents)
        TFaxDocument::RemoveFiles(file);
    emit outboxCleared();
}

// The job stays owned by the queue; the pointer is valid only until the job is removed.
TFaxJobItem *TFaxChannel::FirstJob() const
{
    QMutexLocker lock(&m_queue.Lock());
    return m_queue.Jobs().First();
}

// Linear search; the first job with that Seq wins.
TFaxJobItem *TFaxChannel::FindJob(int seq) const
{
    QMutexLocker lock(&m_queue.Lock());
    const TJobQueue<TFaxJobItem> &jobs = m_queue.Jobs();
    for (int i = 0; i < jobs.Count(); ++i)
        if (jobs.At(i)->Seq == seq)
            return jobs.At(i);
    return nullptr;
}

void TFaxChannel::FinishJob(TFaxJobItem *job, const QString &error)
{
    QString document;
    {
        QMutexLocker lock(&m_queue.Lock());
        if (m_current == job)
            m_current = nullptr;
        std::unique_ptr<TFaxJobItem> finished = m_queue.RemoveLocked(job);
        if (!finished)
            return;
        if (m_journal && finished->JournalId != 0) {
            // Numbers never tried count as failed, and the job counts as sent only with at least
            // one number and all of them Sent: Sent plus Queued become Sent plus Failed, and the
            // job is Failed with the error or "transmit failed".
            bool allSent = !finished->NumberStates.isEmpty();
            for (QString &state : finished->NumberStates) {
                if (state == JobState::Queued)
                    state = JobState::Failed;
                allSent = allSent && state == JobState::Sent;
            }
            m_journal->RecordAttempt(
                attemptOf(*finished, allSent ? JobState::Sent : JobState::Failed,
                    allSent ? QString()
                            : (error.isEmpty() ? QStringLiteral("transmit failed") : error)));
        }
        const QString file = finished->FaxFile;
        // As in ClaimJob, the file stays while another queued job still names it.
        if (!m_queue.Jobs().AnyOf([&](const TFaxJobItem &j) { return j.FaxFile == file; }))
            document = file;
    }
    if (!document.isEmpty())
        TFaxDocument::RemoveFiles(document);
}

// FaxLock keeps the copy from interleaving with StoreSettings.
void TFaxChannel::CopyOut(TFaxRec &into) const
{
    QMutexLocker lock(&FaxLock());
    into = *m_bound;
}

void TFaxChannel::StoreSettings(const TFaxRec &edited)
{
    QMutexLocker lock(&FaxLock());
    *m_bound = edited;
}
