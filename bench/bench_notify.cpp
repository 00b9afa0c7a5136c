// The notification cycle under a burst: 1,000 alarms over 20 alarm groups with e-mail, pager and
// voice on and sensor matching, and the fax document of those 1,000 alarms and of a burst of
// 4,500.

#include "BenchFigures.h"
#include "BenchLoop.h"
#include "core/TAppSettings.h"
#include "core/TConsoleServices.h"
#include "groups/TAlarmGrpList.h"
#include "model/TAlarmList.h"
#include "notify/TNotificationScheduler.h"
#include "notify/email/TEmailChannel.h"
#include "notify/fax/TFaxDocument.h"
#include "notify/pager/TPagerChannel.h"
#include "notify/voice/TVoiceChannel.h"
#include "suite/Clock.h"
#include "support/ConsoleServicesStub.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <ctime>
#include <limits>

namespace {

// Alarms added per cycle and per fax burst.
constexpr int Alarms = 1000;
constexpr int Groups = 20;

// A single offscreen QGuiApplication is created on first use and never deleted. The platform
// variable is set before construction so no display is needed, and argc and argv are static
// because Qt keeps referring to them.
QGuiApplication &app()
{
    static int argc = 1;
    static char name[] = "bench_notify";
    static char *argv[] = { name, nullptr };
    static QGuiApplication *instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    return *instance;
}

// Installs itself as the global clock for its lifetime and removes itself on destruction. Time
// moves only through advanceMinutes, so every run sees the same times.
class StepClock final : public Clock
{
public:
    StepClock() { Clock::setInstance(this); }
    ~StepClock() override { Clock::setInstance(nullptr); }
    // For example, advancing 16 minutes from 12:00 gives 12:16.
    void advanceMinutes(int m) { m_now = m_now.addSecs(m * 60); }

protected:
    QDateTime now() const override { return m_now; }

private:
    QDateTime m_now { QDate(2024, 3, 5), QTime(12, 0) };
};

class QuietConsole final : public ConsoleServicesStub
{
public:
    QuietConsole() { Detail = 1; }
    // Only adds up the value lengths; nothing is published.
    void SetPublishedItem(const QString &, const QString &value) override
    {
        m_bytes += value.size();
    }

private:
    qsizetype m_bytes = 0;
};

// Deterministic text for alarm i: seconds i%60 padded to two digits, station i%50, sensor i%7,
// kind i%12 and value 10 + i·0.01. For example, i = 61 gives "01", ST11.S5, DataStore and 10.61.
QString alarmText(int i)
{
    static const char *kinds[] = { "NoApp", "DataStore", "NoData", "ROC", "HighHigh", "LowLow",
        "High", "Low", "NoChange", "Text", "StdDev", "Average" };
    return QStringLiteral("[03/05/2024 11:59:%1] ST%2.S%3 %4 alarm: value %5 beyond limit 10.0")
        .arg(i % 60, 2, 10, QLatin1Char('0'))
        .arg(i % 50)
        .arg(i % 7)
        .arg(QLatin1String(kinds[i % 12]))
        .arg(10.0 + i * 0.01);
}

void fillGroups(TAlarmGrpList &groups)
{
    for (int g = 0; g < Groups; ++g) {
        TAlarmGrpItem *group = groups.append(QStringLiteral("Group %1").arg(g));
        group->EnableEmail = group->EnablePager = group->EnableVoice = true;
        group->EnableSystem = group->EnableSensor = true;
        // Group g lists stations (g·5+s)%50 with sensors S0 to S4, so groups g and g+10 get the
        // same list; g = 3 gives ST15.S0 to ST19.S4. Alarm texts use sensors S0 to S6.
        for (int s = 0; s < 5; ++s)
            group->Sensors.append(QStringLiteral("ST%1.S%2").arg((g * 5 + s) % 50).arg(s));
        group->Voice.Phone = QStringList { "555-0101", "555-0102" };
        group->Email.To = QStringLiteral("ops@example.org");
        group->Pager.PagerID = QStringList { "1001" };
    }
}

// One cycle over fresh rate windows. limit: the e-mail, pager and voice limits per window.
void runCycles(benchmark::State &state, int limit, bool withFax, const char *figure)
{
    app();
    // Declared before the scheduler, so it is installed before the scheduler exists and is
    // destroyed after it.
    StepClock clock;
    TAlarmList alarms;
    TAlarmGrpList groups;
    fillGroups(groups);
    TAppSettings settings;
    // The same per-window limit applies to e-mail, pager and voice.
    settings.EmailNum = settings.PagerNum = settings.VoiceNum = limit;
    QuietConsole console;
    QTemporaryDir faxDir;
    TNotificationScheduler scheduler(alarms, groups, settings, console);
    // Stops the scheduler's own timer, so dispatch happens only from the measured call below.
    scheduler.tmrSendNotify->stop();
    scheduler.SetFaxDirectory(faxDir.path());
    if (!withFax)
        scheduler.SetFaxDocumentMaker([](const QStringList &, QString *) { return QString(); });

    double totalMs = 0;
    int cycles = 0;
    qsizetype jobs = 0;
    for (auto _ : state) {
        clock.advanceMinutes(16); // every group opens new windows
        for (int i = 0; i < Alarms; ++i)
            alarms.Add({ alarmText(i), quint8(i % 12), false });
        // Only DispatchNotifications falls inside the measured span; adding alarms and clearing
        // stay outside it.
        const double start = ThreadCpuMs();
        scheduler.DispatchNotifications();
        const double ms = ThreadCpuMs() - start;
        state.SetIterationTime(ms / 1000.0);
        totalMs += ms;
        ++cycles;
        // Read before ClearNotifications, so it holds the last cycle's queued e-mail, pager and
        // voice jobs.
        jobs = scheduler.Email().Count() + scheduler.Pager().Count() + scheduler.Voice().Count();
        scheduler.ClearNotifications();
    }
    state.counters["jobs"] = double(jobs);
    // Mean milliseconds per cycle over all iterations.
    BenchFigures::instance().set(figure, totalMs / cycles, "ms");
}

void BM_NotifyCycle(benchmark::State &state)
{
    runCycles(state, 10, false, "notify_cycle_1000x20_ms");
}

void BM_NotifyCycleUnlimited(benchmark::State &state)
{
    // The largest int, so no rate limit holds any job back.
    runCycles(state, std::numeric_limits<int>::max(), false, "notify_cycle_unlimited_1000x20_ms");
}

void BM_NotifyCycleWithFax(benchmark::State &state)
{
    runCycles(state, 10, true, "notify_cycle_with_fax_1000x20_ms");
}

// The fax document of a burst of state.range(0) alarms: one cycle makes it for the whole burst,
// on the window thread.
void BM_FaxDocument(benchmark::State &state)
{
    app();
    const int alarms = int(state.range(0));
    QTemporaryDir dir;
    QStringList lines;
    // The lines are built once outside the loop, so only Make is timed.
    for (int i = 0; i < alarms; ++i)
        TFaxDocument::AppendLines(alarmText(i), lines);
    double totalMs = 0;
    int runs = 0;
    for (auto _ : state) {
        const double start = ThreadCpuMs();
        QString error;
        const QString file = TFaxDocument::Make(lines, &error, dir.path());
        const double ms = ThreadCpuMs() - start;
        state.SetIterationTime(ms / 1000.0);
        if (!error.isEmpty())
            state.SkipWithError(error.toStdString().c_str());
        totalMs += ms;
        ++runs;
        // Removes each run's files so the folder does not grow between runs.
        TFaxDocument::RemoveFiles(file);
    }
    state.counters["lines"] = double(lines.size());
    // The figure name carries the burst size, for example fax_document_4500_ms.
    const QByteArray figure = "fax_document_" + QByteArray::number(alarms) + "_ms";
    BenchFigures::instance().set(figure.constData(), totalMs / runs, "ms");
}

} // namespace

BENCHMARK(BM_NotifyCycle)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NotifyCycleUnlimited)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NotifyCycleWithFax)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
// Two bursts: 1,000 (the same count as a notification cycle) and 4,500.
BENCHMARK(BM_FaxDocument)
    ->Arg(Alarms)
    ->Arg(4500)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

NB_BENCHMARK_MAIN()
