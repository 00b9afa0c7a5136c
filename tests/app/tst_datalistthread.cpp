/*
 * Tests TDataListThread, the worker that pops station and sensor values from a
 * TStationSensorBuffer, evaluates them, and posts alarms to the alarm list, the display buffer and
 * the day log; between messages it runs timeout work: system and station no-data checks, heartbeat
 * checks and data store checks. Intake builds every collaborator around a MockClock set to noon,
 * with one limit on RIVER1.STAGE. FakeConsole records status lines and published items, and
 * FakeStore scripts data server answers. Tests push values and set the event, Start the worker,
 * move the clock, wait on recorded traces, and Stop before reading anything the worker writes.
 */
#include "app/TAlarmLog.h"
#include "app/TDataListThread.h"
#include "core/TAppSettings.h"
#include "core/TConsoleServices.h"
#include "model/AlarmEvaluation.h"
#include "model/AutoResetEvent.h"
#include "model/FakeSensorSetupSource.h"
#include "model/TAlarmBuffer.h"
#include "model/TAlarmList.h"
#include "model/TAppHeartBeat.h"
#include "model/TStationSensorBuffer.h"
#include "model/TStationUpdate.h"
#include "suite/SuiteTime.h"
#include "support/ConsoleServicesStub.h"
#include "support/MockClock.h"
#include "support/PinnedLocale.h"

#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Upper bound for each QTRY wait and qWaitFor; a passing test returns long before it.
constexpr int Patience = 30000; // ms; the CI machine is slow and busy
constexpr int ShortWait = 20; // ms: stands for the five-second wait where timeouts are wanted
// With this wait the worker's wait never times out during a test, so timed-out waits never trigger
// its timeout work.
constexpr int EndlessWait = 600000; // ms: a wait that never times out during a test

// The mock clock's start in every Intake; expected texts show it as 12:00:00.
const QDateTime Start(QDate(2024, 3, 5), QTime(12, 0, 0));

// Converts a time of day on Start's day to the suite's double date-time; at(11, 55) is five
// minutes before Start and is the data time of every pushed value.
double at(int hour, int minute, int second = 0)
{
    return QDateTimeToDateTime(QDateTime(QDate(2024, 3, 5), QTime(hour, minute, second)));
}

// The worker's trace lines at LogDetail 2, matched exactly; HeartbeatCheck is the last of the four
// pass lines that timeoutWorkTraces checks, and waitTimeoutPasses counts it.
const QString PreparePop = QStringLiteral("Preparing to Pop next message from DataBuffer...");
const QString Popped = QStringLiteral("Pop next message from DataBuffer...");
const QString Processing = QStringLiteral("Processing alarm message");
const QString Finished = QStringLiteral("Finished processing alarm message");
const QString HeartbeatCheck = QStringLiteral("Checking application heartbeats");

// Records what the worker asks of the console; a hook sees every status line on the worker's
// thread (to fail or hold the worker at a chosen point).
class FakeConsole final : public ConsoleServicesStub
{
public:
    // Detail 2 matches the LogDetail 2 that Intake sets.
    FakeConsole() { Detail = 2; }
    // The line is stored under the mutex and the hook runs outside it: the hook may block the
    // worker on a semaphore, and holding the mutex then would also block the test thread's
    // lines().
    void AddStatusLine(const QString &text) override
    {
        {
            QMutexLocker lock(&m_mutex);
            m_lines << text;
        }
        if (onStatusLine)
            onStatusLine(text);
    }
    // Stored as "item=value", such as "DB1.$DBSTATUS=FAIL", in call order.
    void SetPublishedItem(const QString &item, const QString &value) override
    {
        QMutexLocker lock(&m_mutex);
        m_published << item + QLatin1Char('=') + value;
    }

    // Returns a copy taken under the lock, so the test thread can scan it while the worker keeps
    // appending.
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    // Counts exact matches only; a line with extra text is not counted.
    int count(const QString &text) const { return int(lines().count(text)); }
    QStringList published() const
    {
        QMutexLocker lock(&m_mutex);
        return m_published;
    }

    // Read on the worker's thread without the lock, so it must be set before Start and left alone
    // afterwards.
    std::function<void(const QString &)> onStatusLine; // set before the worker starts

private:
    // Mutable so the const readers can lock it.
    mutable QMutex m_mutex;
    QStringList m_lines;
    QStringList m_published;
};

// A data server whose answers the test scripts: each GetStationList takes the next answer
// (the last one repeats), Connect answers connectOk until connectsBeforeOk runs out.
class FakeStore final : public TGenServer
{
public:
    FakeStore()
        : TGenServer(TDataStoreGroupSetup {})
    { }

    // Throwing lets a test check that a data server's exception counts as a failed store;
    // otherwise the scripted state is returned, and true makes the worker treat the store as open,
    // never connecting or closing it.
    bool IsConnected() override
    {
        ++isConnectedCalls;
        if (throws)
            throw std::runtime_error("Store session lost");
        return connected;
    }
    void SetConnectionParams() override { ++paramCalls; }
    // failedConnects counts down: with 1, the first Connect fails with the scripted error text and
    // every later one succeeds.
    bool Connect(const QString &, QString &errorText) override
    {
        ++connectCalls;
        if (failedConnects > 0) {
            --failedConnects;
            errorText = QStringLiteral("Error 504: Unable to connect to Nimbrel data storage "
                                       "option - DB1");
            return false;
        }
        return true;
    }
    bool GetStationList(bool enabledOnly, QStringList &stations, QString &errorText) override
    {
        ++listCalls;
        // Latches true once any call asks for enabled stations only.
        askedEnabledOnly = askedEnabledOnly || enabledOnly;
        QMutexLocker lock(&m_mutex);
        // While more than one answer is left the first is taken, so the last repeats: { false,
        // false, true } answers false, false, true, true and so on. An empty list answers false.
        const bool ok = listAnswers.size() > 1 ? listAnswers.takeFirst() : listAnswers.value(0);
        if (!ok) {
            errorText = QStringLiteral("table NB_SITES unreachable");
            return false;
        }
        // Two stations, which the worker traces as "Stations num - 2".
        stations = { QStringLiteral("RIVER1"), QStringLiteral("RIVER2") };
        return true;
    }
    bool Close() override
    {
        // Counted so tests can tell stores the worker found open, which it leaves open, from those
        // it opened itself.
        ++closeCalls;
        return true;
    }

    // Plain fields are set before Start or from the worker's own thread; the counters are atomic
    // because the test thread reads them while the worker calls.
    bool connected = false;
    bool throws = false;
    int failedConnects = 0;
    QList<bool> listAnswers { true };
    std::atomic<int> isConnectedCalls { 0 }, paramCalls { 0 }, connectCalls { 0 }, listCalls { 0 },
        closeCalls { 0 };
    std::atomic<bool> askedEnabledOnly { false };

private:
    // Guards listAnswers only.
    QMutex m_mutex;
};

