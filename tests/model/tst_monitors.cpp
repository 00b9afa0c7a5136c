/*
 * Checks the station silence monitor and the application heartbeat monitor against a mock clock.
 * It covers when a no-data or app alarm is raised, how it repeats, how names and keys match
 * regardless of case, and how stations load from settings. Two setting sources stand in for the
 * server: one answers key by key and records what was asked, the other asks a whole list ahead and
 * fails chosen keys. Other tests show that the status sink and the message-processing hook may
 * call back into the monitor.
 */
#include "model/TAppHeartBeat.h"
#include "model/TStationUpdate.h"
#include "suite/SettingSource.h"
#include "suite/SuiteTime.h"
#include "support/MockClock.h"
#include "support/PinnedLocale.h"

#include <QHash>
#include <QSet>
#include <QTest>
#include <limits>
#include <stdexcept>
#include <thread>

namespace {

// Answers settings from a table; unknown keys fail as the server's "ERROR" does.
class FakeSettings final : public SettingSource
{
public:
    // Records each key asked, then answers from values. A missing key returns false and leaves
    // value untouched.
    bool GetSetting(const QString &key, QString &value) override
    {
        asked << key;
        const auto it = values.constFind(key);
        if (it == values.constEnd())
            return false;
        value = *it;
        return true;
    }
    QHash<QString, QString> values;
    QStringList asked;
};

// Asks every key before it takes the first answer, as the bus client keeps its questions in
// flight; the keys of failing get no answer, and a GetSetting of its own throws for them.
class AskingAheadSettings final : public SettingSource
{
public:
    // In the single-key form, keys in failing throw and other missing keys return false.
    bool GetSetting(const QString &key, QString &value) override
    {
        if (failing.contains(key))
            throw std::runtime_error("no answer");
        const auto it = values.constFind(key);
        if (it == values.constEnd())
            return false;
        value = *it;
        return true;
    }
    // Calls before and then answered for each index in list order, so a test can see what the
    // monitor did between answers. A failing key is answered as not found instead of throwing.
    void GetSettings(
        const QStringList &keys, const BeforeAnswer &before, const SettingAnswer &answered) override
    {
        asked += keys;
        for (qsizetype index = 0; index < keys.size(); ++index) {
            before(index);
            const QString &key = keys.at(index);
            const bool found = !failing.contains(key) && values.contains(key);
            answered(index, found, found ? values.value(key) : QString());
        }
    }
    QHash<QString, QString> values;
    QSet<QString> failing;
    QStringList asked;
};

// Start is the mock clock's first reading; at builds suite times on the same day from an hour and
// minute.
const QDateTime Start(QDate(2024, 3, 5), QTime(12, 0, 0));

double at(int hour, int minute, int second = 0)
{
    return QDateTimeToDateTime(QDateTime(QDate(2024, 3, 5), QTime(hour, minute, second)));
}

} // namespace

class TestMonitors : public QObject
{
    Q_OBJECT

private slots:
    void init() { pinTestLocale(); }

    void noDataAfterThreshold()
    {
        // The threshold is kept in days: 1.5 hours is 90 minutes, or 90 / 1440 of a day. Names
        // match regardless of case, so data for river1 update RIVER1. At exactly 90 minutes of
        // silence nothing is raised, and one second later the alarm comes stamped 13:30:01.
        MockClock clock(Start);
        TStationUpdate stations;
        stations.SetThreshold(TStationUpdate::HoursToMinutes(1.5));
        QCOMPARE(stations.Threshold(), 90.0 / 1440);
        stations.AddStation(QStringLiteral("RIVER1"));
        stations.UpdateStation(QStringLiteral("river1"), at(12, 0));

        // CheckStations replaces what the list held, so the stale entry is gone even when no alarm
        // is raised.
        TAlarmItems alarms { { QStringLiteral("stale"), 4, true } };
        clock.advanceSecs(90 * 60); // exactly the threshold
        stations.CheckStations(alarms);
        QVERIFY(alarms.isEmpty());

        clock.advanceSecs(1);
        stations.CheckStations(alarms);
        QCOMPARE(alarms.size(), 1);
        QCOMPARE(alarms[0].Text,
            QStringLiteral("[2024/03/05 13:30:01] No Data Alarm - No data "
                           "for RIVER1 for 1.5 hour(s).  Last Data - "
                           "[2024/03/05 12:00:00] "));
        QCOMPARE(alarms[0].Kind, quint8(AlarmKind::NoData));
        QVERIFY(!alarms[0].Suppressed);

        // Silent on: the alarm repeats every threshold, naming the previous alarm's time.
        clock.advanceSecs(90 * 60);
        stations.CheckStations(alarms);
        QVERIFY(alarms.isEmpty());
        clock.advanceSecs(1);
        stations.CheckStations(alarms);
        QCOMPARE(alarms.size(), 1);
        QVERIFY(alarms[0].Text.endsWith(QStringLiteral("Last Data - [2024/03/05 13:30:01] ")));
    }

