/*
 * Tests alarm evaluation in two ways: directly through LimitCheck, ParseValueText and RepeatGate,
 * and end to end through Evaluate running against a TStationSensorCache that gets its setups from
 * a FakeSensorSetupSource. Before each test, init builds a fresh mock clock reading 14:07:09 on
 * 2024-03-05, a fresh fake source and a cache over that source, and cleanup tears them down in
 * reverse order. A test edits the fake's setup for RIVER1.STAGE, feeds value texts with data
 * times, and compares the kinds and texts of the returned alarm items. Alarm texts hold the clock
 * time in brackets and the data time after "@", so both times appear in the expected strings. The
 * history tests read the cache item's History to see which entries are kept.
 */
#include "FakeSensorSetupSource.h"
#include "model/AlarmEvaluation.h"
#include "model/AlarmTexts.h"
#include "model/TStationSensorCache.h"
#include "suite/SuiteTime.h"
#include "support/MockClock.h"
#include "support/PinnedLocale.h"

#include <QTest>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// Every fixture helper uses this station and sensor. The fake source compares keys in upper case,
// so a different case would still reach the same setup.
const QString Station = QStringLiteral("RIVER1");
const QString Sensor = QStringLiteral("STAGE");

// Turns a time of day on the test date into the suite's double date-time, so at(13, 5) is
// 13:05:00. The repeat-gate test subtracts minutes/1440 from these values, which means the tests
// count one day as 1.0.
double at(int hour, int minute, int second = 0)
{
    return QDateTimeToDateTime(
        QDateTime(QDate(2024, 3, 5), QTime(0, 0)).addSecs(hour * 3600 + minute * 60 + second));
}

// Reduces alarm items to their Kind bytes, keeping their order, so a test can check which alarms
// fired and in what order without comparing texts.
QList<quint8> kinds(const TAlarmItems &items)
{
    QList<quint8> k;
    for (const TAlarmItem &item : items)
        k.append(item.Kind);
    return k;
}

} // namespace

// Each private slot is one Qt Test case. Slots ending in _data supply the rows that the slot of
// the same name fetches with QFETCH.
class TestAlarmEvaluation : public QObject
{
    Q_OBJECT

    std::unique_ptr<MockClock> m_clock;
    // The cache is built over this source, so cleanup resets the cache before it resets the
    // source.
    std::unique_ptr<FakeSensorSetupSource> m_setups;
    std::unique_ptr<TStationSensorCache> m_cache;

    // Returns the fake's table entry for RIVER1.STAGE, created from the defaults on first use.
    // Edits made before the first evaluate take effect at once. Later edits reach the cache only
    // after the clock moves on five minutes, as otherChecksFollowLimitAlarms and
    // emptyNamesAndAbsurdSetups show.
    TSensorSetup &setup() { return m_setups->setup(Station, Sensor); }
    // Runs Evaluate for the fixed sensor with a default data time of 14:00 and returns only the
    // new items. If Evaluate refuses, qFatal aborts the whole test run rather than failing just
    // this case.
    TAlarmItems evaluate(const QString &value, double dataTime = at(14, 0))
    {
        TAlarmItems result;
        if (!Evaluate(*m_cache, Station, Sensor, result, value, dataTime, QStringLiteral("G")))
            qFatal("evaluation refused");
        return result;
    }
    // The cache's entry for the fixed sensor. Tests read its History and LastAlarmValue through it
    // and set its RepeatInterval.
    TStationSensorItem &item() { return m_cache->GetSensor(Station, Sensor); }

private slots:
    // The locale is pinned first because the expected texts depend on its separators: '/' in dates
    // and '.' as the decimal point. Because every test re-pins it, decimalCommaLocale's switch
    // does not leak into later tests.
    void init()
    {
        pinTestLocale();
        m_clock = std::make_unique<MockClock>(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
        m_setups = std::make_unique<FakeSensorSetupSource>();
        m_cache = std::make_unique<TStationSensorCache>(*m_setups);
    }
    // Resets in the reverse order of creation: the cache goes before the source it reads and
    // before the clock.
    void cleanup()
    {
        m_cache.reset();
        m_setups.reset();
        m_clock.reset();
    }

    // Direction 1 checks above the limit and 2 checks below it. The expected column is the
    // direction that fires, or 0 when nothing fires.
    void limitCheck_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<double>("limit");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("deadband");
        QTest::addColumn<int>("expected");

        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // An above check fires only when the value is strictly greater than limit + dead band.
        // Here 10 + 0.5 = 10.5, so 10.5 stays quiet while 10.6 fires. The below rows mirror this
        // with 2 - 0.5 = 1.5.
        QTest::newRow("above, inside dead band") << 1 << 10.0 << 10.5 << 0.5 << 0;
        QTest::newRow("above, beyond dead band") << 1 << 10.0 << 10.6 << 0.5 << 1;
        QTest::newRow("below, inside dead band") << 2 << 2.0 << 1.5 << 0.5 << 0;
        QTest::newRow("below, beyond dead band") << 2 << 2.0 << 1.4 << 0.5 << 2;
        QTest::newRow("above, no dead band, equal") << 1 << 10.0 << 10.0 << 0.0 << 0;
        QTest::newRow("below, no dead band, just under") << 2 << 2.0 << 1.999 << 0.0 << 2;
        // The dead band is added with its sign: 10 + (-0.5) = 9.5, and 9.6 is above that.
        QTest::newRow("negative dead band counts with its sign") << 1 << 10.0 << 9.6 << -0.5 << 1;
        QTest::newRow("direction off") << 0 << 10.0 << 100.0 << 0.0 << 0;
        QTest::newRow("direction both raises nothing") << 3 << 10.0 << 100.0 << 0.0 << 0;
        QTest::newRow("unknown direction") << 200 << 10.0 << 100.0 << 0.0 << 0;
        // A NaN limit or dead band makes every comparison false. In the infinite rows, 1e300 is
        // not above +inf, but -1e300 is above -inf.
        QTest::newRow("not-a-number limit") << 1 << nan << 100.0 << 0.0 << 0;
        QTest::newRow("not-a-number dead band") << 2 << 10.0 << -100.0 << nan << 0;
        QTest::newRow("infinite limit") << 1 << inf << 1e300 << 0.0 << 0;
        QTest::newRow("minus infinite limit, above") << 1 << -inf << -1e300 << 0.0 << 1;
    }
    void limitCheck()
    {
        QFETCH(int, direction);
        QFETCH(double, limit);
        QFETCH(double, value);
        QFETCH(double, deadband);
        QFETCH(int, expected);
        QCOMPARE(LimitCheck(direction, limit, value, deadband), expected);
    }