// Type is narrowed to the store type byte; Server is not owned and must outlive the worker's use
// of it.
struct StoreEntry
{
    QString Name;
    int Type;
    FakeStore *Server;
    bool Enabled = true;
};

// The console's list of the given stores (not owning the fakes), copied into the worker.
void copyStores(TDataListThread &worker, std::initializer_list<StoreEntry> entries)
{
    // Entries keep their order, which is the order the worker checks them in; the worker copies
    // the list, so this local may go out of scope.
    TDataStoreGroups list;
    for (const StoreEntry &entry : entries) {
        TDataStoreGroupSetup setup;
        setup.DatabaseName = entry.Name;
        setup.StoreType = quint8(entry.Type);
        setup.Enabled = entry.Enabled;
        list.Append(std::make_unique<TDataStoreGroupItem>(setup, entry.Server));
    }
    worker.CopyFrom(list);
}

// The console's side of the worker: its buffers, monitors, settings and alarm log, and the
// worker itself (destroyed first).
struct Intake
{
    // RIVER1.STAGE raises HighHigh above 10: 12.5 alarms, 9 does not.
    explicit Intake(int waitMs = ShortWait)
    {
        settings.LogDetail = 2;
        TSensorSetup &stage = setups.setup(QStringLiteral("RIVER1"), QStringLiteral("STAGE"));
        stage.HIGH_HIGH_ALARM = TSensorSetup::ABOVE;
        stage.HIGH_HIGH_LIMIT = 10;
        // The worker gets references to the members declared above it; the alarm log getter
        // returns null until a test sets alarmLog, and the reset callback only counts calls.
        worker = std::make_unique<TDataListThread>(TDataListThread::Collaborators { buffer,
            alarmBuffer, event, alarms, stations, apps, console, settings, setups,
            [this] { return alarmLog ? alarmLog() : nullptr; }, [this] { ++resetAlls; } });
        // Tests pick ShortWait for frequent timeout passes or EndlessWait to keep timed-out waits
        // out.
        worker->SetWaitTimeout(waitMs);
    }
    // Stops the worker before any member goes, since its thread uses them; worker is also declared
    // last, so it is destroyed first.
    ~Intake() { worker->Stop(); }

    void push(const QString &station, const QString &sensor, const QString &value)
    {
        // Every value carries the data time 11:55 and source "S"; setting the event wakes a
        // waiting worker.
        buffer.Push(station, sensor, value, at(11, 55), QStringLiteral("S"));
        event.set();
    }

    // The display lines the worker posted so far, as "target|text".
    QStringList takeLines()
    {
        QStringList out;
        QString text;
        quint8 target = 0;
        // Pop empties the display buffer; in these tests target 0 carries alarm lines and target 1
        // status lines.
        while (alarmBuffer.Pop(text, target))
            out << QString::number(target) + QLatin1Char('|') + text;
        return out;
    }

    QStringList alarmTexts()
    {
        QStringList out;
        // TakeAll empties the alarm list, so a later call returns only alarms raised since; the
        // number before the bar is the alarm kind.
        for (const TAlarmItem &item : alarms.TakeAll())
            out << QString::number(item.Kind) + QLatin1Char('|') + item.Text;
        return out;
    }

    // Returns once the worker has run n more complete passes of its timeout work.
    bool waitTimeoutPasses(int n)
    {
        // The pass running while counting may be half done, so one extra HeartbeatCheck is
        // awaited: with 3 seen and n = 2, it waits for 6.
        const int target = console.count(HeartbeatCheck) + n + 1;
        return QTest::qWaitFor([&] { return console.count(HeartbeatCheck) >= target; }, Patience);
    }

    // Declared first, so the clock exists before the worker starts and outlives it.
    MockClock clock { Start };
    TStationSensorBuffer buffer;
    TAlarmBuffer alarmBuffer;
    AutoResetEvent event;
    TAlarmList alarms;
    TStationUpdate stations;
    TAppHeartBeat apps;
    FakeConsole console;
    TAppSettings settings;
    FakeSensorSetupSource setups;
    std::function<TAlarmLog *()> alarmLog;
    std::atomic<int> resetAlls { 0 };
    std::unique_ptr<TDataListThread> worker;
};

// The text for 12.5 on RIVER1.STAGE: the bracketed time is the mock clock's, the time after @ the
// pushed data time.
const QString HighHighText
    = QStringLiteral("[2024/03/05 12:00:00] HighHighAlarm for RIVER1.STAGE @ 2024/03/05 "
                     "11:55:00 : 12.5 above limit 10");

} // namespace

class TestDataListThread : public QObject
{
    Q_OBJECT

private slots:
    // Pinned before every test so dates and numbers in compared texts do not depend on the
    // machine.
    void init() { pinTestLocale(); }

    void alarmReachesListBufferAndLog_data()
    {
        QTest::addColumn<bool>("logAlarms");
        QTest::newRow("alarm logging on") << true;
        QTest::newRow("alarm logging off") << false;
    }
    void alarmReachesListBufferAndLog()
    {
        QFETCH(bool, logAlarms);
        QTemporaryDir dir;
        TAlarmLog log(dir.path(), [](const QString &) {});
        // EndlessWait keeps timeout work out of the compared lines.
        Intake intake(EndlessWait);
        intake.settings.LogAlarms = logAlarms;
        intake.alarmLog = [&] { return &log; };
        intake.worker->Start();

        // 9 is below the limit of 10 and raises nothing, so exactly one alarm follows.
        intake.push(QStringLiteral("river1"), QStringLiteral("stage"), QStringLiteral("9"));
        intake.push(QStringLiteral("RIVER1"), QStringLiteral("STAGE"), QStringLiteral("12.5"));
        QTRY_COMPARE_WITH_TIMEOUT(intake.alarms.Count(), 1, Patience);

        const QString text = QStringLiteral("[2024/03/05 12:00:00] HighHighAlarm for "
                                            "RIVER1.STAGE @ 2024/03/05 11:55:00 : 12.5 above "
                                            "limit 10");
        // The alarm list has kind and text, the display buffer the same text on target 0.
        QCOMPARE(intake.alarmTexts(), QStringList { QStringLiteral("4|") + text });
        QCOMPARE(intake.takeLines(), QStringList { QStringLiteral("0|") + text });
        QFile day(log.FileNameFor(SuiteNow()));
        // The day file is created only when LogAlarms is set; it then holds the text with CRLF, in
        // UTF-8.
        QCOMPARE(day.exists(), logAlarms);
        if (logAlarms) {
            QVERIFY(day.open(QIODevice::ReadOnly));
            QCOMPARE(day.readAll(), (text + QStringLiteral("\r\n")).toUtf8());
        }
    }

