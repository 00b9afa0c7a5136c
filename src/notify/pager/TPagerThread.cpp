/*
 * Runs one pager sender per slot: run loops taking this slot's next job from the shared queue
 * until asked to stop, and tryJob decides the job's end. After claiming the job in the journal,
 * pageTargets sends one SNPP page per id still queued, marking it Sent, or Failed on a lasting
 * refusal or broken settings. Ids left queued send the job back to the queue while the retry
 * policy allows another try, else they fail too. Each ending goes to the queue (Finish or Requeue
 * for this slot) and to the journal through record, with status lines to the console, the routine
 * ones only at high detail.
 */
#include "notify/pager/TPagerThread.h"

#include "core/TConsoleObserver.h"
#include "core/TConsoleServices.h"
#include "journal/TNotifyJournal.h"
#include "notify/TSenderJournal.h"
#include "notify/TSenderLines.h"
#include "suite/TextFormat.h"

#include <exception>

namespace {

bool anyIn(const QList<TJournalTarget> &targets, const QString &state)
{
    return std::any_of(targets.cbegin(), targets.cend(),
        [&](const TJournalTarget &t) { return t.State == state; });
}

QString pagerIdText(const QString &id)
{
    return QStringLiteral("pager id ") + id;
}

} // namespace

TPagerThread::TPagerThread(TSenderQueue<TPagerJobItem> &queue, int slot, TConsoleServices &console,
    TNotifyJournal *journal, TSnppClient::Timeouts timeouts, QObject *parent)
    : QThread(parent)
    , m_queue(queue)
    , m_slot(slot)
    , m_console(console)
    , m_journal(journal)
    , m_timeouts(timeouts)
{
    // Named from 1: slot 0 gives "TPagerThread1".
    setObjectName(QStringLiteral("TPagerThread%1").arg(slot + 1));
}

TPagerThread::~TPagerThread()
{
    // The wake lets a thread blocked in TakeNext see the stop, so wait can return.
    RequestStop();
    m_queue.Wake();
    wait();
}

QString TPagerThread::ErrorLine(const QString &reason)
{
    return FormatText(ErrorText, { reason });
}

QString TPagerThread::ErrorLine(
    const TPagerJobItem &job, const QString &pagerId, const QString &reason)
{
    return ErrorLine(reason + TSenderLines::Context(job.Group, pagerIdText(pagerId), job.Message));
}

bool TPagerThread::high() const
{
    return m_console.LogDetail() >= TConsoleServices::DetailHigh;
}

void TPagerThread::report(const QString &text)
{
    m_console.AddStatusLine(text);
}

void TPagerThread::run()
{
    while (!m_stop) {
        try {
            // TakeNext also gets m_stop so its wait can end on a stop; no job means nothing to do
            // this round.
            std::optional<TPagerJobItem> job = m_queue.TakeNext(m_slot, m_stop);
            if (job)
                tryJob(std::move(*job));
        } catch (const std::exception &e) {
            report(QString::fromLocal8Bit(e.what()));
            // An exception ends the job this slot holds as given up, and the loop goes on with the
            // next.
            m_queue.Finish(m_slot, TSenderOutcome::GivenUp);
        }
    }
}

void TPagerThread::tryJob(TPagerJobItem job)
{
    // Only jobs with a journal id are claimed, and only when a journal is set; the others are sent
    // from memory alone.
    if (job.JournalId != 0 && m_journal
        && m_journal->ClaimJob(job.JournalId) == TNotifyJournal::Claim::Lost) {
        // Cancelled, finished, or taken by the other console of a pair: not ours to send.
        if (high())
            report(DroppedText.arg(job.Seq));
        m_queue.Finish(m_slot, TSenderOutcome::Dropped);
        return;
    }
    if (job.Targets.isEmpty() && job.Attempts == 0)
        job.Targets = TPagerJobItem::TargetsOf(job.Settings); // queued without its targets
    // Counted before sending, so the first try reports Attempts 1 and its retry line names attempt
    // 2.
    ++job.Attempts;
    if (high())
        report(SendingText);

    QString lastError;
    // No pager id: given up at once, with no retry.
    if (job.Targets.isEmpty()) {
        lastError = QStringLiteral("The settings hold no pager id");
        const QString none = QStringLiteral("no pager id");
        report(ErrorLine(lastError + TSenderLines::Context(job.Group, none, job.Message)));
        report(TSenderLines::GiveUpLine(
            QStringLiteral("page"), job.Group, none, job.Attempts, lastError));
        m_queue.Finish(m_slot, TSenderOutcome::GivenUp, &job);
        record(job, JobState::Failed, lastError);
        return;
    }
    // False only when the run stopped or the job was taken away mid-way.
    if (!pageTargets(job, &lastError)) {
        if (m_stop) {
            // Closing: the ids not yet paged wait for the next start, where the journal holds
            // the job.
            job.NextTry = {};
            m_queue.Requeue(m_slot, job);
            record(job, JobState::Queued, lastError);
        } else {
            // Clear Notifications discarded it (and cancelled it in the journal).
            m_queue.Finish(m_slot, TSenderOutcome::None);
        }
        return;
    }
    // Ids still Queued here failed only for a passing reason.
    if (anyIn(job.Targets, JobState::Queued)) {
        const std::optional<QDateTime> next
            = m_queue.Policy().NextTry(job.QueuedAt, job.Attempts, Clock::currentDateTime());
        if (next) {
            job.NextTry = *next;
            if (high())
                report(TSenderLines::RetryLine(*next, job.Attempts + 1));
            m_queue.Requeue(m_slot, job);
            record(job, JobState::Queued, lastError);
            return;
        }
        for (TJournalTarget &target : job.Targets) {
            if (target.State == JobState::Queued) {
                target.State = JobState::Failed;
                giveUp(job, target);
            }
        }
    }
    // One failed id makes the whole job given up, although the other ids may have been paged; each
    // target keeps its own state.
    if (anyIn(job.Targets, JobState::Failed)) {
        m_queue.Finish(m_slot, TSenderOutcome::GivenUp, &job);
        record(job, JobState::Failed, lastError);
        return;
    }
    m_queue.Finish(m_slot, TSenderOutcome::Sent, &job);
    record(job, JobState::Sent, {});
}

