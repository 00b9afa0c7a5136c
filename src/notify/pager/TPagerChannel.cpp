/*
 * Owns the pager queue, its clean-up timer, the sender threads and the settings record the dialog
 * edits. Jobs built by MakeJob enter the shared TSenderQueue through Queue; the TPagerThreads that
 * StartSender creates, one per slot, take them from it, and the window-thread timer removes
 * finished ones. Reads and writes of the bound record go through PagerLock(), the queue's channel
 * lock, which the senders also take.
 */
#include "notify/pager/TPagerChannel.h"

#include "journal/TNotifyJournal.h"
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
    // All slots are filled together, so a filled first slot means the senders run and a second
    // call does nothing.
    if (m_senders.front())
        return;
    for (int slot = 0; slot < int(m_senders.size()); ++slot) {
        // Each thread gets its own slot index, by which the queue knows which job that thread
        // holds.
        m_senders[size_t(slot)]
            = std::make_unique<TPagerThread>(m_queue, slot, console, m_journal, timeouts);
        m_senders[size_t(slot)]->start();
    }
}

void TPagerChannel::StopSender()
{
    if (!m_senders.front())
        return;
    // Every sender is asked to stop and the queue woken before any wait, so threads blocked
    // waiting for a job see the request and all stop together.
    for (const auto &sender : m_senders)
        sender->RequestStop();
    m_queue.Wake();
    for (auto &sender : m_senders) {
        sender->wait();
        // Reset leaves the slots null, so StartSender can start again and SenderStopped counts
        // them as stopped.
        sender.reset();
    }
}

bool TPagerChannel::SenderStopped() const
{
    return std::all_of(m_senders.cbegin(), m_senders.cend(),
        [](const auto &sender) { return !sender || sender->isFinished(); });
}

std::unique_ptr<TPagerJobItem> TPagerChannel::MakeJob(
    int seq, int priority, const QString &group, const TPagerRec &settings, const QString &text)
{
    auto job = std::make_unique<TPagerJobItem>();
    job->Seq = seq;
    job->Priority = priority;
    // The retry policy counts a job's later tries from this time.
    job->QueuedAt = Clock::currentDateTime();
    job->Group = group;
    job->Message = text;
    job->Settings = settings;
    // The targets are fixed from the job's own copy of the settings when it is made.
    job->Targets = TPagerJobItem::TargetsOf(settings);
    return job;
}

void TPagerChannel::Queue(std::unique_ptr<TPagerJobItem> job)
{
    // A null job is ignored.
    if (!job)
        return;
    // Copied before the move, after which job is empty.
    const QString text = job->Message;
    m_queue.Queue(std::move(job), text);
}

void TPagerChannel::QueuePage(
    int seq, int priority, const TPagerRec &settings, const QString &text, const QString &group)
{
    Queue(MakeJob(seq, priority, group, settings, text));
}

void TPagerChannel::ClearOutbox()
{
    m_queue.Clear();
    // The journal is only touched when one was set; DropQueue below skips this step.
    if (m_journal)
        m_journal->CancelJobs(JobChannel::Pager);
    emit outboxCleared();
}

void TPagerChannel::DropQueue()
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
    // " 444 " passes, while "44a" and "" fail.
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
    // Type, PagerEnabled and HostName are already stored when the port is refused; Port and the
    // ids keep their old values.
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
    // One snapshot of the bound record, taken under the lock, for all three pages.
    TPagerRec settings = *m_bound;
    QueuePage(1, 20, settings, QStringLiteral("test1"));
    QueuePage(2, 10, settings, QStringLiteral("test2"));
    QueuePage(3, 1, settings, QStringLiteral("test3"));
}

void TPagerChannel::tmrUpdateTimer()
{
    m_queue.RemoveFinished();
}