    void suppressedRecordIsShownAndLoggedButNotNotified()
    {
        QTemporaryDir dir;
        TAlarmLog log(dir.path(), [](const QString &) {});
        Intake intake(EndlessWait);
        intake.settings.LogAlarms = true;
        intake.alarmLog = [&] { return &log; };
        // The evaluation returns three items; the third field marks the second as repeated.
        intake.worker->SetEvaluation(
            [](TStationSensorCache &, const TStationSensorBufferItem &m, TAlarmItems &result) {
                result = { { m.Station().toString() + QStringLiteral(" high high"),
                               AlarmKind::HighHigh, false },
                    { m.Station().toString() + QStringLiteral(" high, repeated"), AlarmKind::High,
                        true },
                    { m.Station().toString() + QStringLiteral(" text"), AlarmKind::Text, false } };
                return true;
            });
        intake.worker->Start();
        intake.push(QStringLiteral("RIVER1"), QStringLiteral("STAGE"), QStringLiteral("20"));
        // Only the two items not marked repeated reach the alarm list.
        QTRY_COMPARE_WITH_TIMEOUT(intake.alarms.Count(), 2, Patience);

        QCOMPARE(intake.alarmTexts(),
            QStringList({ QStringLiteral("4|RIVER1 high high"), QStringLiteral("9|RIVER1 text") }));
        // The display buffer and the day file get all three, in the order returned.
        QCOMPARE(intake.takeLines(),
            QStringList({ QStringLiteral("0|RIVER1 high high"),
                QStringLiteral("0|RIVER1 high, repeated"), QStringLiteral("0|RIVER1 text") }));
        QFile day(log.FileNameFor(SuiteNow()));
        QVERIFY(day.open(QIODevice::ReadOnly));
        QCOMPARE(day.readAll(),
            QByteArray("RIVER1 high high\r\nRIVER1 high, repeated\r\nRIVER1 text\r\n"));
    }

    void skipSensorAlarmsOnlyStamps()
    {
        Intake intake(EndlessWait);
        intake.buffer.SetSkipSensorAlarms(true);
        intake.worker->Start();
        // The stamp is the clock's time when the value is handled: 12:00:00 plus 90 s gives at(12,
        // 1, 30).
        intake.clock.advanceSecs(90);
        intake.push(QStringLiteral("RIVER1"), QStringLiteral("STAGE"), QStringLiteral("99"));
        QTRY_COMPARE_WITH_TIMEOUT(
            intake.console.count(QStringLiteral("Finished SetLastUpdateInfo...")), 1, Patience);
        // Stopped before the cache is read from the test thread.
        intake.worker->Stop();

        QCOMPARE(intake.alarms.Count(), 0);
        QVERIFY(intake.takeLines().isEmpty());
        // No setup is fetched when sensor alarms are skipped.
        QCOMPARE(intake.setups.queries, 0);
        // Found with lower-case names though pushed in upper case.
        const TStationSensorItem *item
            = intake.worker->Cache().Find(QStringLiteral("river1"), QStringLiteral("stage"));
        QVERIFY(item);
        QCOMPARE(item->LastTouched, at(12, 1, 30));
        QVERIFY(!item->SetupLoaded);
    }

    void tracesInOrder_data()
    {
        QTest::addColumn<int>("logDetail");
        QTest::addColumn<bool>("skip");
        QTest::addColumn<QStringList>("expected");
        // At detail 2 each message traces the pops, processing and two finish lines before the
        // next pop; skipped, the last-update traces replace evaluation. Detail 1 writes no trace
        // at all.
        QTest::newRow("evaluated")
            << 2 << false
            << QStringList { PreparePop, Popped, Processing, Finished, Finished, PreparePop };
        QTest::newRow("skipped") << 2 << true
                                 << QStringList { PreparePop, Popped,
                                        QStringLiteral("Preparing to SetLastUpdateInfo..."),
                                        QStringLiteral("Finished SetLastUpdateInfo..."),
                                        PreparePop };
        QTest::newRow("medium detail") << 1 << false << QStringList {};
    }
    void tracesInOrder()
    {
        QFETCH(int, logDetail);
        QFETCH(bool, skip);
        QFETCH(QStringList, expected);
        Intake intake(EndlessWait);
        intake.settings.LogDetail = logDetail;
        intake.buffer.SetSkipSensorAlarms(skip);
        intake.worker->Start();
        intake.push(QStringLiteral("RIVER1"), QStringLiteral("STAGE"), QStringLiteral("12.5"));
        intake.push(QStringLiteral("RIVER1"), QStringLiteral("FLOW"), QStringLiteral("1"));
        // Stop only after both values are taken, so the first one's traces are complete.
        QTRY_VERIFY_WITH_TIMEOUT(!intake.buffer.HasItems(), Patience);
        intake.worker->Stop();
        // The first message of the drain: its traces, then the next pop begins.
        const QStringList lines = intake.console.lines();
        // An empty expectation compares the whole list, so any trace at detail 1 fails.
        if (expected.isEmpty())
            QCOMPARE(lines, expected);
        else
            QCOMPARE(lines.mid(0, expected.size()), expected);
        // Only STAGE has a limit; FLOW has no setup and raises nothing.
        if (!skip)
            QCOMPARE(intake.alarms.Count(), 1);
    }

    void timeoutWorkTraces()
    {
        Intake intake(ShortWait);
        intake.worker->Start();
        QVERIFY(intake.waitTimeoutPasses(1));
        intake.worker->Stop();
        // One pass: system last update is checked, the last system data is the start time as
        // nothing came yet, then stations and heartbeats.
        QCOMPARE(intake.console.lines().mid(0, 4),
            QStringList({ QStringLiteral("Checking system Last Update"),
                QStringLiteral("Last system data: [2024/03/05 12:00:00] "),
                QStringLiteral("Checking station Last Update"), HeartbeatCheck }));
    }

