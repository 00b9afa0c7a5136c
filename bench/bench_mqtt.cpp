// The MQTT publisher against a real mosquitto broker on loopback (plain MQTT with a password):
// how many alarm messages a second reach a subscriber (QoS 1 both ways), and how long an item
// change takes to reach one.
//
// The publisher runs on this program's main thread, as in the console; the broker and the
// subscriber (a libmosquitto client on its own thread) beside it.

#include "BenchFigures.h"
#include "BenchLoop.h"
#include "model/TAlarmItem.h"
#include "mqtt/TMqttPublisher.h"
#include "mqtt/TMqttSettings.h"
#include "support/MosquittoBroker.h"
#include "support/MqttSubscriber.h"
#include "web/TWebStatusSource.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Status source with nothing in it: zero alarms, zero queued values and DDE conversations, empty
// server, data store and outbox lists, and no not-ready reason.
class IdleStatus final : public TWebStatusSource
{
public:
    int AlarmCount(bool) const override { return 0; }
    TConsoleObserver::Alarm AlarmAt(bool, int) const override { return {}; }
    // True for the unacknowledged list and false for the acknowledged one.
    bool NewestOnTop(bool acked) const override { return !acked; }
    QList<Server> Servers() const override { return {}; }
    QList<DataStore> DataStores() const override { return {}; }
    QList<Outbox> Outboxes() const override { return {}; }
    QString NotReadyReason() const override { return {}; }
    qint64 IntakeQueueValues() const override { return 0; }
    int DdeConversations() const override { return 0; }
};

// The broker, once for the program.
MosquittoBroker &broker()
{
    // Function-local statics: the broker is built and started only on the first call, and started
    // caches that result, so later calls neither restart it nor retry a failed start.
    static MosquittoBroker instance;
    static const bool started = instance.start();
    // A failed start ends the program on this call and on every later one, with the broker's error
    // text.
    if (!started)
        qFatal("mosquitto: %s", qPrintable(instance.errorString()));
    return instance;
}

