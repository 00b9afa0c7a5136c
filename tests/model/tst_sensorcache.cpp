#include "FakeSensorSetupSource.h"
#include "model/AlarmEvaluation.h"
#include "model/LocalNow.h"
#include "model/TStationSensorCache.h"
#include "suite/SuiteTime.h"
#include "support/MockClock.h"
#include "support/PinnedLocale.h"

#include <QRandomGenerator>
#include <QTest>
#include <algorithm>

class TestSensorCache : public QObject
{
    Q_OBJECT

private slots:
    void init() { pinTestLocale(); }

    void keysIgnoreAsciiCase()
    {
        MockClock clock;
        FakeSensorSetupSource setups;
        TStationSensorCache cache(setups);
        TStationSensorItem &a = cache.GetSensor(QStringLiteral("ST1"), QStringLiteral("Stage"));
        TStationSensorItem &b = cache.GetSensor(QStringLiteral("st1"), QStringLiteral("STAGE"));
        QCOMPARE(&a, &b);
        QCOMPARE(cache.Count(), 1);
        QCOMPARE(setups.queries, 1);
        // Only ASCII letters fold: "Ä" and "ä" are different keys.
        cache.GetSensor(QStringLiteral("Ä"), QStringLiteral("x"));
        cache.GetSensor(QStringLiteral("ä"), QStringLiteral("x"));
        QCOMPARE(cache.Count(), 3);
    }

    void itemsStaySortedAndFound()
    {
        MockClock clock;
        FakeSensorSetupSource setups;
        TStationSensorCache cache(setups);
        QStringList stations, sensors;
        QRandomGenerator rng(7);
        for (int i = 0; i < 400; ++i) {
            stations << QStringLiteral("St_%1").arg(rng.bounded(40));
            sensors << QStringLiteral("s%1").arg(rng.bounded(30));
        }
        for (int i = 0; i < stations.size(); ++i)
            cache.GetSensor(i % 2 ? stations[i].toUpper() : stations[i], sensors[i]);
        for (int i = 1; i < cache.Count(); ++i) {
            const TStationSensorItem &p = cache.At(i - 1), &q = cache.At(i);
            const int c = QString::compare(p.Station.toUpper(), q.Station.toUpper());
            QVERIFY(
                c < 0 || (c == 0 && QString::compare(p.Sensor.toUpper(), q.Sensor.toUpper()) < 0));
        }
        for (int i = 0; i < stations.size(); ++i)
            QVERIFY(cache.Find(stations[i].toLower(), sensors[i].toUpper()));
        QVERIFY(!cache.Find(QStringLiteral("St_99"), QStringLiteral("s1")));
        QCOMPARE(setups.queries, cache.Count());
    }

    // The cache tries the slot found last and the one after it before it bisects: those tries
    // must tell keys apart that only differ in where the station ends, and keep working while
    // new sensors are put in before them.
    void runsAndNeighboursFindTheirOwnItems()
    {
        MockClock clock;
        FakeSensorSetupSource setups;
        TStationSensorCache cache(setups);
        const QList<QPair<QString, QString>> order {
            { "ST1", "AB" },
            { "ST1A", "B" },
            { "ST1", "AB" },
            { "st1a", "b" },
            { "ST1", "AC" },
            { "ST1", "AB" },
            { "ST1", "AC" },
            { "ST0", "Z" },
            { "ST1", "AC" },
            { "ST1", "AD" },
            { "ST1", "AD" },
            { "ST1", "A" },
            { "ST1", "AB" },
            { "ST1", "AC" },
            { "ST1", "AD" },
            { "ST1A", "B" },
            { "ST1A", "B" },
            { "ST0", "Z" },
        };
        for (const auto &[station, sensor] : order) {
            const TStationSensorItem &item = cache.GetSensor(station, sensor);
            QCOMPARE(item.Station.toUpper(), station.toUpper());
            QCOMPARE(item.Sensor.toUpper(), sensor.toUpper());
        }
        QCOMPARE(cache.Count(), 6);
        QCOMPARE(setups.queries, 6);
        for (int i = 1; i < cache.Count(); ++i) {
            const TStationSensorItem &p = cache.At(i - 1), &q = cache.At(i);
            QVERIFY(p.Station.toUpper() < q.Station.toUpper()
                || (p.Station.toUpper() == q.Station.toUpper()
                    && p.Sensor.toUpper() < q.Sensor.toUpper()));
        }
        QVERIFY(!cache.Find(QStringLiteral("ST1"), QStringLiteral("ABC")));
        QVERIFY(!cache.Find(QStringLiteral("ST"), QStringLiteral("1AB")));
    }

