// Alarm intake end to end, without the bus: data texts of item-change notices are scanned the
// way the suite links scan them ("%J" data time, then "%s.%P%P" records), every record is pushed
// into the station/sensor buffer with a wake-up of the intake worker, and the worker evaluates
// it against a cache of 10,000 sensors with the four limit checks on and raises the alarms into
// the alarm buffer and TAlarmList, which this thread drains as the console would. Compared with
// the bare work per value: convert the value text and compare it with four limits.
//
// Each notice reports one station: 50 of its sensors in order, as the suite's servers send them.
// intake_shelved_values_per_s is the same run with 1,000 sensors shelved (their alarms are marked
// and kept from notification), and intake_shelved_vs_plain_ratio its share of the plain rate.
//
// intake_values_per_s counts values per second of CPU time of the busier of the two threads (the
// links' thread here, the worker): the rate the pair keeps when each has a core, whatever else
// the machine runs. The wall-clock rate of the same runs is printed as well.

#include "BenchFigures.h"
#include "LimitSetups.h"
#include "app/TDataListThread.h"
#include "app/TShelving.h"
#include "core/TAppSettings.h"
#include "core/TConsoleServices.h"
#include "model/AlarmEvaluation.h"
#include "model/AutoResetEvent.h"
#include "model/TAlarmBuffer.h"
#include "model/TAlarmList.h"
#include "model/TAppHeartBeat.h"
#include "model/TStationSensorBuffer.h"
#include "model/TStationUpdate.h"
#include "suite/SensorSetupSource.h"
#include "suite/SuiteTime.h"
#include "suite/TSensorSetup.h"
#include "suite/TextFormat.h"
#include "support/ConsoleServicesStub.h"

#include <QRandomGenerator>
#include <QSemaphore>
#include <QStringList>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <optional>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {

constexpr int Stations = 100;
constexpr int SensorsPerStation = 100;
constexpr int RecordsPerNotice = 50;
constexpr int NoticesPerBatch = 200; // one benchmark iteration: 10,000 values
constexpr int Batches = 20; // distinct batches of made-up traffic, used in turn

const QString EndStation = QStringLiteral("ZZEND");
const QString EndSensor = QStringLiteral("MARK");

// Batches of notices; 1 value in 100 lies beyond a limit. The last record of every batch is a
// marker whose alarm tells that the worker has finished the batch.
struct Traffic
{
    std::vector<QStringList> batches; // data texts
    QStringList values; // every value text, for the bare loop
    double crossing = 0;

    Traffic()
    {
        QRandomGenerator rng(2024);
        const QString head = QStringLiteral("03/05/2024 11:55:00");
        int crossed = 0;
        int total = 0;
        for (int b = 0; b < Batches; ++b) {
            QStringList notices;
            for (int n = 0; n < NoticesPerBatch; ++n) {
                QString text = head;
                const int station = int(rng.bounded(Stations));
                const int firstSensor = int(rng.bounded(SensorsPerStation - RecordsPerNotice + 1));
                for (int r = 0; r < RecordsPerNotice; ++r) {
                    const bool last = n == NoticesPerBatch - 1 && r == RecordsPerNotice - 1;
                    double v = 10.0 + rng.generateDouble() * 80.0;
                    if (rng.bounded(100) == 0) {
                        v = rng.bounded(2) ? 90.5 + rng.generateDouble() * 20
                                           : 9.5 - rng.generateDouble() * 20;
                        ++crossed;
                    }
                    const QString value = QString::number(last ? 1000.0 : v, 'f', 2);
                    values << value;
                    ++total;
                    text += last ? QStringLiteral(",%1.%2,%3").arg(EndStation, EndSensor, value)
                                 : QStringLiteral(",STATION%1.SENSOR%2,%3")
                                       .arg(station, 3, 10, QLatin1Char('0'))
                                       .arg(firstSensor + r, 3, 10, QLatin1Char('0'))
                                       .arg(value);
                }
                notices << text;
            }
            batches.push_back(notices);
        }
        crossing = double(crossed) / total;
    }
};