    void stationUpdates()
    {
        MockClock clock(Start);
        TStationUpdate stations;
        stations.SetThreshold(8 * 60);
        stations.AddStation(QStringLiteral("B"));
        stations.AddStation(QStringLiteral("a"));
        stations.AddStation(QStringLiteral("A")); // present already
        stations.AddStation(QStringLiteral("Silent"));
        // Names come back sorted regardless of case, keeping the spelling of the first add.
        QCOMPARE(stations.Names(), QStringList({ "a", "B", "Silent" }));

        stations.UpdateStation(QStringLiteral("A"), at(10, 0));
        stations.UpdateStation(QStringLiteral("A"), at(9, 0)); // older: ignored
        stations.UpdateStation(QStringLiteral("Unknown"), at(11, 0));
        QCOMPARE(stations.LastData(QStringLiteral("a")), at(10, 0));
        // An unknown station has no entry, so its update was dropped and LastData gives -1.
        QCOMPARE(stations.LastData(QStringLiteral("Unknown")), -1.0);
        QCOMPARE(stations.Count(), 3);

        // Old time stamps keep raising the alarm although data keep arriving.
        stations.UpdateStation(QStringLiteral("b"), at(3, 0));
        TAlarmItems alarms;
        // A stamp of 03:00 is nine hours older than the 12:00 clock, beyond the eight-hour
        // threshold, so B alarms at once.
        stations.CheckStations(alarms);
        QCOMPARE(alarms.size(), 1);
        QVERIFY(alarms[0].Text.contains(QStringLiteral("No data for B for 8 hour(s).")));
        // At 20:00:01, a (last data 10:00) and B (stamp 03:30) are both silent past eight hours,
        // so two alarms are raised.
        clock.advanceSecs(8 * 3600 + 1);
        stations.UpdateStation(QStringLiteral("b"), at(3, 30));
        stations.CheckStations(alarms);
        QCOMPARE(alarms.size(), 2); // a and B; Silent never had data
        stations.Clear();
        QCOMPARE(stations.Count(), 0);
    }

    // With detail level 1 nothing reaches the sink; with level 2 one status line does.
    void traceLineAtHighDetail()
    {
        MockClock clock(Start);
        TStationUpdate stations;
        QStringList lines;
        stations.SetStatusSink([&](const QString &line) { lines << line; });
        TAlarmItems alarms;
        stations.CheckStations(alarms, 1);
        QVERIFY(lines.isEmpty());
        stations.CheckStations(alarms, 2);
        QCOMPARE(lines, QStringList { "Checking station Last Update" });
    }

    void traceDoesNotHoldTheLock()
    {
        // Showing the trace may wait for the window thread, which may be feeding the monitor.
        MockClock clock(Start);
        TStationUpdate stations;
        stations.SetThreshold(8 * 60);
        stations.AddStation(QStringLiteral("A"));
        stations.SetStatusSink([&](const QString &) {
            // The sink starts a thread that updates the monitor and joins it. If CheckStations
            // held its lock while calling the sink, that join would never return.
            std::thread window([&] { stations.UpdateStation(QStringLiteral("A"), at(11, 0)); });
            window.join();
        });
        TAlarmItems alarms;
        stations.CheckStations(alarms, 2);
        QCOMPARE(stations.LastData(QStringLiteral("A")), at(11, 0));
    }

