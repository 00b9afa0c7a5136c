/*
 * Turns alarms into web hook posts and follows them until they are acknowledged. MakeJobs builds
 * one job per used target, Post journals the jobs together and Queue hands them to the sender
 * queue that the TWebhookThread senders drain. Follow keeps, oldest first, the events of formats
 * that take acknowledgements; Repost walks that list to post unanswered Alertmanager alerts again,
 * and AlarmsAcknowledged removes answered entries and posts their resolves or acknowledgements. On
 * a standby Post and Repost send nothing, while Follow still keeps entries. Start makes the client
 * once and new sender threads at each start.
 */
#include "notify/webhook/TWebhookChannel.h"

#include "journal/TNotifyJournal.h"
#include "notify/webhook/TWebhookClient.h"
#include "notify/webhook/TWebhookThread.h"
#include "suite/Clock.h"
#include "suite/TSuiteConfig.h"

#include <QSysInfo>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <limits>

namespace {

// Text, Id and times are left out, so a re-post or resolve matches the raised post of the same
// alarm.
bool sameAlert(const TWebhookFormat::Event &a, const TWebhookFormat::Event &b)
{
    // What Alertmanager tells alerts apart by: their labels.
    return a.Kind == b.Kind && a.Station == b.Station && a.Sensor == b.Sensor && a.Group == b.Group;
}

} // namespace

TWebhookChannel::TWebhookChannel(QObject *parent)
    : QObject(parent)
    , tmrUpdate(new QTimer(this))
    , tmrRepost(new QTimer(this))
    , m_queue(QStringLiteral("Message"))
    , m_node(QSysInfo::machineHostName())
{
    tmrUpdate->setObjectName(QStringLiteral("tmrUpdate"));
    tmrUpdate->setInterval(OutboxCleanupInterval);
    connect(tmrUpdate, &QTimer::timeout, this, [this] { m_queue.RemoveFinished(); });
    tmrUpdate->start();
    tmrRepost->setObjectName(QStringLiteral("tmrRepost"));
    tmrRepost->setInterval(RepostInterval);
    connect(tmrRepost, &QTimer::timeout, this, &TWebhookChannel::Repost);
    tmrRepost->start();
}

TWebhookChannel::~TWebhookChannel()
{
    Stop();
}

void TWebhookChannel::SetRepostInterval(int ms)
{
    // The 10 ms floor stops a zero or negative interval from re-posting on every turn of the event
    // loop: SetRepostInterval(0) gives 10.
    tmrRepost->setInterval(qMax(10, ms));
}

void TWebhookChannel::Start(TConsoleServices &console)
{
    // With a client already made, the configuration is not read again; the other overload keeps
    // the stored client.
    if (m_client) {
        Start(console, nullptr);
        return;
    }
    TWebhookClient::Options options;
    options.CAFile = TSuiteConfig::Load().WebCAFile;
    Start(console, std::make_unique<TWebhookClient>(options));
}

void TWebhookChannel::Start(TConsoleServices &console, std::unique_ptr<TWebhookClient> client)
{
    // Once started, the client stays: a start after a stop (a pair's console that leads
    // again) starts the senders anew with it.
    if (SenderRunning())
        return;
    if (!m_client) {
        if (!client)
            return;
        m_client = std::move(client);
    }
    for (int slot = 0; slot < int(m_threads.size()); ++slot) {
        m_threads[size_t(slot)]
            = std::make_unique<TWebhookThread>(m_queue, slot, console, *m_client, m_journal);
        m_threads[size_t(slot)]->start();
    }
}

void TWebhookChannel::Stop()
{
    // Every sender is asked to stop before the single Wake, and all are waited for only after it.
    for (const auto &thread : m_threads)
        if (thread)
            thread->RequestStop();
    m_queue.Wake();
    for (const auto &thread : m_threads)
        if (thread)
            thread->wait();
}

bool TWebhookChannel::SenderRunning() const
{
    return std::any_of(m_threads.cbegin(), m_threads.cend(),
        [](const auto &thread) { return thread && thread->isRunning(); });
}

