// Web hooks: posts per second through the channel (queue, one sender, libcurl) to a loopback
// HTTP sink; and the time from an alarm's notice to a real Alertmanager accepting its alert,
// through the scheduler's 2 s cycle.

#include "BenchFigures.h"
#include "core/TAppSettings.h"
#include "core/TConsoleObserver.h"
#include "groups/TAlarmGrpList.h"
#include "model/TAlarmList.h"
#include "notify/TNotificationScheduler.h"
#include "notify/webhook/TWebhookChannel.h"
#include "notify/webhook/TWebhookClient.h"
#include "support/AlertmanagerProcess.h"
#include "support/ConsoleServicesStub.h"
#include "support/HttpTestServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

// Creates the one QCoreApplication on first call and returns it after that; argc and argv are
// static because the application keeps referring to them for as long as it lives.
QCoreApplication &app()
{
    static int argc = 1;
    static char name[] = "bench_webhook";
    static char *argv[] = { name, nullptr };
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Runs the event loop (the sink answers there) until done or 60 s passed.
template<typename Done> bool pump(Done done, int ms = 60000)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // done() is checked once more after the loop, so a condition met during the last 5 ms pass
    // still counts as success. With a done that is always false, the call just runs the loop for
    // ms milliseconds.
    return done();
}

void webhookPostsPerSecond(benchmark::State &state)
{
    app();
    HttpTestServer sink;
    if (!sink.Listen()) {
        state.SkipWithError("no loopback port for the sink");
        return;
    }
    ConsoleServicesStub console;
    TWebhookChannel channel;
    channel.tmrRepost->stop();
    channel.Start(console, std::make_unique<TWebhookClient>());
    TWebhookRec rec;
    rec.Targets[0] = { QStringLiteral("json"), sink.Url() + QStringLiteral("/in"), {}, {} };
    constexpr int Batch = 500;
    qint64 posted = 0;
    double seconds = 0;
    for (auto _ : state) {
        // Sent counts up across iterations, so each batch is measured against the count taken
        // here.
        const qint64 before = channel.Counts().Sent;
        QElapsedTimer timer;
        timer.start();
        // One server: the channel's senders take its posts one at a time.
        for (int i = 0; i < Batch; ++i)
            for (auto &job : channel.MakeJobs(4, QStringLiteral("G"), rec, 4, QStringLiteral("ST1"),
                     QStringLiteral("S1"), QStringLiteral("ST1.S1 HighHigh 12.5")))
                channel.Queue(std::move(job));
        // This waits until the sum of sent and given-up posts passes this batch's share: with
        // before = 1000 and Batch = 500, it waits for 1500. GivenUp is not taken relative to
        // before, so one post given up in any batch fails the run.
        if (!pump(
                [&] { return channel.Counts().Sent + channel.Counts().GivenUp >= before + Batch; })
            || channel.Counts().GivenUp > 0) {
            state.SkipWithError("the posts did not all arrive");
            return;
        }
        // Only the time from queueing to the last answer is summed. For example, 1500 posts over
        // 3.0 summed seconds gives 500 posts/s in the counter.
        seconds += timer.nsecsElapsed() / 1e9;
        posted += Batch;
        // Clears the jobs that have finished so the sender's queue does not grow from one batch to
        // the next.
        channel.SenderQueue().RemoveFinished();
    }
    state.counters["posts_per_s"] = benchmark::Counter(double(posted) / seconds);
    BenchFigures::instance().set("webhook_posts_per_s", double(posted) / seconds, "posts/s");
}

// Notes when each alert was taken by Alertmanager (the post's 2xx).
class SentClock final : public ConsoleServicesStub, public TConsoleObserver
{
public:
    // Returns itself so the finish reports reach the counters below.
    TConsoleObserver *Observer() override { return this; }
    // Only the webhook channel is counted; any result other than Sent counts as a failure.
    void NotificationFinished(Channel channel, Result result, const QDateTime &, int) override
    {
        if (channel == Channel::Webhook && result == Result::Sent)
            ++sent;
        else if (channel == Channel::Webhook)
            ++failed;
    }
    std::atomic<int> sent { 0 };
    std::atomic<int> failed { 0 };
};

void alarmToAlertmanager(benchmark::State &state)
{
    app();
    if (!AlertmanagerProcess::Installed()) {
        state.SkipWithError("prometheus-alertmanager is not installed");
        return;
    }
    HttpTestServer sink;
    AlertmanagerProcess alertmanager;
    if (!sink.Listen() || !alertmanager.Start(sink.Url() + QStringLiteral("/sink"))) {
        state.SkipWithError(qPrintable(alertmanager.Error()));
        return;
    }
    TAlarmList alarms;
    TAlarmGrpList groups;
    TAppSettings settings;
    settings.WebhookNum = 1000000;
    SentClock console;
    TNotificationScheduler scheduler(alarms, groups, settings, console);
    scheduler.SetFaxDocumentMaker([](const QStringList &, QString *) { return QString(); });
    scheduler.Webhook().tmrRepost->stop();
    scheduler.Webhook().Start(console, std::make_unique<TWebhookClient>());
    const QString name = QStringLiteral("Operators");
    TAlarmGrpItem *g = groups.append(name);
    g->EnableWebhook = true;
    g->EnableSensor = true;
    // The alarms added below all have station RIVER and keys "RIVER.S<n>", which is the prefix
    // this group lists.
    g->Sensors = { QStringLiteral("RIVER.") };
    g->Webhook.Targets[0] = { QStringLiteral("alertmanager"), alertmanager.Url(), {}, {} };

    std::vector<double> latencies;
    int n = 0;
    for (auto _ : state) {
        // The notice comes at any moment of the 2 s cycle.
        pump([] { return false; }, int(QRandomGenerator::global()->bounded(2000)));
        // The count is taken after the random wait, so only an alert that is sent after this point
        // ends the iteration.
        const int before = console.sent;
        QElapsedTimer timer;
        timer.start();
        // n gives each alarm its own sensor and text, so every iteration raises a new alarm.
        alarms.Add({ QStringLiteral("RIVER.S%1 HighHigh 4.2").arg(n), 4, false,
            QStringLiteral("RIVER"), QStringLiteral("S%1").arg(n) });
        ++n;
        // Each alert gets 15 s. A single failed post from any iteration stops the benchmark.
        if (!pump([&] { return console.sent > before || console.failed > 0; }, 15000)
            || console.failed > 0) {
            state.SkipWithError("Alertmanager did not take the alert");
            return;
        }
        latencies.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(latencies.begin(), latencies.end());
    // The index is capped at the last element. With 40 latencies, 40 × 0.99 = 39.6 truncates to
    // 39, which is the largest value, so p99 here is the slowest alert.
    const double p99 = latencies[std::min(latencies.size() - 1, size_t(latencies.size() * 0.99))];
    state.counters["p99_ms"] = benchmark::Counter(p99);
    BenchFigures::instance().set("alarm_to_alertmanager_p99_ms", p99, "ms");
}

} // namespace

// MinTime makes the benchmark repeat 500-post batches until at least 3 s have passed.
BENCHMARK(webhookPostsPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
// The fixed 40 iterations set how many latencies the p99 is taken from.
BENCHMARK(alarmToAlertmanager)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

NB_BENCHMARK_MAIN()
