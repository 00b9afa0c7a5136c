#include "notify/voice/TVoiceChannel.h"

#include "notify/voice/TVoiceCaller.h"
#include "suite/Clock.h"

TVoiceChannel::TVoiceChannel(QObject *parent)
    : QObject(parent)
    , m_queue(QStringLiteral("Page"))
{ }

TVoiceChannel::~TVoiceChannel()
{
    StopCaller();
}

void TVoiceChannel::StartCaller(TConsoleServices &console, const TSipPhone::Options &phoneOptions)
{
    if (!m_caller)
        m_caller = std::make_unique<TVoiceCaller>(*this, console, phoneOptions);
}

void TVoiceChannel::StopCaller()
{
    if (!m_caller)
        return;
    m_caller->Shutdown();
    m_caller.reset();
}

void TVoiceChannel::QueueVoiceCall(
    int seq, int priority, const QString &number, const TVoiceRec &settings, const QString &text)
{
    auto job = std::make_unique<TVoiceJobItem>();
    job->Seq = seq;
    job->Priority = priority;
    job->QueuedAt = Clock::currentDateTime();
    job->Message = text;
    job->Settings = settings;
    job->Settings.CallNumber = number;
    m_queue.Queue(std::move(job), text);
}

void TVoiceChannel::ClearOutbox()
{
    {
        QMutexLocker lock(&m_queue.Lock());
        m_queue.ClearLocked();
        m_current = nullptr;
    }
    emit outboxCleared();
}

TVoiceJobItem *TVoiceChannel::FirstJob() const
{
    QMutexLocker lock(&m_queue.Lock());
    return m_queue.Jobs().First();
}

void TVoiceChannel::FinishJob(TVoiceJobItem *job)
{
    QMutexLocker lock(&m_queue.Lock());
    if (m_current == job)
        m_current = nullptr;
    m_queue.RemoveLocked(job);
}

void TVoiceChannel::CopyOut(TVoiceRec &into) const
{
    QMutexLocker lock(&VoiceLock());
    into = *m_bound;
}

void TVoiceChannel::StoreSettings(const TVoiceRec &edited)
{
    QMutexLocker lock(&VoiceLock());
    *m_bound = edited;
}

bool TVoiceChannel::QueueTestCall()
{
    QMutexLocker lock(&VoiceLock());
    if (m_bound->Phone.isEmpty())
        return false;
    QueueVoiceCall(1, 10, m_bound->Phone.constFirst(), *m_bound, QStringLiteral("test1"));
    return true;
}
