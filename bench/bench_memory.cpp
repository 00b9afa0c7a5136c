// What the console keeps per alarm: the growth of the process's resident memory over 100,000
// alarms, after a warm-up, while an operator acknowledges them now and then.
//
// The console core runs on this program's main thread with its intake worker, exactly as in the
// program (without the window, which only shows the same lists), on a private suite bus with the
// stand-in setup server and decoder. The setup server knows 1,000 sensors (10 stations of 100)
// whose High limit is 20; a sender thread has the stand-in decoder send one notice of 100 values
// above that limit every 50 ms (2,000 alarms/s, slow enough for the scheduler to keep up on a
// busy machine), one value for each sensor of a station in turn.
// Every value becomes one alarm line, one record for the notification scheduler and the "$LAST..."
// items. The operator acknowledges all alarms whenever 6,000 lines wait (30 s at 200 alarms/s).
//
// Resident memory is read from /proc/self/status after malloc_trim(0), so that what the heap
// holds free but has not yet returned does not count. The heap figure is malloc's own count of
// the bytes in use: the part of the growth that objects hold, without fragmentation.

#include "BenchFigures.h"
#include "BenchLoop.h"
#include "ProcessMemory.h"
#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"
#include "links/TSuiteLinks.h"
#include "model/TAlarmList.h"
#include "support/SuiteFixture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <memory>

namespace {

constexpr int Stations = 10;
constexpr int SensorsPerStation = 100; // one notice holds one value of each
constexpr int NoticeIntervalMs = 50;
constexpr int WarmUpAlarms = 40000;
constexpr int MeasuredAlarms = 100000;
constexpr int AckEvery = 6000; // waiting lines at which the operator acknowledges

QString stationName(int s)
{
    return QStringLiteral("ST%1").arg(s, 2, 10, QLatin1Char('0'));
}

QString sensorName(int n)
{
    return QStringLiteral("S%1").arg(n, 2, 10, QLatin1Char('0'));
}

// The stand-ins' sample network (its data stores let the console start its worker) with the
// benchmark's stations in place of the sample's.
QByteArray network()
{
    QStringList stations;
    for (int s = 0; s < Stations; ++s)
        stations << stationName(s);
    QByteArray text = SuiteFixture::sampleNetwork();
    text.replace("Stations=RIVER1,RIVER2,LAKE1", "Stations=" + stations.join(u',').toLatin1());
    for (int s = 0; s < Stations; ++s) {
        QStringList sensors;
        for (int n = 0; n < SensorsPerStation; ++n)
            sensors << sensorName(n);
        text += "\n[Station:" + stationName(s).toLatin1()
            + "]\nEnable=YES\nSensors=" + sensors.join(u',').toLatin1() + '\n';
        for (int n = 0; n < SensorsPerStation; ++n)
            text += "[Sensor:" + stationName(s).toLatin1() + ':' + sensorName(n).toLatin1()
                + "]\nEnabled=YES\nUNITS=mm\nRIGHT_DIGIT=1\nHIGH_LIMIT=20\nHIGH_ALARM=ABOVE\n";
    }
    return text;
}

// The bytes malloc has handed out and not yet got back, over all its arenas.
double heapInUseKiB()
{
    return double(mallinfo2().uordblks) / 1024;
}

// Sends alarms [first, first + count) through the stand-in decoder, paced, then waits until the
// console showed them all and the scheduler took them; acknowledges as the operator would.
// False when an alarm did not arrive in time.
bool raiseAlarms(const QString &address, TAlarmConsole &console, int first, int count)
{
    std::atomic<int> shown { 0 };
    QMetaObject::Connection counting
        = QObject::connect(&console.AlarmLines(), &QAbstractItemModel::rowsInserted, &console,
            [&](const QModelIndex &, int from, int to) { shown += to - from + 1; });
    QTimer operatorAck;
    QObject::connect(&operatorAck, &QTimer::timeout, &console, [&] {
        if (console.AlarmLines().Count() >= AckEvery)
            console.AckAllAlarms();
    });
    operatorAck.start(50);

    std::unique_ptr<QThread> sender(QThread::create([&] {
        QDBusConnection bus
            = QDBusConnection::connectToBus(address, QStringLiteral("bench-sender"));
        QElapsedTimer clock;
        clock.start();
        const int notices = count / SensorsPerStation;
        for (int n = 0; n < notices; ++n) {
            while (clock.elapsed() < qint64(n) * NoticeIntervalMs)
                QThread::usleep(500);
            const int seq = first + n * SensorsPerStation;
            const QString station = stationName((seq / SensorsPerStation) % Stations);
            QString records;
            for (int i = 0; i < SensorsPerStation; ++i)
                records += station + QLatin1Char('.') + sensorName(i) + QLatin1Char(',')
                    + QString::number(1000000 + seq + i) + QLatin1Char(',');
            records.chop(1);
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.nimbrel.NBDecode"), QStringLiteral("/SuiteSim"),
                QStringLiteral("org.nimbrel.SuiteSim"), QStringLiteral("Command"));
            call << QStringLiteral("notice $GOESTIMED now ") + records;
            bus.call(call, QDBus::Block, 5000);
        }
    }));
    sender->start();
    PumpUntil([&] { return sender->isFinished(); }, 600000, 20);
    sender->wait();
    QDBusConnection::disconnectFromBus(QStringLiteral("bench-sender"));
    const bool all = PumpUntil([&] { return shown.load() >= count; }, 60000, 20);
    const bool notified = PumpUntil([&] { return console.Alarms().Count() == 0; }, 60000, 20);
    console.AckAllAlarms();
    Pump(500);
    QObject::disconnect(counting);
    return all && notified;
}

