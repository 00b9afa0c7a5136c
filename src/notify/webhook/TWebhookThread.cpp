/*
 * Runs one sender's loop over a shared TSenderQueue: run() takes the next job for its slot until a
 * stop is requested, and tryJob() claims it in the journal, builds the request with
 * TWebhookFormat::Make and posts it through TWebhookClient. Each try ends with one queue call,
 * Finish or Requeue, and, unless the job was dropped or the slot lost it, one journal record. A
 * failed try gets a retry time from the queue's policy, a later Retry-After from the server, or is
 * given up. The destructor sets the stop flag, wakes the queue and then waits for run() to return.
 */
#include "notify/webhook/TWebhookThread.h"

#include "core/TConsoleObserver.h"
#include "core/TConsoleServices.h"
#include "journal/TNotifyJournal.h"
#include "notify/TSenderJournal.h"
#include "notify/TSenderLines.h"
#include "notify/webhook/TWebhookClient.h"

TWebhookThread::TWebhookThread(TSenderQueue<TWebhookJobItem> &queue, int slot,
    TConsoleServices &console, TWebhookClient &client, TNotifyJournal *journal, QObject *parent)
    : QThread(parent)
    , m_queue(queue)
    , m_slot(slot)
    , m_console(console)
    , m_client(client)
    , m_journal(journal)
{
    // Threads are numbered from one, so slot 0 gives TWebhookThread1.
    setObjectName(QStringLiteral("TWebhookThread%1").arg(slot + 1));
}

TWebhookThread::~TWebhookThread()
{
    // The flag is set before the wake, so a TakeNext woken by Wake finds it set; wait() then
    // blocks until run() has left its loop.
    RequestStop();
    m_queue.Wake();
    wait();
}

QString TWebhookThread::ErrorLine(const TWebhookJobItem &job, const QString &reason)
{
    return ErrorText + reason
        + TSenderLines::Context(job.Group, QStringLiteral("to ") + job.Shown(), job.Event.Text);
}

bool TWebhookThread::traced() const
{
    return m_console.LogDetail() >= TConsoleServices::DetailHigh;
}

void TWebhookThread::report(const QString &text)
{
    m_console.AddStatusLine(text);
}

void TWebhookThread::run()
{
    while (!m_stop) {
        try {
            // An empty result is skipped, and the loop checks the stop flag again.
            std::optional<TWebhookJobItem> job = m_queue.TakeNext(m_slot, m_stop);
            if (job)
                tryJob(std::move(*job));
        } catch (const std::exception &e) {
            // Whatever threw, whether TakeNext or tryJob, the slot's job is finished as GivenUp
            // and the loop goes on.
            report(QString::fromLocal8Bit(e.what()));
            m_queue.Finish(m_slot, TSenderOutcome::GivenUp);
        } catch (...) {
            report(QStringLiteral("Unknown error in the web hook sender"));
            m_queue.Finish(m_slot, TSenderOutcome::GivenUp);
        }
    }
}

void TWebhookThread::tryJob(TWebhookJobItem job)
{
    // A journalled job (JournalId not 0) is only sent when this thread wins the claim; a Lost
    // claim finishes it as Dropped, with no journal record. Jobs without an id, or threads without
    // a journal, skip the claim.
    if (job.JournalId != 0 && m_journal
        && m_journal->ClaimJob(job.JournalId) == TNotifyJournal::Claim::Lost) {
        if (traced())
            report(DroppedText.arg(job.Seq));
        m_queue.Finish(m_slot, TSenderOutcome::Dropped);
        return;
    }
    // Attempts counts this try before the back-off is asked for, so the first failure reaches the
    // policy with Attempts 1.
    ++job.Attempts;
    const bool trace = traced();
    TWebhookClient::Result result;
    QString error;
    const std::optional<TWebhookFormat::Request> request
        = TWebhookFormat::Make(job.Target, job.Event, job.TxnId, &error);
    if (!request) {
        result.Error = error; // lasting: the same target makes the same request
    } else {
        if (trace)
            report(SendingText.arg(job.Shown()));
        // The callback lets the client abandon the request once a stop is requested or the queue
        // no longer holds this slot's job.
        result = m_client.Send(
            *request, job.Target.TokenFile, [this] { return m_stop || !m_queue.Holds(m_slot); });
    }
    if (result.Sent) {
        if (trace)
            report(SentText.arg(job.Shown()).arg(result.Status));
        m_queue.Finish(m_slot, TSenderOutcome::Sent, &job);
        record(job, JobState::Sent, {});
        return;
    }
    report(ErrorLine(job, result.Error));
    // On stop the job is put back with an empty NextTry and recorded as Queued with the error.
    if (m_stop) {
        job.NextTry = {};
        m_queue.Requeue(m_slot, job);
        record(job, JobState::Queued, result.Error);
        return;
    }
    // The queue took the job from this slot during the try; it is finished with outcome None and
    // not recorded here.
    if (!m_queue.Holds(m_slot)) {
        m_queue.Finish(m_slot, TSenderOutcome::None);
        return;
    }
    const QDateTime now = Clock::currentDateTime();
    // A re-post is not tried again: the next one comes with the next minute.
    std::optional<QDateTime> next = result.Kind == TFailureKind::Passing && !job.Repost
        ? m_queue.Policy().NextTry(job.QueuedAt, job.Attempts, now)
        : std::nullopt;
    if (next && result.RetryAfterSeconds >= 0) {
        // The server said when: not before then, and only while RetryMinutes last.
        const QDateTime asked = now.addSecs(result.RetryAfterSeconds);
        const QDateTime last = job.QueuedAt.addSecs(qint64(m_queue.Policy().RetryMinutes()) * 60);
        // Example: the back-off gives now+60 s, the server asks for 120 s, RetryMinutes is 10 and
        // the job was queued 3 minutes ago, so asked (now+2 min) wins. Had it asked for 20
        // minutes, next becomes empty and the job is given up. An earlier ask, or a negative
        // RetryAfterSeconds, leaves next as it is.
        if (asked > *next)
            next = asked <= last ? std::optional<QDateTime>(asked) : std::nullopt;
    }
    if (next) {
        job.NextTry = *next;
        if (trace)
            report(TSenderLines::RetryLine(*next, job.Attempts + 1));
        m_queue.Requeue(m_slot, job);
        record(job, JobState::Queued, result.Error);
        return;
    }
    // The give-up line is reported at every detail level; then the job finishes as GivenUp and is
    // recorded as Failed.
    report(TSenderLines::GiveUpLine(
        QStringLiteral("web hook"), job.Group, job.Shown(), job.Attempts, result.Error));
    m_queue.Finish(m_slot, TSenderOutcome::GivenUp, &job);
    record(job, JobState::Failed, result.Error);
}

// Each record names one target: the job's shown form, with the same state and error.
void TWebhookThread::record(const TWebhookJobItem &job, const QString &state, const QString &error)
{
    TSenderJournal::Record(m_console, m_journal, TConsoleObserver::Channel::Webhook, job, state,
        error, { TJournalTarget { job.Shown(), state, error } });
}