    void systemNoData_data()
    {
        QTest::addColumn<double>("hours");
        QTest::addColumn<QString>("firstAlarm");
        // The alarm comes one second after the span: 8 h from 12:00:00 is 20:00:00, so the first
        // alarm is stamped 20:00:01.
        QTest::newRow("8 hours") << 8.0
                                 << QStringLiteral("[2024/03/05 20:00:01] No Data Alarm - No "
                                                   "data for system 8 hour(s).");
        QTest::newRow("1.5 hours") << 1.5
                                   << QStringLiteral("[2024/03/05 13:30:01] No Data Alarm - No "
                                                     "data for system 1.5 hour(s).");
    }
    void systemNoData()
    {
        QFETCH(double, hours);
        QFETCH(QString, firstAlarm);
        // Span in whole seconds: 8 h gives 28800, 1.5 h gives 5400.
        const qint64 span = qint64(hours * 3600);
        Intake intake(ShortWait);
        intake.settings.AppDataHour = hours;
        intake.worker->Start();
        QVERIFY(intake.waitTimeoutPasses(1)); // the loop has taken its start time

        intake.clock.advanceSecs(span); // exactly the span: nothing yet
        // Two full passes at exactly the span raise nothing: the alarm needs strictly more time.
        QVERIFY(intake.waitTimeoutPasses(2));
        QCOMPARE(intake.alarms.Count(), 0);
        intake.clock.advanceSecs(1);
        QVERIFY(intake.waitTimeoutPasses(2));
        QCOMPARE(intake.alarmTexts(), QStringList { QStringLiteral("2|") + firstAlarm });
        QCOMPARE(intake.takeLines(), QStringList { QStringLiteral("0|") + firstAlarm });

        // The alarm restarts the period.
        intake.clock.advanceSecs(span);
        QVERIFY(intake.waitTimeoutPasses(2));
        QCOMPARE(intake.alarms.Count(), 0);
        intake.clock.advanceSecs(1);
        QVERIFY(intake.waitTimeoutPasses(2));
        QCOMPARE(intake.alarms.Count(), 1);
        // Empties the list so the next count starts at zero.
        intake.alarms.TakeAll();

        // So does any processed message, even one that is only stamped.
        intake.buffer.SetSkipSensorAlarms(true);
        // Half a span after the last alarm a value is only stamped, yet restarts the period; for
        // 1.5 h: value at +2700 s, nothing at +5401 s, alarm at +8101 s.
        intake.clock.advanceSecs(span / 2);
        intake.push(QStringLiteral("RIVER1"), QStringLiteral("STAGE"), QStringLiteral("1"));
        QTRY_COMPARE_WITH_TIMEOUT(
            intake.console.count(QStringLiteral("Finished SetLastUpdateInfo...")), 1, Patience);
        intake.clock.advanceSecs(span / 2 + 1);
        QVERIFY(intake.waitTimeoutPasses(2));
        QCOMPARE(intake.alarms.Count(), 0);
        intake.clock.advanceSecs(span - span / 2);
        QVERIFY(intake.waitTimeoutPasses(2));
        QCOMPARE(intake.alarms.Count(), 1);
    }

    // Messages arriving every second keep the wait from ever timing out (or one drain never
    // ends); the system, station and heartbeat checks must still run every five seconds. Each
    // evaluation moves the clock on by a second, on the worker's own thread.
    void busyNetworkStillRunsTheChecks_data()
    {
        QTest::addColumn<bool>("oneDrain");
        QTest::newRow("a message a second") << false;
        QTest::newRow("one long drain") << true;
    }
    void busyNetworkStillRunsTheChecks()
    {
        QFETCH(bool, oneDrain);
        Intake intake(EndlessWait);
        intake.settings.AppDataHour = 1.0 / 60; // one minute: never reached, data keep coming
        // Thresholds of 1 for stations and apps; the RIVER2 texts report the resulting span as
        // 1/60 hour.
        intake.stations.SetThreshold(1);
        intake.stations.AddStation(QStringLiteral("RIVER2"));
        // RIVER2's last data at 11:50 are already older than the span, so the first station check
        // raises its alarm.
        intake.stations.UpdateStation(QStringLiteral("RIVER2"), at(11, 50));
        intake.apps.SetThreshold(1);
        // The registered app never sends a heartbeat, which raises the one App Alarm.
        intake.apps.Register(QStringLiteral("{DECODER}"), QStringLiteral("NBDecode"));
        MockClock &clock = intake.clock;
        intake.worker->SetEvaluation(
            [&clock](TStationSensorCache &, const TStationSensorBufferItem &, TAlarmItems &result) {
                // Each evaluation moves the clock a second on the worker's thread, so 70 messages
                // cover 70 s.
                clock.advanceSecs(1);
                result.clear();
                return true;
            });
        // 70 s at one check per five seconds gives the 14 checks awaited below.
        const int messages = 70;
        // With oneDrain all messages wait in the buffer before Start; otherwise each is pushed
        // only after the previous was processed.
        if (oneDrain) {
            for (int i = 0; i < messages; ++i)
                intake.push(QStringLiteral("RIVER1"), QStringLiteral("STAGE"), QStringLiteral("1"));
        }
        intake.worker->Start();
        for (int i = 1; !oneDrain && i <= messages; ++i) {
            intake.push(QStringLiteral("RIVER1"), QStringLiteral("STAGE"), QStringLiteral("1"));
            QVERIFY(
                QTest::qWaitFor([&] { return intake.console.count(Processing) >= i; }, Patience));
        }
        QTRY_COMPARE_WITH_TIMEOUT(intake.console.count(HeartbeatCheck), 14, Patience);
        intake.worker->Stop();

        QCOMPARE(intake.console.count(QStringLiteral("Checking system Last Update")), 14);
        QCOMPARE(intake.console.count(HeartbeatCheck), 14);
        // RIVER2 alarms at 12:00:05 and that alarm restarts its period, as Last Data in the second
        // text shows; the second comes at 12:01:10, the first check more than a minute later. The
        // app alarm comes at 12:01:05.
        QCOMPARE(intake.alarmTexts(),
            QStringList({ QStringLiteral("2|[2024/03/05 12:00:05] No Data Alarm - No data for "
                                         "RIVER2 for 0.0166666666666667 hour(s).  Last Data - "
                                         "[2024/03/05 11:50:00] "),
                QStringLiteral("0|[2024/03/05 12:01:05] App Alarm - NBDecode is not running."),
                QStringLiteral(
                    "2|[2024/03/05 12:01:10] No Data Alarm - No data for RIVER2 for "
                    "0.0166666666666667 hour(s).  Last Data - [2024/03/05 12:00:05] ") }));
    }

    // A clock set back an hour (end of summer time) must not hold the checks back for that hour:
    // they run at once, then every five seconds from the new time.
    void clockSetBackDoesNotStallTheChecks()
    {
        Intake intake(EndlessWait);
        MockClock &clock = intake.clock;
        std::atomic<int> evaluations { 0 };
        intake.worker->SetEvaluation(
            [&](TStationSensorCache &, const TStationSensorBufferItem &, TAlarmItems &result) {
                // The first evaluation sets the clock back to 11:00:00; each later one adds a
                // second, so evaluations two to six reach 11:00:05 and the second check.
                clock.advanceSecs(++evaluations == 1 ? -3600 : 1);
                result.clear();
                return true;
            });
        intake.worker->Start();
        for (int i = 0; i < 6; ++i)
            intake.push(QStringLiteral("RIVER1"), QStringLiteral("STAGE"), QStringLiteral("1"));
        QTRY_COMPARE_WITH_TIMEOUT(intake.console.count(HeartbeatCheck), 2, Patience);
        intake.worker->Stop();
        QCOMPARE(evaluations.load(), 6);
        QCOMPARE(intake.console.count(HeartbeatCheck), 2); // after the first and the sixth
    }

