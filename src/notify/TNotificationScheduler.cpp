#include "notify/TNotificationScheduler.h"

#include "core/TAppSettings.h"
#include "core/TAuditSink.h"
#include "core/TConsoleObserver.h"
#include "core/TConsoleServices.h"
#include "core/TShelfCheck.h"
#include "groups/TAlarmGrpList.h"
#include "journal/TNotifyJournal.h"
#include "model/AlarmTexts.h"
#include "model/TAlarmList.h"
#include "notify/SoundQueue.h"
#include "notify/TOutboxModel.h"
#include "notify/email/TEmailChannel.h"
#include "notify/email/TEmailSubject.h"
#include "notify/fax/TFaxChannel.h"
#include "notify/fax/TFaxDocument.h"
#include "notify/pager/TPagerChannel.h"
#include "notify/voice/TVoiceChannel.h"
#include "notify/webhook/TWebhookChannel.h"
#include "suite/Clock.h"
#include "suite/SuiteLocale.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <bitset>
#include <exception>
#include <limits>
#include <vector>

namespace {

const QString LastWave = QStringLiteral("$LASTWAVE");
const QString LastEmail = QStringLiteral("$LASTEMAIL");
const QString LastFax = QStringLiteral("$LASTFAX");
const QString LastPage = QStringLiteral("$LASTPAGE");
const QString LastVoice = QStringLiteral("$LASTVOICE");
const QString LastWebhook = QStringLiteral("$LASTWEBHOOK");
const QString LastAlarm = QStringLiteral("$LASTALARM");

using RateChannel = TAlarmGrpItem::RateChannel;

// The counter's value for this job; the counter moves on (and starts again at 1 rather than
// overflowing after two thousand million jobs).
int takeSeq(int &counter)
{
    const int seq = counter;
    counter = counter == std::numeric_limits<int>::max() ? 1 : counter + 1;
    return seq;
}

bool isBlank(const QString &number)
{
    for (QChar c : number)
        if (!c.isSpace())
            return false;
    return true;
}

// Notifications a group's rate limit kept from being made.
void countDropped(TConsoleServices &console, RateChannel channel, int count)
{
    TConsoleObserver *observer = console.Observer();
    if (observer && count > 0)
        observer->NotificationFinished(TConsoleObserver::Channel(int(channel)), // same order
            TConsoleObserver::Result::DroppedByLimit, {}, count);
}

} // namespace

struct TNotificationScheduler::Cycle
{
    QDateTime now; // in UTC, for the rate checks
    QString stamp;
    std::vector<Record> records;
    std::vector<TAlarmGrpItem *> groups;
    std::bitset<256> exempt; // the kinds no limit holds back
    bool keyed = true; // its jobs are each of one alarm (no summaries): they get their keys
    qsizetype taken = 0; // alarms the cycle takes from the list, shelved ones too
    // The whole waiting list, for the fax pass: it faxes [faxFrom, faxedTo) of it.
    const TAlarmItems *waiting = nullptr;
    qsizetype faxFrom = 0;
    qsizetype faxedTo = 0;

    QString lastAlarm(const Record &r) const { return stamp + QLatin1Char(',') + r.Text; }

    // The group's matching jobs of the alarm, worked out once a cycle: the e-mail, pager and
    // voice passes each ask it for every alarm and group, and it searches the alarm's text for
    // every sensor entry of the group.
    int matchingJobs(size_t record, size_t group)
    {
        const size_t cells = records.size() * groups.size();
        if (matching.size() != cells)
            matching.assign(cells, -1);
        int &jobs = matching[record * groups.size() + group];
        if (jobs < 0)
            jobs = groups[group]->MatchingJobs(records[record].Kind, records[record].Text);
        return jobs;
    }
    std::vector<int> matching; // by record, then group; -1 until asked

    // The cycle's new jobs, in the order they were made; recorded, then queued, together.
    std::vector<std::unique_ptr<TEmailJobItem>> emails;
    std::vector<std::unique_ptr<TFaxJobItem>> faxes;
    std::vector<std::unique_ptr<TPagerJobItem>> pages;
    std::vector<std::unique_ptr<TVoiceJobItem>> calls;
    std::vector<std::unique_ptr<TWebhookJobItem>> webhooks;
};

