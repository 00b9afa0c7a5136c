/*
 * Renders the console's metrics as Prometheus text. A local Writer appends each family's HELP and
 * TYPE lines followed by its samples, and label helpers produce the name="value" pieces. Render
 * reads counters from the recorder and the current state from the status source, one family after
 * another in a fixed order, and returns the finished bytes.
 */
#include "web/TMetricsRenderer.h"

#include "core/TConsoleObserver.h"
#include "model/TAlarmItem.h"
#include "web/TWebRecorder.h"
#include "web/TWebStatusSource.h"

namespace {

using Channel = TConsoleObserver::Channel;
using Result = TConsoleObserver::Result;

// Accumulates the exposition text; families and samples are written in call order, so each
// family's samples must follow its family call.
class Writer
{
public:
    void family(const char *name, const char *type, const char *help)
    {
        // Help text is written as given, so it must stay on one line.
        m_text += "# HELP ";
        m_text += name;
        m_text += ' ';
        m_text += help;
        m_text += "\n# TYPE ";
        m_text += name;
        m_text += ' ';
        m_text += type;
        m_text += '\n';
    }
    // labels: already written as name="value" pairs, comma-separated; empty: none.
    void sample(const char *name, const QByteArray &labels, double value)
    {
        m_text += name;
        if (!labels.isEmpty()) {
            m_text += '{';
            m_text += labels;
            m_text += '}';
        }
        m_text += ' ';
        // 17 significant digits let any double round-trip; 0.1 is written as 0.10000000000000001.
        m_text += QByteArray::number(value, 'g', 17);
        m_text += '\n';
    }
    void sample(const char *name, const QByteArray &labels, quint64 value)
    {
        m_text += name;
        if (!labels.isEmpty()) {
            m_text += '{';
            m_text += labels;
            m_text += '}';
        }
        m_text += ' ';
        // Counts are written exactly, with no exponent or rounding.
        m_text += QByteArray::number(value);
        m_text += '\n';
    }
    // Moves the text out; meant to be called once, after the last sample.
    QByteArray take() { return std::move(m_text); }

private:
    QByteArray m_text;
};

// The value is escaped, so any text such as a server or store name can be used.
QByteArray label(const char *name, const QString &value)
{
    return QByteArray(name) + "=\"" + TMetricsRenderer::EscapeLabel(value) + '"';
}

// Writes the value unescaped, for fixed names only.
QByteArray label(const char *name, const char *value)
{
    return QByteArray(name) + "=\"" + value + '"';
}

const char *resultName(Result result)
{
    // DroppedByLimit breaks out to the final return, which also names any value the switch does
    // not list.
    switch (result) {
    case Result::Sent:
        return "sent";
    case Result::Failed:
        return "failed";
    case Result::DroppedByLimit:
        break;
    }
    return "dropped_by_limit";
}

QByteArray bound(double seconds)
{
    // Ten significant digits give short bucket bounds: 0.5 becomes "0.5" and 2.5 becomes "2.5".
    return QByteArray::number(seconds, 'g', 10);
}

} // namespace

