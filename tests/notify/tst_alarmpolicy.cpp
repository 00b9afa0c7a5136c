// What the notification cycle does beyond its rate limits: shelved alarms make no notification
// and no sound, exempt kinds pass a reached limit, what a limit held back is summed up to the
// group when its window ends (by a real SMTP server), unacknowledged alarms escalate along a
// chain of groups, and more than 10 alarms in 10 minutes is a flood.

#include "NotifyTestSupport.h"
#include "core/TAuditSink.h"
#include "core/TShelfCheck.h"
#include "notify/email/TEmailChannel.h"
#include "notify/email/TSmtpClient.h"
#include "notify/fax/TFaxChannel.h"
#include "notify/pager/TPagerChannel.h"
#include "support/SmtpTestServer.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QSet>
#include <QTest>

namespace {

QString alarmText(int i, const QString &sensor = QStringLiteral("S10"))
{
    return QStringLiteral("[03/05/2024 11:59:58] ST1.%1 HighHigh alarm %2").arg(sensor).arg(i);
}

class FakeShelves final : public TShelfCheck
{
public:
    bool IsShelved(const QString &station, const QString &sensor) const override
    {
        return names.contains(station) || names.contains(station + QLatin1Char('.') + sensor);
    }
    QSet<QString> names;
};

class RecordingAudit final : public TAuditSink
{
public:
    void Audit(const QString &operatorName, const QString &action, const QString &target,
        const QString &comment) override
    {
        records.append(QStringList { operatorName, action, target, comment });
    }
    QList<QStringList> records;
};

// A group that takes ST1.S10 by e-mail to address.
TAlarmGrpItem *mailGroup(SchedulerFixture &f, const QString &name, const QString &address)
{
    TAlarmGrpItem *g = f.group(name);
    g->EnableEmail = g->EnableSensor = true;
    g->Sensors = QStringList { "ST1.S10" };
    g->Email.To = address;
    return g;
}

QStringList mailsTo(const SchedulerFixture &f, const QString &address)
{
    QStringList messages;
    for (const auto &m : f.scheduler.Email().Jobs())
        if (m.Settings.To == address)
            messages.append(m.Message);
    return messages;
}

} // namespace

class TestAlarmPolicy : public QObject
{
    Q_OBJECT

private slots:
    // An alarm of a shelved station or sensor leaves the waiting list without a notification, a
    // sound, or a count against the group's limits; the others go out as before.
    void shelvedAlarmsAreNotNotified_data()
    {
        QTest::addColumn<QStringList>("shelved");
        QTest::addColumn<bool>("marked"); // the worker marked it when it was raised
        QTest::addColumn<bool>("notified");

        QTest::newRow("nothing shelved") << QStringList {} << false << true;
        QTest::newRow("its station") << QStringList { "ST1" } << false << false;
        QTest::newRow("its sensor") << QStringList { "ST1.S10" } << false << false;
        QTest::newRow("another sensor of the station") << QStringList { "ST1.S1" } << false << true;
        QTest::newRow("marked at intake") << QStringList {} << true << false;
    }

    void shelvedAlarmsAreNotNotified()
    {
        QFETCH(QStringList, shelved);
        QFETCH(bool, marked);
        QFETCH(bool, notified);

        SchedulerFixture f;
        FakeShelves shelves;
        shelves.names = QSet<QString>(shelved.begin(), shelved.end());
        f.scheduler.SetShelfCheck(&shelves);
        TAlarmGrpItem *g = mailGroup(f, "G", "ops@example.org");
        g->EnableSound = g->EnablePager = g->EnableFax = true;
        f.sound.waves.insert(AlarmKind::HighHigh, "hh.wav");
        TAlarmItem item { alarmText(1), AlarmKind::HighHigh, false, "ST1", "S10" };
        item.Shelved = marked;
        f.alarms.Add(item);
        f.cycle();

        QCOMPARE(f.alarms.Count(), 0);
        QCOMPARE(f.scheduler.Email().Count(), notified ? 1 : 0);
        QCOMPARE(f.scheduler.Pager().Count(), notified ? 1 : 0);
        QCOMPARE(f.scheduler.Fax().Count(), notified ? 1 : 0);
        QCOMPARE(f.sound.queued.size(), notified ? 1 : 0);
        // Not counted against the limits: a shelved alarm opens no window.
        QCOMPARE(g->EmailWindowStart.isValid(), notified);
        QCOMPARE(g->EmailCount, notified ? 2 : 0);
    }

