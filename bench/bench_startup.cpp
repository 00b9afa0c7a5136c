// The console's start and first notices on a large network, against the stand-in setup server and
// decoder on a private suite bus (its own dbus-daemon): a generated network of stations with ten
// sensors each (every seventh station disabled), the sensors of the first 100 stations with a
// High limit of 90.
//
// - startup_N_stations_ms: from TAlarmConsole::Start() (which loads the setup, the stations to
//   watch, subscribes the servers and adds the stations' items) until the decoder is subscribed.
//   Its references, on the same stand-in in the same run: the stations' Enable settings asked one
//   after the other (as the console did before) and all in flight (as it does now).
// - cold_burst_1000_sensors_ms: one decoder notice of 1,000 values (the 100 limited stations'
//   sensors, each above its limit) whose setups the worker's cache has never seen, from the
//   moment it is asked of the stand-in to the moment its last alarm line is in the Alarms list.
//   Its reference: the same notice again, every setup cached.
// - rss_10000_stations_mib: the console's resident memory with 10,000 stations subscribed and
//   100,000 sensors evaluated (every sensor's setup in the cache).
//
// The console core runs on this program's main thread with its intake worker, as in the program.

#include "BenchFigures.h"
#include "BenchLoop.h"
#include "ProcessMemory.h"
#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"
#include "links/TSuiteLinks.h"
#include "suite/SuiteTime.h"
#include "suite/TSetupServer.h"
#include "support/GeneratedNetwork.h"
#include "support/SuiteFixture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QThread>
#include <benchmark/benchmark.h>
#include <memory>
#include <string>

namespace {

constexpr int SensorsPerStation = 10;
constexpr int LimitedStations = 100;

// A private suite on a generated network: the setup server and a decoder.
class Suite
{
public:
    explicit Suite(int stations)
        : m_network(stations, SensorsPerStation, LimitedStations)
    {
        m_ready = m_fixture.isValid() && m_fixture.startSetup(m_network.text())
            && m_fixture.startSim(SuiteApp::NBDecode,
                { QStringLiteral("--config"), SuiteSimProcess::sampleNetwork() });
    }

    // The notices' connection is named: the next suite's bus must get one of its own.
    ~Suite() { QDBusConnection::disconnectFromBus(QStringLiteral("bench-notice")); }
    Suite(const Suite &) = delete;
    Suite &operator=(const Suite &) = delete;

    bool ready() const { return m_ready; }
    QString address() const { return m_fixture.busAddress(); }

    // Has the stand-in decoder send one notice (records "ST.SENSOR,value,..."); blocks until the
    // stand-in has sent it.
    bool notice(const QString &records) const
    {
        QDBusConnection bus
            = QDBusConnection::connectToBus(address(), QStringLiteral("bench-notice"));
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.nimbrel.NBDecode"),
            QStringLiteral("/SuiteSim"), QStringLiteral("org.nimbrel.SuiteSim"),
            QStringLiteral("Command"));
        call << QStringLiteral("notice $GOESTIMED %1 %2").arg(QString::number(SuiteNow()), records);
        const QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
        return reply.type() == QDBusMessage::ReplyMessage;
    }

private:
    GeneratedNetwork m_network;
    SuiteFixture m_fixture;
    bool m_ready = false;
};

// Starts a console; the milliseconds until the decoder is subscribed, or -1.
double startConsole(std::unique_ptr<TAlarmConsole> &console)
{
    QElapsedTimer clock;
    clock.start();
    console = std::make_unique<TAlarmConsole>(TAlarmConsole::Options { {}, false });
    console->Start();
    if (!PumpUntil([&] { return console->Links().IsConnected(SuiteApp::NBDecode); }, 120000, 1))
        return -1;
    return double(clock.nsecsElapsed()) / 1e6;
}

// The Enable settings of the network's stations, one after the other and all in flight.
void enableQueries(benchmark::State &state, int stations, double &serialMs, double &pipelinedMs)
{
    TSetupServer setup;
    if (!setup.ConnectSetup({})) {
        state.SkipWithError("no setup server");
        return;
    }
    QStringList keys;
    for (int n = 1; n <= stations; ++n)
        keys << QStringLiteral("Station:%1,Enable").arg(GeneratedNetwork::station(n));
    QElapsedTimer clock;
    clock.start();
    int yes = 0;
    for (const QString &key : std::as_const(keys)) {
        QString value;
        yes += setup.GetSetting(key, value) && value == QLatin1String("YES");
    }
    serialMs = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    int yesTogether = 0;
    setup.GetSettings(keys, {}, [&](qsizetype, bool found, const QString &value) {
        yesTogether += found && value == QLatin1String("YES");
    });
    pipelinedMs = double(clock.nsecsElapsed()) / 1e6;
    if (yes != yesTogether || yes != stations - stations / 7)
        state.SkipWithError("the Enable answers differ");
}

