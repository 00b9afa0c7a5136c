/*
 * Counts what the console announces, using atomics that need no lock, and keeps the newest
 * StatusLinesKept status lines under a mutex. Notification latencies go into per-channel buckets
 * that are not cumulative, plus a sum in milliseconds. LatencyOf turns these into the cumulative
 * histogram that the metrics show.
 */
#include "web/TWebRecorder.h"

#include "suite/Clock.h"

namespace {

// The console's status lines: "<date time><separator><message>"; an error's message starts
// with "Error" or "ERROR".
const QString Separator = QStringLiteral("    ");

} // namespace

void TWebRecorder::StatusLineAdded(const QString &line)
{
    const qsizetype at = line.indexOf(Separator);
    StatusLine entry;
    const QDateTime now = Clock::currentDateTime();
    // Converting to the current offset puts that offset in the text: 10:00 local time at UTC+2
    // reads 2024-05-01T10:00:00+02:00.
    entry.Time = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
    // A line without the separator is kept whole as the text.
    entry.Text = at < 0 ? line : line.mid(at + Separator.size());
    entry.Error = entry.Text.startsWith(QLatin1String("Error"))
        || entry.Text.startsWith(QLatin1String("ERROR"));
    QMutexLocker lock(&m_linesLock);
    m_lines.push_front(std::move(entry));
    // The line past StatusLinesKept pushes the oldest one out of the back.
    if (m_lines.size() > StatusLinesKept)
        m_lines.pop_back();
}

void TWebRecorder::ValuesEvaluated(qint64 count)
{
    m_values.fetch_add(count, std::memory_order_relaxed);
}

void TWebRecorder::AlarmRaised(quint8 kind)
{
    // A kind at or above KindCount is ignored, and Alarms reads 0 for it.
    if (kind < KindCount)
        m_alarms[kind].fetch_add(1, std::memory_order_relaxed);
}

void TWebRecorder::NotificationFinished(
    Channel channel, Result result, const QDateTime &raisedAt, int count)
{
    const int c = int(channel);
    if (c < 0 || c >= ChannelCount || count <= 0)
        return;
    m_notifications[c][int(result)].fetch_add(quint64(count), std::memory_order_relaxed);
    if (result != Result::Sent || !raisedAt.isValid())
        return;
    // A raise time in the future counts as 0 ms.
    const qint64 ms = qMax<qint64>(0, raisedAt.msecsTo(Clock::currentDateTime()));
    size_t bucket = 0;
    // The bounds are in seconds and each bucket takes ms up to its own bound. For 1500 ms, the 0.5
    // s and 1 s bounds are passed and the value lands in bucket 2 (at most 2 s). Anything above
    // 3600 s lands in the last bucket, index 12.
    while (bucket < LatencyBounds.size() && ms > LatencyBounds[bucket] * 1000)
        ++bucket;
    LatencyCounts &latency = m_latency[c];
    latency.Buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    latency.SumMs.fetch_add(quint64(ms), std::memory_order_relaxed);
}

quint64 TWebRecorder::Alarms(quint8 kind) const
{
    return kind < KindCount ? m_alarms[kind].load(std::memory_order_relaxed) : 0;
}

quint64 TWebRecorder::Notifications(Channel channel, Result result) const
{
    return m_notifications[int(channel)][int(result)].load(std::memory_order_relaxed);
}

TWebRecorder::Latency TWebRecorder::LatencyOf(Channel channel) const
{
    const LatencyCounts &counts = m_latency[int(channel)];
    Latency latency;
    quint64 running = 0;
    for (size_t i = 0; i < latency.Buckets.size(); ++i) {
        running += counts.Buckets[i].load(std::memory_order_relaxed);
        latency.Buckets[i] = running;
    }
    // The count is the +Inf bucket, so that the histogram stays consistent in itself.
    latency.Count = running;
    latency.Sum = counts.SumMs.load(std::memory_order_relaxed) / 1000.0;
    return latency;
}

QList<TWebRecorder::StatusLine> TWebRecorder::StatusLines() const
{
    QMutexLocker lock(&m_linesLock);
    return QList<StatusLine>(m_lines.cbegin(), m_lines.cend());
}
