/*
 * Pulls fax jobs from the channel and feeds them to one TFaxModem. A timer looks for a first job
 * and starts a send run by claiming it and opening the modem. The modem then asks nextNumber
 * before every transmission, which walks the current job's numbers and then further jobs. logEvent
 * turns each modem event into status lines and observer results. m_sendBusy keeps runs from
 * overlapping, and it is cleared by runFinished, openFailed or Stop.
 */
#include "notify/fax/TFaxSender.h"

#include "core/TConsoleObserver.h"
#include "core/TConsoleServices.h"
#include "notify/fax/TFaxChannel.h"
#include "suite/SuiteLocale.h"
#include "suite/TextFormat.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

namespace {

constexpr int MaxDialAttempts = 65535;

// True when at least one entry is more than blanks.
bool hasNumber(const QStringList &numbers)
{
    for (const QString &number : numbers)
        if (!number.trimmed().isEmpty())
            return true;
    return false;
}

// A transmission line naming the job: Seq, Priority, FaxFile, QueuedAt.
QString jobLine(const QString &format, const TFaxJobItem &job)
{
    return FormatText(format,
        { job.Seq, job.Priority, job.FaxFile,
            SuiteLocale::current().shortDateLongTime(job.QueuedAt) });
}

// Announces how a transmission of the job ended (the web face's metrics).
void announce(TConsoleServices &console, const TFaxJobItem &job, TConsoleObserver::Result result)
{
    if (TConsoleObserver *observer = console.Observer())
        observer->NotificationFinished(TConsoleObserver::Channel::Fax, result, job.QueuedAt);
}

} // namespace

TFaxSender::TFaxSender(TFaxChannel &channel, TConsoleServices &console, QObject *parent)
    : QObject(parent)
    , tmrSendFax(new QTimer(this))
    , m_channel(channel)
    , m_console(console)
{
    m_modem.SetNextNumberHandler([this] { return nextNumber(); });
    // portOpened arrives through the event loop, so transmission starts after Open has returned.
    connect(&m_modem, &TFaxModem::portOpened, this, [this] { m_modem.StartTransmit(); });
    connect(&m_modem, &TFaxModem::portFailed, this, &TFaxSender::openFailed);
    connect(&m_modem, &TFaxModem::logged, this, &TFaxSender::logEvent);
    connect(&m_modem, &TFaxModem::finished, this, &TFaxSender::runFinished);
    // Clearing the outbox cancels the send run that is under way.
    connect(&m_channel, &TFaxChannel::outboxCleared, &m_modem, &TFaxModem::Cancel);

    tmrSendFax->setInterval(SendInterval);
    connect(tmrSendFax, &QTimer::timeout, this, &TFaxSender::tmrSendFaxTimer);
    tmrSendFax->start();
}

TFaxSender::~TFaxSender()
{
    Stop();
}

void TFaxSender::tmrSendFaxTimer()
{
    // The lock is held across startSendRun, which reads the first job and claims it.
    QMutexLocker lock(&m_channel.FaxLock());
    if (m_channel.FirstJob())
        startSendRun();
}

void TFaxSender::startSendRun()
{
    if (m_sendBusy)
        return;
    m_sendBusy = true;
    TFaxJobItem *first = m_channel.FirstJob();
    // A job with no modem or no non-blank number is not claimed, so it stays first in line.
    if (!first || first->Settings.Modem.isEmpty() || !hasNumber(first->Settings.Phone)) {
        m_sendBusy = false; // the job waits for the next tick
        return;
    }
    if (!m_channel.ClaimJob(first)) {
        m_sendBusy = false; // cancelled meanwhile: dropped; the next tick goes on
        return;
    }
    // The seq lets openFailed find the job again and lets nextNumber take this already claimed job
    // without claiming it a second time.
    m_openingSeq = first->Seq;
    m_modem.Open(first->Settings);
}

