#include "notify/pager/TPagerChannel.h"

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

TPagerChannel::~TPagerChannel() = default;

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

void TPagerChannel::tmrUpdateTimer()
{
    m_queue.RemoveFinished();
}
