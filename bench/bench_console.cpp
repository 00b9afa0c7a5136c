// The console's road end to end, on a private suite bus with the stand-in servers: a decoder
// notice sent by the stand-in becomes a line in the Alarms list (latency at 10,000 values/s), and
// the console's CPU use while nothing arrives.
//
// The console core runs on this program's main thread with its intake worker, exactly as in the
// program (without the window, which only shows the same lists). A sender thread has the
// stand-in decoder send one notice of 100 values every 10 ms; every value lies above RAIN's High
// limit, so each becomes one alarm line, whose value identifies it.

#include "BenchFigures.h"
#include "BenchLoop.h"
#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"
#include "links/TSuiteLinks.h"
#include "support/SuiteFixture.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int ValuesPerNotice = 100;
constexpr int NoticeIntervalMs = 10; // 100 notices of 100 values a second
constexpr int Notices = 500; // five seconds
constexpr double IdleSeconds = 20;

// A private bus, a suite home and configuration, the stand-in setup server with the sample
// network and a stand-in decoder, beating as they do by default; all stopped with the object.
class Suite
{
public:
    Suite()
    {
        const QStringList beating { QStringLiteral("--heartbeat"), QStringLiteral("10") };
        m_ready = m_fixture.isValid()
            && m_fixture.startSetup(SuiteFixture::sampleNetwork(), beating)
            && m_fixture.startSim(SuiteApp::NBDecode,
                QStringList { QStringLiteral("--config"), SuiteSimProcess::sampleNetwork() }
                    + beating);
    }

    bool ready() const { return m_ready; }
    QString address() const { return m_fixture.busAddress(); }

private:
    SuiteFixture m_fixture;
    bool m_ready = false;
};

std::unique_ptr<TAlarmConsole> startConsole()
{
    auto console = std::make_unique<TAlarmConsole>(TAlarmConsole::Options { {}, false });
    console->Start();
    if (!PumpUntil([&] { return console->Links().IsConnected(SuiteApp::NBDecode); }, 10000))
        return nullptr;
    return console;
}

// The value of an alarm line "...RIVER2.RAIN @ <time> : <value> above limit 20".
qint64 valueOf(const QString &line)
{
    const qsizetype colon = line.lastIndexOf(QLatin1String(" : "));
    const qsizetype above = line.lastIndexOf(QLatin1String(" above"));
    if (colon < 0 || above < colon)
        return -1;
    bool ok = false;
    const double value = line.mid(colon + 3, above - colon - 3).trimmed().toDouble(&ok);
    return ok ? qint64(value) : -1;
}

constexpr qint64 ValueBase = 1000000; // well above the limit; value - base = sequence number

void BM_NoticeToList(benchmark::State &state)
{
    BenchApplication();
    for (auto _ : state) {
        Suite suite;
        if (!suite.ready()) {
            state.SkipWithError("the stand-in suite did not start");
            return;
        }
        std::unique_ptr<TAlarmConsole> console = startConsole();
        if (!console) {
            state.SkipWithError("the console did not subscribe the decoder");
            return;
        }

        const int total = Notices * ValuesPerNotice;
        std::vector<qint64> sent(total, -1);
        std::vector<qint64> shown(total, -1);
        std::atomic<int> seen { 0 };
        QElapsedTimer clock;
        clock.start();

        QObject::connect(&console->AlarmLines(), &QAbstractItemModel::rowsInserted, console.get(),
            [&](const QModelIndex &, int first, int last) {
                const qint64 now = clock.nsecsElapsed();
                for (int row = first; row <= last; ++row) {
                    const qint64 seq = valueOf(console->AlarmLines().Line(row)) - ValueBase;
                    if (seq >= 0 && seq < total && shown[seq] < 0) {
                        shown[seq] = now;
                        ++seen;
                    }
                }
            });

        const QString address = suite.address();
        std::unique_ptr<QThread> sender(QThread::create([&] {
            QDBusConnection bus
                = QDBusConnection::connectToBus(address, QStringLiteral("bench-sender"));
            for (int n = 0; n < Notices; ++n) {
                const qint64 due = qint64(n) * NoticeIntervalMs * 1000000;
                while (clock.nsecsElapsed() < due)
                    QThread::usleep(200);
                QString records;
                for (int i = 0; i < ValuesPerNotice; ++i) {
                    const int seq = n * ValuesPerNotice + i;
                    records += QStringLiteral("RIVER2.RAIN,%1,").arg(ValueBase + seq);
                }
                records.chop(1);
                QDBusMessage call = QDBusMessage::createMethodCall(
                    QStringLiteral("org.nimbrel.NBDecode"), QStringLiteral("/SuiteSim"),
                    QStringLiteral("org.nimbrel.SuiteSim"), QStringLiteral("Command"));
                call << QStringLiteral("notice $GOESTIMED now ") + records;
                const qint64 at = clock.nsecsElapsed();
                for (int i = 0; i < ValuesPerNotice; ++i)
                    sent[n * ValuesPerNotice + i] = at;
                bus.call(call, QDBus::Block, 5000);
            }
        }));
        sender->start();
        PumpUntil([&] { return sender->isFinished(); }, 60000);
        PumpUntil([&] { return seen.load() >= total; }, 20000);
        sender->wait();

        std::vector<double> latencies;
        latencies.reserve(total);
        for (int i = 0; i < total; ++i) {
            if (sent[i] >= 0 && shown[i] >= 0)
                latencies.push_back(double(shown[i] - sent[i]) / 1e6);
        }
        std::sort(latencies.begin(), latencies.end());
        auto percentile = [&](double p) {
            if (latencies.empty())
                return 0.0;
            return latencies[std::min(latencies.size() - 1, size_t(p * double(latencies.size())))];
        };
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        state.counters["p50_ms"] = percentile(0.50);
        state.counters["p99_ms"] = percentile(0.99);
        state.counters["missing"] = double(total - int(latencies.size()));
        BenchFigures::instance().set("notice_to_list_p50_ms", percentile(0.50), "ms");
        BenchFigures::instance().set("notice_to_list_p99_ms", percentile(0.99), "ms");
        BenchFigures::instance().set(
            "notice_to_list_missing_values", double(total - int(latencies.size())), "values");
        console.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("bench-sender"));
    }
}

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_IdleCpu(benchmark::State &state)
{
    BenchApplication();
    for (auto _ : state) {
        Suite suite;
        if (!suite.ready()) {
            state.SkipWithError("the stand-in suite did not start");
            return;
        }
        std::unique_ptr<TAlarmConsole> console = startConsole();
        if (!console) {
            state.SkipWithError("the console did not subscribe the decoder");
            return;
        }
        Pump(2000); // settle after the start
        QElapsedTimer wall;
        wall.start();
        const double cpuBefore = processCpuSeconds();
        // The console's own event loop, as the program runs it; nothing arrives but heartbeats.
        QEventLoop loop;
        QTimer::singleShot(int(IdleSeconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        const double cpu = processCpuSeconds() - cpuBefore;
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        const double percent = 100.0 * cpu / seconds;
        state.counters["cpu_percent"] = percent;
        BenchFigures::instance().set("idle_cpu_percent", percent, "%");
    }
}

} // namespace

BENCHMARK(BM_NoticeToList)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

NB_BENCHMARK_MAIN()