    // Hours become whole minutes with the fraction dropped: 0.999 h is 59.94 min, giving 59.
    // Negative and NaN inputs give 0, and values beyond int give int's maximum.
    void hoursToMinutes_data()
    {
        QTest::addColumn<double>("hours");
        QTest::addColumn<int>("minutes");
        QTest::newRow("default") << 8.0 << 480;
        QTest::newRow("fraction dropped") << 0.999 << 59;
        QTest::newRow("negative") << -2.0 << 0;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0;
        QTest::newRow("huge") << 1e300 << std::numeric_limits<int>::max();
    }
    void hoursToMinutes()
    {
        QFETCH(double, hours);
        QFETCH(int, minutes);
        QCOMPARE(TStationUpdate::HoursToMinutes(hours), minutes);
    }

    // The list is split at commas and line breaks. Empty names are skipped without asking for
    // their Enable key, a leading space stays part of the name, and YES matches regardless of
    // case. Kept survives, so loading adds to the list. The hook runs once per name asked, five
    // here, and may call UpdateStation.
    void loadStations()
    {
        FakeSettings settings;
        settings.values[QStringLiteral("General,Stations")]
            = QStringLiteral("ST1,st2,,ST3\r\nST4, ST5");
        settings.values[QStringLiteral("Station:ST1,Enable")] = QStringLiteral("YES");
        settings.values[QStringLiteral("Station:st2,Enable")] = QStringLiteral("yes");
        settings.values[QStringLiteral("Station:ST3,Enable")] = QStringLiteral("NO");
        settings.values[QStringLiteral("Station:ST4,Enable")] = QStringLiteral("YES");
        settings.values[QStringLiteral("Station: ST5,Enable")] = QStringLiteral("YES");
        TStationUpdate stations;
        stations.AddStation(QStringLiteral("Kept"));
        int processed = 0;
        stations.SetProcessMessages([&] {
            ++processed;
            // An event handler reached from here may call into the monitor again.
            stations.UpdateStation(QStringLiteral("Kept"), 1.0);
        });
        stations.LoadStations(settings);
        QCOMPARE(stations.Names(), QStringList({ " ST5", "Kept", "ST1", "st2", "ST4" }));
        QCOMPARE(processed, 5);
        QVERIFY(!settings.asked.contains(QStringLiteral("Station:,Enable")));
    }

    // Questions asked ahead, one failing in the middle: the window's events run before each
    // answer, and each answer applies in the list's order before the next events run.
    void loadStationsFromAnAskingAheadSource_data()
    {
        QTest::addColumn<bool>("askingAhead");
        QTest::newRow("asked ahead") << true;
        QTest::newRow("asked one after the other (a failure raised)") << false;
    }
    // There are 200 names; every third is disabled and number 101 fails, so the expected list
    // holds the rest. Events run once before each answer, so entry n of countAtEvents must equal
    // the stations enabled among the first n. That shows each answer is applied before the next
    // events run. The one-by-one wrapper goes through SettingSource's own GetSettings, where 101
    // throws, and loading still continues past it.
    void loadStationsFromAnAskingAheadSource()
    {
        QFETCH(bool, askingAhead);
        AskingAheadSettings settings;
        QStringList names;
        for (int n = 0; n < 200; ++n)
            names << QStringLiteral("ST%1").arg(n, 3, 10, QLatin1Char('0'));
        settings.values[QStringLiteral("General,Stations")] = names.join(QLatin1Char(','));
        QStringList expected;
        for (int n = 0; n < 200; ++n) {
            const QString key = QStringLiteral("Station:") + names[n] + QStringLiteral(",Enable");
            settings.values[key] = n % 3 == 0 ? QStringLiteral("NO") : QStringLiteral("YES");
            if (n == 101)
                settings.failing.insert(key);
            else if (n % 3 != 0)
                expected << names[n];
        }
        TStationUpdate stations;
        QList<int> countAtEvents;
        stations.SetProcessMessages([&] { countAtEvents << stations.Count(); });
        if (askingAhead) {
            stations.LoadStations(settings);
        } else {
            // The default GetSettings over the same answers.
            struct OneByOne final : SettingSource
            {
                AskingAheadSettings &inner;
                explicit OneByOne(AskingAheadSettings &s)
                    : inner(s)
                { }
                bool GetSetting(const QString &key, QString &value) override
                {
                    return inner.GetSetting(key, value);
                }
            } oneByOne(settings);
            stations.LoadStations(oneByOne);
        }
        QCOMPARE(stations.Names(), expected);
        QCOMPARE(countAtEvents.size(), 200);
        for (int n = 0; n < 200; ++n) {
            int before = 0;
            for (int m = 0; m < n; ++m)
                before += m % 3 != 0 && m != 101;
            QCOMPARE(countAtEvents[n], before);
        }
    }

