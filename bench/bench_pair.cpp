// The redundant pair's failovers on the real thing: two console processes on one suite node
// (a bus on TCP loopback with the stand-in setup server and decoder), one PostgreSQL as their
// shared journal and one loopback SMTP server, as tests/pair runs them (tests/support/
// ConsolePair), with [Journal] LeaseSeconds at its default of 5 (NB_PAIR_LEASE_SECONDS sets
// another). While the decoder raises an alarm every 250 ms, the leader is killed (SIGKILL, then
// started again) and frozen (SIGSTOP for twice the lease, then SIGCONT) in turn, 20 failovers in
// all. Figures:
//   failover_after_kill_ms     leader killed -> the first e-mail the other console hands over
//                              to the SMTP server (the worst of the run; _median_ms: the median)
//   failover_after_freeze_ms   the same for a leader frozen
//   pair_notifications_lost    alarms of the run that no e-mail was about
//   pair_notifications_duplicated  e-mails beyond the first for one alarm (those in flight at a
//                              failover may go twice)
// An e-mail the server records within 200 ms of the kill or freeze was handed over by the old
// leader before it (the server writes it down a moment later) and does not count.

#include "BenchFigures.h"
#include "support/AlarmMail.h"
#include "support/ConsolePair.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

constexpr int Failovers = 20;
constexpr qint64 StaleMs = 200;

QCoreApplication &app()
{
    static int argc = 1;
    static char name[] = "bench_pair";
    static char *argv[] = { name, nullptr };
    static QCoreApplication instance(argc, argv);
    return instance;
}

int leaseSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("NB_PAIR_LEASE_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : 5;
}

// One group mails every alarm of RIVER1's stage; no rate limit holds anything back.
QByteArray settings(int smtpPort)
{
    return "[Options]\r\nAlarmGroups=duty\r\n[OptionsSettings]\r\nEmailNum=1000000\r\n"
           "[AlarmGroup:duty]\r\nEnableGroup=1\r\nEnableEmail=1\r\nEnableSensor=1\r\n"
           "Sensors=RIVER1.STAGE\r\n[AlarmGroup:duty:EmailSettings]\r\nEmailEnabled=1\r\n"
           "HostName=127.0.0.1\r\nPort="
        + QByteArray::number(smtpPort) + "\r\nFrom=alarms@example.org\r\nTo=duty@example.org\r\n";
}

// When the server took the first e-mail after since + StaleMs (ms since the epoch); 0 when none
// came within timeoutMs.
qint64 firstMailAfter(const SmtpTestServer &smtp, qint64 since, int timeoutMs)
{
    qint64 first = 0;
    (void)QTest::qWaitFor(
        [&] {
            for (const QJsonObject &mail : smtp.Messages()) {
                const qint64 at = AlarmMail::receivedMs(mail);
                if (at > since + StaleMs && (first == 0 || at < first))
                    first = at;
            }
            if (first == 0)
                QTest::qWait(50);
            return first != 0;
        },
        timeoutMs);
    return first;
}

bool waitForRole(const ConsoleProcess &console, const QString &role, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            if (console.role(2000) == role)
                return true;
            QTest::qWait(100);
            return false;
        },
        timeoutMs);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void pairFailovers(benchmark::State &state)
{
    app();
    const int lease = leaseSeconds();
    ConsolePair pair;
    if (!pair.start()) {
        state.SkipWithError(qPrintable(pair.errorString()));
        return;
    }
    pair.configure(true, lease, settings(pair.smtp().Port()));
    for (int i = 0; i < 2; ++i) {
        if (!pair.console(i).start() || !pair.console(i).waitUntilReady(60000)) {
            state.SkipWithError("a console did not start");
            return;
        }
    }
    if (!pair.waitForLeader(60000) || !pair.waitUntilSubscribed()) {
        state.SkipWithError("no leader, or the consoles did not subscribe");
        return;
    }

    std::vector<double> afterKill;
    std::vector<double> afterFreeze;
    QString failure;
    QTimer stream;
    stream.setInterval(250);
    int sent = 0;
    QObject::connect(&stream, &QTimer::timeout, [&] {
        if (pair.notice(QStringLiteral("RIVER1.STAGE"), QStringLiteral("4")))
            ++sent;
    });
    for (auto _ : state) {
        stream.start();
        QTest::qWait(3000);
        for (int n = 0; n < Failovers && failure.isEmpty(); ++n) {
            ConsoleProcess *leader = pair.waitForLeader(60000);
            if (!leader) {
                failure = QStringLiteral("no leader before failover %1").arg(n + 1);
                break;
            }
            const bool kill = n % 2 == 0;
            const qint64 at = QDateTime::currentMSecsSinceEpoch();
            if (kill)
                leader->kill();
            else
                leader->freeze();
            const qint64 first = firstMailAfter(pair.smtp(), at, 60000);
            if (first == 0) {
                failure = QStringLiteral("no e-mail after failover %1").arg(n + 1);
                break;
            }
            (kill ? afterKill : afterFreeze).push_back(double(first - at));
            if (kill) {
                if (!leader->start() || !leader->waitUntilReady(60000))
                    failure = QStringLiteral("%1 did not start again").arg(leader->name());
            } else {
                QTest::qWait(int(
                    qMax<qint64>(0, at + 2 * lease * 1000 - QDateTime::currentMSecsSinceEpoch())));
                leader->thaw();
            }
            if (failure.isEmpty() && !waitForRole(*leader, QStringLiteral("standby"), 30000))
                failure = QStringLiteral("%1 did not stand by after failover %2")
                              .arg(leader->name())
                              .arg(n + 1);
            QTest::qWait(2000);
        }
        stream.stop();
    }
    if (!failure.isEmpty()) {
        state.SkipWithError(qPrintable(failure));
        return;
    }

    // Every alarm shown by either console, and the e-mails about them.
    const QString ending = QStringLiteral(": 4 above limit 3.5");
    QSet<QString> alarms;
    QHash<QString, int> mails;
    (void)QTest::qWaitFor(
        [&] {
            alarms = pair.shown(ending);
            mails = pair.mailed(QStringLiteral("duty@example.org"));
            for (const QString &key : std::as_const(alarms))
                if (mails.value(key) == 0) {
                    QTest::qWait(500);
                    return false;
                }
            return true;
        },
        120000);
    int lost = 0;
    int duplicated = 0;
    for (const QString &key : std::as_const(alarms)) {
        lost += mails.value(key) == 0 ? 1 : 0;
        duplicated += qMax(0, mails.value(key) - 1);
    }
    // A notice that no console showed is lost as well.
    lost += qMax(0, sent - int(alarms.size()));

    BenchFigures &figures = BenchFigures::instance();
    figures.set("pair_lease_seconds", lease, "s");
    figures.set(
        "failover_after_kill_ms", *std::max_element(afterKill.begin(), afterKill.end()), "ms");
    figures.set("failover_after_kill_median_ms", median(afterKill), "ms");
    figures.set("failover_after_freeze_ms",
        *std::max_element(afterFreeze.begin(), afterFreeze.end()), "ms");
    figures.set("failover_after_freeze_median_ms", median(afterFreeze), "ms");
    figures.set("pair_failovers", double(afterKill.size() + afterFreeze.size()), "failovers");
    figures.set("pair_notifications_lost", lost, "alarms");
    figures.set("pair_notifications_duplicated", duplicated, "e-mails");
    state.counters["alarms"] = double(sent);
}

} // namespace

BENCHMARK(pairFailovers)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

NB_BENCHMARK_MAIN()