    void refreshAfterFiveMinutes()
    {
        MockClock clock;
        FakeSensorSetupSource setups;
        const QString st = QStringLiteral("ST1"), se = QStringLiteral("HG");
        setups.setup(st, se).HIGH_LIMIT = 5;
        TStationSensorCache cache(setups);
        TStationSensorItem &item = cache.GetSensor(st, se);
        QCOMPARE(item.HighLimit, 5.0);
        item.History.push_back({ 1, 2 });
        item.LastAlarmValue = 7;
        item.LastAlarmTime = 3;
        item.RepeatInterval = 0.5;

        setups.setup(st, se).HIGH_LIMIT = 6;
        clock.advanceSecs(299);
        cache.GetSensor(st, se);
        QCOMPARE(setups.queries, 1);
        QCOMPARE(item.HighLimit, 5.0);

        clock.advanceSecs(1); // exactly five minutes
        cache.GetSensor(st, se);
        QCOMPARE(setups.queries, 2);
        QCOMPARE(item.HighLimit, 6.0);
        QCOMPARE(item.LastTouched, DateTimeNow());
        // The evaluation's state survives a refresh.
        QCOMPARE(int(item.History.size()), 1);
        QCOMPARE(item.LastAlarmValue, 7.0);
        QCOMPARE(item.LastAlarmTime, 3.0);
        QCOMPARE(item.RepeatInterval, 0.5);
    }

    void lastUpdateInfoFetchesNothing()
    {
        MockClock clock;
        FakeSensorSetupSource setups;
        TStationSensorCache cache(setups);
        const QString st = QStringLiteral("ST1"), se = QStringLiteral("HG");
        TStationSensorItem &item = cache.SetLastUpdateInfo(st, se);
        QCOMPARE(setups.queries, 0);
        QVERIFY(!item.SetupLoaded);
        QCOMPARE(item.LastTouched, DateTimeNow());
        // The first GetSensor fetches, however recent the touch.
        cache.GetSensor(st, se);
        QCOMPARE(setups.queries, 1);
        QVERIFY(item.SetupLoaded);
        // A touch postpones the next refresh.
        clock.advanceSecs(200);
        cache.SetLastUpdateInfo(QStringLiteral("st1"), QStringLiteral("hg"));
        clock.advanceSecs(200);
        cache.GetSensor(st, se);
        QCOMPARE(setups.queries, 1);
        QCOMPARE(cache.Count(), 1);
    }

    // The setup server away at a sensor's first values: nothing is cached, every value asks
    // again, and the values that could not be evaluated are reported (one line a minute at
    // most, counting those left out). The first value after the server's return alarms.
    void failedFetchIsAskedAgainAndReported()
    {
        MockClock clock;
        FakeSensorSetupSource setups;
        const QString st = QStringLiteral("ST1"), se = QStringLiteral("HG");
        setups.setup(st, se).HIGH_ALARM = TSensorSetup::ABOVE;
        setups.setup(st, se).HIGH_LIMIT = 5;
        setups.failing = true;
        TStationSensorCache cache(setups);
        QStringList lines;
        cache.SetErrorSink([&lines](const QString &line) { lines.append(line); });
        TAlarmItems alarms;
        auto value = [&](int secondsLater, const char *text) {
            clock.advanceSecs(secondsLater);
            Evaluate(cache, st, se, alarms, QString::fromLatin1(text), DateTimeNow(), QString());
        };

        value(0, "100");
        QVERIFY(alarms.isEmpty());
        QVERIFY(!cache.Find(st, se)->SetupLoaded);
        QCOMPARE(lines,
            QStringList { QStringLiteral("Error: The alarm setup of ST1.HG could not be fetched "
                                         "from NB Setup; the value was not evaluated") });
        value(10, "101");
        QCOMPARE(setups.queries, 2);
        QCOMPARE(lines.size(), 1);
        value(50, "102"); // a minute after the line
        QCOMPARE(setups.queries, 3);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.last(),
            QStringLiteral("Error: The alarm setup of ST1.HG could not be fetched from NB Setup; "
                           "2 values were not evaluated"));

