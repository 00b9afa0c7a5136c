// The notification journal (SQLite): one cycle's jobs recorded in one transaction, and the
// pending jobs read back after a restart. Wall clock: the disk's syncs are part of the cost.

#include "BenchFigures.h"
#include "BenchLoop.h"
#include "core/TAppSettings.h"
#include "groups/TAlarmGrpList.h"
#include "journal/TSqliteJournal.h"
#include "model/TAlarmList.h"
#include "notify/TNotificationScheduler.h"
#include "notify/email/TEmailChannel.h"
#include "notify/pager/TPagerChannel.h"
#include "support/ConsoleServicesStub.h"

#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>

namespace {

// On the disk of the build tree (a temporary folder might be in memory).
QString BenchFolder()
{
    return QStringLiteral(NB_BINARY_DIR "/journal-bench-XXXXXX");
}

double MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size())));
    return values[at];
}

// A cycle's jobs as the channels make them: an e-mail or a page to one target, with a payload of
// about 300 bytes (the message's header fields and text); ten jobs per alarm, as an alarm goes to
// several groups and channels.
QList<TJournalJob> Cycle(int first, int count)
{
    const QDateTime raised = QDateTime::currentDateTime();
    QList<TJournalJob> jobs;
    jobs.reserve(count);
    for (int i = first; i < first + count; ++i) {
        TJournalJob job;
        job.Channel = i % 2 ? JobChannel::Email : JobChannel::Pager;
        job.Group = QStringLiteral("Group %1").arg(i % 20 + 1);
        job.Seq = i;
        job.Priority = i % 12;
        job.AlarmText = QStringLiteral("2026/12/13 16:%1:%2 RIVER%3.RAIN High 12.%4 mm")
                            .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                            .arg(i % 60, 2, 10, QLatin1Char('0'))
                            .arg(i % 100)
                            .arg(i % 10);
        job.AlarmRaised = raised.addSecs(i / 10);
        job.Payload = (QStringLiteral("To: duty%1@example.org\nSubject: NB Alarm: ").arg(i % 50)
            + job.AlarmText + QStringLiteral("\n\n") + job.AlarmText + QStringLiteral("\nGroup: ")
            + job.Group)
                          .toUtf8()
                          .leftJustified(300, ' ');
        job.Targets.append(
            { QStringLiteral("duty%1@example.org").arg(i % 50), JobState::Queued, {} });
        jobs.append(job);
    }
    return jobs;
}

// Jobs as the scheduler records them: the channels' own records (e-mail and pager, one target
// each), which a start reads back into the channels.
QList<TJournalJob> ChannelJobs(int first, int count)
{
    TEmailRec email;
    email.HostName = QStringLiteral("mail.example.org");
    email.From = QStringLiteral("alarms@example.org");
    TPagerRec pager;
    pager.HostName = QStringLiteral("snpp.example.org");
    pager.Port = QStringLiteral("444");
    QList<TJournalJob> jobs;
    jobs.reserve(count);
    for (int i = first; i < first + count; ++i) {
        const QString text = QStringLiteral("12/13/2026 16:%1:%2 HighAlarm for RIVER%3.STAGE: 4.%4")
                                 .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(i % 60, 2, 10, QLatin1Char('0'))
                                 .arg(i % 100)
                                 .arg(i % 10);
        const QString group = QStringLiteral("Group %1").arg(i % 20 + 1);
        if (i % 2) {
            email.To = QStringLiteral("duty%1@example.org").arg(i % 50);
            jobs.append(TEmailChannel::MakeJob(i, i % 12, group, email, text)->ToJournal());
        } else {
            pager.PagerID = QStringList { QString::number(1000 + i % 50) };
            jobs.append(TPagerChannel::MakeJob(i, i % 12, group, pager, text)->ToJournal());
        }
    }
    return jobs;
}