void BM_RssGrowthPerAlarm(benchmark::State &state)
{
    BenchApplication();
    for (auto _ : state) {
        SuiteFixture fixture;
        if (!fixture.isValid() || !fixture.startSetup(network())
            || !fixture.startSim(SuiteApp::NBDecode,
                { QStringLiteral("--config"), fixture.writeNetwork(network()) })) {
            state.SkipWithError("the stand-in suite did not start");
            return;
        }
        auto console = std::make_unique<TAlarmConsole>(TAlarmConsole::Options { {}, false });
        console->SetStopSoundHook([] {});
        console->Start();
        if (!PumpUntil([&] { return console->Links().IsConnected(SuiteApp::NBDecode); }, 10000)) {
            state.SkipWithError("the console did not subscribe the decoder");
            return;
        }

        if (!raiseAlarms(fixture.busAddress(), *console, 0, WarmUpAlarms)) {
            state.SkipWithError("warm-up alarms did not arrive");
            return;
        }
        const double before = double(ProcessMemory::ResidentKiB());
        const double heapBefore = heapInUseKiB();
        if (!raiseAlarms(fixture.busAddress(), *console, WarmUpAlarms, MeasuredAlarms)) {
            state.SkipWithError("alarms did not arrive");
            return;
        }
        const double after = double(ProcessMemory::ResidentKiB());
        const double heapAfter = heapInUseKiB();

        const double growth = (after - before) / (MeasuredAlarms / 1000.0);
        state.counters["rss_before_kib"] = before;
        state.counters["rss_after_kib"] = after;
        state.counters["acked_lines"] = console->AckedLines().Count();
        BenchFigures::instance().set("rss_growth_per_1000_alarms_kib", growth, "KiB");
        BenchFigures::instance().set("rss_after_alarms_kib", after, "KiB");
        // What the objects still hold, without what the allocator keeps between them.
        BenchFigures::instance().set("heap_growth_per_1000_alarms_kib",
            (heapAfter - heapBefore) / (MeasuredAlarms / 1000.0), "KiB");
        console->Shutdown();
        console.reset();
    }
}

} // namespace

BENCHMARK(BM_RssGrowthPerAlarm)->Iterations(1)->Unit(benchmark::kSecond);

NB_BENCHMARK_MAIN()
