// The operator's e-mail latency end to end: from the moment a stand-in decoder is asked to send a
// notice with a value over a limit to the moment the alarm's e-mail is in a real SMTP server's
// mailbox (tests/support/smtp_server.py on loopback), through the console's alarm, its 2-second
// notification cycle, the e-mail outbox and the SMTP dialogue.
//
// The console core runs on this program's main thread with its intake worker, as in the program.
// The alarms come one at a time, spread over about two minutes at uneven intervals (so they fall
// at every point of the notification cycle), not in one burst. Every value lies above RIVER2.RAIN's
// High limit and identifies its alarm. The group's e-mail limit is raised far above the number of
// alarms (the default of 10 every 15 minutes would drop most of them).

#include "BenchFigures.h"
#include "BenchLoop.h"
#include "app/TAlarmConsole.h"
#include "links/TSuiteLinks.h"
#include "support/SmtpTestServer.h"
#include "support/SuiteFixture.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int Alarms = 150;
constexpr int MeanIntervalMs = 800; // intervals spread evenly over 300..1300 ms
constexpr int ValueBase = 1000; // above the limit of 20; value - base = sequence number

QByteArray settings(int smtpPort)
{
    return QStringLiteral("[Options]\r\nAlarmGroups=1\r\n"
                          "[OptionsSettings]\r\nEmailNum=100000\r\nEmailMin=60\r\n"
                          "[AlarmGroup:1]\r\nEnableGroup=1\r\nEnableEmail=1\r\nEnableSensor=1\r\n"
                          "Sensors=RIVER2.RAIN\r\n"
                          "[AlarmGroup:1:EmailSettings]\r\nEmailEnabled=1\r\nHostName=127.0.0.1\r\n"
                          "Port=%1\r\nFrom=alarms@example.org\r\nTo=duty@example.org\r\n")
        .arg(smtpPort)
        .toUtf8();
}

// The sequence number of a received e-mail, from the value in its body; -1 when none.
int sequenceOf(const QJsonObject &mail)
{
    static const QRegularExpression value(QStringLiteral(": ([0-9.]+) above limit"));
    QString data = mail[QLatin1String("data")].toString();
    data.replace(QLatin1String("=\r\n"), QString()); // quoted-printable soft line breaks
    const QRegularExpressionMatch match = value.match(data);
    bool ok = false;
    const double number = match.captured(1).toDouble(&ok);
    return ok ? int(number) - ValueBase : -1;
}

void BM_AlarmToMailbox(benchmark::State &state)
{
    BenchApplication();
    for (auto _ : state) {
        SmtpTestServer smtp;
        if (!smtp.Start({})) {
            state.SkipWithError("the SMTP test server did not start");
            return;
        }
        SuiteFixture fixture;
        fixture.home().writeFile(QStringLiteral("NBAlarm.XFG"), settings(smtp.Port()));
        const QStringList beating { QStringLiteral("--heartbeat"), QStringLiteral("10") };
        if (!fixture.isValid() || !fixture.startSetup(SuiteFixture::sampleNetwork(), beating)
            || !fixture.startSim(SuiteApp::NBDecode,
                QStringList { QStringLiteral("--config"), SuiteSimProcess::sampleNetwork() }
                    + beating)) {
            state.SkipWithError("the stand-in suite did not start");
            return;
        }
        auto console
            = std::make_unique<TAlarmConsole>(TAlarmConsole::Options { {}, false, {}, {} });
        console->Start();
        if (!PumpUntil(
                [&] { return console->Links().IsConnected(SuiteApp::NBDecode); }, 10000, 50)) {
            state.SkipWithError("the console did not subscribe the decoder");
            return;
        }

        // Wall-clock times in ms since the epoch: the server notes its receipts in the same clock.
        std::vector<double> asked(Alarms, -1);
        const QString address = fixture.busAddress();
        std::unique_ptr<QThread> sender(QThread::create([&] {
            QDBusConnection bus
                = QDBusConnection::connectToBus(address, QStringLiteral("bench-sender"));
            std::mt19937 random(7);
            std::uniform_int_distribution<int> interval(MeanIntervalMs - 500, MeanIntervalMs + 500);
            for (int seq = 0; seq < Alarms; ++seq) {
                QThread::msleep(interval(random));
                QDBusMessage call = QDBusMessage::createMethodCall(
                    QStringLiteral("org.nimbrel.NBDecode"), QStringLiteral("/SuiteSim"),
                    QStringLiteral("org.nimbrel.SuiteSim"), QStringLiteral("Command"));
                call << QStringLiteral("notice $GOESTIMED now RIVER2.RAIN,%1").arg(ValueBase + seq);
                asked[seq] = double(QDateTime::currentMSecsSinceEpoch());
                bus.call(call, QDBus::Block, 5000);
            }
        }));
        QElapsedTimer run;
        run.start();
        sender->start();
        PumpUntil([&] { return sender->isFinished(); }, Alarms * (MeanIntervalMs + 1000), 50);
        PumpUntil([&] { return smtp.MessageCount() >= Alarms; }, 30000, 50);
        sender->wait();

        std::vector<double> received(Alarms, -1);
        int extra = 0;
        for (const QJsonObject &mail : smtp.Messages()) {
            const int seq = sequenceOf(mail);
            if (seq < 0 || seq >= Alarms || received[seq] >= 0) {
                ++extra;
                continue;
            }
            received[seq] = mail[QLatin1String("received")].toDouble() * 1000;
        }
        std::vector<double> latencies;
        for (int seq = 0; seq < Alarms; ++seq) {
            if (asked[seq] >= 0 && received[seq] >= 0)
                latencies.push_back(received[seq] - asked[seq]);
        }
        std::sort(latencies.begin(), latencies.end());
        auto percentile = [&](double p) {
            if (latencies.empty())
                return 0.0;
            return latencies[std::min(latencies.size() - 1, size_t(p * double(latencies.size())))];
        };
        const double missing = double(Alarms - int(latencies.size()));
        state.SetIterationTime(double(run.elapsed()) / 1000);
        state.counters["p50_ms"] = percentile(0.50);
        state.counters["p99_ms"] = percentile(0.99);
        state.counters["max_ms"] = latencies.empty() ? 0.0 : latencies.back();
        state.counters["missing"] = missing;
        state.counters["extra"] = extra;
        BenchFigures::instance().set("alarm_to_mailbox_p50_ms", percentile(0.50), "ms");
        BenchFigures::instance().set("alarm_to_mailbox_p99_ms", percentile(0.99), "ms");
        BenchFigures::instance().set("alarm_to_mailbox_missing_emails", missing, "emails");
        console.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("bench-sender"));
    }
}

} // namespace

BENCHMARK(BM_AlarmToMailbox)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

NB_BENCHMARK_MAIN()