    // With no answer for the station list, loading stops after that one question and adds nothing.
    void loadStationsWithoutAnswer()
    {
        FakeSettings settings;
        TStationUpdate stations;
        stations.LoadStations(settings);
        QCOMPARE(stations.Count(), 0);
        QCOMPARE(settings.asked, QStringList { "General,Stations" });
    }

    // Keys match regardless of case, and registering a key again keeps the first name; beats for
    // unknown keys are ignored. With a 60-minute threshold, the first app, silent since
    // registration at 12:00, alarms at 13:00:01, not 13:00:00. The second, beaten at 12:30, alarms
    // at 13:30:01. A repeat counts from the app's previous alarm, so the first app stays quiet at
    // 14:00:01 and alarms again at 14:00:02.
    void heartbeats()
    {
        MockClock clock(Start);
        TAppHeartBeat apps;
        apps.SetThreshold(60);
        const QString rtu = QStringLiteral("{6A1C0E52-0000-4000-8000-00000000000A}");
        apps.Register(
            QStringLiteral("{D2D4F389-2B66-4B0C-91BC-4B759D5CEBFD}"), QStringLiteral("NBSetup"));
        apps.Register(rtu, QStringLiteral("NBRtu"));
        apps.Register(rtu.toLower(), QStringLiteral("NBMBRtu")); // same key: first name stays
        QCOMPARE(apps.Count(), 2);
        QCOMPARE(apps.Name(rtu), QStringLiteral("NBRtu"));

        TAlarmItems alarms;
        clock.advanceSecs(30 * 60);
        // The beat sent with the lower-case key reaches the entry registered with upper-case
        // letters.
        apps.Beat(rtu.toLower(), DateTimeNow());
        apps.Beat(QStringLiteral("{unknown}"), DateTimeNow());
        clock.advanceSecs(30 * 60); // NBSetup silent exactly one threshold since registration
        apps.CheckApps(alarms);
        QVERIFY(alarms.isEmpty());

        clock.advanceSecs(1);
        apps.CheckApps(alarms);
        QCOMPARE(alarms.size(), 1);
        QCOMPARE(alarms[0].Text,
            QStringLiteral("[2024/03/05 13:00:01] App Alarm - NBSetup is not running."));
        QCOMPARE(alarms[0].Kind, quint8(AlarmKind::NoApp));

        clock.advanceSecs(30 * 60);
        apps.CheckApps(alarms);
        QCOMPARE(alarms.size(), 1);
        QVERIFY(alarms[0].Text.contains(QStringLiteral("NBRtu is not running.")));
        clock.advanceSecs(30 * 60);
        apps.CheckApps(alarms);
        QVERIFY(alarms.isEmpty()); // exactly one threshold after NBSetup's first alarm
        clock.advanceSecs(1);
        apps.CheckApps(alarms);
        QCOMPARE(alarms.size(), 1); // NBSetup again
        QVERIFY(alarms[0].Text.contains(QStringLiteral("NBSetup")));
        // After Clear the key is no longer known, so LastBeat gives -1.
        apps.Clear();
        QCOMPARE(apps.LastBeat(rtu), -1.0);
    }
};

QTEST_GUILESS_MAIN(TestMonitors)
#include "tst_monitors.moc"