QByteArray TMetricsRenderer::EscapeLabel(const QString &value)
{
    QByteArray escaped;
    const QByteArray utf8 = value.toUtf8();
    escaped.reserve(utf8.size());
    for (const char c : utf8) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

QByteArray TMetricsRenderer::Render(
    const TWebStatusSource &source, const TWebRecorder &recorder, const QString &version)
{
    Writer out;
    out.family("nbalarm_build_info", "gauge", "The console's version; always 1.");
    out.sample("nbalarm_build_info", label("version", version), quint64(1));

    out.family("nbalarm_values_evaluated_total", "counter",
        "Sensor values the intake worker evaluated against their alarm setups.");
    out.sample("nbalarm_values_evaluated_total", {}, recorder.ValuesEvaluated());

    out.family("nbalarm_alarms_total", "counter", "Alarms raised, by kind.");
    // Covers every kind from 0 through AlarmKind::Last, including those with a zero count.
    for (quint8 kind = 0; kind <= AlarmKind::Last; ++kind)
        out.sample(
            "nbalarm_alarms_total", label("kind", AlarmKind::Name(kind)), recorder.Alarms(kind));

    out.family("nbalarm_alarms_unacknowledged", "gauge", "Alarms in the Alarms list.");
    out.sample("nbalarm_alarms_unacknowledged", {}, quint64(source.AlarmCount(false)));

    out.family("nbalarm_alarm_flood", "gauge",
        "1 while more than 10 alarms came in 10 minutes (an alarm flood), else 0.");
    out.sample("nbalarm_alarm_flood", {}, quint64(source.InFlood() ? 1 : 0));

    out.family("nbalarm_notifications_total", "counter",
        "Notifications by channel and result: sent (handed over), failed (given up), "
        "dropped_by_limit (refused by the group's rate limit).");
    // Writes every channel and result pair, zero counts included, so each series exists from the
    // first scrape.
    for (int c = 0; c < TConsoleObserver::ChannelCount; ++c) {
        for (const Result result : { Result::Sent, Result::Failed, Result::DroppedByLimit }) {
            out.sample("nbalarm_notifications_total",
                label("channel", TConsoleObserver::ChannelName(Channel(c))) + ','
                    + label("result", resultName(result)),
                recorder.Notifications(Channel(c), result));
        }
    }

    out.family("nbalarm_notification_queue_jobs", "gauge", "Jobs waiting in each outbox.");
    for (const TWebStatusSource::Outbox &outbox : source.Outboxes())
        out.sample("nbalarm_notification_queue_jobs",
            label("channel", TConsoleObserver::ChannelName(outbox.Channel)),
            quint64(outbox.Waiting));

    out.family("nbalarm_notification_latency_seconds", "histogram",
        "Time from an alarm (its job's making) to its notification being handed over.");
    // Each channel gets one bucket per bound, a +Inf bucket taken from the last entry of Buckets,
    // then _sum and _count.
    for (int c = 0; c < TConsoleObserver::ChannelCount; ++c) {
        const QByteArray channel = label("channel", TConsoleObserver::ChannelName(Channel(c)));
        const TWebRecorder::Latency latency = recorder.LatencyOf(Channel(c));
        for (size_t i = 0; i < TWebRecorder::LatencyBounds.size(); ++i)
            out.sample("nbalarm_notification_latency_seconds_bucket",
                channel + ",le=\"" + bound(TWebRecorder::LatencyBounds[i]) + '"',
                latency.Buckets[i]);
        out.sample("nbalarm_notification_latency_seconds_bucket", channel + ",le=\"+Inf\"",
            latency.Buckets.back());
        out.sample("nbalarm_notification_latency_seconds_sum", channel, latency.Sum);
        out.sample("nbalarm_notification_latency_seconds_count", channel, latency.Count);
    }

    // Read once so both server families describe the same list.
    const QList<TWebStatusSource::Server> servers = source.Servers();
    out.family("nbalarm_server_up", "gauge",
        "1 while the console is subscribed to the suite server's events.");
    for (const TWebStatusSource::Server &server : servers)
        out.sample("nbalarm_server_up", label("app", server.App), quint64(server.Connected));
    out.family("nbalarm_server_last_notice_timestamp_seconds", "gauge",
        "When the suite server's last event (heartbeat or notice) came, in Unix time.");
    for (const TWebStatusSource::Server &server : servers) {
        // An app that never sent a notice has no timestamp sample rather than a zero; milliseconds
        // become fractional seconds, so 1500 ms is written as 1.5.
        if (server.LastNotice.isValid())
            out.sample("nbalarm_server_last_notice_timestamp_seconds", label("app", server.App),
                server.LastNotice.toMSecsSinceEpoch() / 1000.0);
    }

    out.family("nbalarm_datastore_up", "gauge", "1 while the data store's last check passed.");
    // Up only when the status is exactly "OK", case-sensitive; any other text, empty included,
    // gives 0.
    for (const TWebStatusSource::DataStore &store : source.DataStores())
        out.sample("nbalarm_datastore_up", label("store", store.Name),
            quint64(store.Status == QLatin1String("OK")));

    out.family("nbalarm_dde_conversations", "gauge", "Open DDE conversations.");
    out.sample("nbalarm_dde_conversations", {}, quint64(source.DdeConversations()));

    out.family("nbalarm_intake_queue_values", "gauge",
        "Sensor values waiting in the intake buffer for the intake worker.");
    // A negative count is clamped to 0 before the unsigned cast, which would otherwise turn it
    // into a huge number.
    out.sample(
        "nbalarm_intake_queue_values", {}, quint64(qMax<qint64>(0, source.IntakeQueueValues())));
    return out.take();
}
