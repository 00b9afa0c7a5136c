/*
 * Owns the e-mail queue, the SMTP client and a fixed array of sender threads, and puts jobs into
 * that queue. MakeJob builds a job and Queue lists it. Start creates one TEmailThread per slot,
 * and all of them share m_queue, *m_client and m_journal. Stop asks every thread to stop, wakes
 * the queue so a waiting thread can see its flag, then waits for each one. The destructor runs
 * Stop, so the threads end before the members they borrow are freed. A timer on the owning thread
 * removes finished jobs every OutboxCleanupInterval milliseconds.
 */
#include "notify/email/TEmailChannel.h"

#include "journal/TNotifyJournal.h"
#include "notify/email/TEmailThread.h"
#include "notify/email/TMailMessage.h"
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
    // A client kept from an earlier start is reused without reading the suite configuration again;
    // passing null lets the two-argument Start keep m_client.
    if (m_client) {
        Start(console, nullptr);
        return;
    }
    TSmtpClient::Options options;
    // Reached only when no client exists yet, so the configuration is loaded at most once per
    // channel for this.
    options.CAFile = TSuiteConfig::Load().EmailCAFile;
    Start(console, std::make_unique<TSmtpClient>(options));
}

void TEmailChannel::Start(TConsoleServices &console, std::unique_ptr<TSmtpClient> client)
{
    // Once started, the client stays: a start after a stop (a pair's console that leads
    // again) starts the senders anew with it.
    if (SenderRunning())
        return;
    if (!m_client) {
        // With no stored client and a null argument no thread is created, and SenderRunning stays
        // false.
        if (!client)
            return;
        m_client = std::move(client);
    }
    // Each slot gets a fresh thread. Assigning over an old one destroys it, and its destructor
    // stops and waits for it; after Stop that returns at once.
    for (int slot = 0; slot < int(m_threads.size()); ++slot) {
        m_threads[size_t(slot)]
            = std::make_unique<TEmailThread>(m_queue, slot, console, *m_client, m_journal);
        m_threads[size_t(slot)]->start();
    }
}

void TEmailChannel::Stop()
{
    // The flags go up before the wake, so a thread woken by Wake already sees its stop request.
    for (const auto &thread : m_threads)
        if (thread)
            thread->RequestStop();
    m_queue.Wake();
    // The thread objects are kept rather than reset, so a later Start replaces them and the queued
    // jobs and the client stay.
    for (const auto &thread : m_threads)
        if (thread)
            thread->wait();
}

bool TEmailChannel::SenderRunning() const
{
    return std::any_of(m_threads.cbegin(), m_threads.cend(),
        [](const auto &thread) { return thread && thread->isRunning(); });
}

std::unique_ptr<TEmailJobItem> TEmailChannel::MakeJob(int seq, int priority, const QString &group,
    const TEmailRec &settings, const QString &text, const QString &subject)
{
    auto job = std::make_unique<TEmailJobItem>();
    job->Seq = seq;
    job->Priority = priority;
    job->QueuedAt = Clock::currentDateTime();
    job->Group = group;
    job->Message = text;
    job->Subject = subject;
    job->Settings = settings;
    job->MessageId = TMailMessage::NewMessageId(settings);
    return job;
}

void TEmailChannel::Queue(std::unique_ptr<TEmailJobItem> job)
{
    if (!job)
        return;
    // The text is copied first because job is empty once it has been moved into the queue.
    const QString text = job->Message;
    m_queue.Queue(std::move(job), text);
}

void TEmailChannel::QueueEmail(int seq, int priority, const TEmailRec &settings,
    const QString &text, const QString &subject, const QString &group)
{
    Queue(MakeJob(seq, priority, group, settings, text, subject));
}

void TEmailChannel::QueueTestEmails(const TEmailRec &settings)
{
    // Fixed numbers, not the channel's counter.
    QMutexLocker lock(&EmailLock());
    // The lock is recursive, so the queueing done under it can take it again; holding it over all
    // three calls keeps senders from picking test1 before test3 is listed.
    QueueEmail(1, 20, settings, QStringLiteral("test1"));
    QueueEmail(2, 10, settings, QStringLiteral("test2"));
    QueueEmail(3, 1, settings, QStringLiteral("test3"));
}

void TEmailChannel::ClearOutbox()
{
    m_queue.Clear();
    // Unlike DropQueue, this also cancels the channel's jobs in the journal, so no console sends
    // them later.
    if (m_journal)
        m_journal->CancelJobs(JobChannel::Email);
    emit outboxCleared();
}

void TEmailChannel::DropQueue()
{
    m_queue.Clear();
    emit outboxCleared();
}

void TEmailChannel::tmrUpdateTimer()
{
    // Runs on the thread that owns the timer, every 10000 ms.
    m_queue.RemoveFinished();
}
