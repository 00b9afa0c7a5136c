#include "notify/email/TEmailChannel.h"

#include "suite/Clock.h"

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
}

TEmailChannel::~TEmailChannel() = default;

void TEmailChannel::QueueEmail(
    int seq, int priority, const TEmailRec &settings, const QString &text)
{
    auto job = std::make_unique<TEmailJobItem>();
    job->Seq = seq;
    job->Priority = priority;
    job->QueuedAt = Clock::currentDateTime();
    job->Message = text;
    job->Settings = settings;
    m_queue.Queue(std::move(job), text);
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