std::unique_ptr<TWebhookJobItem> TWebhookChannel::makeJob(int priority, const QString &group,
    const TWebhookTarget &target, const TWebhookFormat::Event &event)
{
    auto job = std::make_unique<TWebhookJobItem>();
    job->Seq = TakeSeq();
    job->Priority = priority;
    job->QueuedAt = Clock::currentDateTime();
    job->Group = group;
    job->Target = target;
    job->Event = event;
    return job;
}

std::vector<std::unique_ptr<TWebhookJobItem>> TWebhookChannel::MakeJobs(int priority,
    const QString &group, const TWebhookRec &settings, quint8 kind, const QString &station,
    const QString &sensor, const QString &text)
{
    TWebhookFormat::Event event;
    // One Id for the alarm, shared by the job of each target.
    event.Id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    event.Kind = kind;
    event.Station = station;
    event.Sensor = sensor;
    event.Text = text;
    event.Group = group;
    event.Node = m_node;
    event.StartsAt = Clock::currentDateTime();
    event.PageUrl = m_pageUrl;
    std::vector<std::unique_ptr<TWebhookJobItem>> jobs;
    for (const TWebhookTarget &target : settings.Targets)
        if (target.Used())
            jobs.push_back(makeJob(priority, group, target, event));
    return jobs;
}

int TWebhookChannel::TakeSeq()
{
    const int seq = m_seq;
    // After INT_MAX, 2147483647, the next number is 1, so sequence numbers stay positive.
    m_seq = m_seq == std::numeric_limits<int>::max() ? 1 : m_seq + 1;
    return seq;
}

void TWebhookChannel::Follow(const TWebhookJobItem &job)
{
    const std::optional<TWebhookFormat::Kind> kind = TWebhookFormat::Parse(job.Target.Format);
    // Events are not kept when their format does not parse or takes no acknowledgements, or when
    // they are already acknowledged.
    if (!kind || !TWebhookFormat::TakesAcknowledgements(*kind) || job.Event.Acknowledged)
        return;
    // An alarm that goes through a cycle again (a pair's new leader replays what its standby
    // cycles took) is followed once, or its acknowledgement would leave the alert raised.
    if (std::any_of(m_followed.cbegin(), m_followed.cend(), [&](const Tracked &f) {
            return f.Target == job.Target && sameAlert(f.Event, job.Event)
                && f.Event.Text == job.Event.Text;
        }))
        return;
    // Alarms nobody acknowledges must not grow the list for good: the oldest goes (its alert
    // then ends at Alertmanager's resolve_timeout).
    if (m_followed.size() >= size_t(MaxFollowed))
        m_followed.erase(m_followed.begin());
    // New entries go at the back, so m_followed runs oldest first, the order in which
    // AlarmsAcknowledged answers them.
    m_followed.push_back({ job.Group, job.Target, job.Event, job.Priority });
}

void TWebhookChannel::Queue(std::unique_ptr<TWebhookJobItem> job)
{
    if (!job)
        return;
    // The TxnId is built from the journal id and queue time; Post sets JournalId before queueing,
    // so a journaled job's TxnId reflects its record.
    if (job->TxnId.isEmpty())
        job->TxnId = TWebhookJobItem::MakeTxnId(job->JournalId, job->QueuedAt);
    const QString text = job->RowText();
    m_queue.Queue(std::move(job), text);
}

void TWebhookChannel::Post(std::vector<std::unique_ptr<TWebhookJobItem>> jobs)
{
    if (m_standby)
        return;
    // Ids are copied back by index only when RecordJobs succeeds; on failure the jobs are still
    // queued, without journal ids.
    if (m_journal && !jobs.empty()) {
        std::vector<TJournalJob> records;
        records.reserve(jobs.size());
        for (const auto &j : jobs)
            records.push_back(j->ToJournal());
        QList<TJournalJob *> pointers;
        for (TJournalJob &r : records)
            pointers.append(&r);
        if (m_journal->RecordJobs(pointers))
            for (size_t i = 0; i < jobs.size(); ++i)
                jobs[i]->JournalId = records[i].Id;
    }
    for (auto &j : jobs)
        Queue(std::move(j));
}

void TWebhookChannel::QueueTests(const TWebhookRec &settings)
{
    // These jobs go to Queue directly, so they are not journaled, not followed and not held back
    // on a standby.
    for (auto &job : MakeJobs(1, {}, settings, 9 /* Text */, {}, {}, TestText))
        Queue(std::move(job));
}

