// Alarm evaluation throughput: Evaluate over a cache of 10,000 sensors (100 stations of 100
// sensors) with the four limit checks on and random values of which about 1 % cross a limit,
// against the bare work of converting the value text and comparing it with four limits.
//
// The suite's servers report a station's sensors together in one notice, so the main run feeds
// whole station messages (a random station, then its sensors in order). A second run feeds the
// sensors in random order, the worst case for the cache's memory.

#include "BenchFigures.h"
#include "LimitSetups.h"
#include "model/AlarmEvaluation.h"
#include "model/TStationSensorCache.h"
#include "suite/SensorSetupSource.h"
#include "suite/SuiteTime.h"
#include "suite/TSensorSetup.h"

#include <QRandomGenerator>
#include <QStringList>
#include <benchmark/benchmark.h>
#include <ctime>
#include <vector>

namespace {

constexpr int Stations = 100;
constexpr int SensorsPerStation = 100;
constexpr int Entries = 200000;

// One popped intake entry: its own strings, as the links make them for every notice.
struct Entry
{
    QString station;
    QString sensor;
    QString value;
};

QString stationName(int s)
{
    return QStringLiteral("STATION%1").arg(s, 3, 10, QLatin1Char('0'));
}

QString sensorName(int n)
{
    return QStringLiteral("SENSOR%1").arg(n, 3, 10, QLatin1Char('0'));
}

std::vector<Entry> makeEntries(bool stationMessages)
{
    QRandomGenerator rng(2024);
    std::vector<Entry> entries;
    entries.reserve(Entries);
    while (entries.size() < size_t(Entries)) {
        const int station = int(rng.bounded(Stations));
        const int count = stationMessages ? SensorsPerStation : 1;
        for (int i = 0; i < count; ++i) {
            const int sensor = stationMessages ? i : int(rng.bounded(SensorsPerStation));
            double v = 10.0 + rng.generateDouble() * 80.0; // inside the limits
            if (rng.bounded(100) == 0) // beyond one limit (HighHigh and High count as two)
                v = rng.bounded(2) ? 90.5 + rng.generateDouble() * 20
                                   : 9.5 - rng.generateDouble() * 20;
            entries.push_back(
                { stationName(station), sensorName(sensor), QString::number(v, 'f', 2) });
        }
    }
    return entries;
}

// CPU time of the calling thread: the rate on one core, whatever else the machine runs.
double threadSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void recordRatio()
{
    const double evaluate = BenchFigures::instance().value("evaluate_values_per_s");
    const double bare = BenchFigures::instance().value("bare_loop_values_per_s");
    if (evaluate > 0 && bare > 0)
        BenchFigures::instance().set("evaluate_vs_bare_ratio", bare / evaluate, "ratio");
}

void runEvaluate(benchmark::State &state, bool stationMessages, const char *figure)
{
    const std::vector<Entry> entries = makeEntries(stationMessages);
    LimitSetups setups;
    TStationSensorCache cache(setups);
    for (int s = 0; s < Stations; ++s)
        for (int n = 0; n < SensorsPerStation; ++n)
            cache.GetSensor(stationName(s), sensorName(n));
    const QString source = QStringLiteral("G");
    const double dataTime = DateTimeNow();
    TAlarmItems result;
    qint64 alarms = 0;
    size_t next = 0;
    const double start = threadSeconds();
    for (auto _ : state) {
        const Entry &e = entries[next];
        next = next + 1 == entries.size() ? 0 : next + 1;
        Evaluate(cache, e.station, e.sensor, result, e.value, dataTime, source);
        alarms += result.size();
        benchmark::DoNotOptimize(result);
    }
    const double elapsed = threadSeconds() - start;
    state.SetItemsProcessed(state.iterations());
    state.counters["alarms_per_value"] = double(alarms) / double(state.iterations());
    BenchFigures::instance().set(figure, double(state.iterations()) / elapsed, "values/s");
    recordRatio();
}

void BM_Evaluate(benchmark::State &state)
{
    runEvaluate(state, true, "evaluate_values_per_s");
}

void BM_EvaluateScattered(benchmark::State &state)
{
    runEvaluate(state, false, "evaluate_scattered_values_per_s");
}

void BM_BareLoop(benchmark::State &state)
{
    const std::vector<Entry> entries = makeEntries(true);
    struct Limits
    {
        double highHigh = 100, high = 90, low = 10, lowLow = 0;
    };
    const std::vector<Limits> limits(SensorsPerStation);
    qint64 crossed = 0;
    size_t next = 0;
    const double start = threadSeconds();
    for (auto _ : state) {
        const Entry &e = entries[next];
        next = next + 1 == entries.size() ? 0 : next + 1;
        double v = 0;
        if (ParseValueText(e.value, QLatin1Char('.'), v)) {
            const Limits &l = limits[next % SensorsPerStation];
            crossed += (v > l.highHigh) + (v > l.high) + (v < l.low) + (v < l.lowLow);
        }
        benchmark::DoNotOptimize(crossed);
    }
    const double elapsed = threadSeconds() - start;
    state.SetItemsProcessed(state.iterations());
    BenchFigures::instance().set(
        "bare_loop_values_per_s", double(state.iterations()) / elapsed, "values/s");
    recordRatio();
}

} // namespace

// Figures come from the last (longest) run of each; the ratio is the bare loop's rate over
// Evaluate's.
BENCHMARK(BM_Evaluate)->MinTime(2.0);
BENCHMARK(BM_EvaluateScattered)->MinTime(2.0);
BENCHMARK(BM_BareLoop)->MinTime(2.0);

NB_BENCHMARK_MAIN()
