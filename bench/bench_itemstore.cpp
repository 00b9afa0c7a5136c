// The item store at 100,000 items: lookups and a save/load round trip.

#include "BenchFigures.h"
#include "links/TNBDataBase.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>

namespace {

constexpr int ItemCount = 100000;

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Names as the console makes them: stations and data stores with their item suffixes.
QStringList itemNames()
{
    static const QStringList suffixes { ".$LASTUPDATE", ".$LASTALARM", ".$ALARM", ".$DBSTATUS" };
    QStringList names;
    names.reserve(ItemCount);
    for (int i = 0; names.size() < ItemCount; ++i)
        names.append(
            QStringLiteral("Station%1").arg(i / 4, 5, 10, QLatin1Char('0')) + suffixes[i % 4]);
    return names;
}

TNBDataBase &fullStore()
{
    static TNBDataBase *store = [] {
        auto *s = new TNBDataBase;
        QStringList names = itemNames();
        std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
            return TNBDataBaseImpl::CompareNames(a, b) < 0;
        });
        s->SetAutoAdd(true, QString());
        // Values made at run time, each its own text, as the program's are.
        int second = 0;
        for (const QString &name : names) {
            const int at = second++;
            s->SetItemValue(name,
                QStringLiteral("2024/03/05 12:%1:%2")
                    .arg(at / 60 % 60, 2, 10, QLatin1Char('0'))
                    .arg(at % 60, 2, 10, QLatin1Char('0')));
        }
        return s;
    }();
    return *store;
}

// itemstore_lookup_vs_memory_ratio: lookups per second times the time of one memory load, so 1.0
// would be one dependent load from memory per lookup and nothing else.
void recordRatio()
{
    const double lookups = BenchFigures::instance().value("itemstore_lookups_per_s");
    const double latency = BenchFigures::instance().value("memory_latency_16mb_ns");
    if (lookups > 0 && latency > 0)
        BenchFigures::instance().set(
            "itemstore_lookup_vs_memory_ratio", lookups * latency / 1e9, "ratio");
}

// GetItemValue over the names in turn, as often as the benchmark asks. The rate is per second of
// the thread's CPU time: on a shared machine the wall clock mostly measures the other processes.
void runLookups(
    benchmark::State &state, TNBDataBase &store, const QStringList &lookups, const char *figure)
{
    qsizetype next = 0;
    QString value;
    const double start = threadCpuSeconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.GetItemValue(lookups[next], value));
        if (++next == lookups.size())
            next = 0;
    }
    const double seconds = threadCpuSeconds() - start;
    state.SetItemsProcessed(state.iterations());
    if (seconds > 0)
        BenchFigures::instance().set(figure, double(state.iterations()) / seconds, "lookups/s");
    recordRatio();
}

void BM_GetItemValue(benchmark::State &state)
{
    TNBDataBase &store = fullStore();
    // Random order, in the letter case a client might use. Each name is made afresh in that
    // order, as a name just read from a request would be, so that reading it costs no more
    // than it would in the program.
    QStringList names = itemNames();
    std::shuffle(names.begin(), names.end(), *QRandomGenerator::global());
    QStringList lookups;
    lookups.reserve(names.size());
    for (const QString &name : std::as_const(names))
        lookups.append(name.toLower());
    names.clear();
    runLookups(state, store, lookups, "itemstore_lookups_per_s");
}
BENCHMARK(BM_GetItemValue);

// The same lookups over 1,000 of the names only, which stay in the caches: the cost of the
// code path itself (lock, hash, probe, copy of the value).
void BM_GetItemValueCached(benchmark::State &state)
{
    TNBDataBase &store = fullStore();
    QStringList lookups = itemNames().mid(0, 1000);
    std::shuffle(lookups.begin(), lookups.end(), *QRandomGenerator::global());
    runLookups(state, store, lookups, "itemstore_cached_lookups_per_s");
}
BENCHMARK(BM_GetItemValueCached);

// Reference: one load that depends on the previous one, at random places in 16 MB (about the
// size of the 100,000 items). A lookup of a short value needs one such load: the index slot,
// which holds the folded name and a copy of the value.
void BM_MemoryLatency(benchmark::State &state)
{
    struct alignas(64) Line
    {
        size_t next;
    };
    const size_t count = 16 * 1024 * 1024 / sizeof(Line);
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), *QRandomGenerator::global());
    std::vector<Line> lines(count);
    for (size_t i = 0; i < count; ++i)
        lines[order[i]].next = order[(i + 1) % count];
    size_t at = 0;
    const double start = threadCpuSeconds();
    for (auto _ : state)
        benchmark::DoNotOptimize(at = lines[at].next);
    const double seconds = threadCpuSeconds() - start;
    BenchFigures::instance().set(
        "memory_latency_16mb_ns", seconds * 1e9 / double(state.iterations()), "ns");
    recordRatio();
}
BENCHMARK(BM_MemoryLatency);

void BM_SaveLoad100k(benchmark::State &state)
{
    TNBDataBase &store = fullStore();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("ALARMDATA.DAT"));
    TNBDataBase loaded;
    double totalMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        store.SaveItems(file, nullptr);
        loaded.LoadItems(file);
        totalMs
            += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                   .count();
    }
    if (loaded.ItemCount() != ItemCount)
        state.SkipWithError("the load did not bring back every item");
    BenchFigures::instance().set(
        "itemstore_saveload_100k_ms", totalMs / double(state.iterations()), "ms");
}
BENCHMARK(BM_SaveLoad100k)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

NB_BENCHMARK_MAIN()
