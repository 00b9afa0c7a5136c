/*
 * Bridges the console to MQTT. Observer callbacks turn alarms, acknowledgements and item changes
 * into JSON messages in the outbox, and a one-second timer queues the status whenever its JSON
 * changes. A TMqttLink, held only while settings are kept and this console leads, drains the
 * outbox on its own thread; Start, SetLeading and Stop open and close it through startLink and
 * stopLink. The link's callbacks are queued back to this object's thread before status lines are
 * written or broker commands are checked and carried out.
 */
#include "mqtt/TMqttPublisher.h"

#include "core/PeerText.h"
#include "core/TOperatorCommands.h"
#include "mqtt/MqttTopic.h"
#include "mqtt/TMqttLink.h"
#include "suite/Clock.h"
#include "web/TWebApi.h"
#include "web/TWebStatusSource.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#ifndef NB_VERSION
// The status JSON's version field shows this when the build defines no version.
#define NB_VERSION "0.0.0"
#endif

namespace {

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString refused(const QString &why)
{
    return QStringLiteral("Error: MQTT: command refused: %1").arg(why);
}

} // namespace

TMqttPublisher::TMqttPublisher(std::unique_ptr<TWebStatusSource> source,
    TOperatorCommands *commands, StatusSink status, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_commands(commands)
    , m_status(std::move(status))
    , m_started(Clock::currentDateTime())
{
    // The status goes out on change, at most once a second.
    m_statusTimer.setInterval(1000);
    // The timer runs only while a link exists, because startLink starts it and stopLink stops it.
    connect(&m_statusTimer, &QTimer::timeout, this, &TMqttPublisher::publishStatus);
}

TMqttPublisher::~TMqttPublisher()
{
    // When a link runs, it is stopped with the offline status before the members go.
    Stop();
}

void TMqttPublisher::Start(const TMqttSettings &settings)
{
    // The old link and settings go first, so settings with problems leave publishing off instead
    // of leaving the old broker in use.
    Stop();
    for (const QString &problem : settings.Problems)
        m_status(problem);
    if (!settings.Enabled())
        return;
    if (!settings.CommandsRefused.isEmpty())
        m_status(settings.CommandsRefused);
    m_settings = settings;
    // A standby keeps the settings, so that SetLeading(true) can open the link later.
    if (m_leading)
        startLink();
}

void TMqttPublisher::SetLeading(bool leading)
{
    if (leading == m_leading)
        return;
    m_leading = leading;
    // Without settings (never started, stopped, or disabled), only the flag changes, and a later
    // Start reads it.
    if (!m_settings)
        return;
    // Losing the lead closes the link without the offline status, so the leader's retained status
    // stands.
    if (leading)
        startLink();
    else
        stopLink(false);
}

void TMqttPublisher::startLink()
{
    // A running link or missing settings makes this a no-op, so repeated calls open one link only.
    if (m_link || !m_settings)
        return;
    const TMqttSettings &settings = *m_settings;
    m_prefix = settings.TopicPrefix.toUtf8() + '/';
    {
        std::lock_guard lock(m_itemMutex);
        // ItemChanged, which may run on any thread, reads this copy under the lock, while m_prefix
        // is read only on the window thread.
        m_itemPrefix = m_prefix + "item/";
    }
    m_itemsOn = true;
    // Clearing the last status makes publishStatus queue a status for this connection even when it
    // equals the one sent before.
    m_lastStatus.clear();
    publishStatus();
    TMqttLink::Events events;
    events.Status = [this](const QString &line) { post(line); };
    events.Command = [this](const QByteArray &topic, const QByteArray &payload) {
        // The command is carried out on this object's thread, where m_link, m_prefix and
        // m_commands are used.
        QMetaObject::invokeMethod(
            this, [this, topic, payload] { command(topic, payload); }, Qt::QueuedConnection);
    };
    m_link = std::make_unique<TMqttLink>(settings, m_outbox, std::move(events));
    m_statusTimer.start();
}

void TMqttPublisher::Stop()
{
    m_settings.reset();
    if (!m_link)
        return;
    stopLink(true);
    // Events still in the outbox after the link stops are reported here; they are not cleared.
    if (const size_t waiting = m_outbox.EventCount(); waiting > 0)
        m_status(QStringLiteral("Error: MQTT: %1 alarm messages wait unsent").arg(waiting));
}

void TMqttPublisher::stopLink(bool publishOffline)
{
    if (!m_link)
        return;
    m_statusTimer.stop();
    m_itemsOn = false;
    {
        std::lock_guard lock(m_itemMutex);
        m_itemPrefix.clear();
    }
    m_link->Stop(publishOffline);
    m_link.reset();
}

bool TMqttPublisher::IsConnected() const
{
    return m_link && m_link->IsConnected();
}

void TMqttPublisher::post(const QString &line)
{
    QMetaObject::invokeMethod(
        this, [this, line] { m_status(line); }, Qt::QueuedConnection);
}

// --- what the console announces -------------------------------------------------------------

void TMqttPublisher::AlarmShown(const Alarm &alarm)
{
    // The latest raise time is tracked even without a link, so last_alarm is right once publishing
    // starts, and an older alarm shown late does not move it back.
    if (alarm.Raised.isValid() && (!m_lastAlarm.isValid() || alarm.Raised > m_lastAlarm))
        m_lastAlarm = alarm.Raised;
    if (!m_link)
        return;
    m_outbox.AddEvent({ m_prefix + "alarm", json(TWebApi::Alarm(alarm)) });
}

void TMqttPublisher::AlarmsAcknowledged(const QList<Alarm> &alarms)
{
    if (!m_link)
        return;
    // One message per acknowledgement: the alarms acknowledged together share their operator,
    // comment and time.
    for (qsizetype first = 0; first < alarms.size();) {
        const Alarm &head = alarms.at(first);
        QJsonArray ids;
        qsizetype next = first;
        for (; next < alarms.size(); ++next) {
            const Alarm &alarm = alarms.at(next);
            if (alarm.AckOperator != head.AckOperator || alarm.AckComment != head.AckComment
                || alarm.AckedAt != head.AckedAt)
                break;
            ids.append(alarm.Id);
        }
        m_outbox.AddEvent({ m_prefix + "ack",
            json({ { QStringLiteral("ids"), ids }, { QStringLiteral("operator"), head.AckOperator },
                { QStringLiteral("comment"), head.AckComment },
                { QStringLiteral("time"), TWebApi::Time(head.AckedAt) } }) });
        first = next;
    }
}

void TMqttPublisher::ItemChanged(const QString &item, const QString &value)
{
    // The atomic flag lets frequent item changes skip the mutex while publishing is off; the
    // prefix check under the lock covers a stop that happens after the flag was read.
    if (!m_itemsOn.load(std::memory_order_relaxed))
        return; // off: no lock taken
    QByteArray topic;
    {
        std::lock_guard lock(m_itemMutex);
        if (m_itemPrefix.isEmpty())
            return;
        topic = m_itemPrefix;
    }
    // The item name is escaped into a single topic level, while the outbox keys the item by its
    // raw name.
    topic += MqttTopic::escapeLevel(item);
    // Only the latest message of each item is kept, so rapid changes collapse to at most one send
    // per ItemInterval.
    m_outbox.SetItem(item,
        { topic,
            json({ { QStringLiteral("item"), item }, { QStringLiteral("value"), value },
                { QStringLiteral("time"), TWebApi::Time(Clock::currentDateTime()) } }) });
}

// --- status -----------------------------------------------------------------------------------

void TMqttPublisher::publishStatus()
{
    QJsonObject servers;
    for (const TWebStatusSource::Server &server : m_source->Servers())
        servers.insert(server.App,
            QJsonObject { { QStringLiteral("connected"), server.Connected },
                { QStringLiteral("last_notice"), TWebApi::Time(server.LastNotice) } });
    const QByteArray status = json({
        { QStringLiteral("online"), true },
        { QStringLiteral("version"), QStringLiteral(NB_VERSION) },
        { QStringLiteral("started"), TWebApi::Time(m_started) },
        { QStringLiteral("unacknowledged"), m_source->AlarmCount(false) },
        { QStringLiteral("last_alarm"), TWebApi::Time(m_lastAlarm) },
        { QStringLiteral("servers"), servers },
    });
    // The timer calls this every second, so comparing with the last JSON lets only changes go out.
    if (status == m_lastStatus)
        return;
    m_lastStatus = status;
    m_outbox.SetStatus(status);
}

// --- commands ---------------------------------------------------------------------------------

void TMqttPublisher::command(const QByteArray &topic, const QByteArray &payload)
{
    // A topic other than <prefix>/cmd/ack, or a command arriving after the link closed, is ignored
    // without a status line.
    if (!m_link || topic != m_prefix + "cmd/ack")
        return;
    if (!m_commands) {
        m_status(refused(QStringLiteral("this console takes no commands")));
        return;
    }
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // The payload is cut to 200 bytes and cleaned before it goes into the status line.
        m_status(refused(QStringLiteral("%1 is no JSON object: %2")
                             .arg(PeerText::clean(payload.left(200)),
                                 error.error != QJsonParseError::NoError
                                     ? error.errorString()
                                     : QStringLiteral("another JSON value"))));
        return;
    }
    const QJsonObject object = document.object();
    const QJsonValue ids = object.value(QStringLiteral("ids"));
    const QJsonValue comment = object.value(QStringLiteral("comment"));
    const QJsonValue operatorName = object.value(QStringLiteral("operator"));
    QList<qint64> list;
    // A missing or empty list fails here. Each id must be a JSON number holding a whole value of
    // at least 1: 3 passes, while 0, 2.5 or "3" fail.
    bool idsOk = ids.isArray() && !ids.toArray().isEmpty();
    for (const QJsonValue &id : ids.toArray()) {
        const double number = id.toDouble(-1);
        if (!id.isDouble() || number < 1 || number != double(qint64(number))) {
            idsOk = false;
            break;
        }
        list.append(qint64(number));
    }
    QString why;
    if (!idsOk)
        why = QStringLiteral("\"ids\" must be a list of alarm ids");
    else if (!operatorName.isString() || operatorName.toString().trimmed().isEmpty())
        why = QStringLiteral("\"operator\" must name the operator");
    else if (!comment.isUndefined() && !comment.isNull() && !comment.isString())
        why = QStringLiteral("\"comment\" must be a text");
    if (!why.isEmpty()) {
        m_status(refused(why));
        return;
    }
    // The trimmed name is used both for the command and for the status line.
    const QString who = operatorName.toString().trimmed();
    const TOperatorCommands::Outcome outcome
        = m_commands->Acknowledge(list, comment.toString(), who);
    if (!outcome.Ok)
        m_status(refused(PeerText::clean(outcome.Error)));
    else
        m_status(QStringLiteral("MQTT: %1 alarms acknowledged by %2")
                     .arg(outcome.Count)
                     .arg(PeerText::clean(who)));
}
