#include "notify/pager/TPagerChannel.h"

#include "notify/pager/TPagerThread.h"
#include "suite/Clock.h"

#include <QTimer>

TPagerChannel::TPagerChannel(QObject *parent)
    : QObject(parent)
    , tmrUpdate(new QTimer(this))
    , m_queue(QStringLiteral("Page"))
{
    tmrUpdate->setObjectName(QStringLiteral("tmrUpdate"));
    tmrUpdate->setInterval(OutboxCleanupInterval);
    connect(tmrUpdate, &QTimer::timeout, this, &TPagerChannel::tmrUpdateTimer);
    tmrUpdate->start();
}

TPagerChannel::~TPagerChannel()
{
    StopSender();
}

void TPagerChannel::StartSender(TConsoleServices &console, TSnppClient::Timeouts timeouts)
{
    if (m_sender)
        return;
    m_sender = std::make_unique<TPagerThread>(m_queue, console, timeouts);
    m_sender->start();
}

void TPagerChannel::StopSender()
{
    if (!m_sender)
        return;
    m_sender->RequestStop();
    m_sender->wait();
    m_sender.reset();
}

bool TPagerChannel::SenderStopped() const
{
    return !m_sender || m_sender->isFinished();
}

void TPagerChannel::QueuePage(int seq, int priority, const TPagerRec &settings, const QString &text)
{
    auto job = std::make_unique<TPagerJobItem>();
    job->Seq = seq;
    job->Priority = priority;
    job->QueuedAt = Clock::currentDateTime();
    job->Message = text;
    job->Settings = settings;
    m_queue.Queue(std::move(job), text);
}

void TPagerChannel::ClearOutbox()
{
    m_queue.Clear();
    emit outboxCleared();
}

void TPagerChannel::CopyOut(TPagerRec &into) const
{
    QMutexLocker lock(&PagerLock());
    into = *m_bound;
}

bool TPagerChannel::IsWholeNumber(const QString &text)
{
    bool ok = false;
    text.trimmed().toInt(&ok, 10);
    return ok;
}

bool TPagerChannel::StoreSettings(const TPagerRec &edited)
{
    QMutexLocker lock(&PagerLock());
    TPagerRec &bound = *m_bound;
    bound.Type = edited.Type;
    bound.PagerEnabled = edited.PagerEnabled;
    bound.HostName = edited.HostName;
    if (!IsWholeNumber(edited.Port))
        return false;
    bound.Port = edited.Port.trimmed();
    bound.PagerID.clear();
    for (const QString &line : edited.PagerID)
        if (!line.trimmed().isEmpty())
            bound.PagerID.append(line.trimmed());
    return true;
}

void TPagerChannel::QueueTestPages()
{
    // All three are in before the sender picks any, so they go out most urgent first.
    QMutexLocker lock(&PagerLock());
    TPagerRec settings = *m_bound;
    QueuePage(1, 20, settings, QStringLiteral("test1"));
    QueuePage(2, 10, settings, QStringLiteral("test2"));
    QueuePage(3, 1, settings, QStringLiteral("test3"));
}

void TPagerChannel::tmrUpdateTimer()
{
    m_queue.RemoveFinished();
}
