/*
 * Checks TAlarmGrpItem, an alarm group's filter and rate limiter, through its public fields and
 * methods. MatchingJobs turns an alarm's kind and text into a number of notifications, and each
 * Takes method needs both the group switch and that channel's switch. RateCheck and CountJobs
 * share a window start and a count per channel, which ResetRates clears. The rate tests call
 * CountJobs only after a check passes, so a window's count grows only through accepted alarms.
 */
#include "groups/TAlarmGrpList.h"
#include "model/TAlarmItem.h"

#include <QTest>

using RateChannel = TAlarmGrpItem::RateChannel;

class TestAlarmGroups : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives an alarm kind and text, the group's two switches, its sensor list and the
    // notifications expected. In these rows kinds 0 to 2 are system alarms, taken once when system
    // is set whatever the list holds, while 4, 6 and 11 are sensor alarms, counted once per list
    // entry found in the text.
    void matchingJobs_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("system");
        QTest::addColumn<bool>("sensor");
        QTest::addColumn<QStringList>("sensors");
        QTest::addColumn<int>("jobs");

        const QString s10 = QStringLiteral("[03/05/2024 12:00:00] ST1.S10 HighHigh 12.5");
        QTest::newRow("system alarm, sensors ignored")
            << 2 << QStringLiteral("NoData ST9") << true << false << QStringList { "ST1.S1" } << 1;
        QTest::newRow("data store alarm is a system alarm")
            << 1 << QStringLiteral("DB down") << true << true << QStringList { "DB" } << 1;
        QTest::newRow("system alarm, group takes sensor alarms only")
            << 0 << QStringLiteral("NoApp ST1.S1") << false << true << QStringList { "ST1.S1" }
            << 0;
        QTest::newRow("sensor alarm, group takes system alarms only")
            << 4 << s10 << true << false << QStringList { "ST1.S10" } << 0;
        // ST1.S1 is found inside ST1.S10, so matching is by substring and not by whole name.
        QTest::newRow("substring: ST1.S1 occurs in an ST1.S10 alarm")
            << 4 << s10 << false << true << QStringList { "ST1.S1" } << 1;
        QTest::newRow("both ST1.S1 and ST1.S10: twice")
            << 4 << s10 << false << true << QStringList { "ST1.S1", "ST1.S10" } << 2;
        QTest::newRow("station and station.sensor: twice")
            << 6 << s10 << false << true << QStringList { "ST1", "ST1.S10", "ST2" } << 2;
        QTest::newRow("case-sensitive")
            << 4 << s10 << false << true << QStringList { "st1.s10" } << 0;
        QTest::newRow("empty sensor list takes nothing")
            << 4 << s10 << true << true << QStringList {} << 0;
        // The text holds blanks, yet the blank entry counts nothing, so empty and blank entries
        // are passed over.
        QTest::newRow("empty and blank entries occur in nothing")
            << 4 << s10 << false << true << QStringList { "", " ", "ST1.S10" } << 1;
        QTest::newRow("last sensor kind")
            << 11 << s10 << false << true << QStringList { "ST1.S10" } << 1;
        QTest::newRow("kinds past 11 are never notified")
            << 12 << s10 << true << true << QStringList { "ST1.S10" } << 0;
    }

    void matchingJobs()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(bool, system);
        QFETCH(bool, sensor);
        QFETCH(QStringList, sensors);
        QFETCH(int, jobs);

        TAlarmGrpItem group(QStringLiteral("G"));
        group.EnableSystem = system;
        group.EnableSensor = sensor;
        group.Sensors = sensors;
        QCOMPARE(group.MatchingJobs(quint8(kind), text), jobs);
    }

    void groupSwitchGatesEveryChannel()
    {
        TAlarmGrpItem group;
        // EnableGroup is never set here, so a new group's group switch starts on; turning it off
        // below gates all five channels at once.
        group.EnableEmail = group.EnableFax = group.EnablePager = group.EnableVoice
            = group.EnableSound = true;
        QVERIFY(group.TakesEmail() && group.TakesFax() && group.TakesPager() && group.TakesVoice()
            && group.TakesSound());
        group.EnableGroup = false;
        QVERIFY(!group.TakesEmail() && !group.TakesFax() && !group.TakesPager()
            && !group.TakesVoice() && !group.TakesSound());
    }

    // Alarms at the given minutes after the first; each checked alarm that passes counts `jobs`
    // notifications. Returns which alarms passed.
    void rateCheck_data()
    {
        // Read with rateStateIsPerChannel, the rows fit this rule: an alarm opens a window when
        // none is open, when the time went back, or when more than min minutes passed since its
        // start; the opener passes and sets the count to 1, later alarms in the window pass while
        // the count is at most num, and CountJobs then adds jobs.
        QTest::addColumn<int>("num");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("jobs");
        QTest::addColumn<QList<int>>("minutes");
        QTest::addColumn<QList<bool>>("passed");

        // Minute 0 opens with count 1, plus 1 job makes 2; minute 1 passes at 2 and makes 3;
        // minute 2 is refused; minute 16 is past 15 minutes and opens a new window.
        QTest::newRow("2 per 15 minutes")
            << 2 << 15 << 1 << QList<int> { 0, 1, 2, 16 } << QList<bool> { 1, 1, 0, 1 };
        QTest::newRow("exactly 15 minutes is still the old window")
            << 2 << 15 << 1 << QList<int> { 0, 1, 15, 16 } << QList<bool> { 1, 1, 0, 1 };
        QTest::newRow("an accepted alarm counts all its jobs")
            << 2 << 15 << 3 << QList<int> { 0, 1, 16 } << QList<bool> { 1, 0, 1 };
        QTest::newRow("a window opened by an alarm without jobs")
            << 1 << 15 << 0 << QList<int> { 0, 1, 2 } << QList<bool> { 1, 1, 1 };
        // With num 0 the opener's count is already above the limit, so only alarms that open a
        // window pass.
        QTest::newRow("limit 0: only the opening alarm")
            << 0 << 15 << 1 << QList<int> { 0, 1, 2, 16, 17 } << QList<bool> { 1, 0, 0, 1, 0 };
        QTest::newRow("negative limit: only the opening alarm")
            << -5 << 15 << 1 << QList<int> { 0, 1, 16 } << QList<bool> { 1, 0, 1 };
        QTest::newRow("window of 0 minutes: only the same instant shares it")
            << 1 << 0 << 1 << QList<int> { 0, 0, 1, 2 } << QList<bool> { 1, 0, 1, 1 };
        QTest::newRow("negative window: every alarm opens one")
            << 1 << -15 << 1 << QList<int> { 0, 1, 2 } << QList<bool> { 1, 1, 1 };
        // Minute -60 lies before the window start, which opens a new window rather than counting
        // into the old one.
        QTest::newRow("clock set back opens a new window")
            << 1 << 15 << 1 << QList<int> { 0, 1, -60, -59 } << QList<bool> { 1, 0, 1, 0 };
    }

    void rateCheck()
    {
        QFETCH(int, num);
        QFETCH(int, min);
        QFETCH(int, jobs);
        QFETCH(QList<int>, minutes);
        QFETCH(QList<bool>, passed);

        // Minutes are offsets from this start, negative ones before it; a fresh group per channel
        // shows that all five channels follow the same rule.
        const QDateTime start(QDate(2024, 3, 5), QTime(12, 0));
        for (RateChannel channel : { RateChannel::Email, RateChannel::Fax, RateChannel::Pager,
                 RateChannel::Voice, RateChannel::Webhook }) {
            TAlarmGrpItem group;
            QList<bool> got;
            for (int minute : minutes) {
                const bool ok = group.RateCheck(channel, num, min, start.addSecs(minute * 60));
                // Jobs are counted only for alarms that passed, so a refused alarm leaves the
                // count unchanged.
                if (ok)
                    group.CountJobs(channel, jobs);
                got.append(ok);
            }
            QCOMPARE(got, passed);
        }
    }

    void rateStateIsPerChannel()
    {
        const QDateTime now(QDate(2024, 3, 5), QTime(12, 0));
        TAlarmGrpItem group;
        // The same instant is refused on Email with num 0, yet Pager and Webhook still open their
        // own windows; each opening leaves its count at 1 without any CountJobs call.
        QVERIFY(group.RateCheck(RateChannel::Email, 0, 15, now));
        QVERIFY(!group.RateCheck(RateChannel::Email, 0, 15, now));
        QVERIFY(group.RateCheck(RateChannel::Pager, 0, 15, now));
        QVERIFY(group.RateCheck(RateChannel::Webhook, 0, 15, now));
        QCOMPARE(group.WebhookCount, 1);
        QCOMPARE(group.EmailCount, 1);
        QCOMPARE(group.PagerCount, 1);
        QCOMPARE(group.FaxCount, 0);
        QCOMPARE(group.EmailWindowStart, now);
        QVERIFY(!group.VoiceWindowStart.isValid());

        // ResetRates clears counts and window starts, so Email opens a fresh window and passes
        // again at the same instant.
        group.ResetRates();
        QCOMPARE(group.WebhookCount, 0);
        QVERIFY(!group.WebhookWindowStart.isValid());
        QCOMPARE(group.EmailCount, 0);
        QVERIFY(!group.EmailWindowStart.isValid());
        QVERIFY(group.RateCheck(RateChannel::Email, 0, 15, now));
    }

    void countSaturates()
    {
        TAlarmGrpItem group;
        group.EmailCount = std::numeric_limits<int>::max() - 1;
        // max - 1 plus 5 would overflow an int; the count stops at the maximum instead.
        group.CountJobs(RateChannel::Email, 5);
        QCOMPARE(group.EmailCount, std::numeric_limits<int>::max());
    }
};

QTEST_GUILESS_MAIN(TestAlarmGroups)
#include "tst_alarmgroups.moc"
