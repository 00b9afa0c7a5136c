#include "notify/email/TEmailChannel.h"

#include "notify/email/TEmailThread.h"
#include "notify/email/TSmtpClient.h"
#include "suite/Clock.h"
#include "suite/TSuiteConfig.h"

#include <QMutexLocker>
#include <QTimer>

TEmailChannel::TEmailChannel(QObject *parent)
    : QObject(parent)
    , tmrUpdate(new QTimer(this))
    , m_queue(QStringLiteral("Message"))
{
    tmrUpdate->setObjectName(QStringLiteral("tmrUpdate"));
    tmrUpdate->setInterval(OutboxCleanupInterval);
    connect(tmrUpdate, &QTimer::timeout, this, &TEmailChannel::tmrUpdateTimer);
    tmrUpdate->start();
    TSmtpClient::InitLibrary(); // before any sender thread
}

TEmailChannel::~TEmailChannel()
{
    Stop();
}

void TEmailChannel::Start(TConsoleServices &console)
{
    TSmtpClient::Options options;
    options.CAFile = TSuiteConfig::Load().EmailCAFile;
    Start(console, std::make_unique<TSmtpClient>(options));
}

void TEmailChannel::Start(TConsoleServices &console, std::unique_ptr<TSmtpClient> client)
{
    if (m_thread || !client)
        return;
    m_thread = std::make_unique<TEmailThread>(m_queue, console, std::move(client));
    m_thread->start();
}

void TEmailChannel::Stop()
{
    if (m_thread)
        m_thread->Stop();
}

bool TEmailChannel::SenderRunning() const
{
    return m_thread && m_thread->isRunning();
}

void TEmailChannel::QueueEmail(
    int seq, int priority, const TEmailRec &settings, const QString &text, const QString &subject)
{
    auto job = std::make_unique<TEmailJobItem>();
    job->Seq = seq;
    job->Priority = priority;
    job->QueuedAt = Clock::currentDateTime();
    job->Message = text;
    job->Subject = subject;
    job->Settings = settings;
    m_queue.Queue(std::move(job), text);
}

void TEmailChannel::QueueTestEmails(const TEmailRec &settings)
{
    // Fixed numbers, not the channel's counter.
    QMutexLocker lock(&EmailLock());
    QueueEmail(1, 20, settings, QStringLiteral("test1"));
    QueueEmail(2, 10, settings, QStringLiteral("test2"));
    QueueEmail(3, 1, settings, QStringLiteral("test3"));
}

void TEmailChannel::ClearOutbox()
{
    m_queue.Clear();
    emit outboxCleared();
}

void TEmailChannel::tmrUpdateTimer()
{
    m_queue.RemoveFinished();
}