void TFaxSender::openFailed(const QString &reason)
{
    m_sendBusy = false;
    m_console.AddStatusLine(QStringLiteral("Fax: ") + reason);
    QString failed;
    {
        QMutexLocker lock(&m_channel.FaxLock());
        TFaxJobItem *job = m_channel.FindJob(m_openingSeq);
        if (!job) // cleared meanwhile
            return;
        // Each failed open counts against DialAttemps. With 3, the first two failures wait for the
        // next tick and the third finishes the job as failed; a setting of 0 or less allows one
        // failure.
        if (++job->OpenFailures < qBound(1, job->Settings.DialAttemps, MaxDialAttempts))
            return; // the next tick tries again
        failed = jobLine(FailedText, *job);
        announce(m_console, *job, TConsoleObserver::Result::Failed);
        m_channel.FinishJob(job, reason);
    }
    // The status line is added after the lock has been released.
    m_console.AddStatusLine(failed);
}

TFaxModem::Document TFaxSender::nextNumber()
{
    QMutexLocker lock(&m_channel.FaxLock());
    // The job's next non-blank number from its NumberIndex on; false when it has none left.
    const auto takeNumber = [](TFaxJobItem &job, TFaxModem::Document &answer) {
        const QStringList &numbers = job.Settings.Phone;
        // NumberIndex skips blank entries and finished entries, and it stops on the number
        // returned. The increment on the next question then moves past that number.
        for (; job.NumberIndex < numbers.size(); ++job.NumberIndex) {
            // A number that went out or failed before a restart is not sent again.
            const bool done = job.NumberIndex < job.NumberStates.size()
                && job.NumberStates[job.NumberIndex] != JobState::Queued;
            if (!done && !numbers[job.NumberIndex].trimmed().isEmpty()) {
                answer = { numbers[job.NumberIndex], job.FaxFile };
                return true;
            }
        }
        return false;
    };

    TFaxModem::Document answer;
    if (TFaxJobItem *current = m_channel.CurrentJob()) {
        // The number just transmitted is passed over. When the job has no numbers left it is
        // finished, and the next job in line is taken.
        ++current->NumberIndex;
        if (takeNumber(*current, answer))
            return answer;
        m_channel.FinishJob(current);
    }
    while (TFaxJobItem *job = m_channel.FirstJob()) {
        // Only the job opened in startSendRun skips the claim, because it was already claimed
        // there.
        if (job->Seq != m_openingSeq && !m_channel.ClaimJob(job))
            continue; // cancelled meanwhile: dropped
        m_openingSeq = 0;
        m_channel.SetCurrentJob(job);
        if (takeNumber(*job, answer))
            return answer;
        m_channel.FinishJob(job);
    }
    return {}; // the send run ends
}

void TFaxSender::logEvent(int code)
{
    // At high detail, started and succeeded lines are shown as well; failure lines are shown at
    // every level.
    const bool high = m_console.LogDetail() >= TConsoleServices::DetailHigh;
    QString line;
    {
        QMutexLocker lock(&m_channel.FaxLock());
        const TFaxJobItem *job = m_channel.CurrentJob();
        if (!job)
            return;
        QString format;
        switch (code) {
        case TFaxModem::TransmitStarted:
            format = high ? StartedText : QString();
            break;
        case TFaxModem::TransmitOk:
            format = high ? SucceededText : QString();
            // Each outcome is recorded against the current job's current number.
            m_channel.RecordNumber(m_channel.CurrentJob(), true);
            announce(m_console, *job, TConsoleObserver::Result::Sent);
            break;
        case TFaxModem::TransmitFailed:
            format = FailedText;
            m_channel.RecordNumber(
                m_channel.CurrentJob(), false, QStringLiteral("transmit failed"));
            announce(m_console, *job, TConsoleObserver::Result::Failed);
            break;
        default:
            line = high ? ReceiveText : QString();
            break;
        }
        if (!format.isEmpty())
            line = jobLine(format, *job);
    }
    if (!line.isEmpty())
        m_console.AddStatusLine(line);
}

void TFaxSender::runFinished()
{
    m_sendBusy = false;
}

// Stop cancels the run and pumps events for up to StopWaitMs, so the cancel's queued calls and
// efax's end can reach runFinished. If the deadline passes, the busy flag is cleared anyway.
void TFaxSender::Stop()
{
    tmrSendFax->stop();
    if (!m_sendBusy)
        return;
    m_modem.Cancel();
    const QDeadlineTimer deadline(StopWaitMs);
    while (m_sendBusy && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    m_sendBusy = false;
}
