#include "notify/email/TEmailThread.h"

#include "core/TConsoleServices.h"
#include "notify/email/TMailMessage.h"
#include "notify/email/TSmtpClient.h"

TEmailThread::TEmailThread(TSenderQueue<TEmailJobItem> &queue, TConsoleServices &console,
    std::unique_ptr<TSmtpClient> client, QObject *parent)
    : QThread(parent)
    , m_queue(queue)
    , m_console(console)
    , m_client(std::move(client))
{
    setObjectName(QStringLiteral("TEmailThread"));
}

TEmailThread::~TEmailThread()
{
    Stop();
}

void TEmailThread::Stop()
{
    m_stop = true;
    m_queue.WakeEvent().set();
    wait();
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
        if (!m_queue.WakeEvent().wait(WakeTimeout))
            continue;
        // One wake drains every waiting job, most urgent first.
        while (!m_stop) {
            try {
                const std::optional<TEmailJobItem> job = m_queue.NextWaiting();
                if (!job)
                    break;
                sendJob(*job);
                m_queue.MarkFinished();
            } catch (const std::exception &e) {
                report(QString::fromLocal8Bit(e.what()));
                break;
            } catch (...) {
                report(QStringLiteral("Unknown error in the email sender"));
                break;
            }
        }
    }
}

void TEmailThread::sendJob(const TEmailJobItem &job)
{
    const bool trace = traced();
    if (trace)
        report(SendingText);
    try {
        QString error;
        const std::optional<TMailMessage> message
            = TMailMessage::Compose(job.Settings, job.Message, &error, job.Subject);
        if (!message) {
            report(ErrorText + error);
            return;
        }
        TSmtpClient::Observer observer;
        observer.Trace = trace;
        if (trace) {
            observer.Connected = [this] { report(ConnectedText); };
            observer.SmtpStatus = [this](const QString &line) { report(SmtpStatusText + line); };
            observer.TlsStatus = [this](const QString &line) { report(TlsStatusText + line); };
            report(ConnectingText.arg(job.Settings.HostName).arg(job.Settings.Port));
        }
        // Close, or a Clear Notifications that discarded this job, ends the transfer.
        observer.StopRequested = [this] { return m_stop || !m_queue.Holds(); };
        if (!m_client->Send(job.Settings, *message, observer, &error)) {
            report(ErrorText + error);
            return;
        }
        if (trace)
            report(SentText);
    } catch (const std::exception &e) {
        report(ErrorText + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        report(ErrorText + QStringLiteral("unknown failure"));
    }
}