    void failedMessageIsReportedAndTheNextProcessed_data()
    {
        QTest::addColumn<bool>("standardFailure");
        QTest::addColumn<QString>("statusLine");
        QTest::newRow("standard exception") << true << QStringLiteral("Cannot evaluate BAD.LEVEL");
        QTest::newRow("anything else")
            << false << QStringLiteral("Unknown failure while processing an alarm message");
    }
    void failedMessageIsReportedAndTheNextProcessed()
    {
        QFETCH(bool, standardFailure);
        QFETCH(QString, statusLine);
        Intake intake(EndlessWait);
        // Values of station BAD throw a standard exception or an int; others go through the real
        // Evaluate.
        intake.worker->SetEvaluation([standardFailure](TStationSensorCache &cache,
                                         const TStationSensorBufferItem &m, TAlarmItems &result) {
            if (m.Station() == QLatin1String("BAD")) {
                if (standardFailure)
                    throw std::runtime_error("Cannot evaluate BAD.LEVEL");
                throw 42;
            }
            return Evaluate(
                cache, m.Station(), m.Sensor(), result, m.ValueText(), m.DataTime(), m.Source());
        });
        intake.worker->Start();
        intake.push(QStringLiteral("BAD"), QStringLiteral("LEVEL"), QStringLiteral("1"));
        intake.push(QStringLiteral("RIVER1"), QStringLiteral("STAGE"), QStringLiteral("12.5"));
        QTRY_COMPARE_WITH_TIMEOUT(intake.alarms.Count(), 1, Patience);
        // The failure reaches status target 1 as the exception's message, or a fixed text for a
        // non-standard throw; the next value's alarm follows.
        QCOMPARE(intake.takeLines(),
            QStringList(
                { QStringLiteral("1|") + statusLine, QStringLiteral("0|") + HighHighText }));
        // One failed message does not end the worker.
        QVERIFY(intake.worker->isRunning());
    }

    void stopEndsAfterTheMessageInHand()
    {
        Intake intake(EndlessWait);
        // All 1000 values are buffered before Start; one event wakes the worker for all of them.
        for (int i = 0; i < 1000; ++i)
            intake.buffer.Push(QStringLiteral("RIVER1"), QStringLiteral("STAGE"),
                QStringLiteral("12.5"), at(11, 55), QStringLiteral("S"));
        intake.event.set();
        QSemaphore entered, proceed;
        // Blocks the worker at its first Processing trace: it releases entered, then waits on
        // proceed. first is a mutable capture, so later traces pass straight through.
        intake.console.onStatusLine = [&, first = true](const QString &text) mutable {
            if (text == Processing && first) {
                first = false;
                entered.release();
                proceed.acquire();
            }
        };
        intake.worker->Start();
        QVERIFY(entered.tryAcquire(1, Patience));
        // The stop is requested while the first message is in hand, then the worker is let go.
        intake.worker->RequestStop();
        proceed.release();
        QVERIFY(intake.worker->wait(Patience));

        // Only the message in hand is finished: one alarm, 999 values left in the buffer and a
        // single Processing trace.
        QCOMPARE(intake.alarms.Count(), 1);
        QCOMPARE(intake.buffer.Count(), 999);
        QCOMPARE(intake.console.count(Processing), 1);
    }

    // Messages are taken from the buffer in batches; the alarm lines of several notices and
    // sensors in one batch keep the order of their values, and a run of one sensor that crosses
    // from one batch into the next (with other sensors put into the cache before it meanwhile)
    // keeps finding its own item.
    void batchesKeepTheOrderOfAlarmLines_data()
    {
        QTest::addColumn<int>("runLength");
        QTest::addColumn<int>("runs");
        // Runs of 1 mix sensors, runs of 100 cross batch boundaries, and one row is a single run
        // of 700 values of one sensor.
        QTest::newRow("three notices, sensors mixed") << 1 << 9;
        QTest::newRow("runs across batch boundaries") << 100 << 9;
        QTest::newRow("one long run") << 700 << 1;
    }
    void batchesKeepTheOrderOfAlarmLines()
    {
        QFETCH(int, runLength);
        QFETCH(int, runs);
        Intake intake(EndlessWait);
        intake.settings.LogDetail = 0;
        // RIVER2.FLOW alarms above 5 and RIVER1.RAIN below 0; with STAGE's limit of 10, every
        // value from 100 up alarms for these three.
        TSensorSetup &flow = intake.setups.setup(QStringLiteral("RIVER2"), QStringLiteral("FLOW"));
        flow.HIGH_ALARM = TSensorSetup::ABOVE;
        flow.HIGH_LIMIT = 5;
        TSensorSetup &rain = intake.setups.setup(QStringLiteral("RIVER1"), QStringLiteral("RAIN"));
        rain.LOW_ALARM = TSensorSetup::BELOW;
        rain.LOW_LIMIT = 0;
        // In cache order RIVER1.RAIN comes before RIVER1.STAGE, and RIVER2.FLOW after both;
        // AAA.QUIET (no alarms) goes before all of them when it first reports.
        struct Run
        {
            QString station, sensor;
            // sign makes RAIN values negative, so they fall below 0; an empty word marks
            // AAA.QUIET, which has no setup and gives no line.
            int sign;
            QString word;
        };
        const Run kinds[] = {
            { QStringLiteral("RIVER1"), QStringLiteral("STAGE"), 1, QStringLiteral("above") },
            { QStringLiteral("RIVER2"), QStringLiteral("FLOW"), 1, QStringLiteral("above") },
            { QStringLiteral("AAA"), QStringLiteral("QUIET"), 1, QString() },
            { QStringLiteral("river1"), QStringLiteral("rain"), -1, QStringLiteral("below") },
        };
        QStringList expected;
        // value grows with each push, so every expected line is unique and a reordering shows.
        int value = 100;
        for (int r = 0; r < runs; ++r) {
            // (r * 3) % 4 gives kinds 0, 3, 2, 1, 0, 3, 2, 1, 0 for r = 0 to 8: STAGE, rain,
            // QUIET, FLOW, and again.
            const Run &run = kinds[(r * 3) % 4];
            for (int i = 0; i < runLength; ++i, ++value) {
                const QString text = QString::number(run.sign * value);
                intake.push(run.station, run.sensor, text);
                // rain is pushed in lower case; both sides are upper-cased before comparing.
                if (!run.word.isEmpty())
                    expected << run.station.toUpper() + QLatin1Char('.') + run.sensor.toUpper()
                            + QLatin1Char(' ') + text + QLatin1Char(' ') + run.word;
            }
        }
        intake.worker->Start();
        QTRY_COMPARE_WITH_TIMEOUT(intake.alarms.Count(), expected.size(), Patience);
        // After the alarms, the buffer must also empty, so AAA.QUIET's values have been handled
        // too.
        QTRY_VERIFY_WITH_TIMEOUT(!intake.buffer.HasItems(), Patience);
        intake.worker->Stop();

        // "[now] HighAlarm for RIVER2.FLOW @ <data time> : 106 above limit 5"
        static const QRegularExpression line(QStringLiteral(
            "^0\\|\\[[^]]+\\] \\w+ for (\\S+) @ [^:]+:[^:]+:\\d+ : (-?\\d+) (above|below) "));
        QStringList seen;
        for (const QString &text : intake.takeLines()) {
            const QRegularExpressionMatch m = line.match(text);
            QVERIFY2(m.hasMatch(), qPrintable(text));
            seen << m.captured(1).toUpper() + QLatin1Char(' ') + m.captured(2) + QLatin1Char(' ')
                    + m.captured(3);
        }
        QCOMPARE(seen, expected);
        // One run touches only STAGE; nine runs touch all four kinds, AAA.QUIET included, each
        // cached once.
        const int sensors = std::min(runs, 4);
        QCOMPARE(intake.worker->Cache().Count(), sensors);
        QCOMPARE(intake.setups.queries, sensors); // each sensor fetched once, never twice
    }

