// Alarm intake end to end, without the bus: data texts of item-change notices are read the way
// the suite links read them (NoticeText: the data time, then "station.sensor,value" records),
// every record is pushed into the station/sensor buffer with a wake-up of the intake worker, and
// the worker evaluates it against a cache of 10,000 sensors with the four limit checks on and
// raises the alarms into the alarm buffer and TAlarmList, which this thread drains as the console
// would. Compared with the bare work per value: convert the value text and compare it with four
// limits.
//
// Each notice reports one station: 50 of its sensors in order, as the suite's servers send them.
// intake_shelved_values_per_s is the same run with 1,000 sensors shelved (their alarms are marked
// and kept from notification), and intake_shelved_vs_plain_ratio its share of the plain rate.
//
// intake_values_per_s counts values per second of CPU time of the busier of the two threads (the
// links' thread here, the worker): the rate the pair keeps when each has a core, whatever else
// the machine runs. The wall-clock rate of the same runs is printed as well.
//
// intake_notice_to_list_p99_ms: notices paced at 100,000 values a second, each ending with a value
// above the limits that identifies it; the time from the moment the notice's values begin to
// enter intake to the moment its line comes out of the alarm buffer for the Alarms list, which
// this thread drains between notices as the console's window thread does.

#include "BenchFigures.h"
#include "LimitSetups.h"
#include "app/TDataListThread.h"
#include "app/TShelving.h"
#include "core/TAppSettings.h"
#include "core/TConsoleServices.h"
#include "links/NoticeText.h"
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
    if (intake > 0 && bare > 0) {
        BenchFigures::instance().set("intake_vs_bare_ratio", bare / intake, "ratio");
        BenchFigures::instance().set("intake_vs_bare_percent", 100 * intake / bare, "%");
    }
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

    // The suite links' handling of one notice's data text: every record pushed, and the worker
    // woken, as TAlarmConsole::PushNoticeValue does.
    void takeNotice(const QString &text)
    {
        const std::optional<NoticeText> notice = NoticeText::Parse(text);
        if (!notice)
            return;
        const double dataTime = SuiteToDateTime(notice->Time);
        const QString source = QStringLiteral("S");
        for (const NoticeText::Record &record : notice->Records) {
            buffer.Push(
                notice->Data, record.Station, record.Sensor, record.Value, dataTime, source);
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

// The value of an alarm line "... : <value> above limit 100", or -1.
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

constexpr int PacedValuesPerSecond = 100000;
constexpr int PacedNotices = 6000; // three seconds
constexpr qint64 PacedMarkBase = 100000; // marker value - base = the notice's number

// Notices as in the traffic, each ending with the marker sensor at a value that names the notice.
QStringList pacedNotices()
{
    QRandomGenerator rng(7);
    QStringList notices;
    for (int n = 0; n < PacedNotices; ++n) {
        QString text = QStringLiteral("03/05/2024 11:55:00");
        const int station = int(rng.bounded(Stations));
        const int firstSensor = int(rng.bounded(SensorsPerStation - RecordsPerNotice + 1));
        for (int r = 0; r < RecordsPerNotice - 1; ++r)
            text += QStringLiteral(",STATION%1.SENSOR%2,%3")
                        .arg(station, 3, 10, QLatin1Char('0'))
                        .arg(firstSensor + r, 3, 10, QLatin1Char('0'))
                        .arg(QString::number(10.0 + rng.generateDouble() * 80.0, 'f', 2));
        text += QStringLiteral(",%1.%2,%3").arg(EndStation, EndSensor).arg(PacedMarkBase + n);
        notices << text;
    }
    return notices;
}

void BM_NoticeToListPaced(benchmark::State &state)
{
    Console &console = steadyConsole();
    const QStringList notices = pacedNotices();
    const auto interval = std::chrono::nanoseconds(1000000000LL * RecordsPerNotice
        / PacedValuesPerSecond); // one notice of 50 values every 0.5 ms
    for (auto _ : state) {
        auto entered = std::vector<std::chrono::steady_clock::time_point>(size_t(PacedNotices));
        std::vector<double> latencies(size_t(PacedNotices), -1);
        int shown = 0;
        auto drain = [&] {
            QString text;
            quint8 target = 0;
            while (console.alarmBuffer.Pop(text, target)) {
                const qint64 n = valueOf(text) - PacedMarkBase;
                if (n >= 0 && n < PacedNotices && latencies[size_t(n)] < 0) {
                    latencies[size_t(n)] = std::chrono::duration<double, std::milli>(
                        std::chrono::steady_clock::now() - entered[size_t(n)])
                                               .count();
                    ++shown;
                }
            }
            console.alarms.TakeAll();
        };
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < PacedNotices; ++n) {
            const auto due = start + n * interval;
            while (std::chrono::steady_clock::now() < due) {
                drain();
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            entered[size_t(n)] = std::chrono::steady_clock::now();
            console.takeNotice(notices[n]);
            drain();
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (shown < PacedNotices && std::chrono::steady_clock::now() < deadline) {
            drain();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        state.SetIterationTime(seconds(start));
        std::vector<double> sorted;
        for (const double l : latencies)
            if (l >= 0)
                sorted.push_back(l);
        std::sort(sorted.begin(), sorted.end());
        auto percentile = [&](double p) {
            return sorted.empty()
                ? 0.0
                : sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
        };
        state.counters["p50_ms"] = percentile(0.50);
        state.counters["p99_ms"] = percentile(0.99);
        BenchFigures::instance().set("intake_notice_to_list_p50_ms", percentile(0.50), "ms");
        BenchFigures::instance().set("intake_notice_to_list_p99_ms", percentile(0.99), "ms");
        BenchFigures::instance().set("intake_notice_to_list_missing_notices",
            double(PacedNotices - int(sorted.size())), "notices");
    }
}

} // namespace

// The figures come from the last (longest) run of each. intake_vs_bare_ratio: how many times the
// bare loop's rate the intake's rate is.
BENCHMARK(BM_Intake)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_IntakeShelved)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_IntakeBareLoop)->MinTime(2.0);
BENCHMARK(BM_NoticeToListPaced)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

NB_BENCHMARK_MAIN()