// Builds a publisher on the shared broker's plain port that writes its log lines to stderr. It
// blocks until the publisher is connected, or ends the program after 10 s.
std::unique_ptr<TMqttPublisher> publisher(const QString &prefix)
{
    BenchApplication();
    auto face = std::make_unique<TMqttPublisher>(std::make_unique<IdleStatus>(), nullptr,
        [](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    // The prefix is the topic root. With its slashes turned into dashes it is also the third text
    // setting, for example "bench/alarms" gives "bench-alarms".
    face->Start(TMqttSettings::Make(QStringLiteral("bench"),
        QStringLiteral("mqtt://127.0.0.1:%1").arg(broker().plainPort()),
        QString(prefix).replace('/', '-'), prefix, MosquittoBroker::User, broker().passwordFile(),
        {}, 30, false));
    // qWaitFor processes events while it polls, so the publisher's connection work on this thread
    // can go on.
    if (!QTest::qWaitFor([&] { return face->IsConnected(); }, 10000))
        qFatal("the publisher does not connect");
    return face;
}

// Connects a subscriber with the broker's fixed user and password to one topic filter. The client
// records each message with its payload and receive time.
std::unique_ptr<MqttSubscriber> subscriber(const QByteArray &filter)
{
    auto client = std::make_unique<MqttSubscriber>();
    if (!client->connect(
            broker().plainPort(), MosquittoBroker::User, MosquittoBroker::Password, filter))
        qFatal("the subscriber does not connect");
    return client;
}

// 20,000 alarms shown at once: from the first to the subscriber holding the last.
void BM_AlarmsPerSecond(benchmark::State &state)
{
    constexpr int Alarms = 20000;
    auto face = publisher(QStringLiteral("bench/alarms"));
    auto client = subscriber("bench/alarms/alarm");
    for (auto _ : state) {
        // Emptied so that the message count and last() refer to this iteration only.
        client->clear();
        const SteadyClock::time_point start = SteadyClock::now();
        // All 20,000 AlarmShown calls run back to back on this thread, with ids 1 to 20,000.
        for (int i = 1; i <= Alarms; ++i)
            face->Observer().AlarmShown({ i, QDateTime::currentDateTime(), AlarmKind::HighHigh,
                QStringLiteral("RIVER1"), QStringLiteral("STAGE"),
                QStringLiteral("[2024/05/01 10:00:00] HighHighAlarm for RIVER1.STAGE @ "
                               "2024/05/01 10:00:00 : 4.8 above limit 4.5") });
        if (!QTest::qWaitFor([&] { return client->messages().size() >= Alarms; }, 60000))
            state.SkipWithError("not every alarm arrived");
        // Time from just before the first call to the receipt of the last message, so publishing,
        // broker and delivery all count. For example, 20,000 messages in 0.5 s give 40,000
        // messages/s.
        const double seconds
            = std::chrono::duration<double>(client->messages().last().Received - start).count();
        state.SetIterationTime(seconds);
        BenchFigures::instance().set("mqtt_alarms_per_s", Alarms / seconds, "messages/s");
    }
}

// 2,000 item changes, 5 ms apart, over 100 items (each item changes every 0.5 s, below the
// rate limit): from the change to the subscriber receiving it.
void BM_ItemLag(benchmark::State &state)
{
    constexpr int Items = 100;
    constexpr int Changes = 2000;
    auto face = publisher(QStringLiteral("bench/items"));
    // The '+' wildcard matches exactly one level below item/, so one subscription receives every
    // item.
    auto client = subscriber("bench/items/item/+");
    for (auto _ : state) {
        client->clear();
        // changed[i] holds when change i was made; the payload carries i back, so each message can
        // be matched to its own change.
        std::vector<SteadyClock::time_point> changed(Changes);
        const SteadyClock::time_point start = SteadyClock::now();
        for (int i = 0; i < Changes; ++i) {
            // Change i is due at start + 5·i ms, for example change 200 at 1 s. Events are
            // processed in slices of at most 1 ms while waiting, so the publisher keeps sending.
            while (SteadyClock::now() < start + std::chrono::milliseconds(5 * i))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            changed[i] = SteadyClock::now();
            // Items cycle through ST0 to ST99, so each item changes once every 100 changes (500
            // ms). The value is the change index as text.
            face->Observer().ItemChanged(
                QStringLiteral("ST%1.$LASTUPDATE").arg(i % Items), QString::number(i));
        }
        // The wait's result is not checked here; the size check below reports missing messages.
        QTest::qWaitFor([&] { return client->messages().size() >= Changes; }, 10000);
        std::vector<double> lags;
        for (const auto &message : client->messages()) {
            const int i = QJsonDocument::fromJson(message.Payload)
                              .object()
                              .value("value")
                              .toString()
                              .toInt();
            lags.push_back(
                std::chrono::duration<double, std::milli>(message.Received - changed[i]).count());
        }
        if (lags.size() < size_t(Changes))
            state.SkipWithError("not every change arrived");
        std::sort(lags.begin(), lags.end());
        // Index floor((n−1)·0.99): with 2,000 lags that is floor(1979.01) = 1979. The median takes
        // index n/2 = 1000.
        const double p99 = lags.empty() ? 0 : lags[size_t(double(lags.size() - 1) * 0.99)];
        // Covers the whole paced run of about 10 s (2,000 × 5 ms) plus the wait for the last
        // messages.
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
        BenchFigures::instance().set("mqtt_item_lag_p99_ms", p99, "ms");
        BenchFigures::instance().set(
            "mqtt_item_lag_p50_ms", lags.empty() ? 0 : lags[lags.size() / 2], "ms");
    }
}

} // namespace

BENCHMARK(BM_AlarmsPerSecond)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
// A single iteration in seconds, since the pacing alone takes about 10 s.
BENCHMARK(BM_ItemLag)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

NB_BENCHMARK_MAIN()