    // 25 alarms against a limit of 10 per 15 minutes: 10 e-mails, one status line, and when the
    // window ends one more e-mail that sums up the 15 held back. A real SMTP server receives
    // them.
    void heldAlarmsAreSummedUpWhenTheWindowEnds()
    {
        SmtpTestServer smtp;
        QVERIFY2(smtp.Start({}), qPrintable(smtp.Error()));
        SchedulerFixture f;
        f.settings.EmailNum = 10;
        f.settings.EmailMin = 15;
        TAlarmGrpItem *g = mailGroup(f, "Duty", "duty@example.org");
        g->Email.HostName = QStringLiteral("127.0.0.1");
        g->Email.Port = smtp.Port();
        g->Email.From = QStringLiteral("nbalarm@example.org");
        TSmtpClient::Options o;
        o.ConnectTimeoutMs = 10000;
        o.TotalTimeoutMs = 20000;
        f.scheduler.Email().Start(f.console, std::make_unique<TSmtpClient>(o));

        for (int i = 1; i <= 20; ++i)
            f.alarm(AlarmKind::HighHigh, alarmText(i));
        f.cycle();
        f.clock.advanceSecs(60);
        for (int i = 21; i <= 25; ++i)
            f.alarm(AlarmKind::HighHigh, alarmText(i));
        f.cycle();
        // Once per window, however many alarms it holds back (beside the flood's line).
        QCOMPARE(f.console.statusLines.filter(QStringLiteral("limit")),
            QStringList { "Alarm group Duty reached its e-mail limit (10 per 15 minutes): "
                          "further alarms are held until 12:15" });
        const TRateHolds::Held *held = f.scheduler.Holds().Find("Duty", TRateHolds::Channel::Email);
        QVERIFY(held);
        QCOMPARE(held->Count, 15);

        // The window's last minute passes without the summary; the next cycle sends it.
        f.clock.advanceSecs(14 * 60);
        f.cycle();
        QVERIFY(f.scheduler.Holds().Find("Duty", TRateHolds::Channel::Email));
        f.clock.advanceSecs(1);
        f.cycle();
        QVERIFY(f.scheduler.Holds().IsEmpty());

        QTRY_COMPARE_WITH_TIMEOUT(smtp.MessageCount(), 11, 30000);
        QStringList bodies;
        for (const QJsonObject &mail : smtp.Messages())
            bodies.append(mail[QLatin1String("data")].toString());
        for (int i = 0; i < 10; ++i)
            QVERIFY2(bodies[i].contains(alarmText(i + 1)), qPrintable(bodies[i]));
        const QString summary = QStringLiteral(
            "15 further alarms were not sent (limit 10 per 15 minutes); first: %1; last: %2")
                                    .arg(alarmText(11), alarmText(25));
        QVERIFY2(bodies[10].simplified().contains(summary)
                || bodies[10].remove(QStringLiteral("=\r\n")).contains(summary),
            qPrintable(bodies[10]));
        // The summary counted toward no limit: the next alarm opens a new window and goes out.
        f.alarm(AlarmKind::HighHigh, alarmText(26));
        f.cycle();
        QTRY_COMPARE_WITH_TIMEOUT(smtp.MessageCount(), 12, 30000);
        f.scheduler.Email().Stop();
    }

    // LimitExemptKinds: the kinds named pass a reached limit (and count toward it).
    void exemptKindsPassTheLimit_data()
    {
        QTest::addColumn<QStringList>("exempt");
        QTest::addColumn<QList<int>>("kinds");
        QTest::addColumn<int>("num");
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("held");

        const QList<int> mixed { AlarmKind::ROC, AlarmKind::ROC, AlarmKind::HighHigh,
            AlarmKind::LowLow };
        QTest::newRow("nothing exempt") << QStringList {} << mixed << 1 << 1 << 3;
        QTest::newRow("HighHigh") << QStringList { "HighHigh" } << mixed << 1 << 2 << 2;
        QTest::newRow("names in any case")
            << QStringList { "highhigh", " LowLow " } << mixed << 1 << 3 << 1;
        QTest::newRow("an unknown name exempts nothing")
            << QStringList { "Loud" } << mixed << 1 << 1 << 3;
        QTest::newRow("exempt alarms count toward the limit")
            << QStringList { "HighHigh" }
            << QList<int> { AlarmKind::HighHigh, AlarmKind::HighHigh, AlarmKind::ROC } << 2 << 2
            << 1;
    }

    void exemptKindsPassTheLimit()
    {
        QFETCH(QStringList, exempt);
        QFETCH(QList<int>, kinds);
        QFETCH(int, num);
        QFETCH(int, sent);
        QFETCH(int, held);

        SchedulerFixture f;
        f.settings.EmailNum = num;
        f.settings.LimitExemptKinds = exempt;
        mailGroup(f, "G", "ops@example.org");
        for (int i = 0; i < kinds.size(); ++i)
            f.alarm(kinds[i], alarmText(i));
        f.cycle();
        QCOMPARE(f.scheduler.Email().Count(), sent);
        const TRateHolds::Held *h = f.scheduler.Holds().Find("G", TRateHolds::Channel::Email);
        QCOMPARE(h ? h->Count : 0, held);
    }