    // A full buffer with a producer blocked on it: the worker's batches free the places, the
    // producer goes on, and every value is evaluated once and in order.
    void fullBufferWithABlockedProducer()
    {
        Intake intake(EndlessWait);
        intake.settings.LogDetail = 0;
        // Written only on the worker's thread and read after Stop.
        std::vector<int> order; // on the worker's thread until it stops
        order.reserve(TStationSensorBuffer::Places + 1000);
        intake.worker->SetEvaluation([&order](TStationSensorCache &,
                                         const TStationSensorBufferItem &m, TAlarmItems &result) {
            order.push_back(m.ValueText().toInt());
            result.clear();
            return true;
        });
        // Fills every place, so the next push blocks.
        for (int i = 0; i < TStationSensorBuffer::Places; ++i)
            intake.push(QStringLiteral("RIVER1"), QStringLiteral("STAGE"), QString::number(i));
        QCOMPARE(intake.buffer.FreePlaces(), 0);
        std::atomic<int> pushed { 0 };
        // The producer's pushes block while the buffer is full; pushed counts finished pushes.
        std::unique_ptr<QThread> producer(QThread::create([&] {
            for (int i = TStationSensorBuffer::Places; i < TStationSensorBuffer::Places + 1000;
                 ++i) {
                intake.push(QStringLiteral("RIVER1"), QStringLiteral("STAGE"), QString::number(i));
                ++pushed;
            }
        }));
        producer->start();
        QTest::qWait(30);
        // After 30 ms no push has finished, as the worker has not started.
        QCOMPARE(pushed.load(), 0); // blocked on the full buffer
        intake.worker->Start();
        // The producer ends only once the worker has freed places for all 1000 values.
        QVERIFY(producer->wait(Patience));
        QTRY_VERIFY_WITH_TIMEOUT(!intake.buffer.HasItems(), Patience);
        intake.worker->Stop();
        QCOMPARE(int(order.size()), TStationSensorBuffer::Places + 1000);
        bool inOrder = true;
        // Value i must be the i-th evaluated: none lost, duplicated or reordered.
        for (size_t i = 0; i < order.size(); ++i)
            inOrder = inOrder && order[i] == int(i);
        QVERIFY(inOrder);
        QCOMPARE(intake.buffer.FreePlaces(), TStationSensorBuffer::Places);
    }

    void terminationNoticeReachesTheConsoleThread()
    {
        Intake intake(ShortWait);
        QObject console;
        std::atomic<bool> workerStopped { false };
        QThread *noticeThread = nullptr;
        // finished is emitted on the worker's thread while the context object lives on the test
        // thread, so Qt queues the lambda and it runs there while QTRY processes events.
        connect(intake.worker.get(), &QThread::finished, &console, [&] {
            noticeThread = QThread::currentThread();
            workerStopped = true;
        });
        intake.worker->Start();
        QVERIFY(intake.waitTimeoutPasses(1));
        intake.worker->Stop();
        QTRY_VERIFY_WITH_TIMEOUT(workerStopped, Patience);
        QCOMPARE(noticeThread, QThread::currentThread());
    }