void TWebhookChannel::Repost()
{
    // One post per alert, however many unacknowledged alarms it stands for, and none while an
    // earlier post of it to that target still waits (a target that is down gets no pile).
    // A re-post is kept out of the journal and tried once: the next one follows a minute later.
    if (m_standby)
        return;
    // One snapshot serves the whole pass, so every waiting check sees the queue as it was when the
    // pass began.
    const std::vector<TWebhookJobItem> queued = m_queue.Channel().Snapshot();
    const auto waiting = [&](const Tracked &f) {
        return std::any_of(queued.cbegin(), queued.cend(), [&](const TWebhookJobItem &j) {
            return j.State != TSenderJobState::Finished && j.Target == f.Target
                && sameAlert(j.Event, f.Event);
        });
    };
    std::vector<const Tracked *> posted;
    for (const Tracked &f : m_followed) {
        if (TWebhookFormat::Parse(f.Target.Format) != TWebhookFormat::Kind::Alertmanager)
            continue;
        // Two followed alarms with the same labels for one target give one re-post in this pass.
        const bool done = std::any_of(posted.cbegin(), posted.cend(), [&](const Tracked *p) {
            return p->Target == f.Target && sameAlert(p->Event, f.Event);
        });
        if (done || waiting(f))
            continue;
        posted.push_back(&f);
        // The followed event keeps its Id and StartsAt, so the re-post repeats the same alert.
        std::unique_ptr<TWebhookJobItem> job = makeJob(f.Priority, f.Group, f.Target, f.Event);
        job->Repost = true;
        Queue(std::move(job));
    }
}

void TWebhookChannel::AlarmsAcknowledged(const QList<Alarm> &alarms)
{
    // Every answer from this call goes to Post together, so they are journaled in one transaction.
    std::vector<std::unique_ptr<TWebhookJobItem>> jobs;
    const QDateTime now = Clock::currentDateTime();
    for (const Alarm &alarm : alarms) {
        // Per target, the oldest raised post of this kind, station and sensor is answered.
        std::vector<TWebhookTarget> answered;
        // Entries are matched on kind, station and sensor, not group. Example: with targets A and
        // B each followed twice for the alarm, the first entry of A and the first of B are
        // answered, and the two later ones stay.
        for (auto it = m_followed.begin(); it != m_followed.end();) {
            const TWebhookFormat::Event &e = it->Event;
            const bool matches
                = e.Kind == alarm.Kind && e.Station == alarm.Station && e.Sensor == alarm.Sensor;
            const bool seen
                = std::find(answered.cbegin(), answered.cend(), it->Target) != answered.cend();
            if (!matches || seen) {
                ++it;
                continue;
            }
            answered.push_back(it->Target);
            Tracked done = std::move(*it);
            it = m_followed.erase(it);
            // An alert that another unacknowledged alarm still stands for stays raised.
            const bool stillRaised
                = TWebhookFormat::Parse(done.Target.Format) == TWebhookFormat::Kind::Alertmanager
                && std::any_of(m_followed.cbegin(), m_followed.cend(), [&](const Tracked &f) {
                       return f.Target == done.Target && sameAlert(f.Event, done.Event);
                   });
            // For a JSON target stillRaised is always false, so each removed entry is answered.
            if (stillRaised)
                continue;
            done.Event.Acknowledged = true;
            done.Event.EndsAt = alarm.AckedAt.isValid() ? alarm.AckedAt : now;
            jobs.push_back(makeJob(done.Priority, done.Group, done.Target, done.Event));
        }
    }
    // On a standby Post sends nothing, but the entries have already left m_followed, so a standby
    // forgets answered alarms just as a leading console does.
    Post(std::move(jobs));
}

void TWebhookChannel::ClearOutbox()
{
    m_queue.Clear();
    m_followed.clear();
    // Unlike DropQueue, this also forgets the followed alerts, so no re-post or resolve comes
    // later, and it cancels the journal's web hook jobs.
    if (m_journal)
        m_journal->CancelJobs(JobChannel::Webhook);
    emit outboxCleared();
}

void TWebhookChannel::DropQueue()
{
    m_queue.Clear();
    emit outboxCleared();
}