    // An alarm of G1 nobody acknowledges goes to G2 after G1's minutes, then to G3 after G2's;
    // an acknowledgement stops the chain where it is.
    void escalationFollowsTheChainUntilAcknowledged_data()
    {
        QTest::addColumn<int>("ackAt"); // minute of the acknowledgement; -1: none
        QTest::addColumn<int>("toG2");
        QTest::addColumn<int>("toG3");

        QTest::newRow("never acknowledged") << -1 << 1 << 1;
        QTest::newRow("acknowledged before the first step") << 5 << 0 << 0;
        QTest::newRow("acknowledged between the steps") << 12 << 1 << 0;
    }

    void escalationFollowsTheChainUntilAcknowledged()
    {
        QFETCH(int, ackAt);
        QFETCH(int, toG2);
        QFETCH(int, toG3);

        SchedulerFixture f;
        RecordingAudit audit;
        f.scheduler.SetAuditSink(&audit);
        TAlarmGrpItem *g1 = mailGroup(f, "G1", "g1@example.org");
        g1->EscalateAfterMinutes = 10;
        g1->EscalateToGroup = "g2"; // names compare without case
        TAlarmGrpItem *g2 = mailGroup(f, "G2", "g2@example.org");
        g2->Sensors.clear(); // takes no alarm of its own
        g2->EscalateAfterMinutes = 5;
        g2->EscalateToGroup = "G3";
        mailGroup(f, "G3", "g3@example.org")->Sensors.clear();

        const QDateTime start = f.clock.currentDateTime();
        f.alarm(AlarmKind::HighHigh, alarmText(1));
        f.cycle();
        QCOMPARE(mailsTo(f, "g1@example.org"), QStringList { alarmText(1) });
        for (int minute : { 5, 9, 10, 12, 14, 15, 20 }) {
            f.clock.set(start.addSecs(minute * 60));
            if (minute == ackAt) {
                TConsoleObserver::Alarm acked;
                acked.Text = alarmText(1);
                f.scheduler.Escalations().AlarmsAcknowledged({ acked });
            }
            f.cycle();
            if (minute == 9)
                QVERIFY(mailsTo(f, "g2@example.org").isEmpty());
        }
        QCOMPARE(mailsTo(f, "g2@example.org").size(), toG2);
        QCOMPARE(mailsTo(f, "g3@example.org").size(), toG3);
        if (toG2)
            QCOMPARE(mailsTo(f, "g2@example.org").front(),
                "Not acknowledged after 10 min: " + alarmText(1));
        if (toG3)
            QCOMPARE(mailsTo(f, "g3@example.org").front(),
                "Not acknowledged after 15 min: " + alarmText(1));
        QCOMPARE(mailsTo(f, "g1@example.org").size(), 1); // never again to G1
        QCOMPARE(audit.records.size(), toG2 + toG3);
        if (toG2)
            QCOMPARE(
                audit.records.front().mid(0, 3), (QStringList { "NBAlarm", "escalate", "G2" }));
        QCOMPARE(f.scheduler.Escalations().Count(), 0);
    }

    // An escalation that falls due for a station shelved meanwhile is dropped without a word; one
    // whose target group sends nothing is an error line, never silence.
    void escalationThatSendsNothing_data()
    {
        QTest::addColumn<bool>("shelve");
        QTest::addColumn<bool>("targetOn");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("station shelved meanwhile") << true << true << QStringList {};
        QTest::newRow("target group switched off")
            << false << false
            << QStringList { "ERROR: Alarm group G2 sends no notification: an alarm escalated "
                             "from alarm group G1 went nowhere: Not acknowledged after 10 min: "
                   + alarmText(1) };
    }

    void escalationThatSendsNothing()
    {
        QFETCH(bool, shelve);
        QFETCH(bool, targetOn);
        QFETCH(QStringList, lines);

        SchedulerFixture f;
        FakeShelves shelves;
        f.scheduler.SetShelfCheck(&shelves);
        TAlarmGrpItem *g1 = mailGroup(f, "G1", "g1@example.org");
        g1->EscalateAfterMinutes = 10;
        g1->EscalateToGroup = "G2";
        TAlarmGrpItem *g2 = mailGroup(f, "G2", "g2@example.org");
        g2->Sensors.clear();
        g2->EnableGroup = targetOn;
        f.alarms.Add({ alarmText(1), AlarmKind::HighHigh, false, "ST1", "S10" });
        f.cycle();
        if (shelve)
            shelves.names.insert("ST1");
        f.clock.advanceSecs(10 * 60);
        f.cycle();
        QVERIFY(mailsTo(f, "g2@example.org").isEmpty());
        QCOMPARE(f.console.statusLines, lines);
        QCOMPARE(f.scheduler.Escalations().Count(), 0);
    }

