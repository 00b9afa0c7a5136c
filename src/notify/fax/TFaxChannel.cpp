#include "notify/fax/TFaxChannel.h"

#include "notify/fax/TFaxDocument.h"
#include "notify/fax/TFaxSender.h"
#include "suite/Clock.h"

#include <QSet>

TFaxChannel::TFaxChannel(QObject *parent)
    : QObject(parent)
    , m_queue(QStringLiteral("Fax"))
{ }

TFaxChannel::~TFaxChannel()
{
    StopSender();
}

void TFaxChannel::StartSender(TConsoleServices &console, const QString &suiteConfigFile)
{
    if (m_sender)
        return;
    m_sender = std::make_unique<TFaxSender>(*this, console);
    m_sender->Modem().SetConfigPath(suiteConfigFile);
}

void TFaxChannel::StopSender()
{
    if (m_sender)
        m_sender->Stop();
    m_sender.reset();
}

void TFaxChannel::QueueFax(int seq, int priority, const QString &file, const TFaxRec &settings)
{
    auto job = std::make_unique<TFaxJobItem>();
    job->Seq = seq;
    job->Priority = priority;
    job->QueuedAt = Clock::currentDateTime();
    job->NumberIndex = 0;
    job->FaxFile = file;
    job->Settings = settings;
    m_queue.Queue(std::move(job), file);
}

void TFaxChannel::ClearOutbox()
{
    QSet<QString> documents;
    {
        QMutexLocker lock(&m_queue.Lock());
        for (const auto &job : m_queue.ClearLocked())
            documents.insert(job->FaxFile);
        m_current = nullptr;
    }
    for (const QString &file : documents)
        TFaxDocument::RemoveFiles(file);
    emit outboxCleared();
}

TFaxJobItem *TFaxChannel::FirstJob() const
{
    QMutexLocker lock(&m_queue.Lock());
    return m_queue.Jobs().First();
}

TFaxJobItem *TFaxChannel::FindJob(int seq) const
{
    QMutexLocker lock(&m_queue.Lock());
    const TJobQueue<TFaxJobItem> &jobs = m_queue.Jobs();
    for (int i = 0; i < jobs.Count(); ++i)
        if (jobs.At(i)->Seq == seq)
            return jobs.At(i);
    return nullptr;
}

void TFaxChannel::FinishJob(TFaxJobItem *job)
{
    QString document;
    {
        QMutexLocker lock(&m_queue.Lock());
        if (m_current == job)
            m_current = nullptr;
        std::unique_ptr<TFaxJobItem> finished = m_queue.RemoveLocked(job);
        if (!finished)
            return;
        const QString file = finished->FaxFile;
        if (!m_queue.Jobs().AnyOf([&](const TFaxJobItem &j) { return j.FaxFile == file; }))
            document = file;
    }
    if (!document.isEmpty())
        TFaxDocument::RemoveFiles(document);
}

void TFaxChannel::CopyOut(TFaxRec &into) const
{
    QMutexLocker lock(&FaxLock());
    into = *m_bound;
}

void TFaxChannel::StoreSettings(const TFaxRec &edited)
{
    QMutexLocker lock(&FaxLock());
    *m_bound = edited;
}
