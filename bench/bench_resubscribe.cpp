// How soon the console subscribes a restarted decoder again, on a private suite bus with the
// stand-in servers: from the moment the restarted decoder's name has an owner to the moment the
// console has its items subscribed (the links count it connected once the decoder has accepted
// both item subscriptions).
//
// The console core runs on this program's main thread, as in the program. The name's new owner
// is seen from a thread of its own on a connection of its own, so that the moment does not wait
// for the console's thread.

#include "BenchFigures.h"
#include "BenchLoop.h"
#include "app/TAlarmConsole.h"
#include "links/TSuiteLinks.h"
#include "suite/OwnAppID.h"
#include "support/SuiteFixture.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {

constexpr int Restarts = 10;

// Notes, on a thread and a bus connection of its own, when a service's name gets an owner.
class OwnerClock final
{
public:
    OwnerClock(const QString &address, const QString &service, const QElapsedTimer &clock)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("bench-owner-clock")))
        , m_watcher(std::make_unique<QDBusServiceWatcher>(
              service, m_bus, QDBusServiceWatcher::WatchForRegistration))
    {
        QObject::connect(
            m_watcher.get(), &QDBusServiceWatcher::serviceRegistered, m_watcher.get(),
            [this, &clock] { m_appearedNs = clock.nsecsElapsed(); }, Qt::DirectConnection);
        m_watcher->moveToThread(&m_thread);
        m_thread.start();
    }
    ~OwnerClock()
    {
        m_thread.quit();
        m_thread.wait();
        m_watcher.reset();
        QDBusConnection::disconnectFromBus(m_bus.name());
    }
    void reset() { m_appearedNs = -1; }
    qint64 appearedNs() const { return m_appearedNs; }

private:
    QDBusConnection m_bus;
    QThread m_thread;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    std::atomic<qint64> m_appearedNs { -1 };
};

void BM_ResubscribeAfterRestart(benchmark::State &state)
{
    BenchApplication();
    for (auto _ : state) {
        SuiteFixture suite;
        if (!suite.isValid() || !suite.startSetup(SuiteFixture::sampleNetwork())) {
            state.SkipWithError("the stand-in suite did not start");
            return;
        }
        const QStringList decoderArguments { QStringLiteral("--config"),
            SuiteSimProcess::sampleNetwork(), QStringLiteral("--heartbeat"), QStringLiteral("0") };
        auto decoder = std::make_unique<SuiteSimProcess>(
            SuiteApp::NBDecode, suite.busAddress(), decoderArguments);
        if (!decoder->start()) {
            state.SkipWithError("the stand-in decoder did not start");
            return;
        }
        auto console = std::make_unique<TAlarmConsole>(TAlarmConsole::Options { {}, false });
        console->Start();
        const TSuiteLinks &links = console->Links();
        auto subscribed = [&] { return links.IsConnected(SuiteApp::NBDecode); };
        if (!PumpUntil(subscribed, 10000, 1)) {
            state.SkipWithError("the console did not subscribe the decoder");
            return;
        }

        QElapsedTimer clock;
        clock.start();
        OwnerClock owner(suite.busAddress(), AppInfo(SuiteApp::NBDecode).ServiceName, clock);
        const QString expected = OwnAppID() + QStringLiteral(" $GOESTIMED\n") + OwnAppID()
            + QStringLiteral(" $GOESRANDOM");
        std::vector<double> delays;
        for (int round = 0; round < Restarts; ++round) {
            decoder->kill();
            if (!PumpUntil([&] { return !subscribed(); }, 10000, 1)) {
                state.SkipWithError("the console did not notice the decoder's loss");
                return;
            }
            owner.reset();
            decoder = std::make_unique<SuiteSimProcess>(
                SuiteApp::NBDecode, suite.busAddress(), decoderArguments);
            // Launched without waiting here, so that the console's thread runs meanwhile.
            if (!decoder->launch() || !PumpUntil(subscribed, 20000, 1)) {
                state.SkipWithError("the restarted decoder was not subscribed again");
                return;
            }
            const qint64 subscribedNs = clock.nsecsElapsed();
            PumpUntil([&] { return owner.appearedNs() >= 0; }, 5000, 1);
            if (owner.appearedNs() < 0
                || decoder->command(QStringLiteral("subscriptions")) != expected) {
                state.SkipWithError("the restarted decoder's items are not subscribed");
                return;
            }
            delays.push_back(double(subscribedNs - owner.appearedNs()) / 1e6);
        }
        std::sort(delays.begin(), delays.end());
        const double median = delays[delays.size() / 2];
        const double worst = delays.back();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        state.counters["median_ms"] = median;
        state.counters["max_ms"] = worst;
        BenchFigures::instance().set("resubscribe_after_restart_ms", median, "ms");
        BenchFigures::instance().set("resubscribe_after_restart_max_ms", worst, "ms");
        console.reset();
    }
}

} // namespace

BENCHMARK(BM_ResubscribeAfterRestart)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

NB_BENCHMARK_MAIN()