    // A failure outside the handling of a message ends the loop: the reason goes to the status
    // view and the termination notice still comes.
    void failureOutsideAMessageEndsTheWorker()
    {
        Intake intake(ShortWait);
        intake.settings.LogAlarms = true;
        // Every request for the alarm log throws, outside the handling of a message.
        intake.alarmLog
            = []() -> TAlarmLog * { throw std::runtime_error("Alarm log unavailable"); };
        QSignalSpy finished(intake.worker.get(), &QThread::finished);
        intake.worker->Start();
        QVERIFY(intake.waitTimeoutPasses(1));
        // The nine-hour jump leads the timeout work to the throwing alarm log; the test expects
        // the loop to end there.
        intake.clock.advanceSecs(9 * 3600);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, Patience);
        QVERIFY(intake.worker->wait(Patience));
        // The exception's message reaches status target 1 as the only display line.
        QCOMPARE(intake.takeLines(), QStringList { QStringLiteral("1|Alarm log unavailable") });
    }

    void storesOfOtherTypesAreNotChecked()
    {
        Intake intake(ShortWait);
        // Four stores of types the worker does not query, and a disabled one.
        FakeStore stores[5];
        copyStores(*intake.worker,
            { { QStringLiteral("KELDAR"), 1, &stores[0] },
                { QStringLiteral("LOGGER"), 3, &stores[1] },
                { QStringLiteral("EXCEL"), 5, &stores[2] },
                { QStringLiteral("XML"), 6, &stores[3] },
                { QStringLiteral("OFF"), 2, &stores[4], false } });
        intake.worker->Start();
        QVERIFY(intake.waitTimeoutPasses(1));
        // Nothing to check counts as a check that passed: the next one is 18 s later.
        for (int check = 1; check <= 2; ++check) {
            // 19 s is past the 18 s until the next check.
            intake.clock.advanceSecs(19);
            QTRY_COMPARE_WITH_TIMEOUT(
                intake.console.count(QStringLiteral("Checking database connectivity to OFF")),
                check, Patience);
            QVERIFY(intake.waitTimeoutPasses(2));
        }
        intake.worker->Stop();
        QCOMPARE(intake.console.count(QStringLiteral("Checking database connectivity to OFF")), 2);

        const QStringList lines = intake.console.lines();
        // The check announces the number of stores, then names each in list order, the disabled
        // one included, without asking any whether it is connected.
        const qsizetype first = lines.indexOf(QStringLiteral("Checking datastore options: 5"));
        QVERIFY(first >= 0);
        QCOMPARE(lines.mid(first + 1, 5),
            QStringList({ QStringLiteral("Checking database connectivity to KELDAR"),
                QStringLiteral("Checking database connectivity to LOGGER"),
                QStringLiteral("Checking database connectivity to EXCEL"),
                QStringLiteral("Checking database connectivity to XML"),
                QStringLiteral("Checking database connectivity to OFF") }));
        for (const FakeStore &store : stores)
            QCOMPARE(store.isConnectedCalls.load(), 0);
        QVERIFY(intake.console.published().isEmpty());
        QCOMPARE(intake.alarms.Count(), 0);
    }

    // An open store fails twice, then answers. A failing check comes again with the timeout
    // work five seconds after the last attempt, never sooner; the outage raises one failure
    // and one restoration (with one ResetAll), and the status says FAIL at every failed check.
    void openStoreOutageIsRaisedOnce()
    {
        Intake intake(ShortWait);
        FakeStore store;
        // An open store: the worker never connects or closes it.
        store.connected = true;
        store.listAnswers = { false, false, true };
        copyStores(*intake.worker, { { QStringLiteral("DB1"), 7, &store } });
        intake.worker->Start();
        QVERIFY(intake.waitTimeoutPasses(2));
        QCOMPARE(store.isConnectedCalls.load(), 0); // 18 s have not passed yet

        // At 12:00:19 the first check gets false from the store.
        intake.clock.advanceSecs(19);
        QTRY_COMPARE_WITH_TIMEOUT(store.listCalls.load(), 1, Patience);
        intake.clock.advanceSecs(4);
        // Three passes at 12:00:23, under five seconds since the failure.
        QVERIFY(intake.waitTimeoutPasses(3));
        QCOMPARE(store.listCalls.load(), 1); // not again within five seconds
        // At 12:00:24, five seconds on, the second failing check.
        intake.clock.advanceSecs(1);
        QTRY_COMPARE_WITH_TIMEOUT(store.listCalls.load(), 2, Patience);
        QVERIFY(intake.waitTimeoutPasses(3));
        QCOMPARE(store.listCalls.load(), 2);
        // At 12:00:29 the store answers; the next check is then 18 s away, so 12:00:34 brings
        // none.
        intake.clock.advanceSecs(5);
        QTRY_COMPARE_WITH_TIMEOUT(store.listCalls.load(), 3, Patience);
        intake.clock.advanceSecs(5);
        QVERIFY(intake.waitTimeoutPasses(3));
        intake.worker->Stop();

        QCOMPARE(store.listCalls.load(), 3); // the good check moved the time on
        QVERIFY(!store.askedEnabledOnly);
        QCOMPARE(store.connectCalls.load(), 0);
        QCOMPARE(store.closeCalls.load(), 0); // an open store is the console's to close
        // One outage gives one ResetAll; the second failure raises no alarm, but FAIL is published
        // at each failing check.
        QCOMPARE(intake.resetAlls.load(), 1);
        QCOMPARE(intake.alarmTexts(),
            QStringList({ QStringLiteral("1|[2024/03/05 12:00:19] Database connection failed"),
                QStringLiteral("1|[2024/03/05 12:00:29] Database connection restored") }));
        QCOMPARE(intake.console.published(),
            QStringList({ QStringLiteral("DB1.$DBSTATUS=FAIL"),
                QStringLiteral("DB1.$DBSTATUS=FAIL"), QStringLiteral("DB1.$DBSTATUS=OK") }));
        const QStringList lines = intake.console.lines();
        QVERIFY(lines.contains(QStringLiteral("SQL results: Stations num - 2")));
        // The repeated failure is only traced.
        QCOMPARE(lines.count(QStringLiteral("Database connection failed")), 1);
        // No ResetAll trace appears for this open store, though the callback was counted once.
        QVERIFY(!lines.contains(QStringLiteral("Triggering ResetAll to apps...")));
    }

    void storeDownUnderSteadyStream_data()
    {
        QTest::addColumn<bool>("oneDrain");
        QTest::newRow("a message a second") << false;
        QTest::newRow("one long drain") << true;
    }

    // A store that is down for 30 s while a message arrives every second: one failure and one
    // restoration, the store tried every five seconds and never between messages, and every
    // message evaluated.
    void storeDownUnderSteadyStream()
    {
        QFETCH(bool, oneDrain);
        Intake intake(EndlessWait);
        // A one-hour system span, which the 65 s of this test never reach.
        intake.settings.AppDataHour = 1;
        FakeStore store;
        store.failedConnects = 1000;
        copyStores(*intake.worker, { { QStringLiteral("DB1"), 10, &store } });
        MockClock &clock = intake.clock;
        int evaluated = 0; // on the worker's thread, like the store
        // Runs on the worker's thread like the store calls, so evaluated and failedConnects need
        // no lock.
        intake.worker->SetEvaluation(
            [&](TStationSensorCache &, const TStationSensorBufferItem &, TAlarmItems &result) {
                clock.advanceSecs(1);
                // The 49th evaluation leaves the clock at 12:00:49, and the store answers from
                // then.
                if (++evaluated == 49)
                    store.failedConnects = 0; // back at 12:00:49
                result.clear();
                return true;
            });
        // 65 messages take the clock to 12:01:05.
        const int messages = 65; // the check after the return (at :70) is not reached
        if (oneDrain) {
            for (int i = 0; i < messages; ++i)
                intake.push(QStringLiteral("RIVER1"), QStringLiteral("STAGE"), QStringLiteral("1"));
        }
        intake.worker->Start();
        for (int i = 1; !oneDrain && i <= messages; ++i) {
            intake.push(QStringLiteral("RIVER1"), QStringLiteral("STAGE"), QStringLiteral("1"));
            QVERIFY(
                QTest::qWaitFor([&] { return intake.console.count(Processing) >= i; }, Patience));
        }
        QTRY_COMPARE_WITH_TIMEOUT(intake.console.count(Processing), messages, Patience);
        intake.worker->Stop();

        QCOMPARE(evaluated, messages);
        QCOMPARE(intake.buffer.Count(), 0);
        // Down at the check of 12:00:20, tried at :25, :30, :35, :40 and :45, back at :50.
        QCOMPARE(store.connectCalls.load(), 7);
        QCOMPARE(intake.resetAlls.load(), 1);
        QCOMPARE(intake.alarmTexts(),
            QStringList({ QStringLiteral("1|[2024/03/05 12:00:20] Database connection failed. "
                                         "Error 504: Unable to connect to Nimbrel data storage "
                                         "option - DB1"),
                QStringLiteral("1|[2024/03/05 12:00:50] Database connection restored") }));
        QStringList published = intake.console.published();
        // FAIL at each of the six failing checks, OK last.
        QCOMPARE(published.count(QStringLiteral("DB1.$DBSTATUS=FAIL")), 6);
        QCOMPARE(published.takeLast(), QStringLiteral("DB1.$DBSTATUS=OK"));
    }

    // A store that was not open is opened, queried and closed by every check.
    void closedStoreIsOpenedQueriedAndClosed()
    {
        Intake intake(ShortWait);
        FakeStore store;
        // Only the first Connect fails; connected stays false, so the worker opens the store at
        // each check.
        store.failedConnects = 1;
        copyStores(*intake.worker, { { QStringLiteral("DB1"), 10, &store } });
        intake.worker->Start();
        QVERIFY(intake.waitTimeoutPasses(1));
        intake.clock.advanceSecs(19);
        // At 12:00:19 parameters are set, the connect fails and the store is closed.
        QTRY_COMPARE_WITH_TIMEOUT(store.connectCalls.load(), 1, Patience);
        // At 12:00:24 parameters, connect, station list and close; the good check brings the
        // restoration and ResetAll.
        intake.clock.advanceSecs(5);
        QTRY_COMPARE_WITH_TIMEOUT(intake.resetAlls.load(), 1, Patience);
        intake.worker->Stop();

        QCOMPARE(store.paramCalls.load(), 2);
        QCOMPARE(store.connectCalls.load(), 2);
        QCOMPARE(store.listCalls.load(), 1);
        QCOMPARE(store.closeCalls.load(), 2); // after the failed open and after the query
        QCOMPARE(intake.alarmTexts(),
            QStringList({ QStringLiteral("1|[2024/03/05 12:00:19] Database connection failed. "
                                         "Error 504: Unable to connect to Nimbrel data storage "
                                         "option - DB1"),
                QStringLiteral("1|[2024/03/05 12:00:24] Database connection restored") }));
        QCOMPARE(intake.console.published(),
            QStringList(
                { QStringLiteral("DB1.$DBSTATUS=FAIL"), QStringLiteral("DB1.$DBSTATUS=OK") }));
        const QStringList lines = intake.console.lines();
        // ResetAll is traced after the query and before the store is closed.
        const qsizetype reset = lines.indexOf(QStringLiteral("Triggering ResetAll to apps..."));
        QVERIFY(reset > 0);
        QCOMPARE(lines.at(reset - 1), QStringLiteral("Executing SQL query to read sites..."));
        QCOMPARE(lines.at(reset + 1), QStringLiteral("Closing datastore..."));
    }

    void outagesArePerStore_data()
    {
        QTest::addColumn<QList<bool>>("first"); // the station list answers of DB1, then DB2
        QTest::addColumn<QList<bool>>("second");
        QTest::addColumn<QStringList>("alarms");
        QTest::addColumn<int>("resetAlls");

        const QString failed = QStringLiteral("1|[2024/03/05 12:00:%1] Database connection failed");
        const QString restored
            = QStringLiteral("1|[2024/03/05 12:00:%1] Database connection restored");
        // Each row gives DB1's and DB2's station list answers, the alarms and the ResetAll count;
        // in the last row DB1 returns at :24 and DB2 at :29, so two checks call ResetAll.
        QTest::newRow("one down, one answering")
            << QList<bool> { false, false, true } << QList<bool> { true }
            << QStringList { failed.arg(19), restored.arg(29) } << 1;
        QTest::newRow("both down, back in one check")
            << QList<bool> { false, false, true } << QList<bool> { false, false, true }
            << QStringList { failed.arg(19), failed.arg(19), restored.arg(29), restored.arg(29) }
            << 1;
        QTest::newRow("both down, back one after the other")
            << QList<bool> { false, true } << QList<bool> { false, false, true }
            << QStringList { failed.arg(19), failed.arg(19), restored.arg(24), restored.arg(29) }
            << 2;
    }

    // Every store has outages of its own: one that answers neither ends nor hides another's.
    // Each return asks the suite to re-initialise, once per check.
    void outagesArePerStore()
    {
        QFETCH(QList<bool>, first);
        QFETCH(QList<bool>, second);
        QFETCH(QStringList, alarms);
        QFETCH(int, resetAlls);

        Intake intake(ShortWait);
        FakeStore stores[2];
        // Both open, so only the station list can fail.
        stores[0].connected = stores[1].connected = true;
        stores[0].listAnswers = first;
        stores[1].listAnswers = second;
        copyStores(*intake.worker,
            { { QStringLiteral("DB1"), 2, &stores[0] }, { QStringLiteral("DB2"), 8, &stores[1] } });
        intake.worker->Start();
        QVERIFY(intake.waitTimeoutPasses(1));
        intake.clock.advanceSecs(19);
        // Checks at :19, :24 and :29. While any store fails both are queried again five seconds
        // later, so DB1 is queried at :29 even when it passed at :24.
        for (int check = 1; check <= 3; ++check) {
            QTRY_COMPARE_WITH_TIMEOUT(stores[0].listCalls.load(), check, Patience);
            intake.clock.advanceSecs(5);
        }
        QVERIFY(intake.waitTimeoutPasses(3));
        intake.worker->Stop();

        QCOMPARE(stores[0].listCalls.load(), 3); // every store passed at :29
        QCOMPARE(intake.alarmTexts(), alarms);
        QCOMPARE(intake.resetAlls.load(), resetAlls);
    }

    // A data server that raises an error counts as a failed store; intake goes on.
    void throwingStoreDoesNotStopIntake()
    {
        Intake intake(ShortWait);
        FakeStore store;
        // Every IsConnected call throws.
        store.throws = true;
        copyStores(*intake.worker, { { QStringLiteral("DB1"), 2, &store } });
        intake.worker->Start();
        QVERIFY(intake.waitTimeoutPasses(1));
        intake.clock.advanceSecs(19);
        QTRY_VERIFY_WITH_TIMEOUT(store.isConnectedCalls.load() >= 1, Patience);
        // A value pushed after the throwing check must still be evaluated.
        intake.push(QStringLiteral("RIVER1"), QStringLiteral("STAGE"), QStringLiteral("12.5"));
        QTRY_VERIFY_WITH_TIMEOUT(
            intake.console.published().contains(QStringLiteral("DB1.$DBSTATUS=FAIL")), Patience);
        // alarmTexts empties the list at each look, so the looks are summed.
        QStringList alarms; // everything raised so far: each look empties the list
        QTRY_VERIFY_WITH_TIMEOUT(
            (alarms += intake.alarmTexts())
                .contains(QStringLiteral("4|[2024/03/05 12:00:19] HighHighAlarm for RIVER1.STAGE @ "
                                         "2024/03/05 11:55:00 : 12.5 above limit 10")),
            Patience);
        QVERIFY(intake.worker->isRunning());
        // The failure line carries the exception's message.
        QVERIFY(intake.takeLines().contains(
            QStringLiteral("0|[2024/03/05 12:00:19] Database connection failed. Store session "
                           "lost")));
    }

    void destroyClosesOpenStoresOnly()
    {
        FakeStore open, closed;
        open.connected = true;
        {
            Intake intake;
            copyStores(*intake.worker,
                { { QStringLiteral("DB1"), 2, &open }, { QStringLiteral("DB2"), 2, &closed } });
        } // never started
        // Destruction closes only the store that was open, though the worker never started.
        QCOMPARE(open.closeCalls.load(), 1);
        QCOMPARE(closed.closeCalls.load(), 0);
    }
};

// Creates a QCoreApplication and runs each private slot as a test.
QTEST_GUILESS_MAIN(TestDataListThread)
#include "tst_datalistthread.moc"