const Traffic &traffic()
{
    static const Traffic t;
    return t;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double cpuSeconds(clockid_t clock)
{
    timespec ts {};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void recordRatio()
{
    const double intake = BenchFigures::instance().value("intake_values_per_s");
    const double bare = BenchFigures::instance().value("intake_bare_values_per_s");
    const double shelved = BenchFigures::instance().value("intake_shelved_values_per_s");
    if (intake > 0 && bare > 0)
        BenchFigures::instance().set("intake_vs_bare_ratio", bare / intake, "ratio");
    if (intake > 0 && shelved > 0)
        BenchFigures::instance().set("intake_shelved_vs_plain_ratio", shelved / intake, "ratio");
}

// The console's side: the shared objects and a started worker.
struct Console
{
    explicit Console(const TShelfCheck *shelves = nullptr)
        : worker({ buffer, alarmBuffer, event, alarms, stations, apps, console, settings, setups,
            [] { return nullptr; }, [] {}, shelves })
    {
        settings.LogDetail = 0;
        settings.LogAlarms = false;
        // A producer held up by a full intake buffer makes room for the worker's alarm lines,
        // as the console's event processing would.
        buffer.SetWaitHook([this] { drainDisplay(); });
        // The worker's CPU clock, taken on its own thread before its loop begins.
        QObject::connect(
            &worker, &QThread::started, &worker,
            [this] {
                clockid_t id {};
                if (pthread_getcpuclockid(pthread_self(), &id) == 0)
                    workerClock = id;
                clockKnown.release();
            },
            Qt::DirectConnection);
        worker.Start();
        clockKnown.acquire();
    }
    ~Console() { worker.Stop(); }

    // Empties the alarm buffer and TAlarmList; true when the batch marker's alarm was among them.
    bool drainDisplay()
    {
        QString text;
        quint8 target = 0;
        while (alarmBuffer.Pop(text, target)) { }
        bool marker = false;
        for (const TAlarmItem &item : alarms.TakeAll())
            marker = marker || item.Text.contains(EndStation);
        return marker;
    }

    // The suite links' handling of one notice's data text.
    void takeNotice(const QString &text)
    {
        int pos = 1;
        qint64 when = 0;
        if (!ScanText(text, pos, QStringLiteral("%J"), { &when }))
            return;
        const double dataTime = SuiteToDateTime(when);
        const QString source = QStringLiteral("S");
        while (pos <= text.size()) {
            QString station, sensor, value;
            if (!ScanText(text, pos, QStringLiteral("%s.%P%P"), { &station, &sensor, &value }))
                continue;
            buffer.Push(station, sensor, value, dataTime, source);
            event.set();
        }
    }

    LimitSetups setups;
    ConsoleServicesStub console;
    TAppSettings settings;
    TStationSensorBuffer buffer;
    TAlarmBuffer alarmBuffer;
    AutoResetEvent event;
    TAlarmList alarms;
    TStationUpdate stations;
    TAppHeartBeat apps;
    TDataListThread worker;
    std::optional<clockid_t> workerClock;
    QSemaphore clockKnown;
};

// 1,000 sensors shelved: every sensor of the first 10 stations.
struct Shelves
{
    Shelves()
        : shelving(settings, console)
    {
        for (int s = 0; s < 10; ++s)
            for (int n = 0; n < SensorsPerStation; ++n)
                shelving.Shelve(QStringLiteral("STATION%1.SENSOR%2")
                                    .arg(s, 3, 10, QLatin1Char('0'))
                                    .arg(n, 3, 10, QLatin1Char('0')),
                    60, QStringLiteral("bench"), QStringLiteral("bench"));
    }
    TAppSettings settings;
    ConsoleServicesStub console;
    TShelving shelving;
};

// One console for every run, its worker's cache already holding every sensor: the steady state
// of a running system, where setups are fetched every five minutes at most.
Console &warmed(Console &c)
{
    QString notice = QStringLiteral("03/05/2024 11:55:00");
    for (int s = 0; s < Stations; ++s)
        for (int n = 0; n < SensorsPerStation; ++n)
            notice += QStringLiteral(",STATION%1.SENSOR%2,50")
                          .arg(s, 3, 10, QLatin1Char('0'))
                          .arg(n, 3, 10, QLatin1Char('0'));
    notice += QStringLiteral(",%1.%2,1000").arg(EndStation, EndSensor);
    c.takeNotice(notice);
    while (!c.drainDisplay())
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    return c;
}

Console &steadyConsole()
{
    static Console c;
    static Console &warm = warmed(c);
    return warm;
}

Console &shelvedConsole()
{
    static Shelves shelves;
    static Console c(&shelves.shelving);
    static Console &warm = warmed(c);
    return warm;
}

void runIntake(benchmark::State &state, Console &console, const char *figure, bool plain)
{
    const Traffic &t = traffic();
    if (!console.workerClock) {
        state.SkipWithError("no CPU clock for the worker thread");
        return;
    }
    size_t batch = 0;
    qint64 values = 0;
    const auto start = std::chrono::steady_clock::now();
    const double producerStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double workerStart = cpuSeconds(*console.workerClock);
    for (auto _ : state) {
        for (const QString &notice : t.batches[batch])
            console.takeNotice(notice);
        // Wait for the batch's last value to come out as an alarm.
        while (!console.drainDisplay())
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        values += NoticesPerBatch * RecordsPerNotice;
        batch = (batch + 1) % t.batches.size();
    }
    const double wall = seconds(start);
    const double producerCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - producerStart;
    const double workerCpu = cpuSeconds(*console.workerClock) - workerStart;
    state.SetItemsProcessed(values);
    state.counters["crossing_share"] = t.crossing;
    state.counters["producer_cpu_us_per_value"] = producerCpu / double(values) * 1e6;
    state.counters["worker_cpu_us_per_value"] = workerCpu / double(values) * 1e6;
    BenchFigures::instance().set(
        figure, double(values) / std::max(producerCpu, workerCpu), "values/s");
    if (plain)
        BenchFigures::instance().set("intake_wall_values_per_s", double(values) / wall, "values/s");
    recordRatio();
}

void BM_Intake(benchmark::State &state)
{
    runIntake(state, steadyConsole(), "intake_values_per_s", true);
}

void BM_IntakeShelved(benchmark::State &state)
{
    runIntake(state, shelvedConsole(), "intake_shelved_values_per_s", false);
}

void BM_IntakeBareLoop(benchmark::State &state)
{
    const QStringList &values = traffic().values;
    const double highHigh = 100, high = 90, low = 10, lowLow = 0;
    qint64 crossed = 0;
    qsizetype next = 0;
    const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) {
        double v = 0;
        if (ParseValueText(values[next], QLatin1Char('.'), v))
            crossed += (v > highHigh) + (v > high) + (v < low) + (v < lowLow);
        benchmark::DoNotOptimize(crossed);
        next = next + 1 == values.size() ? 0 : next + 1;
    }
    const double elapsed = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
    state.SetItemsProcessed(state.iterations());
    BenchFigures::instance().set(
        "intake_bare_values_per_s", double(state.iterations()) / elapsed, "values/s");
    recordRatio();
}

} // namespace

// The figures come from the last (longest) run of each. intake_vs_bare_ratio: how many times the
// bare loop's rate the intake's rate is.
BENCHMARK(BM_Intake)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_IntakeShelved)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_IntakeBareLoop)->MinTime(2.0);

NB_BENCHMARK_MAIN()
