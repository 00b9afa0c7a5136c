/*
 * Runs one sender loop. run asks the shared queue for this slot's next job, and tryJob claims it
 * in the journal and makes one attempt through send. Afterwards it finishes, requeues or gives up
 * the job and records the result. send composes the message and hands it to the shared SMTP
 * client. The client gets an observer whose callbacks emit status lines and whose StopRequested
 * lets a stop or a discarded job cut the transfer short. The stop flag is atomic because the
 * owning thread sets it while run reads it.
 */
#include "notify/email/TEmailThread.h"

#include "core/TConsoleObserver.h"
#include "core/TConsoleServices.h"
#include "journal/TNotifyJournal.h"
#include "notify/TSenderJournal.h"
#include "notify/TSenderLines.h"
#include "notify/email/TMailMessage.h"
#include "notify/email/TSmtpClient.h"

TEmailThread::TEmailThread(TSenderQueue<TEmailJobItem> &queue, int slot, TConsoleServices &console,
    TSmtpClient &client, TNotifyJournal *journal, QObject *parent)
    : QThread(parent)
    , m_queue(queue)
    , m_slot(slot)
    , m_console(console)
    , m_client(client)
    , m_journal(journal)
{
    // Slots count from 0 and names from 1: slot 0 is named "TEmailThread1".
    setObjectName(QStringLiteral("TEmailThread%1").arg(slot + 1));
}

TEmailThread::~TEmailThread()
{
    // Same order as the channel's Stop: flag, wake, wait. A thread that has already ended returns
    // from wait at once.
    RequestStop();
    m_queue.Wake();
    wait();
}

QString TEmailThread::ErrorLine(const TEmailJobItem &job, const QString &reason)
{
    return ErrorText + reason
        + TSenderLines::Context(job.Group, QStringLiteral("to ") + job.Recipients(), job.Message);
}

bool TEmailThread::traced() const
{
    return m_console.LogDetail() >= TConsoleServices::DetailHigh;
}

void TEmailThread::report(const QString &text)
{
    m_console.AddStatusLine(text);
}

void TEmailThread::run()
{
    while (!m_stop) {
        try {
            // TakeNext is handed the stop flag; an empty result just loops back to check it.
            std::optional<TEmailJobItem> job = m_queue.TakeNext(m_slot, m_stop);
            if (job)
                tryJob(std::move(*job));
        } catch (const std::exception &e) {
            report(QString::fromLocal8Bit(e.what()));
            // An exception escaping a job closes the slot's job as given up without a journal
            // record, and the loop carries on.
            m_queue.Finish(m_slot, TSenderOutcome::GivenUp);
        } catch (...) {
            report(QStringLiteral("Unknown error in the email sender"));
            m_queue.Finish(m_slot, TSenderOutcome::GivenUp);
        }
    }
}

void TEmailThread::tryJob(TEmailJobItem job)
{
    // Jobs with journal id 0, or a channel without a journal, skip the claim and are always sent.
    if (job.JournalId != 0 && m_journal
        && m_journal->ClaimJob(job.JournalId) == TNotifyJournal::Claim::Lost) {
        // Cancelled, finished, or taken by the other console of a pair: not ours to send.
        if (traced())
            report(DroppedText.arg(job.Seq));
        m_queue.Finish(m_slot, TSenderOutcome::Dropped);
        return;
    }
    // Counted before the send, so after the first failure the retry policy and the give-up line
    // see 1.
    ++job.Attempts;
    const Try result = send(job);
    if (result.Sent) {
        m_queue.Finish(m_slot, TSenderOutcome::Sent, &job);
        record(job, JobState::Sent, {});
        return;
    }
    report(ErrorLine(job, result.Error));
    // Checked before Holds: when closing, the job is requeued with NextTry cleared and left Queued
    // in the journal, whatever the failure kind.
    if (m_stop) {
        // Closing: the job waits for the next start, where the journal holds it.
        job.NextTry = {};
        m_queue.Requeue(m_slot, job);
        record(job, JobState::Queued, result.Error);
        return;
    }
    if (!m_queue.Holds(m_slot)) {
        // Clear Notifications discarded it (and cancelled it in the journal): no further try.
        m_queue.Finish(m_slot, TSenderOutcome::None);
        return;
    }
    // Only a passing failure asks the policy; a lasting failure, or a policy that returns nothing,
    // leads to giving up below.
    const std::optional<QDateTime> next = result.Kind == TFailureKind::Passing
        ? m_queue.Policy().NextTry(job.QueuedAt, job.Attempts, Clock::currentDateTime())
        : std::nullopt;
    if (next) {
        job.NextTry = *next;
        // Attempts + 1 is the coming try: after the first failure the line announces try 2.
        if (traced())
            report(TSenderLines::RetryLine(*next, job.Attempts + 1));
        m_queue.Requeue(m_slot, job);
        record(job, JobState::Queued, result.Error);
        return;
    }
    report(TSenderLines::GiveUpLine(
        QStringLiteral("email"), job.Group, job.Recipients(), job.Attempts, result.Error));
    m_queue.Finish(m_slot, TSenderOutcome::GivenUp, &job);
    // Each ending branch updates the queue first and then writes the journal record.
    record(job, JobState::Failed, result.Error);
}

TEmailThread::Try TEmailThread::send(const TEmailJobItem &job)
{
    // Starts as not sent with a lasting kind, so a compose failure or a caught exception is never
    // retried.
    Try result;
    const bool trace = traced();
    if (trace)
        report(SendingText);
    try {
        // The Date is when the job was made: a retried or resumed e-mail is the same message.
        const std::optional<TMailMessage> message
            = TMailMessage::Compose(job.Settings, job.Message, &result.Error, job.Subject,
                job.QueuedAt.isValid() ? job.QueuedAt : Clock::currentDateTime(), job.MessageId);
        if (!message)
            return result; // lasting: the same settings compose the same way
        TSmtpClient::Observer observer;
        observer.Trace = trace;
        if (trace) {
            observer.Connected = [this] { report(ConnectedText); };
            observer.SmtpStatus = [this](const QString &line) { report(SmtpStatusText + line); };
            observer.TlsStatus = [this](const QString &line) { report(TlsStatusText + line); };
            report(ConnectingText.arg(job.Settings.HostName).arg(job.Settings.Port));
        }
        // Close, or a Clear Notifications that discarded this job, ends the transfer.
        observer.StopRequested = [this] { return m_stop || !m_queue.Holds(m_slot); };
        // Send fills Error and Kind on failure; Kind stays Lasting unless the client sets it.
        result.Sent = m_client.Send(job.Settings, *message, observer, &result.Error, &result.Kind);
        if (result.Sent && trace)
            report(SentText);
    } catch (const std::exception &e) {
        result.Error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        result.Error = QStringLiteral("unknown failure");
    }
    return result;
}

void TEmailThread::record(const TEmailJobItem &job, const QString &state, const QString &error)
{
    // The same state and error go both to the job record and to its single recipients target.
    TSenderJournal::Record(m_console, m_journal, TConsoleObserver::Channel::Email, job, state,
        error, { TJournalTarget { job.Recipients(), state, error } });
}