        setups.failing = false;
        value(1, "103");
        QCOMPARE(setups.queries, 4);
        QCOMPARE(alarms.size(), 1);
        QVERIFY(cache.Find(st, se)->SetupLoaded);
        QCOMPARE(lines.size(), 2);
    }

    // A sensor with a setup keeps evaluating with it while a refresh fails, and asks again a
    // minute later instead of five.
    void failedRefreshKeepsTheKnownSetup()
    {
        MockClock clock;
        FakeSensorSetupSource setups;
        const QString st = QStringLiteral("ST1"), se = QStringLiteral("HG");
        setups.setup(st, se).HIGH_ALARM = TSensorSetup::ABOVE;
        setups.setup(st, se).HIGH_LIMIT = 5;
        TStationSensorCache cache(setups);
        QStringList lines;
        cache.SetErrorSink([&lines](const QString &line) { lines.append(line); });
        TAlarmItems alarms;
        cache.GetSensor(st, se);

        setups.failing = true;
        clock.advanceSecs(300);
        Evaluate(cache, st, se, alarms, QStringLiteral("100"), DateTimeNow(), QString());
        QCOMPARE(setups.queries, 2);
        QCOMPARE(alarms.size(), 1);
        clock.advanceSecs(59);
        cache.GetSensor(st, se);
        QCOMPARE(setups.queries, 2);

        setups.failing = false;
        setups.setup(st, se).HIGH_LIMIT = 500;
        clock.advanceSecs(1);
        QCOMPARE(cache.GetSensor(st, se).HighLimit, 500.0);
        QCOMPARE(setups.queries, 3);
        QVERIFY(lines.isEmpty());
    }

    void localNowFollowsTheClock()
    {
        MockClock clock;
        LocalNow local;
        QCOMPARE(local.now(), DateTimeNow());
        clock.advanceMSecs(400); // within a second: counted on from the last local reading
        QVERIFY(qAbs(local.now() - DateTimeNow()) < 1e-9);
        clock.advanceSecs(3600);
        QCOMPARE(local.now(), DateTimeNow());
        clock.advanceMSecs(-200); // backwards: read again
        QCOMPARE(local.now(), DateTimeNow());
        clock.set(QDateTime(QDate(2030, 1, 1), QTime(0, 0)));
        QCOMPARE(local.now(), DateTimeNow());
    }

    void setupCopy()
    {
        MockClock clock;
        FakeSensorSetupSource setups;
        TSensorSetup &s = setups.setup(QStringLiteral("A"), QStringLiteral("B"));
        s.ROC_INTERVAL = 3600;
        s.NO_CHANGE_INTERVAL = 86400;
        s.STD_DEV_INTERVAL = 60;
        s.AVG_INTERVAL = 900;
        s.LOW_LOW_ALARM = TSensorSetup::BELOW;
        s.LOW_LOW_LIMIT = -1.1f;
        s.DEADBAND = 0.05f;
        s.TEXT_ALARM = 1;
        s.TEXT_LIMIT = QStringLiteral("ERR");
        TStationSensorCache cache(setups);
        const TStationSensorItem &item = cache.GetSensor(QStringLiteral("a"), QStringLiteral("b"));
        // Spans are seconds, kept as days.
        QCOMPARE(item.RocInterval, 1.0 / 24);
        QCOMPARE(item.NoChangeInterval, 1.0);
        QCOMPARE(item.StdDevInterval, 60.0 / 86400);
        QCOMPARE(item.AvgInterval, 900.0 / 86400);
        // Single-precision numbers arrive as the decimals they were written as.
        QCOMPARE(item.LowLowLimit, -1.1);
        QCOMPARE(item.Deadband, 0.05);
        QCOMPARE(item.LowLowAlarm, 2);
        QCOMPARE(item.TextAlarm, 1);
        QCOMPARE(item.TextLimit, QStringLiteral("ERR"));
        QCOMPARE(item.Station, QStringLiteral("a")); // the key as first reported
    }

    // A value whose setup must be fetched asks, together with it, for the setups the values
    // waiting behind it will need: each once, in the order they wait, none the cache holds fresh.
    // Those answers wait aside and are taken, without asking again, by their own values.
    void fetchGathersTheWaitingValues()
    {
        MockClock clock;
        FakeSensorSetupSource setups;
        setups.setup(QStringLiteral("B"), QStringLiteral("2")).HIGH_LIMIT = 7;
        TStationSensorCache cache(setups);
        const double now = cache.Now();
        cache.GetSensor(QStringLiteral("A"), QStringLiteral("0"), now);
        QList<std::pair<QString, QString>> waiting { { "A", "1" }, { "a", "0" }, { "B", "2" },
            { "a", "1" }, { "b", "2" }, { "C", "3" } };
        cache.SetLookahead([&waiting](const TStationSensorCache::Visit &visit) {
            for (const auto &[station, sensor] : waiting) {
                if (!visit(station, sensor))
                    return;
            }
        });
        setups.batches.clear();
        cache.GetSensor(QStringLiteral("X"), QStringLiteral("9"), now);
        const QList<QStringList> batches { { "X.9", "A.1", "B.2", "C.3" } };
        QCOMPARE(setups.batches, batches);
        QCOMPARE(cache.PreparedCount(), 3);

        const int queries = setups.queries;
        while (!waiting.isEmpty()) {
            const auto [station, sensor] = waiting.takeFirst();
            QVERIFY(cache.GetSensor(station, sensor, now).SetupLoaded);
        }
        QCOMPARE(setups.queries, queries);
        QCOMPARE(setups.batches.size(), 1);
        QCOMPARE(cache.PreparedCount(), 0);
        QCOMPARE(cache.Find(QStringLiteral("b"), QStringLiteral("2"))->HighLimit, 7.0);
    }

    // The same values, the same answers, with and without looking ahead: every value sees the
    // same setup, the same lines come out at the same values, and a failing answer in the
    // middle of a batch is handled as the failing single fetch is.
    void lookaheadChangesNothingAValueSees_data()
    {
        QTest::addColumn<QStringList>("values"); // "STATION.SENSOR", in arrival order
        QTest::addColumn<QStringList>("failing");
        QTest::addColumn<QStringList>("unknown"); // answered without a record
        const QStringList burst { "S1.A", "S1.B", "S2.A", "S2.B", "S3.A", "S3.B", "S4.A" };
        QTest::newRow("all answered") << burst << QStringList() << QStringList();
        QTest::newRow("one fails in the middle")
            << burst << QStringList { "S2.B" } << QStringList();
        QTest::newRow("the first fails") << burst << QStringList { "S1.A" } << QStringList();
        QTest::newRow("unknown sensor") << burst << QStringList() << QStringList { "S3.A" };
        QTest::newRow("repeats of a failing sensor")
            << QStringList { "S1.A", "S2.A", "S1.A", "S2.A", "S3.A", "S2.A" }
            << QStringList { "S2.A" } << QStringList();
        QTest::newRow("all fail") << burst << burst << QStringList();
    }
    void lookaheadChangesNothingAValueSees()
    {
        QFETCH(QStringList, values);
        QFETCH(QStringList, failing);
        QFETCH(QStringList, unknown);
        struct Run
        {
            QStringList seen; // per value: loaded or not, and the limit in force
            QStringList lines;
            int queries = 0;
            int firstBatch = 0;
        };
        auto run = [&](bool lookahead) {
            MockClock clock;
            FakeSensorSetupSource setups;
            for (const QString &value : values) {
                const QString station = value.section('.', 0, 0), sensor = value.section('.', 1);
                if (!unknown.contains(value))
                    setups.setup(station, sensor).HIGH_LIMIT = float(values.indexOf(value) + 10);
            }
            for (const QString &value : failing)
                setups.failingSensors.insert(value);
            TStationSensorCache cache(setups);
            Run result;
            cache.SetErrorSink([&result](const QString &line) { result.lines.append(line); });
            QStringList waiting = values;
            if (lookahead) {
                cache.SetLookahead([&waiting](const TStationSensorCache::Visit &visit) {
                    for (const QString &value : std::as_const(waiting)) {
                        if (!visit(value.section('.', 0, 0), value.section('.', 1)))
                            return;
                    }
                });
            }
            while (!waiting.isEmpty()) {
                const QString value = waiting.takeFirst();
                clock.advanceMSecs(10);
                const TStationSensorItem &item
                    = cache.GetSensor(value.section('.', 0, 0), value.section('.', 1));
                result.seen.append(QStringLiteral("%1 %2 %3")
                                       .arg(value)
                                       .arg(item.SetupLoaded)
                                       .arg(item.HighLimit));
            }
            result.queries = setups.queries;
            result.firstBatch = setups.batches.isEmpty() ? 0 : int(setups.batches.first().size());
            return result;
        };
        const Run alone = run(false);
        QCOMPARE(alone.firstBatch, 0);
        const Run together = run(true);
        QCOMPARE(together.seen, alone.seen);
        QCOMPARE(together.lines, alone.lines);
        QCOMPARE(alone.lines.isEmpty(), failing.isEmpty());
        // Nothing is asked more often than before, and the first fetch asked for the rest.
        QCOMPARE(together.queries, alone.queries);
        QCOMPARE(together.firstBatch, int(QSet<QString>(values.begin(), values.end()).size()));
    }

    // An answer kept aside longer than PreparedSpan is not used: its value asks again.
    void answersKeptTooLongAreAskedAgain()
    {
        MockClock clock;
        FakeSensorSetupSource setups;
        TStationSensorCache cache(setups);
        QStringList waiting { "B.1" };
        cache.SetLookahead([&waiting](const TStationSensorCache::Visit &visit) {
            for (const QString &value : std::as_const(waiting))
                visit(value.section('.', 0, 0), value.section('.', 1));
        });
        const double now = cache.Now();
        cache.GetSensor(QStringLiteral("A"), QStringLiteral("1"), now);
        QCOMPARE(setups.queries, 2);
        waiting.clear();
        cache.GetSensor(QStringLiteral("B"), QStringLiteral("1"), now + 6.0 / 86400);
        QCOMPARE(setups.queries, 3);
        QCOMPARE(cache.PreparedCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSensorCache)
#include "tst_sensorcache.moc"