void BM_Startup(benchmark::State &state)
{
    BenchApplication();
    const int stations = int(state.range(0));
    const std::string name = "startup_" + std::to_string(stations) + "_stations";
    for (auto _ : state) {
        Suite suite(stations);
        if (!suite.ready()) {
            state.SkipWithError("the stand-in suite did not start");
            return;
        }
        std::unique_ptr<TAlarmConsole> console;
        const double ms = startConsole(console);
        if (ms < 0) {
            state.SkipWithError("the console did not subscribe the decoder");
            return;
        }
        console.reset();
        double serialMs = 0, pipelinedMs = 0;
        enableQueries(state, stations, serialMs, pipelinedMs);
        state.SetIterationTime(ms / 1e3);
        state.counters["ms"] = ms;
        BenchFigures::instance().set(name + "_ms", ms, "ms");
        BenchFigures::instance().set(
            "station_enable_serial_" + std::to_string(stations) + "_ms", serialMs, "ms");
        BenchFigures::instance().set(
            "station_enable_pipelined_" + std::to_string(stations) + "_ms", pipelinedMs, "ms");
    }
}

// Records "ST.SENSOR,value" of stations [first, last] (1-based), all their sensors.
QString records(int first, int last, const QString &value)
{
    QString text;
    for (int n = first; n <= last; ++n) {
        for (int s = 1; s <= SensorsPerStation; ++s) {
            text += GeneratedNetwork::station(n) + QLatin1Char('.') + GeneratedNetwork::sensor(s)
                + QLatin1Char(',') + value + QLatin1Char(',');
        }
    }
    text.chop(1);
    return text;
}

// Milliseconds from asking the stand-in for the notice until count more alarm lines are listed.
double burst(Suite &suite, TAlarmConsole &console, const QString &notice, int count)
{
    const int before = console.AlarmLines().Count();
    QElapsedTimer clock;
    clock.start();
    qint64 lastNs = -1;
    const QMetaObject::Connection watch = QObject::connect(&console.AlarmLines(),
        &QAbstractItemModel::rowsInserted, &console, [&](const QModelIndex &, int, int) {
            if (lastNs < 0 && console.AlarmLines().Count() - before >= count)
                lastNs = clock.nsecsElapsed();
        });
    // The notice is asked from a thread of its own, so that this thread runs the console meanwhile.
    std::unique_ptr<QThread> sender(QThread::create([&] { suite.notice(notice); }));
    sender->start();
    PumpUntil([&] { return lastNs >= 0 && sender->isFinished(); }, 60000, 1);
    sender->wait();
    QObject::disconnect(watch);
    return lastNs < 0 ? -1 : double(lastNs) / 1e6;
}

void BM_ColdBurst(benchmark::State &state)
{
    BenchApplication();
    for (auto _ : state) {
        Suite suite(10000);
        std::unique_ptr<TAlarmConsole> console;
        if (!suite.ready() || startConsole(console) < 0) {
            state.SkipWithError("the stand-in suite or the console did not start");
            return;
        }
        Pump(500); // settle after the start
        const QString notice = records(1, LimitedStations, QStringLiteral("100"));
        const int count = LimitedStations * SensorsPerStation;
        const double cold = burst(suite, *console, notice, count);
        const double warm = burst(suite, *console, notice, count);
        if (cold < 0 || warm < 0) {
            state.SkipWithError("not every alarm line came");
            return;
        }
        state.SetIterationTime(cold / 1e3);
        state.counters["cold_ms"] = cold;
        state.counters["warm_ms"] = warm;
        BenchFigures::instance().set("cold_burst_1000_sensors_ms", cold, "ms");
        BenchFigures::instance().set("warm_burst_1000_sensors_ms", warm, "ms");
    }
}

void BM_Memory(benchmark::State &state)
{
    BenchApplication();
    for (auto _ : state) {
        Suite suite(10000);
        std::unique_ptr<TAlarmConsole> console;
        if (!suite.ready() || startConsole(console) < 0) {
            state.SkipWithError("the stand-in suite or the console did not start");
            return;
        }
        QElapsedTimer clock;
        clock.start();
        // Every sensor once, 1,000 a notice, values that raise nothing; then one alarm, whose
        // line says that every value before it has been evaluated.
        constexpr int StationsPerNotice = 100;
        std::unique_ptr<QThread> sender(QThread::create([&] {
            for (int first = 1; first <= 10000; first += StationsPerNotice)
                suite.notice(records(first, first + StationsPerNotice - 1, QStringLiteral("1")));
            suite.notice(GeneratedNetwork::station(1) + QStringLiteral(".S01,1000"));
        }));
        const int before = console->AlarmLines().Count();
        sender->start();
        if (!PumpUntil([&] { return console->AlarmLines().Count() > before; }, 300000)) {
            for (const QString &line : console->StatusLines().Lines().mid(0, 10))
                qWarning("status: %s", qPrintable(line));
            sender->wait();
            state.SkipWithError("the last notice's alarm did not come");
            return;
        }
        sender->wait();
        const double loadSeconds = double(clock.nsecsElapsed()) / 1e9;
        Pump(500);
        const double mib = double(ProcessMemory::ResidentKiB()) / 1024;
        state.SetIterationTime(loadSeconds);
        state.counters["rss_mib"] = mib;
        BenchFigures::instance().set("rss_10000_stations_mib", mib, "MiB");
        BenchFigures::instance().set("evaluate_100000_cold_sensors_s", loadSeconds, "s");
    }
}

} // namespace

BENCHMARK(BM_Startup)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdBurst)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

NB_BENCHMARK_MAIN()