TNotificationScheduler::TNotificationScheduler(TAlarmList &alarms, TAlarmGrpList &groups,
    const TAppSettings &settings, TConsoleServices &console, QObject *parent)
    : QObject(parent)
    , tmrSendNotify(new QTimer(this))
    , m_alarms(alarms)
    , m_groups(groups)
    , m_settings(settings)
    , m_console(console)
    , m_email(new TEmailChannel(this))
    , m_fax(new TFaxChannel(this))
    , m_pager(new TPagerChannel(this))
    , m_voice(new TVoiceChannel(this))
    , m_webhook(new TWebhookChannel(this))
    , m_smsOutbox(new TOutboxModel(QStringLiteral("Message"), this))
    , m_backlogTimer(new QTimer(this))
{
    tmrSendNotify->setObjectName(QStringLiteral("tmrSendNotify"));
    tmrSendNotify->setInterval(NotifyInterval);
    connect(tmrSendNotify, &QTimer::timeout, this, &TNotificationScheduler::tmrSendNotifyTimer);
    tmrSendNotify->start();

    m_backlogTimer->setSingleShot(true);
    m_backlogTimer->setInterval(BacklogPause);
    connect(m_backlogTimer, &QTimer::timeout, this, &TNotificationScheduler::tmrSendNotifyTimer);

    // The faces hear when an outbox gains or loses jobs.
    const auto announceChanges = [this](TOutboxModel &model, TConsoleObserver::Channel channel) {
        const auto changed = [this, channel] {
            if (TConsoleObserver *observer = m_console.Observer())
                observer->OutboxChanged(channel);
        };
        connect(&model, &QAbstractItemModel::rowsInserted, this, changed);
        connect(&model, &QAbstractItemModel::rowsRemoved, this, changed);
        connect(&model, &QAbstractItemModel::modelReset, this, changed);
    };
    announceChanges(m_email->Outbox(), TConsoleObserver::Channel::Email);
    announceChanges(m_fax->Outbox(), TConsoleObserver::Channel::Fax);
    announceChanges(m_pager->Outbox(), TConsoleObserver::Channel::Pager);
    announceChanges(m_voice->Outbox(), TConsoleObserver::Channel::Voice);
    announceChanges(m_webhook->Outbox(), TConsoleObserver::Channel::Webhook);
}

TNotificationScheduler::~TNotificationScheduler() = default;

QString TNotificationScheduler::CycleStamp(const QDateTime &now)
{
    return SuiteLocale::current().formatPattern(StampPattern, now);
}

QString TNotificationScheduler::GiveUpText(const QString &channel, const QString &group,
    const QString &targets, int tries, const QString &reason)
{
    return QStringLiteral(
        "ERROR: Gave up on the %1 notification of group %2 to %3 after %4 tries: %5")
        .arg(channel, group.isEmpty() ? QStringLiteral("(none)") : group, targets)
        .arg(tries)
        .arg(reason);
}

void TNotificationScheduler::tmrSendNotifyTimer()
{
    DispatchNotifications();
}