    // The expected text reads as the bracketed clock time, the alarm name, station.sensor, "@"
    // with the data time, the value text exactly as given, and the limit.
    void highHighAboveDeadBand()
    {
        setup().HIGH_HIGH_ALARM = TSensorSetup::ABOVE;
        setup().HIGH_HIGH_LIMIT = 10;
        setup().DEADBAND = 0.5f;
        QVERIFY(evaluate(QStringLiteral("10.5")).isEmpty());
        const TAlarmItems alarms = evaluate(QStringLiteral("10.6"));
        QCOMPARE(alarms.size(), 1);
        QCOMPARE(alarms[0].Text,
            QStringLiteral("[2024/03/05 14:07:09] HighHighAlarm for "
                           "RIVER1.STAGE @ 2024/03/05 14:00:00 : 10.6 above "
                           "limit 10"));
        QCOMPARE(alarms[0].Kind, quint8(AlarmKind::HighHigh));
        QVERIFY(!alarms[0].Suppressed);
        // Beside the text, for the console's filter and the e-mail subject.
        QCOMPARE(alarms[0].Station, Station);
        QCOMPARE(alarms[0].Sensor, Sensor);
    }

    // The below check mirrors the above check: 2 - 0.5 = 1.5. The value 1.5 sits on the edge and
    // stays quiet, while 1.4 fires.
    void lowBelowDeadBand()
    {
        setup().LOW_ALARM = TSensorSetup::BELOW;
        setup().LOW_LIMIT = 2;
        setup().DEADBAND = 0.5f;
        QVERIFY(evaluate(QStringLiteral("1.5")).isEmpty());
        const TAlarmItems alarms = evaluate(QStringLiteral("1.4"));
        QCOMPARE(kinds(alarms), QList<quint8> { AlarmKind::Low });
        QVERIFY(alarms[0].Text.endsWith(QStringLiteral(" : 1.4 below limit 2")));
        QVERIFY(alarms[0].Text.contains(QStringLiteral("] LowAlarm for RIVER1.STAGE @ ")));
    }