QList<TJournalJob *> Pointers(QList<TJournalJob> &jobs)
{
    QList<TJournalJob *> all;
    for (TJournalJob &job : jobs)
        all.append(&job);
    return all;
}

void BM_CycleCommit(benchmark::State &state)
{
    BenchApplication();
    QTemporaryDir dir(BenchFolder());
    TSqliteJournal journal(dir.filePath(TSqliteJournal::FileName), {});
    if (!journal.Open()) {
        state.SkipWithError(qPrintable(journal.LastError()));
        return;
    }
    std::vector<double> ms;
    std::vector<double> cpuMs;
    int seq = 0;
    for (auto _ : state) {
        QList<TJournalJob> jobs = Cycle(seq, 1000);
        seq += 1000;
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuMs();
        const bool recorded = journal.RecordJobs(Pointers(jobs));
        ms.push_back(MsSince(start));
        cpuMs.push_back(ThreadCpuMs() - cpuStart);
        if (!recorded) {
            state.SkipWithError(qPrintable(journal.LastError()));
            return;
        }
        // The senders finish them, as they would before the next busy cycle.
        state.PauseTiming();
        journal.CancelJobs(JobChannel::Email);
        journal.CancelJobs(JobChannel::Pager);
        state.ResumeTiming();
    }
    BenchFigures::instance().set("journal_cycle_commit_p50_ms", Percentile(ms, 0.5), "ms");
    BenchFigures::instance().set("journal_cycle_commit_ms", Percentile(ms, 0.99), "ms");
    BenchFigures::instance().set("journal_cycle_commit_cpu_ms", Percentile(cpuMs, 0.99), "ms");
}
BENCHMARK(BM_CycleCommit)->Iterations(100)->Unit(benchmark::kMillisecond);

// A console that stopped with 10,000 jobs waiting (and a month of 50,000 sent ones behind them)
// starts again: Open (checks, migrations, ids), then the scheduler's resume: PendingJobs, each
// job read back from its record and queued in its channel (the senders not started).
void BM_Resume(benchmark::State &state)
{
    BenchApplication();
    QTemporaryDir dir(BenchFolder());
    const QString path = dir.filePath(TSqliteJournal::FileName);
    {
        TSqliteJournal journal(path, {});
        journal.Open();
        for (int c = 0; c < 50; ++c) {
            QList<TJournalJob> jobs = ChannelJobs(c * 1000, 1000);
            journal.RecordJobs(Pointers(jobs));
            journal.CancelJobs(JobChannel::Email);
            journal.CancelJobs(JobChannel::Pager);
        }
        for (int c = 50; c < 60; ++c) {
            QList<TJournalJob> jobs = ChannelJobs(c * 1000, 1000);
            journal.RecordJobs(Pointers(jobs));
        }
    }
    TAlarmList alarms;
    TAlarmGrpList groups;
    TAppSettings settings;
    ConsoleServicesStub console;
    std::vector<double> openMs;
    std::vector<double> resumeMs;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        TSqliteJournal journal(path, {});
        const bool opened = journal.Open();
        openMs.push_back(MsSince(start));
        TNotificationScheduler scheduler(alarms, groups, settings, console);
        scheduler.tmrSendNotify->stop();
        scheduler.SetJournal(&journal);
        const TNotificationScheduler::Resumed resumed = scheduler.ResumeJobs();
        resumeMs.push_back(MsSince(start));
        if (!opened || resumed.Total() != 10000) {
            state.SkipWithError("the 10,000 waiting jobs did not come back");
            return;
        }
        state.PauseTiming();
        scheduler.SetJournal(nullptr);
        state.ResumeTiming();
    }
    BenchFigures::instance().set("journal_resume_open_ms", Percentile(openMs, 0.5), "ms");
    BenchFigures::instance().set("journal_resume_ms", Percentile(resumeMs, 0.5), "ms");
}
BENCHMARK(BM_Resume)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

NB_BENCHMARK_MAIN()
