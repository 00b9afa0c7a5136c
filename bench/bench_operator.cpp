// The operator's acknowledgement of many alarms in one call: the Alarms and Acked Alarms lists,
// the journal's rows (who and why) and the audit trail (one journal transaction, one day-file
// line per alarm, flushed). Wall clock: the disk's syncs are part of the cost.

#include "BenchFigures.h"
#include "BenchLoop.h"
#include "support/OperatorDeskFixture.h"

#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>

namespace {

constexpr int Alarms = 1000;

void BM_Ack1000(benchmark::State &state)
{
    BenchApplication();
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        // On the disk of the build tree (a temporary folder might be in memory).
        QTemporaryDir folder(QStringLiteral(NB_BINARY_DIR "/operator-bench-XXXXXX"));
        auto desk = std::make_unique<OperatorDeskFixture>(folder.path());
        QStringList texts;
        for (int i = 0; i < Alarms; ++i)
            texts << QStringLiteral("RIVER%1.STAGE High %2 m").arg(i % 100).arg(i);
        const QList<qint64> ids = desk->Raise(texts);
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        const TShelfCommands::Outcome done
            = desk->Desk.Acknowledge(ids, QStringLiteral("flood night, all seen"), "bench");
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());

        state.PauseTiming();
        if (!done.Ok || done.Count != Alarms || desk->Acked.Count() != Alarms
            || desk->AuditLines(QDate::currentDate()).size() != Alarms) {
            state.SkipWithError("the 1,000 alarms were not all acknowledged and audited");
            return;
        }
        desk.reset();
        state.ResumeTiming();
    }
    std::sort(ms.begin(), ms.end());
    BenchFigures::instance().set("ack_1000_ms", ms[ms.size() / 2], "ms");
    BenchFigures::instance().set("ack_1000_max_ms", ms.back(), "ms");
}
BENCHMARK(BM_Ack1000)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

NB_BENCHMARK_MAIN()
