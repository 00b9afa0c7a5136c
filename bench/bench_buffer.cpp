// Intake buffer throughput along the road of an entry: one producer thread pushes entries and
// sets the intake event after every push, as the suite links do; the consumer thread waits on
// the event and drains the buffer, as the intake worker does.
//
// The figure counts entries per second of CPU time of the busier of the two threads: the rate the
// pair keeps up when each has a core, independent of what else the machine runs. The wall-clock
// rate of the same runs is printed as well.

#include "BenchFigures.h"
#include "model/AutoResetEvent.h"
#include "model/TStationSensorBuffer.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <thread>

namespace {

constexpr qint64 EntriesPerRun = 1000000;

double threadSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_IntakeBuffer(benchmark::State &state)
{
    const QString station = QStringLiteral("STATION001");
    const QString sensor = QStringLiteral("SENSOR001");
    const QString value = QStringLiteral("12.50");
    const QString source = QStringLiteral("G");
    double busierCpu = 0;
    double wall = 0;
    qint64 total = 0;
    for (auto _ : state) {
        TStationSensorBuffer intake;
        AutoResetEvent intakeEvent;
        double producerCpu = 0;
        const auto start = std::chrono::steady_clock::now();
        std::thread producer([&] {
            const double cpu = threadSeconds();
            for (qint64 i = 0; i < EntriesPerRun; ++i) {
                intake.Push(station, sensor, value, double(i), source);
                intakeEvent.set();
            }
            producerCpu = threadSeconds() - cpu;
        });
        const double consumerStart = threadSeconds();
        qint64 received = 0;
        TStationSensorBufferItem item;
        while (received < EntriesPerRun) {
            intakeEvent.wait(5000);
            while (intake.Pop(item))
                ++received;
        }
        const double consumerCpu = threadSeconds() - consumerStart;
        producer.join();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        busierCpu += std::max(producerCpu, consumerCpu);
        total += received;
    }
    state.SetItemsProcessed(total);
    BenchFigures::instance().set("buffer_entries_per_s", double(total) / busierCpu, "entries/s");
    BenchFigures::instance().set("buffer_wall_entries_per_s", double(total) / wall, "entries/s");
}

} // namespace

BENCHMARK(BM_IntakeBuffer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

NB_BENCHMARK_MAIN()