bool TPagerThread::pageTargets(TPagerJobItem &job, QString *lastError)
{
    const TPagerRec &settings = job.Settings;
    quint16 port = 0;
    QString settingsFault;
    // The port is checked before the host; either fault fails every queued id for good.
    if (!TSnppClient::ParsePort(settings.Port, &port))
        settingsFault = QStringLiteral("Invalid SNPP port \"%1\"")
                            .arg(TSnppClient::CommandArgument(settings.Port, 40));
    else if (settings.HostName.trimmed().isEmpty())
        settingsFault = QStringLiteral("No SNPP host");
    if (!settingsFault.isEmpty()) {
        // No id can be paged with these settings, now or later.
        *lastError = settingsFault;
        QStringList ids;
        for (const TJournalTarget &target : job.Targets)
            if (target.State == JobState::Queued)
                ids.append(target.Target);
        report(ErrorLine(job, ids.join(QStringLiteral(", ")), settingsFault));
        for (TJournalTarget &target : job.Targets) {
            if (target.State == JobState::Queued) {
                target.State = JobState::Failed;
                target.Error = settingsFault;
                giveUp(job, target);
            }
        }
        // True: the job was not abandoned; tryJob finds no Queued id and gives it up.
        return true;
    }

    TSnppClient client(m_timeouts);
    // A stop request, or Clear Notifications taking this job away, abandons the dialogue.
    const auto stopped = [this] { return m_stop || !m_queue.Holds(m_slot); };
    client.SetStopCheck(stopped);

    for (TJournalTarget &target : job.Targets) {
        if (target.State != JobState::Queued)
            continue; // paged on an earlier try, or refused for good
        if (stopped())
            return false;
        if (high())
            report(SendingText);
        QString error;
        // Passing unless the client sets otherwise, which leaves the id queued for a retry.
        TFailureKind kind = TFailureKind::Passing;
        if (client.SendPage(settings.HostName, port, target.Target, job.Message, &error, &kind)) {
            target.State = JobState::Sent;
            target.Error.clear();
            if (high())
                report(SentText);
            continue;
        }
        if (m_stop)
            return false; // shutting down: nobody reads the line
        // The operator must learn that this page did not go out; the other ids are still paged.
        report(ErrorLine(job, target.Target, error));
        target.Error = error;
        *lastError = error;
        // Checked again after the error line, so a cleared job stops before its next id.
        if (stopped())
            return false; // cleared: the job's other ids are not tried
        // A passing failure leaves the id Queued for tryJob's retry decision.
        if (kind == TFailureKind::Lasting) {
            target.State = JobState::Failed;
            giveUp(job, target);
        }
    }
    return true;
}

void TPagerThread::giveUp(const TPagerJobItem &job, const TJournalTarget &target)
{
    // The line names the id and the number of tries made so far.
    report(TSenderLines::GiveUpLine(
        QStringLiteral("page"), job.Group, pagerIdText(target.Target), job.Attempts, target.Error));
}

void TPagerThread::record(const TPagerJobItem &job, const QString &state, const QString &error)
{
    // The targets go with the job's state, so the journal keeps each id's outcome too.
    TSenderJournal::Record(
        m_console, m_journal, TConsoleObserver::Channel::Pager, job, state, error, job.Targets);
}
