#include "web/TConsoleStatusReader.h"

#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"
#include "app/TConsoleRole.h"
#include "links/TDataItem.h"
#include "links/TDdeService.h"
#include "links/TNBAlarmDatabase.h"
#include "links/TSuiteLinks.h"
#include "model/TStationSensorBuffer.h"
#include "notify/TNotificationScheduler.h"
#include "notify/email/TEmailChannel.h"
#include "notify/fax/TFaxChannel.h"
#include "notify/pager/TPagerChannel.h"
#include "notify/voice/TVoiceChannel.h"
#include "notify/webhook/TWebhookChannel.h"

#include <limits>

namespace {

using Channel = TConsoleObserver::Channel;

// One channel's outbox from a snapshot of its jobs: every job waits; those tried before are
// retrying. Nothing is counted as given up yet: the senders drop a job they give up.
template<typename Job>
TWebStatusSource::Outbox countJobs(Channel channel, const std::vector<Job> &jobs)
{
    TWebStatusSource::Outbox outbox { channel };
    outbox.Waiting = int(jobs.size());
    for (const Job &job : jobs)
        if (job.Attempts > 0)
            ++outbox.Retrying;
    return outbox;
}

const SuiteApp Decoders[] { SuiteApp::NBDecode, SuiteApp::NBMDecode };

} // namespace

TConsoleStatusReader::TConsoleStatusReader(const TAlarmConsole &console)
    : m_console(console)
{ }

int TConsoleStatusReader::AlarmCount(bool acknowledged) const
{
    return (acknowledged ? m_console.AckedLines() : m_console.AlarmLines()).Count();
}

TConsoleObserver::Alarm TConsoleStatusReader::AlarmAt(bool acknowledged, int row) const
{
    return (acknowledged ? m_console.AckedLines() : m_console.AlarmLines()).At(row).Announced();
}

QList<TWebStatusSource::Server> TConsoleStatusReader::Servers() const
{
    const TSuiteLinks &links = m_console.Links();
    QList<Server> servers;
    for (const SuiteAppInfo &info : SuiteApps()) {
        if (links.Wanted(info.App) || links.IsConnected(info.App))
            servers.append({ info.Name, links.IsConnected(info.App), links.LastNotice(info.App) });
    }
    return servers;
}

QList<TWebStatusSource::DataStore> TConsoleStatusReader::DataStores() const
{
    // The console's list changes only on this thread (at a setup load); the intake worker
    // checks the stores through copies of the entries and publishes each store's status item.
    const TDataStoreGroups &stores = m_console.DataStores();
    QList<DataStore> result;
    for (int i = 0; i < stores.Count(); ++i) {
        const QString name = stores.Item(i).Setup.DatabaseName;
        const QString statusItem = TDataStoreGroups::StatusItem(name);
        if (!stores.PublishesStatus(statusItem))
            continue;
        TDataItem item;
        m_console.Items().GetItem(statusItem, item);
        result.append({ name, item.Value });
    }
    return result;
}

QList<TWebStatusSource::Outbox> TConsoleStatusReader::Outboxes() const
{
    const TNotificationScheduler &scheduler = m_console.Scheduler();
    // The e-mail and pager senders keep their own counts (with what they gave up since the
    // start); fax and voice jobs are counted in their queues.
    const auto senderOutbox = [](Channel channel, const TSenderCounts &counts) {
        TWebStatusSource::Outbox outbox { channel };
        outbox.Waiting = counts.Waiting + counts.Retrying + counts.Sending;
        outbox.Retrying = counts.Retrying;
        outbox.Failed = int(qMin<qint64>(counts.GivenUp, std::numeric_limits<int>::max()));
        return outbox;
    };
    return { senderOutbox(Channel::Email, scheduler.Email().Counts()),
        countJobs(Channel::Fax, scheduler.Fax().Jobs()),
        senderOutbox(Channel::Pager, scheduler.Pager().Counts()),
        countJobs(Channel::Voice, scheduler.Voice().Jobs()),
        senderOutbox(Channel::Webhook, scheduler.Webhook().Counts()) };
}

QString TConsoleStatusReader::NotReadyReason() const
{
    const TSuiteLinks &links = m_console.Links();
    if (!links.IsSetupSubscribed())
        return QStringLiteral("the setup server (NBSetup) is not subscribed");
    for (const SuiteApp app : Decoders) {
        if (links.Wanted(app) && !links.IsConnected(app))
            return QStringLiteral("the decoder %1 is not subscribed").arg(AppInfo(app).Name);
    }
    return {};
}

qint64 TConsoleStatusReader::IntakeQueueValues() const
{
    return m_console.IntakeBuffer().Count();
}

int TConsoleStatusReader::DdeConversations() const
{
    return m_console.Dde().Server().conversationCount();
}

bool TConsoleStatusReader::InFlood() const
{
    return m_console.Scheduler().InFlood();
}

TWebStatusSource::Pair TConsoleStatusReader::PairRole() const
{
    const TConsoleRole &role = m_console.Role();
    Pair pair;
    pair.Role = role.Name();
    if (role.InPair()) {
        pair.Epoch = role.Epoch();
        pair.Leader = role.Holder();
    }
    return pair;
}