    // Each level is checked separately, so a value past both a limit and its outer limit raises
    // two alarms. The outer alarm (HighHigh or LowLow) comes first.
    void limitAlarmOrder_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QList<quint8>>("expected");
        QTest::newRow("above HighHigh and High")
            << QStringLiteral("20") << QList<quint8> { AlarmKind::HighHigh, AlarmKind::High };
        QTest::newRow("above High only")
            << QStringLiteral("12") << QList<quint8> { AlarmKind::High };
        QTest::newRow("below LowLow and Low")
            << QStringLiteral("-20") << QList<quint8> { AlarmKind::LowLow, AlarmKind::Low };
        QTest::newRow("between the limits") << QStringLiteral("5") << QList<quint8> {};
    }
    void limitAlarmOrder()
    {
        QFETCH(QString, value);
        QFETCH(QList<quint8>, expected);
        TSensorSetup &s = setup();
        s.HIGH_HIGH_ALARM = TSensorSetup::ABOVE;
        s.HIGH_HIGH_LIMIT = 15;
        s.HIGH_ALARM = TSensorSetup::ABOVE;
        s.HIGH_LIMIT = 10;
        s.LOW_ALARM = TSensorSetup::BELOW;
        s.LOW_LIMIT = 0;
        s.LOW_LOW_ALARM = TSensorSetup::BELOW;
        s.LOW_LOW_LIMIT = -10;
        QCOMPARE(kinds(evaluate(value)), expected);
    }

    // The limit is stored as the float 10.6f, yet the text prints it as "10.6", just as it was
    // configured.
    void singleLimitsPrintAsConfigured()
    {
        setup().HIGH_ALARM = TSensorSetup::ABOVE;
        setup().HIGH_LIMIT = 10.6f;
        const TAlarmItems alarms = evaluate(QStringLiteral("10.61"));
        QCOMPARE(alarms.size(), 1);
        QVERIFY2(alarms[0].Text.endsWith(QStringLiteral(" : 10.61 above limit 10.6")),
            qPrintable(alarms[0].Text));
        // 10.6 itself is not above a limit of 10.6.
        QVERIFY(evaluate(QStringLiteral("10.6")).isEmpty());
    }

    // The text check compares the whole text, ignoring case: "ALARM" matches "alarm", but "ALARMS"
    // does not. Since "ALARM" is not a number, neither the High check (which would fire for any
    // number) nor the ROC check runs, and nothing goes into History. Text-based alarms put two
    // spaces after the colon.
    void textAlarmRunsWithoutNumber()
    {
        setup().TEXT_ALARM = 1;
        setup().TEXT_LIMIT = QStringLiteral("alarm");
        setup().ROC_ALARM = 1;
        setup().HIGH_ALARM = TSensorSetup::BELOW; // would fire for any number
        const TAlarmItems alarms = evaluate(QStringLiteral("ALARM"));
        QCOMPARE(kinds(alarms), QList<quint8> { AlarmKind::Text });
        QCOMPARE(alarms[0].Text,
            QStringLiteral("[2024/03/05 14:07:09] TextAlarm for "
                           "RIVER1.STAGE @ 2024/03/05 14:00:00 :  ALARM"));
        QCOMPARE(alarms[0].Station + '.' + alarms[0].Sensor, QStringLiteral("RIVER1.STAGE"));
        QVERIFY(item().History.empty());
        QVERIFY(evaluate(QStringLiteral("ALARMS")).isEmpty());
    }

    // Only the value 1 switches the text check on. The value 2 leaves it off even when the text
    // matches.
    void textAlarmNeedsSwitchOne()
    {
        setup().TEXT_ALARM = 2;
        setup().TEXT_LIMIT = QStringLiteral("FAIL");
        QVERIFY(evaluate(QStringLiteral("FAIL")).isEmpty());
    }

    // The values at 13:50 and 14:00 are exactly 600 seconds apart. A span that is covered exactly
    // is enough to fire.
    void noChangeExampleText()
    {
        setup().NO_CHANGE_ALARM = 1;
        setup().NO_CHANGE_INTERVAL = 600;
        QVERIFY(evaluate(QStringLiteral("3.20"), at(13, 50)).isEmpty());
        const TAlarmItems alarms = evaluate(QStringLiteral("3.20"), at(14, 0));
        QCOMPARE(kinds(alarms), QList<quint8> { AlarmKind::NoChange });
        QCOMPARE(alarms[0].Text,
            QStringLiteral("[2024/03/05 14:07:09] NoChangeAlarm for "
                           "RIVER1.STAGE @ 2024/03/05 14:00:00 :  3.20"));
    }

    // Values 0, 5 and +10 arrive at 13:50, 13:55 and 14:00. Over 10 minutes, ROC sees a change of
    // 10, well above its limit of 1. All three values lie within the dead band of 100, so NoChange
    // fires. The spread and the mean of the recent values exceed 0.5 and 2, and "+10" matches the
    // text limit. High stays quiet because 10 is not above 1 + 100.
    void otherAlarmsFollowLimitAlarms()
    {
        TSensorSetup &s = setup();
        s.HIGH_ALARM = TSensorSetup::ABOVE;
        s.HIGH_LIMIT = 1;
        s.ROC_ALARM = 1;
        s.ROC_INTERVAL = 600;
        s.ROC_LIMIT = 1;
        s.NO_CHANGE_ALARM = 1;
        s.NO_CHANGE_INTERVAL = 600;
        s.DEADBAND = 100;
        s.AVG_ALARM = 1;
        s.AVG_INTERVAL = 600;
        s.AVG_LIMIT = 2;
        s.STD_DEV_ALARM = 1;
        s.STD_DEV_INTERVAL = 600;
        s.STD_DEV_LIMIT = 0.5f;
        s.TEXT_ALARM = 1;
        s.TEXT_LIMIT = QStringLiteral("+10");
        evaluate(QStringLiteral("0"), at(13, 50));
        evaluate(QStringLiteral("5"), at(13, 55));
        // The wide dead band keeps the High check quiet here.
        const TAlarmItems alarms = evaluate(QStringLiteral("+10"), at(14, 0));
        QCOMPARE(kinds(alarms),
            (QList<quint8> { AlarmKind::Text, AlarmKind::ROC, AlarmKind::NoChange,
                AlarmKind::StandardDeviation, AlarmKind::Average }));
        // The new setup, with a dead band of 0, is picked up only after the clock moves on. High
        // then fires (10 > 1), and it comes before every non-limit alarm.
        s.DEADBAND = 0;
        m_clock->advanceSecs(300); // the changed setup is fetched again after five minutes
        const TAlarmItems more = evaluate(QStringLiteral("+10"), at(14, 5));
        QCOMPARE(more.first().Kind, quint8(AlarmKind::High));
    }

    // Each row turns on one history check with the given span in seconds, feeds the values at the
    // listed minutes, and expects only the last value to fire, if any value fires at all.
    void historyChecks_data()
    {
        QTest::addColumn<int>("check"); // kind
        QTest::addColumn<int>("seconds");
        QTest::addColumn<double>("limit");
        QTest::addColumn<double>("deadband");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QList<int>>("minutes"); // data times after 13:00
        QTest::addColumn<bool>("fires");

        const int roc = AlarmKind::ROC, nc = AlarmKind::NoChange, sd = AlarmKind::StandardDeviation,
                  avg = AlarmKind::Average;
        QTest::newRow("roc first value")
            << roc << 600 << 1.0 << 0.0 << QList<double> { 5 } << QList<int> { 0 } << false;
        QTest::newRow("roc over limit")
            << roc << 600 << 1.0 << 0.0 << QList<double> { 1, 3 } << QList<int> { 0, 10 } << true;
        // A negative limit fires on a fall past it. Falling from 3 at 13:00 to 1 at 13:10 is a
        // change of -2, which is below -1.
        QTest::newRow("roc falling over limit")
            << roc << 600 << -1.0 << 0.0 << QList<double> { 3, 2, 1 } << QList<int> { 0, 5, 10 }
            << true;
        QTest::newRow("roc within limit") << roc << 600 << 1.0 << 0.0 << QList<double> { 1, 1.5 }
                                          << QList<int> { 0, 10 } << false;
        // An entry is a reference only if it is at least a span older than the newest value. At
        // 13:09, no entry is 600 seconds old, so the jump to 30 raises nothing.
        QTest::newRow("roc without reference")
            << roc << 600 << 1.0 << 0.0 << QList<double> { 1, 30 } << QList<int> { 0, 9 } << false;
        // At 13:11, both 13:00 and 13:01 are old enough to be references. The newest of them, 5,
        // is the one used, so 5 to 5.5 is only 0.5.
        QTest::newRow("roc reference is last old entry")
            << roc << 600 << 1.0 << 0.0 << QList<double> { 100, 5, 5.5 } << QList<int> { 0, 1, 11 }
            << false;
        // Every value over the 10 minutes stays within 0.1 of 3.2, so the no-change check fires.
        QTest::newRow("no change within dead band")
            << nc << 600 << 0.0 << 0.1 << QList<double> { 3.2, 3.25, 3.2 }
            << QList<int> { 0, 5, 10 } << true;
        QTest::newRow("no change broken")
            << nc << 600 << 0.0 << 0.1 << QList<double> { 3.2, 3.5, 3.2 } << QList<int> { 0, 5, 10 }
            << false;
        QTest::newRow("no change too short")
            << nc << 600 << 0.0 << 0.1 << QList<double> { 3.2, 3.2 } << QList<int> { 0, 9 }
            << false;
        QTest::newRow("std dev over limit") << sd << 600 << 1.0 << 0.0 << QList<double> { 0, 10, 0 }
                                            << QList<int> { 0, 5, 10 } << true;
        QTest::newRow("std dev under limit")
            << sd << 600 << 1.0 << 0.0 << QList<double> { 0, 5, 5.5 } << QList<int> { 0, 5, 10 }
            << false;
        // An entry exactly one span old counts as old and stays out of the window. That leaves
        // only the value 50, and one value has no spread.
        QTest::newRow("std dev window of one value")
            << sd << 600 << 1.0 << 0.0 << QList<double> { 0, 50 } << QList<int> { 0, 10 } << false;
        // The window holds three values but is not fired, because no entry is a full span old.
        QTest::newRow("std dev without old entry")
            << sd << 600 << 1.0 << 0.0 << QList<double> { 0, 50, 0 } << QList<int> { 0, 3, 6 }
            << false;
        // The window holds 10 and 8, whose mean of 9 is above 5. The 0 from 13:00 is exactly one
        // span old and is left out.
        QTest::newRow("average over limit")
            << avg << 600 << 5.0 << 0.0 << QList<double> { 0, 10, 8 } << QList<int> { 0, 5, 10 }
            << true;
        QTest::newRow("average leaves out the old entries")
            << avg << 600 << 5.0 << 0.0 << QList<double> { 100, 1, 1 } << QList<int> { 0, 5, 10 }
            << false;
        QTest::newRow("average of one value")
            << avg << 600 << 5.0 << 0.0 << QList<double> { 0, 6 } << QList<int> { 0, 10 } << true;
        // The span counts seconds: 3600 is one hour. The window at 14:00 holds 6 and 7, whose mean
        // of 6.5 is above 5.
        QTest::newRow("hour spans are seconds")
            << avg << 3600 << 5.0 << 0.0 << QList<double> { 0, 6, 7 } << QList<int> { 0, 30, 60 }
            << true;

        // A span of 0 or less has nothing to compare: the check never fires, over any number of
        // values. The no-change rows would fire on every value after the first; the others are
        // fed a late value (data times 0, 30, 5) that a span of 0 or less would take as
        // reference or window.
        const QList<int> late { 0, 30, 5 };
        // The smallest positive span still works. Values 5 minutes apart already cover 1 second.
        QTest::newRow("no change one second span")
            << nc << 1 << 0.0 << 0.1 << QList<double> { 3.2, 3.2 } << QList<int> { 0, 5 } << true;
        for (const int span : { 0, -600 }) {
            // This local QByteArray hides the function at() for the rest of the loop body, so at()
            // cannot be called there.
            const QByteArray at = span == 0 ? " at span 0" : " at negative span";
            QTest::newRow(("no change" + at).constData())
                << nc << span << 0.0 << 0.1 << QList<double> { 3.2, 3.2, 3.2, 3.2 }
                << QList<int> { 0, 5, 10, 15 } << false;
            QTest::newRow(("roc" + at).constData())
                << roc << span << 1.0 << 0.0 << QList<double> { 1, 1, 30 } << late << false;
            QTest::newRow(("std dev" + at).constData())
                << sd << span << 1.0 << 0.0 << QList<double> { 0, 50, 0 } << late << false;
            QTest::newRow(("average" + at).constData())
                << avg << span << 5.0 << 0.0 << QList<double> { 0, 10, 8 } << late << false;
        }
    }
    // The switch uses comma expressions to set each check's switch, span and limit in one
    // statement. No alarm may come before the last value. A firing alarm's text must end with the
    // value text itself, as QString::number wrote it.
    void historyChecks()
    {
        QFETCH(int, check);
        QFETCH(int, seconds);
        QFETCH(double, limit);
        QFETCH(double, deadband);
        QFETCH(QList<double>, values);
        QFETCH(QList<int>, minutes);
        QFETCH(bool, fires);

        TSensorSetup &s = setup();
        s.DEADBAND = float(deadband);
        switch (check) {
        case AlarmKind::ROC:
            s.ROC_ALARM = 1, s.ROC_INTERVAL = seconds, s.ROC_LIMIT = float(limit);
            break;
        case AlarmKind::NoChange:
            s.NO_CHANGE_ALARM = 1, s.NO_CHANGE_INTERVAL = seconds;
            break;
        case AlarmKind::StandardDeviation:
            s.STD_DEV_ALARM = 1, s.STD_DEV_INTERVAL = seconds, s.STD_DEV_LIMIT = float(limit);
            break;
        case AlarmKind::Average:
            s.AVG_ALARM = 1, s.AVG_INTERVAL = seconds, s.AVG_LIMIT = float(limit);
            break;
        }
        TAlarmItems last;
        for (int i = 0; i < values.size(); ++i) {
            last = evaluate(QString::number(values[i]), at(13, minutes[i]));
            if (i + 1 < values.size())
                QVERIFY2(last.isEmpty(), "only the last value is under test");
        }
        QCOMPARE(kinds(last), fires ? QList<quint8> { quint8(check) } : QList<quint8> {});
        if (fires)
            QVERIFY(last[0].Text.endsWith(QStringLiteral(" :  ") + QString::number(values.last())));
    }

    // A ROC limit of 1000 never fires, so only the span of 600 seconds governs what History keeps
    // while 30 values arrive from 13:00 to 13:29.
    void historyIsPruned()
    {
        setup().ROC_ALARM = 1;
        setup().ROC_INTERVAL = 600;
        setup().ROC_LIMIT = 1000;
        for (int i = 0; i < 30; ++i)
            evaluate(QStringLiteral("1"), at(13, i));
        // Entries less than ten minutes before the newest stay: 13:20 to 13:29.
        const auto &history = item().History;
        QCOMPARE(int(history.size()), 10);
        QCOMPARE(history.front().Time, at(13, 20));
        QCOMPARE(history.back().Time, at(13, 29));
    }

    // With no span to cover, only the current and previous entry are needed to compare, so History
    // stays at two entries even after 50 values.
    void historyWithoutSpansStaysSmall()
    {
        // A no-change check with no span keeps no old entries alive: two entries suffice.
        setup().NO_CHANGE_ALARM = 1;
        for (int i = 0; i < 50; ++i)
            evaluate(QStringLiteral("1"), at(13, i));
        QCOMPARE(int(item().History.size()), 2);
    }

    // Values with a NaN data time still go through the limit checks, so High fires every time, but
    // no value is added to History, even with ROC on.
    void valuesWithoutTimeStayOutOfHistory()
    {
        setup().ROC_ALARM = 1;
        setup().ROC_INTERVAL = 600;
        setup().HIGH_ALARM = TSensorSetup::ABOVE;
        setup().HIGH_LIMIT = 10;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (int i = 0; i < 20; ++i)
            QCOMPARE(kinds(evaluate(QStringLiteral("11"), nan)), QList<quint8> { AlarmKind::High });
        QVERIFY(item().History.empty());
    }

    // When only limit checks are on, no History is kept.
    void historyOffStaysEmpty()
    {
        setup().HIGH_ALARM = TSensorSetup::ABOVE;
        setup().HIGH_LIMIT = 0;
        for (int i = 0; i < 5; ++i)
            evaluate(QStringLiteral("1"), at(13, i));
        QVERIFY(item().History.empty());
    }

    // Every row must be rejected when '.' is the decimal separator. This includes overflow, nan,
    // inf, hex, grouping commas, a lone exponent, a double sign and non-Latin digits.
    void notNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("blank") << QStringLiteral("  ");
        QTest::newRow("word") << QStringLiteral("abc");
        QTest::newRow("trailing garbage") << QStringLiteral("12abc");
        QTest::newRow("comma under point locale") << QStringLiteral("12,5");
        QTest::newRow("thousands") << QStringLiteral("1,000.5");
        QTest::newRow("double sign") << QStringLiteral("+-3");
        QTest::newRow("out of range") << QStringLiteral("1e999");
        QTest::newRow("nan") << QStringLiteral("nan");
        QTest::newRow("inf") << QStringLiteral("inf");
        QTest::newRow("hex") << QStringLiteral("0x10");
        QTest::newRow("lone exponent") << QStringLiteral("1e");
        QTest::newRow("non-latin digits") << QStringLiteral("١٢");
    }
    // A rejected text leaves the output untouched, so the 42 survives. With a High check that
    // would fire for any number and ROC on, an empty result and an empty History show that
    // Evaluate also treated the text as no number.
    void notNumbers()
    {
        QFETCH(QString, text);
        double value = 42;
        QVERIFY(!ParseValueText(text, QLatin1Char('.'), value));
        QCOMPARE(value, 42.0);

        setup().HIGH_ALARM = TSensorSetup::BELOW;
        setup().HIGH_LIMIT = 1e30f;
        setup().ROC_ALARM = 1;
        QVERIFY(evaluate(text).isEmpty());
        QVERIFY(item().History.empty());
    }

    // The parser accepts blanks around the text, a leading plus, an exponent, a leading point and
    // the given decimal separator. A 101-character text of leading zeros still parses to 7.
    void numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<double>("expected");
        QTest::newRow("plain") << QStringLiteral("12.5") << QChar('.') << 12.5;
        QTest::newRow("blanks around") << QStringLiteral(" 12.5 ") << QChar('.') << 12.5;
        QTest::newRow("plus sign") << QStringLiteral("+3") << QChar('.') << 3.0;
        QTest::newRow("minus") << QStringLiteral("-0.25") << QChar('.') << -0.25;
        QTest::newRow("exponent") << QStringLiteral("1.5E2") << QChar('.') << 150.0;
        QTest::newRow("decimal comma") << QStringLiteral("12,5") << QChar(',') << 12.5;
        QTest::newRow("leading point") << QStringLiteral(".5") << QChar('.') << 0.5;
        QTest::newRow("long text")
            << QString(100, QLatin1Char('0')) + QStringLiteral("7") << QChar('.') << 7.0;
    }
    void numbers()
    {
        QFETCH(QString, text);
        QFETCH(QChar, separator);
        QFETCH(double, expected);
        double value = 0;
        QVERIFY(ParseValueText(text, separator, value));
        QCOMPARE(value, expected);
    }

    // The current locale is switched to use ',' for decimals and '.' in dates, and a cache is
    // built after the switch. Under this locale, "12.5" is rejected, while "12,5" fires because
    // 12.5 > 2.5. The text then prints both dates and numbers with the locale's separators.
    void decimalCommaLocale()
    {
        SuiteLocale comma = pinnedTestLocale();
        comma.decimalSeparator = QLatin1Char(',');
        comma.dateSeparator = QLatin1Char('.');
        SuiteLocale::setCurrent(comma);
        TStationSensorCache cache(*m_setups);
        setup().HIGH_ALARM = TSensorSetup::ABOVE;
        setup().HIGH_LIMIT = 2.5f;
        TAlarmItems alarms;
        Evaluate(cache, Station, Sensor, alarms, QStringLiteral("12.5"), at(14, 0), QString());
        QVERIFY(alarms.isEmpty());
        Evaluate(cache, Station, Sensor, alarms, QStringLiteral("12,5"), at(14, 0), QString());
        QCOMPARE(alarms.size(), 1);
        QCOMPARE(alarms[0].Text,
            QStringLiteral("[2024.03.05 14:07:09] HighAlarm for "
                           "RIVER1.STAGE @ 2024.03.05 14:00:00 : 12,5 above "
                           "limit 2,5"));
    }

    // repeatMinutes is turned into days for RepeatInterval. r is the check direction (1 above, 2
    // below), and once is passed as the gate's last argument. hold is RepeatGate's result, meaning
    // the alarm is held back. newLastValue is LastAlarmValue after the call.
    void repeatGate_data()
    {
        QTest::addColumn<double>("repeatMinutes");
        QTest::addColumn<double>("lastValue");
        QTest::addColumn<int>("lastAlarmMinutesAgo");
        QTest::addColumn<int>("r");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("once");
        QTest::addColumn<bool>("hold");
        QTest::addColumn<double>("newLastValue");
        QTest::addColumn<bool>("stamped"); // LastAlarmTime set to now

        const double mark = TStationSensorItem::NoValueMark;
        // With no repeat span, every alarm passes and the item is left untouched, even when once
        // is set.
        QTest::newRow("no repeat span")
            << 0.0 << 12.0 << 1 << 1 << 11.0 << true << false << 12.0 << false;
        // With nothing remembered, the alarm passes and its time is stamped. The gate itself
        // stores no value.
        QTest::newRow("nothing remembered")
            << 60.0 << mark << 1 << 1 << 11.0 << false << false << mark << true;
        QTest::newRow("above, not worse")
            << 60.0 << 12.0 << 10 << 1 << 12.0 << false << true << 12.0 << false;
        QTest::newRow("above, worse")
            << 60.0 << 12.0 << 10 << 1 << 13.0 << false << false << 12.0 << true;
        // A worse value (13 > 12) passes unless once is set. Then it is held, and nothing changes.
        QTest::newRow("above, worse, send once")
            << 60.0 << 12.0 << 10 << 1 << 13.0 << true << true << 12.0 << false;
        QTest::newRow("below, not worse")
            << 60.0 << 1.0 << 10 << 2 << 1.5 << false << true << 1.0 << false;
        QTest::newRow("below, worse")
            << 60.0 << 1.0 << 10 << 2 << 0.5 << false << false << 1.0 << true;
        // An alarm exactly 60 minutes old with a 60-minute span still holds. At 61 minutes the
        // alarm passes, the remembered value is cleared to NoValueMark, and the time is stamped.
        QTest::newRow("held, span exactly over")
            << 60.0 << 12.0 << 60 << 1 << 11.0 << false << true << 12.0 << false;
        QTest::newRow("held, span passed")
            << 60.0 << 12.0 << 61 << 1 << 11.0 << false << false << mark << true;
    }
    void repeatGate()
    {
        QFETCH(double, repeatMinutes);
        QFETCH(double, lastValue);
        QFETCH(int, lastAlarmMinutesAgo);
        QFETCH(int, r);
        QFETCH(double, value);
        QFETCH(bool, once);
        QFETCH(bool, hold);
        QFETCH(double, newLastValue);
        QFETCH(bool, stamped);

        // A standalone item with no cache, so only the fields set here affect the gate.
        TStationSensorItem it;
        const double now = at(14, 0);
        it.RepeatInterval = repeatMinutes / 1440;
        it.LastAlarmValue = lastValue;
        it.LastAlarmTime = now - double(lastAlarmMinutesAgo) / 1440;
        const double before = it.LastAlarmTime;
        QCOMPARE(RepeatGate(it, r, value, now, once), hold);
        QCOMPARE(it.LastAlarmValue, newLastValue);
        QCOMPARE(it.LastAlarmTime, stamped ? now : before);
    }

    // The first alarm passes and 12 is remembered. 11 is no worse, so it is returned marked
    // Suppressed. 13 is worse, so it passes and becomes the remembered value. Suppressed alarms
    // are still returned as items.
    void specialLogicSuppressesRepeats()
    {
        setup().HIGH_ALARM = TSensorSetup::ABOVE;
        setup().HIGH_LIMIT = 10;
        m_cache->UseSpecialLogic = true;
        item().RepeatInterval = 1.0 / 24; // nothing in the program sets it; the gate still works

        QCOMPARE(evaluate(QStringLiteral("12")).value(0).Suppressed, false);
        QCOMPARE(evaluate(QStringLiteral("11")).value(0).Suppressed, true);
        QCOMPARE(evaluate(QStringLiteral("13")).value(0).Suppressed, false);
        QCOMPARE(item().LastAlarmValue, 13.0);
        // A value inside the limits forgets the alarmed value; the next alarm passes.
        QVERIFY(evaluate(QStringLiteral("5")).isEmpty());
        QCOMPARE(item().LastAlarmValue, TStationSensorItem::NoValueMark);
        QCOMPARE(evaluate(QStringLiteral("11")).value(0).Suppressed, false);

        // With special logic off, the same 11 is no longer suppressed, whatever the item
        // remembers.
        m_cache->UseSpecialLogic = false;
        QCOMPARE(evaluate(QStringLiteral("11")).value(0).Suppressed, false);
    }

    // RepeatInterval is not set here, so, as in the "no repeat span" gate row, even alarms that
    // are not worse pass with SendAlarmOnce on.
    void specialLogicWithoutRepeatSpanPassesAll()
    {
        setup().HIGH_ALARM = TSensorSetup::ABOVE;
        setup().HIGH_LIMIT = 10;
        m_cache->UseSpecialLogic = true;
        m_cache->SendAlarmOnce = true;
        for (const char *v : { "12", "11", "12" })
            QCOMPARE(evaluate(QLatin1String(v)).value(0).Suppressed, false);
    }

    // Uses its own fake source and cache under empty station and sensor names. None of the absurd
    // settings fires: the High limit is NaN, and the Low check compares against inf - inf, which
    // is NaN, even for 1e300. Evaluate still reports success.
    void emptyNamesAndAbsurdSetups()
    {
        FakeSensorSetupSource setups;
        TSensorSetup &s = setups.setup(QString(), QString());
        s.HIGH_ALARM = TSensorSetup::ABOVE;
        s.HIGH_LIMIT = std::numeric_limits<float>::quiet_NaN();
        s.LOW_ALARM = TSensorSetup::BELOW;
        s.LOW_LIMIT = std::numeric_limits<float>::infinity();
        s.DEADBAND = std::numeric_limits<float>::infinity();
        s.STD_DEV_ALARM = 1;
        s.STD_DEV_INTERVAL = -5;
        TStationSensorCache cache(setups);
        TAlarmItems alarms;
        QVERIFY(Evaluate(cache, QString(), QString(), alarms, QStringLiteral("1"), at(13, 0), {}));
        QVERIFY(
            Evaluate(cache, QString(), QString(), alarms, QStringLiteral("1e300"), at(13, 1), {}));
        QVERIFY(alarms.isEmpty());

        // After the fixture clock moves on five minutes, the local cache fetches the edited setup.
        // Then 1 is above -inf and below inf, so both alarms fire. The empty names print as "."
        // and the infinite limits print as -INF and INF.
        s.HIGH_LIMIT = -std::numeric_limits<float>::infinity();
        s.DEADBAND = 0;
        m_clock->advanceSecs(300); // the changed setup is fetched again after five minutes
        QVERIFY(Evaluate(cache, QString(), QString(), alarms, QStringLiteral("1"), at(13, 2), {}));
        QCOMPARE(alarms.size(), 2);
        QVERIFY(alarms[0].Text.contains(QStringLiteral("] HighAlarm for . @ ")));
        QVERIFY(alarms[0].Text.endsWith(QStringLiteral(": 1 above limit -INF")));
        QVERIFY(alarms[1].Text.endsWith(QStringLiteral(": 1 below limit INF")));
    }
};

// Runs the slots without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestAlarmEvaluation)
#include "tst_alarmevaluation.moc"
