#include "notify/pager/TPagerThread.h"

#include "core/TConsoleServices.h"
#include "suite/TextFormat.h"

#include <exception>

TPagerThread::TPagerThread(TSenderQueue<TPagerJobItem> &queue, TConsoleServices &console,
    TSnppClient::Timeouts timeouts, QObject *parent)
    : QThread(parent)
    , m_queue(queue)
    , m_console(console)
    , m_timeouts(timeouts)
{
    setObjectName(QStringLiteral("TPagerThread"));
}

TPagerThread::~TPagerThread()
{
    RequestStop();
    wait();
}

void TPagerThread::RequestStop()
{
    m_stop = true;
    m_queue.WakeEvent().set();
}

QString TPagerThread::ErrorLine(const QString &reason)
{
    return FormatText(ErrorText, { reason });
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
        if (!m_queue.WakeEvent().wait(WakeWaitMs))
            continue;
        if (m_stop)
            break;
        sendWaiting();
    }
}

void TPagerThread::sendWaiting()
{
    // One wake drains every waiting job, most urgent first, each exactly once.
    while (!m_stop) {
        std::optional<TPagerJobItem> job;
        try {
            job = m_queue.NextWaiting();
        } catch (const std::exception &e) {
            report(QString::fromLocal8Bit(e.what()));
            return;
        }
        if (!job)
            return;
        sendJob(*job);
        try {
            m_queue.MarkFinished();
        } catch (const std::exception &e) {
            report(QString::fromLocal8Bit(e.what()));
            return;
        }
    }
}

void TPagerThread::sendJob(const TPagerJobItem &job)
{
    if (high())
        report(SendingText);

    const TPagerRec &settings = job.Settings;
    quint16 port = 0;
    if (!TSnppClient::ParsePort(settings.Port, &port)) {
        report(ErrorLine(QStringLiteral("Invalid SNPP port \"%1\"")
                             .arg(TSnppClient::CommandArgument(settings.Port, 40))));
        return;
    }
    if (settings.HostName.trimmed().isEmpty()) {
        report(ErrorLine(QStringLiteral("No SNPP host")));
        return;
    }

    TSnppClient client(m_timeouts);
    // A stop request, or Clear Notifications taking this job away, abandons the dialogue.
    bool cleared = false;
    client.SetStopCheck([this, &cleared] {
        if (m_stop)
            return true;
        cleared = !m_queue.Holds();
        return cleared;
    });

    for (const QString &entry : settings.PagerID) {
        const QString id = TSnppClient::CommandArgument(entry, TSnppClient::MaxPagerIdLength);
        if (id.isEmpty())
            continue; // a blank line of the id list
        if (m_stop || cleared)
            return;
        if (high())
            report(SendingText);
        QString error;
        if (client.SendPage(settings.HostName, port, id, job.Message, &error)) {
            if (high())
                report(SentText);
            continue;
        }
        if (m_stop)
            return; // shutting down: nobody reads the line
        // The operator must learn that this page did not go out; the other ids are still paged.
        report(ErrorLine(QStringLiteral("%1 (pager id %2)").arg(error, id)));
    }
}