    // A chain that comes back to a group, or names a group that does not exist, is refused:
    // those groups' escalations are switched off, each with an error line.
    void badEscalationsAreRefused_data()
    {
        QTest::addColumn<QStringList>("chain"); // "name>target" per group; no '>': none
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QStringList>("stillEscalating");

        QTest::newRow("a chain") << QStringList { "A>B", "B>C", "C" } << QStringList {}
                                 << QStringList { "A", "B" };
        QTest::newRow("two groups in a cycle")
            << QStringList { "A>B", "B>a" }
            << QStringList { "ERROR: Escalation of alarm group A is off: its chain A -> B -> A "
                             "comes back to it",
                   "ERROR: Escalation of alarm group B is off: its chain B -> A -> B comes back to "
                   "it" }
            << QStringList {};
        QTest::newRow("a group to itself")
            << QStringList { "A>A" }
            << QStringList { "ERROR: Escalation of alarm group A is off: its chain A -> A comes "
                             "back to it" }
            << QStringList {};
        QTest::newRow("a cycle further down keeps the head")
            << QStringList { "A>B", "B>C", "C>B" }
            << QStringList { "ERROR: Escalation of alarm group B is off: its chain B -> C -> B "
                             "comes back to it",
                   "ERROR: Escalation of alarm group C is off: its chain C -> B -> C comes back to "
                   "it" }
            << QStringList { "A" };
        QTest::newRow("an unknown group")
            << QStringList { "A>X" }
            << QStringList { "ERROR: Escalation of alarm group A is off: it names alarm group X, "
                             "which does not exist" }
            << QStringList {};
    }

    void badEscalationsAreRefused()
    {
        QFETCH(QStringList, chain);
        QFETCH(QStringList, errors);
        QFETCH(QStringList, stillEscalating);

        TAlarmGrpList groups;
        for (const QString &link : chain) {
            const QStringList parts = link.split('>');
            TAlarmGrpItem *g = groups.append(parts[0]);
            if (parts.size() > 1) {
                g->EscalateAfterMinutes = 5;
                g->EscalateToGroup = parts[1];
            }
        }
        QCOMPARE(groups.refuseBadEscalations(), errors);
        QStringList escalating;
        for (int i = 0; i < groups.count(); ++i)
            if (groups.item(i)->Escalates())
                escalating.append(groups.item(i)->Name);
        QCOMPARE(escalating, stillEscalating);
    }

    // More than 10 alarms within 10 minutes starts a flood; it ends once no more than 10 are
    // left in the last 10 minutes. One status line at each end.
    void floodStartsAndEnds_data()
    {
        QTest::addColumn<QList<int>>("alarmMinutes"); // one cycle per entry
        QTest::addColumn<bool>("flood");

        QTest::newRow("10 alarms") << QList<int>(10, 0) << false;
        QTest::newRow("11 alarms at once") << QList<int>(11, 0) << true;
        QTest::newRow("11 alarms in 9 minutes")
            << QList<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9 } << true;
        QTest::newRow("11 alarms in 11 minutes")
            << QList<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11 } << false;
    }

    void floodStartsAndEnds()
    {
        QFETCH(QList<int>, alarmMinutes);
        QFETCH(bool, flood);

        SchedulerFixture f;
        const QDateTime start = f.clock.currentDateTime();
        for (int i = 0; i < alarmMinutes.size(); ++i) {
            f.clock.set(start.addSecs(alarmMinutes[i] * 60));
            f.alarm(AlarmKind::ROC, alarmText(i));
            f.cycle();
        }
        QCOMPARE(f.scheduler.InFlood(), flood);
        const QStringList started { TFloodIndicator::StartText };
        QCOMPARE(f.console.statusLines, flood ? started : QStringList());

        // Quiet cycles end it.
        f.clock.set(start.addSecs((alarmMinutes.last() + 10) * 60 + 1));
        f.cycle();
        QVERIFY(!f.scheduler.InFlood());
        const QStringList both { TFloodIndicator::StartText, TFloodIndicator::EndText };
        QCOMPARE(f.console.statusLines, flood ? both : QStringList());
    }
};

int main(int argc, char **argv)
{
    // The fax document is rendered with real fonts.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TestAlarmPolicy test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_alarmpolicy.moc"
