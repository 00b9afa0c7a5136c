#pragma once

#include "core/TConsoleObserver.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <array>
#include <atomic>
#include <deque>

// What the web face shows that the console does not keep for it, recorded from the console's
// announcements: the counters and the notification latencies of the metrics, and the last status
// lines with the time each was said. The counters are atomics, bumped by any thread; readers
// take each value on its own (a scrape may see one counter a step ahead of another).
class TWebRecorder final : public TConsoleObserver
{
public:
    static constexpr int StatusLinesKept = 100;
    // Upper bounds of the latency histogram's buckets, in seconds (alarm raised to handed over).
    static constexpr std::array<double, 12> LatencyBounds { 0.5, 1, 2, 5, 10, 30, 60, 120, 300, 600,
        1800, 3600 };
    static constexpr int KindCount = 12; // AlarmKind::NoApp .. AlarmKind::Average

    struct StatusLine
    {
        QString Time; // ISO 8601 with the offset from UTC, made once when the line came
        QString Text; // the message, without the view's time stamp
        bool Error = false;
    };

    struct Latency
    {
        std::array<quint64, LatencyBounds.size() + 1> Buckets {}; // cumulative; last: +Inf
        double Sum = 0;
        quint64 Count = 0;
    };

    TWebRecorder() = default;
    Q_DISABLE_COPY_MOVE(TWebRecorder)

    void StatusLineAdded(const QString &line) override;
    void ValuesEvaluated(qint64 count) override;
    void AlarmRaised(quint8 kind) override;
    void NotificationFinished(
        Channel channel, Result result, const QDateTime &raisedAt, int count = 1) override;

    quint64 ValuesEvaluated() const { return m_values.load(std::memory_order_relaxed); }
    quint64 Alarms(quint8 kind) const;
    quint64 Notifications(Channel channel, Result result) const;
    Latency LatencyOf(Channel channel) const;
    // Newest first.
    QList<StatusLine> StatusLines() const;

private:
    std::atomic<quint64> m_values { 0 };
    std::array<std::atomic<quint64>, KindCount> m_alarms {};
    std::array<std::array<std::atomic<quint64>, ResultCount>, ChannelCount> m_notifications {};
    struct LatencyCounts
    {
        std::array<std::atomic<quint64>, LatencyBounds.size() + 1> Buckets {}; // not cumulative
        std::atomic<quint64> SumMs { 0 };
    };
    std::array<LatencyCounts, ChannelCount> m_latency {};

    mutable QMutex m_linesLock;
    std::deque<StatusLine> m_lines; // newest first
};