void TNotificationScheduler::DispatchNotifications()
{
    if (m_notifyBusy)
        return;
    m_notifyBusy = true;
    const auto notBusy = qScopeGuard([this] { m_notifyBusy = false; });

    const QDateTime now = Clock::currentDateTime();
    runDue(now);

    bool backlog = false;
    {
        m_alarms.Lock();
        const auto unlock = qScopeGuard([this] { m_alarms.Unlock(); });
        TAlarmItems &items = m_alarms.Items();
        if (items.isEmpty())
            return;

        // This cycle's share of the waiting alarms; those of a shelved station or sensor leave
        // the list without a notification.
        Cycle cycle;
        qsizetype text = 0;
        qsizetype &taken = cycle.taken;
        for (; taken < items.size() && taken < MaxAlarmsPerCycle; ++taken) {
            const TAlarmItem &item = items[taken];
            const qsizetype length = qMin<qsizetype>(item.Text.size(), MaxAlarmText);
            if (taken > 0 && text + length > CycleTextBudget)
                break;
            text += length;
            if (!isShelved(item))
                cycle.records.push_back({ item.Text.left(MaxAlarmText), item.Kind, item.Station,
                    item.Sensor, taken < m_replayAhead });
        }
        backlog = items.size() > taken;
        cycle.waiting = &items;
        cycle.faxFrom = cycle.faxedTo = qMin(m_faxedAhead, items.size());
        if (m_standby)
            keep(items, taken, now);
        // The cycle's alarms leave the list even when a pass fails; what the fax pass took
        // beyond them stays faxed.
        const auto removeTaken = qScopeGuard([&] {
            items.remove(0, taken);
            m_faxedAhead = qMax<qsizetype>(0, cycle.faxedTo - taken);
            m_replayAhead = qMax<qsizetype>(0, m_replayAhead - taken);
        });

        beginCycle(cycle, now);
        // Replayed alarms were counted when a standby cycle took them.
        const auto fresh = std::count_if(cycle.records.cbegin(), cycle.records.cend(),
            [](const Record &r) { return !r.Replayed; });
        if (fresh > 0)
            reportFlood(m_flood.Add(now, int(fresh)));

        try {
            runPasses(cycle);
        } catch (const std::exception &e) {
            m_console.AddStatusLine(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            m_console.AddStatusLine(QStringLiteral("Unknown error while sending notifications"));
        }
        // What the passes made goes out, also when a later pass failed.
        queueStaged(cycle);
    }
    if (backlog)
        m_backlogTimer->start();
}

void TNotificationScheduler::beginCycle(Cycle &cycle, const QDateTime &now)
{
    cycle.now = now.toUTC();
    cycle.stamp = CycleStamp(now);
    cycle.groups.reserve(size_t(m_groups.count()));
    for (int g = 0; g < m_groups.count(); ++g)
        cycle.groups.push_back(m_groups.item(g));
    for (const QString &name : m_settings.LimitExemptKinds)
        for (quint8 kind = 0; kind <= AlarmKind::Last; ++kind)
            if (AlarmKind::Name(kind).compare(name.trimmed(), Qt::CaseInsensitive) == 0)
                cycle.exempt.set(kind);
}

bool TNotificationScheduler::isShelved(const TAlarmItem &item) const
{
    return item.Shelved
        || (m_shelves && !item.Station.isEmpty()
            && m_shelves->IsShelved(item.Station, item.Sensor));
}

void TNotificationScheduler::reportFlood(TFloodIndicator::Change change)
{
    if (change == TFloodIndicator::Change::Started)
        m_console.AddStatusLine(TFloodIndicator::StartText);
    else if (change == TFloodIndicator::Change::Ended)
        m_console.AddStatusLine(TFloodIndicator::EndText);
}

void TNotificationScheduler::runDue(const QDateTime &now)
{
    reportFlood(m_flood.Check(now));
    const QDateTime utc = now.toUTC();
    std::vector<TRateHolds::Held> summaries = m_holds.TakeDue(utc);
    std::vector<TEscalations::Entry> escalations = m_escalations.TakeDue(utc);
    if (summaries.empty() && escalations.empty())
        return;

    // A summary stands for several alarms: its jobs have no key.
    Cycle summaryCycle;
    beginCycle(summaryCycle, now);
    summaryCycle.keyed = false;
    Cycle cycle;
    beginCycle(cycle, now);
    try {
        // A summary is never limited, and counts toward no limit; a group that no longer
        // takes the channel gets none.
        bool (TAlarmGrpItem::*const takes[])() const { &TAlarmGrpItem::TakesEmail,
            &TAlarmGrpItem::TakesFax, &TAlarmGrpItem::TakesPager, &TAlarmGrpItem::TakesVoice };
        for (const TRateHolds::Held &held : summaries)
            if (TAlarmGrpItem *g = m_groups.find(held.Group); g && (g->*takes[int(held.On)])())
                notifyGroup(
                    summaryCycle, *g, held.On, Record { held.Summary(), held.Kind, {}, {} });
        for (const TEscalations::Entry &entry : escalations)
            escalate(cycle, entry);
    } catch (const std::exception &e) {
        m_console.AddStatusLine(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        m_console.AddStatusLine(QStringLiteral("Unknown error while sending notifications"));
    }
    queueStaged(summaryCycle);
    queueStaged(cycle);
}

void TNotificationScheduler::escalate(Cycle &cycle, const TEscalations::Entry &entry)
{
    // The group may have been edited since: its escalation as it stands now decides.
    const TAlarmGrpItem *from = m_groups.find(entry.Group);
    if (!from || !from->Escalates())
        return;
    if (m_shelves && !entry.Station.isEmpty() && m_shelves->IsShelved(entry.Station, entry.Sensor))
        return;
    TAlarmGrpItem *to = m_groups.find(from->EscalateToGroup);
    if (!to) {
        m_console.AddStatusLine(
            EscalationLostText.arg(from->Name, from->EscalateToGroup, entry.Text));
        return;
    }
    const Record r { EscalationPrefix.arg(entry.Minutes) + entry.Text, entry.Kind, entry.Station,
        entry.Sensor };
    const std::pair<RateChannel, bool (TAlarmGrpItem::*)() const> channels[] {
        { RateChannel::Email, &TAlarmGrpItem::TakesEmail },
        { RateChannel::Fax, &TAlarmGrpItem::TakesFax },
        { RateChannel::Pager, &TAlarmGrpItem::TakesPager },
        { RateChannel::Voice, &TAlarmGrpItem::TakesVoice },
    };
    const std::pair<int, int> limits[] { { m_settings.EmailNum, m_settings.EmailMin },
        { m_settings.FaxNum, m_settings.FaxMin }, { m_settings.PagerNum, m_settings.PagerMin },
        { m_settings.VoiceNum, m_settings.VoiceMin } };
    bool tried = false;
    for (const auto &[channel, takes] : channels) {
        if (!(to->*takes)())
            continue;
        tried = true;
        const auto [num, min] = limits[int(channel)];
        if (withinLimit(cycle, *to, channel, num, min, r, 1))
            to->CountJobs(channel, notifyGroup(cycle, *to, channel, r));
    }
    m_console.AddStatusLine(tried ? EscalatedText.arg(from->Name, to->Name, r.Text)
                                  : EscalationNowhereText.arg(to->Name, from->Name, r.Text));
    // A pair's leader records the escalation it notifies; its standby notifies nothing.
    if (m_audit && !m_standby)
        m_audit->Audit(QStringLiteral("NBAlarm"), QStringLiteral("escalate"), to->Name,
            QStringLiteral("from alarm group %1: %2").arg(from->Name, r.Text));
    // A chain goes on from the group that was just notified.
    if (to->Escalates())
        m_escalations.Start({ entry.Text, entry.Kind, entry.Station, entry.Sensor, to->Name,
            entry.Minutes + to->EscalateAfterMinutes,
            cycle.now.addSecs(qint64(to->EscalateAfterMinutes) * 60) });
}

bool TNotificationScheduler::withinLimit(Cycle &cycle, TAlarmGrpItem &g, RateChannel channel,
    int num, int min, const Record &r, int jobs)
{
    if (g.RateCheck(channel, num, min, cycle.now) || jobs <= 0 || cycle.exempt.test(r.Kind))
        return true;
    countDropped(m_console, channel, jobs);
    hold(g, channel, num, min, r.Kind, r.Text, r.Text, 1);
    return false;
}

void TNotificationScheduler::hold(TAlarmGrpItem &g, RateChannel channel, int num, int min,
    quint8 kind, const QString &first, const QString &last, int count)
{
    const QDateTime start = g.WindowStart(channel);
    if (!m_holds.Hold(g.Name, channel, num, min, start, kind, first, last, count))
        return;
    const QDateTime until = start.addSecs(qint64(min) * 60).toLocalTime();
    m_console.AddStatusLine(
        TRateHolds::LimitReachedText.arg(g.Name, TRateHolds::ChannelWord(channel))
            .arg(num)
            .arg(min)
            .arg(SuiteLocale::current().formatPattern(QStringLiteral("hh:nn"), until)));
}

int TNotificationScheduler::notifyGroup(
    Cycle &cycle, TAlarmGrpItem &g, RateChannel channel, const Record &r)
{
    switch (channel) {
    case RateChannel::Email:
        cycle.emails.push_back(TEmailChannel::MakeJob(takeSeq(m_counters.Email), r.Kind, g.Name,
            g.Email, r.Text,
            TEmailSubject::Expand(m_settings.EmailSubject, r.Kind, r.Station, r.Sensor, r.Text)));
        return 1;
    case RateChannel::Pager:
        cycle.pages.push_back(
            TPagerChannel::MakeJob(takeSeq(m_counters.Pager), r.Kind, g.Name, g.Pager, r.Text));
        return 1;
    case RateChannel::Voice: {
        int calls = 0;
        for (const QString &number : g.Voice.Phone) {
            if (isBlank(number))
                continue;
            cycle.calls.push_back(TVoiceChannel::MakeJob(
                takeSeq(m_counters.Voice), r.Kind, g.Name, number, g.Voice, r.Text));
            ++calls;
        }
        return calls;
    }
    case RateChannel::Fax: {
        QStringList lines;
        TFaxDocument::AppendLines(r.Text, lines);
        if (lines.isEmpty())
            return 0;
        QString error;
        const QString document = m_makeFaxDocument
            ? m_makeFaxDocument(lines, &error)
            : TFaxDocument::Make(lines, &error, m_faxDirectory);
        if (!error.isEmpty()) {
            m_console.AddStatusLine(FaxErrorText + error);
            if (!document.isEmpty())
                TFaxDocument::RemoveFiles(document);
            return 0;
        }
        cycle.faxes.push_back(
            TFaxChannel::MakeJob(takeSeq(m_counters.Fax), r.Kind, g.Name, document, lines, g.Fax));
        return 1;
    }
    }
    return 0;
}

void TNotificationScheduler::escalateLater(
    const Cycle &cycle, const TAlarmGrpItem &g, const Record &r)
{
    if (g.Escalates())
        m_escalations.Start({ r.Text, r.Kind, r.Station, r.Sensor, g.Name, g.EscalateAfterMinutes,
            cycle.now.addSecs(qint64(g.EscalateAfterMinutes) * 60) });
}

void TNotificationScheduler::runPasses(Cycle &cycle)
{
    soundPass(cycle);
    emailPass(cycle);
    faxPass(cycle);
    pagerPass(cycle);
    voicePass(cycle);
    webhookPass(cycle);
}

void TNotificationScheduler::publish(const QString &item, const QString &value)
{
    m_console.SetPublishedItem(item, value);
}

void TNotificationScheduler::soundPass(Cycle &cycle)
{
    if (!m_sound)
        return;
    QString file;
    for (const Record &r : cycle.records) {
        // A replayed alarm sounded when a standby cycle took it.
        if (r.Replayed || !m_sound->WaveFileForKind(r.Kind, file))
            continue;
        // Every sounding group gets the job; the sound timer plays the most urgent one.
        for (TAlarmGrpItem *g : cycle.groups)
            if (g->TakesSound())
                m_sound->QueueSound(takeSeq(m_counters.Sound), r.Kind, file);
        publish(LastWave, cycle.stamp);
        publish(LastAlarm, cycle.lastAlarm(r));
    }
}

template<typename QueueJob>
void TNotificationScheduler::perAlarmPass(Cycle &cycle, bool (TAlarmGrpItem::*takes)() const,
    RateChannel channel, int num, int min, const QString &lastItem, QueueJob queueJob)
{
    for (size_t ri = 0; ri < cycle.records.size(); ++ri) {
        const Record &r = cycle.records[ri];
        for (size_t gi = 0; gi < cycle.groups.size(); ++gi) {
            TAlarmGrpItem *g = cycle.groups[gi];
            if (!(g->*takes)())
                continue;
            const int matching = cycle.matchingJobs(ri, gi);
            if (matching > 0)
                escalateLater(cycle, *g, r); // also when the limit holds it back
            if (!withinLimit(cycle, *g, channel, num, min, r, matching))
                continue;
            for (int jobs = matching; jobs > 0; --jobs)
                queueJob(*g, r);
        }
        publish(lastItem, cycle.stamp);
        publish(LastAlarm, cycle.lastAlarm(r));
    }
}

void TNotificationScheduler::emailPass(Cycle &cycle)
{
    perAlarmPass(cycle, &TAlarmGrpItem::TakesEmail, RateChannel::Email, m_settings.EmailNum,
        m_settings.EmailMin, LastEmail, [this, &cycle](TAlarmGrpItem &g, const Record &r) {
            cycle.emails.push_back(
                TEmailChannel::MakeJob(m_counters.Email, r.Kind, g.Name, g.Email, r.Text,
                    TEmailSubject::Expand(
                        m_settings.EmailSubject, r.Kind, r.Station, r.Sensor, r.Text)));
            g.CountJobs(RateChannel::Email, 1);
            takeSeq(m_counters.Email);
        });
}

void TNotificationScheduler::faxPass(Cycle &cycle)
{
    // One document holds every waiting alarm that no earlier document holds: the whole burst,
    // also the part the other passes leave to later cycles. Its job goes with the most urgent
    // kind in it. While the cycles work off alarms an earlier document holds, later arrivals
    // wait for the cycle that reaches them: during a flood a new document is made only once the
    // alarms of the previous one are worked off.
    if (cycle.taken <= cycle.faxFrom)
        return;
    const TAlarmItems &waiting = *cycle.waiting;
    QStringList lines;
    int priority = std::numeric_limits<int>::max();
    const TAlarmItem *last = nullptr;
    std::vector<Record> faxed; // the alarms the document holds
    bool exempt = false;
    for (qsizetype i = cycle.faxFrom; i < waiting.size(); ++i) {
        const TAlarmItem &item = waiting[i];
        if (isShelved(item))
            continue;
        last = &item;
        if (item.Kind > AlarmKind::Last)
            continue;
        const qsizetype before = lines.size();
        TFaxDocument::AppendLines(item.Text.left(MaxAlarmText), lines);
        if (lines.size() > before) {
            priority = qMin<int>(priority, item.Kind);
            faxed.push_back({ item.Text.left(MaxAlarmText), item.Kind, item.Station, item.Sensor });
            exempt = exempt || cycle.exempt.test(item.Kind);
        }
    }
    cycle.faxedTo = waiting.size();
    if (lines.isEmpty())
        return;

    QString error;
    const QString document = m_makeFaxDocument ? m_makeFaxDocument(lines, &error)
                                               : TFaxDocument::Make(lines, &error, m_faxDirectory);
    if (!error.isEmpty())
        m_console.AddStatusLine(FaxErrorText + error);
    emit faxDocumentMade(document);

    // A document that no job names would stay in the temporary directory for good.
    bool named = false;
    const auto dropUnnamed = qScopeGuard([&] {
        if (!named)
            TFaxDocument::RemoveFiles(document);
    });
    for (TAlarmGrpItem *g : cycle.groups) {
        if (!g->TakesFax())
            continue;
        for (const Record &r : faxed)
            escalateLater(cycle, *g, r);
        // A document that holds an exempt kind passes a limit that is reached.
        if (!g->RateCheck(RateChannel::Fax, m_settings.FaxNum, m_settings.FaxMin, cycle.now)
            && !exempt) {
            countDropped(m_console, RateChannel::Fax, 1);
            hold(*g, RateChannel::Fax, m_settings.FaxNum, m_settings.FaxMin, quint8(priority),
                faxed.front().Text, faxed.back().Text, int(faxed.size()));
            continue;
        }
        const int seq = takeSeq(m_counters.Fax);
        cycle.faxes.push_back(
            TFaxChannel::MakeJob(seq, priority, g->Name, document, lines, g->Fax));
        named = true;
        g->CountJobs(RateChannel::Fax, 1);
    }
    publish(LastFax, cycle.stamp);
    publish(LastAlarm, cycle.stamp + QLatin1Char(',') + last->Text.left(MaxAlarmText));
}

void TNotificationScheduler::pagerPass(Cycle &cycle)
{
    perAlarmPass(cycle, &TAlarmGrpItem::TakesPager, RateChannel::Pager, m_settings.PagerNum,
        m_settings.PagerMin, LastPage, [this, &cycle](TAlarmGrpItem &g, const Record &r) {
            cycle.pages.push_back(
                TPagerChannel::MakeJob(m_counters.Pager, r.Kind, g.Name, g.Pager, r.Text));
            g.CountJobs(RateChannel::Pager, 1);
            takeSeq(m_counters.Pager);
        });
}

void TNotificationScheduler::voicePass(Cycle &cycle)
{
    // Every notification the rule gives is one call to each of the group's numbers.
    perAlarmPass(cycle, &TAlarmGrpItem::TakesVoice, RateChannel::Voice, m_settings.VoiceNum,
        m_settings.VoiceMin, LastVoice, [this, &cycle](TAlarmGrpItem &g, const Record &r) {
            for (const QString &number : g.Voice.Phone) {
                if (isBlank(number)) // an empty line of the number list calls nobody
                    continue;
                cycle.calls.push_back(TVoiceChannel::MakeJob(
                    m_counters.Voice, r.Kind, g.Name, number, g.Voice, r.Text));
                g.CountJobs(RateChannel::Voice, 1);
                takeSeq(m_counters.Voice);
            }
        });
}

void TNotificationScheduler::webhookPass(Cycle &cycle)
{
    // One notification is one post to each of the group's targets; it counts once.
    perAlarmPass(cycle, &TAlarmGrpItem::TakesWebhook, RateChannel::Webhook, m_settings.WebhookNum,
        m_settings.WebhookMin, LastWebhook, [this, &cycle](TAlarmGrpItem &g, const Record &r) {
            for (auto &job :
                m_webhook->MakeJobs(r.Kind, g.Name, g.Webhook, r.Kind, r.Station, r.Sensor, r.Text))
                cycle.webhooks.push_back(std::move(job));
            g.CountJobs(RateChannel::Webhook, 1);
        });
}

void TNotificationScheduler::SetJournal(TNotifyJournal *journal)
{
    m_journal = journal;
    m_email->SetJournal(journal);
    m_fax->SetJournal(journal);
    m_pager->SetJournal(journal);
    m_voice->SetJournal(journal);
    m_webhook->SetJournal(journal);
}

void TNotificationScheduler::StartSenders(TConsoleServices &console)
{
    m_pager->StartSender(console);
    m_email->Start(console);
    m_webhook->Start(console);
}

void TNotificationScheduler::StopSenders()
{
    m_pager->StopSender();
    m_email->Stop();
    m_webhook->Stop();
}

void TNotificationScheduler::SetRetryMinutes(int minutes)
{
    m_email->SetRetryMinutes(minutes);
    m_pager->SetRetryMinutes(minutes);
    m_webhook->SetRetryMinutes(minutes);
}

void TNotificationScheduler::queueStaged(Cycle &cycle)
{
    const auto clearStaged = qScopeGuard([&] {
        cycle.webhooks.clear();
        cycle.emails.clear();
        cycle.faxes.clear();
        cycle.pages.clear();
        cycle.calls.clear();
    });
    if (m_standby) {
        // The leader sends: nothing is recorded or queued here. The web hooks' alerts are
        // followed all the same, so that this console resolves them once it leads.
        for (const auto &j : cycle.webhooks)
            m_webhook->Follow(*j);
        QSet<QString> documents;
        for (const auto &j : cycle.faxes)
            documents.insert(j->FaxFile);
        for (const QString &document : std::as_const(documents))
            TFaxDocument::RemoveFiles(document);
        return;
    }
    // A job the journal held already (a pair's other console made it) is not queued again.
    std::vector<bool> existing;
    if (m_journal) {
        // One transaction for the cycle; a journal that cannot take it stops nothing: the jobs
        // then go out from memory only.
        std::vector<TJournalJob> records;
        records.reserve(cycle.emails.size() + cycle.faxes.size() + cycle.pages.size()
            + cycle.calls.size() + cycle.webhooks.size());
        QHash<QString, int> made; // per key, the jobs made so far
        const auto add = [&](TJournalJob record, bool keyed) {
            if (keyed && cycle.keyed) {
                const QString key = JobKey(record);
                record.Key = JobKey(record, made[key]++);
            }
            records.push_back(std::move(record));
        };
        for (const auto &j : cycle.emails)
            add(j->ToJournal(), true);
        for (const auto &j : cycle.faxes)
            add(j->ToJournal(), false); // a document of several alarms
        for (const auto &j : cycle.pages)
            add(j->ToJournal(), true);
        for (const auto &j : cycle.calls)
            add(j->ToJournal(), true);
        for (const auto &j : cycle.webhooks)
            add(j->ToJournal(), true);
        QList<TJournalJob *> pointers;
        pointers.reserve(qsizetype(records.size()));
        for (TJournalJob &r : records)
            pointers.append(&r);
        if (!records.empty() && m_journal->RecordJobs(pointers)) {
            size_t i = 0;
            const auto take = [&](auto &jobs) {
                for (auto &j : jobs) {
                    j->JournalId = records[i].Id;
                    existing.push_back(records[i++].Existing);
                }
            };
            take(cycle.emails);
            take(cycle.faxes);
            take(cycle.pages);
            take(cycle.calls);
            take(cycle.webhooks);
        }
    }
    size_t i = 0;
    const auto queue = [&](auto &jobs, auto &&into) {
        for (auto &j : jobs) {
            const bool done = i < existing.size() && existing[i];
            ++i;
            if (!done)
                into(std::move(j));
        }
    };
    queue(cycle.emails, [this](auto &&j) { m_email->Queue(std::move(j)); });
    queue(cycle.faxes, [this](auto &&j) { m_fax->Queue(std::move(j)); });
    queue(cycle.pages, [this](auto &&j) { m_pager->Queue(std::move(j)); });
    queue(cycle.calls, [this](auto &&j) { m_voice->Queue(std::move(j)); });
    for (auto &j : cycle.webhooks) {
        const bool done = i < existing.size() && existing[i];
        ++i;
        m_webhook->Follow(*j); // its acknowledgement is this console's to post when it leads
        if (!done)
            m_webhook->Queue(std::move(j));
    }
}

QString TNotificationScheduler::JobKey(const TJournalJob &job, int occurrence)
{
    // Unit and record separators keep the fields apart whatever they hold.
    QString text = job.Channel + QChar(0x1f) + job.Group + QChar(0x1f);
    for (const TJournalTarget &t : job.Targets)
        text += t.Target + QChar(0x1e);
    // Without the time the alarm was raised: the two consoles of a pair see it in different
    // seconds.
    text += QChar(0x1f) + AlarmTextWithoutHead(job.AlarmText);
    if (occurrence > 0)
        text += QChar(0x1f) + QString::number(occurrence);
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

void TNotificationScheduler::SetStandby(bool standby)
{
    m_standby = standby;
    m_webhook->SetStandby(standby);
}

void TNotificationScheduler::DropQueues()
{
    auto guarded = [](auto &&drop) {
        try {
            drop();
        } catch (...) {
            // One channel's failure must not keep the others from dropping theirs.
        }
    };
    guarded([this] { m_fax->DropQueue(); });
    guarded([this] { m_email->DropQueue(); });
    guarded([this] { m_pager->DropQueue(); });
    guarded([this] { m_voice->DropQueue(); });
    guarded([this] { m_webhook->DropQueue(); });
}

void TNotificationScheduler::keep(const TAlarmItems &items, qsizetype count, const QDateTime &now)
{
    const QDateTime utc = now.toUTC();
    for (qsizetype i = 0; i < count; ++i)
        m_replay.push_back({ utc, items[i] });
    while (m_replay.size() > size_t(MaxReplayAlarms))
        m_replay.pop_front();
    pruneReplay(utc);
}

void TNotificationScheduler::pruneReplay(const QDateTime &now)
{
    const QDateTime since = now.toUTC().addSecs(-m_replaySeconds);
    while (!m_replay.empty() && m_replay.front().Taken < since)
        m_replay.pop_front();
}

int TNotificationScheduler::ReplayStandbyAlarms()
{
    pruneReplay(Clock::currentDateTime());
    if (m_replay.empty())
        return 0;
    TAlarmItems replayed;
    replayed.reserve(qsizetype(m_replay.size()));
    for (Kept &k : m_replay)
        replayed.append(std::move(k.Alarm));
    m_replay.clear();
    m_alarms.Lock();
    const auto unlock = qScopeGuard([this] { m_alarms.Unlock(); });
    TAlarmItems &items = m_alarms.Items();
    items = replayed + items;
    m_replayAhead += replayed.size();
    // The standby's fax documents went nowhere: the next one holds every waiting alarm.
    m_faxedAhead = 0;
    return int(replayed.size());
}

void TNotificationScheduler::giveUp(const TJournalJob &job, const QString &reason)
{
    QStringList targets;
    for (const TJournalTarget &t : job.Targets)
        if (t.State != JobState::Sent)
            targets.append(t.Target);
    m_console.AddStatusLine(GiveUpText(
        job.Channel, job.Group, targets.join(QStringLiteral(", ")), job.Attempts, reason));
    if (!m_journal)
        return;
    TJournalAttempt attempt;
    attempt.JobId = job.Id;
    attempt.State = JobState::Failed;
    attempt.Error = reason;
    attempt.Targets = job.Targets;
    for (TJournalTarget &t : attempt.Targets)
        if (t.State == JobState::Queued)
            t.State = JobState::Failed;
    m_journal->RecordAttempt(attempt);
}

TNotificationScheduler::Resumed TNotificationScheduler::ResumeJobs()
{
    Resumed resumed;
    if (!m_journal)
        return resumed;
    const QDateTime now = Clock::currentDateTime();
    const auto groupNamed = [this](const QString &name) -> TAlarmGrpItem * {
        for (int g = 0; g < m_groups.count(); ++g)
            if (m_groups.item(g)->Name == name)
                return m_groups.item(g);
        return nullptr;
    };
    // Only a job that was tried can have run out of time: one never tried goes out now.
    const auto expired = [&](const TJournalJob &job) {
        return job.Attempts > 0 && m_settings.RetryMinutes > 0
            && job.Created.addSecs(qint64(m_settings.RetryMinutes) * 60) < now;
    };
    const QString unreadable = QStringLiteral("its journal record cannot be read: ");
    QString error;
    // One job back into its channel: given up when its record cannot be read or, on a channel
    // that retries, its time ran out; prepare may fix it up (or give it up, returning false);
    // queued with a new sequence number. True when queued.
    const auto resume = [&](const TJournalJob &job, auto item, bool retries, auto &&prepare,
                            auto &&queue) {
        if (!item) {
            giveUp(job, unreadable + error);
            return false;
        }
        if (retries && expired(job)) {
            giveUp(job,
                job.LastError.isEmpty() ? QStringLiteral("RetryMinutes passed") : job.LastError);
            return false;
        }
        if (!prepare(*item))
            return false;
        queue(std::move(*item));
        return true;
    };
    const auto asIs = [](auto &) { return true; };

    for (const TJournalJob &job : m_journal->PendingJobs()) {
        error.clear();
        if (job.Channel == JobChannel::Email) {
            resumed.Email += resume(
                job, TEmailJobItem::FromJournal(job, &error), true,
                [&](TEmailJobItem &item) {
                    if (const TAlarmGrpItem *g = groupNamed(job.Group); g
                        && g->Email.HostName == item.Settings.HostName
                        && g->Email.UserName == item.Settings.UserName)
                        item.Settings.Password = g->Email.Password;
                    return true;
                },
                [&](TEmailJobItem &&item) {
                    item.Seq = takeSeq(m_counters.Email);
                    m_email->Queue(std::make_unique<TEmailJobItem>(std::move(item)));
                });
        } else if (job.Channel == JobChannel::Pager) {
            resumed.Pager += resume(job, TPagerJobItem::FromJournal(job, &error), true, asIs,
                [&](TPagerJobItem &&item) {
                    item.Seq = takeSeq(m_counters.Pager);
                    m_pager->Queue(std::make_unique<TPagerJobItem>(std::move(item)));
                });
        } else if (job.Channel == JobChannel::Fax) {
            resumed.Fax += resume(
                job, TFaxJobItem::FromJournal(job, &error), false,
                [&](TFaxJobItem &item) {
                    if (QFileInfo::exists(item.FaxFile))
                        return true;
                    // The document went with the temporary files: made again from its lines.
                    QString makeError;
                    item.FaxFile = m_makeFaxDocument
                        ? m_makeFaxDocument(item.Lines, &makeError)
                        : TFaxDocument::Make(item.Lines, &makeError, m_faxDirectory);
                    if (!item.FaxFile.isEmpty() && makeError.isEmpty())
                        return true;
                    if (!item.FaxFile.isEmpty())
                        TFaxDocument::RemoveFiles(item.FaxFile);
                    giveUp(job, FaxErrorText + makeError);
                    return false;
                },
                [&](TFaxJobItem &&item) {
                    item.Seq = takeSeq(m_counters.Fax);
                    m_fax->Queue(std::make_unique<TFaxJobItem>(std::move(item)));
                });
        } else if (job.Channel == JobChannel::Voice) {
            resumed.Voice += resume(job, TVoiceJobItem::FromJournal(job, &error), false, asIs,
                [&](TVoiceJobItem &&item) {
                    item.Seq = takeSeq(m_counters.Voice);
                    m_voice->Queue(std::make_unique<TVoiceJobItem>(std::move(item)));
                });
        } else if (job.Channel == JobChannel::Webhook) {
            resumed.Webhook += resume(job, TWebhookJobItem::FromJournal(job, &error), true, asIs,
                [&](TWebhookJobItem &&item) {
                    item.Seq = m_webhook->TakeSeq();
                    m_webhook->Queue(std::make_unique<TWebhookJobItem>(std::move(item)));
                });
        } else {
            giveUp(job, QStringLiteral("its channel \"%1\" is unknown").arg(job.Channel));
        }
    }
    if (resumed.Total() > 0)
        m_console.AddStatusLine(ResumedText.arg(resumed.Total())
                                    .arg(resumed.Email)
                                    .arg(resumed.Pager)
                                    .arg(resumed.Fax)
                                    .arg(resumed.Voice)
                                    .arg(resumed.Webhook));
    return resumed;
}

void TNotificationScheduler::ClearNotifications()
{
    auto guarded = [](auto &&clear) {
        try {
            clear();
        } catch (...) {
            // One channel's failure must not keep the others from clearing.
        }
    };
    guarded([this] { m_fax->ClearOutbox(); });
    guarded([this] { m_email->ClearOutbox(); });
    guarded([this] {
        if (m_sound)
            m_sound->StopSound();
    });
    guarded([this] { m_pager->ClearOutbox(); });
    guarded([this] { m_voice->ClearOutbox(); });
    guarded([this] { m_webhook->ClearOutbox(); });
}
