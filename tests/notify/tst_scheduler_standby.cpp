// The scheduler in a pair of consoles: a standby's cycles sound and count but make no job; the
// alarms they took go through the cycle again once it leads, and what the fallen leader had
// recorded already (same key in the shared journal) is not queued twice; its queues are dropped
// without cancelling the journal's jobs, which a new leader resumes.

#include "NotifyTestSupport.h"
#include "SharedJournalFake.h"
#include "notify/email/TEmailChannel.h"
#include "notify/fax/TFaxChannel.h"
#include "notify/pager/TPagerChannel.h"
#include "notify/voice/TVoiceChannel.h"
#include "notify/webhook/TWebhookChannel.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <memory>

namespace {

const QString NoData = QStringLiteral("NoData ST1");

// One console's scheduler on the shared journal, with a group that takes a system alarm on
// every channel but sound (e-mail, fax, pager, voice, an Alertmanager web hook) and sounds it.
struct Console
{
    explicit Console(SharedJournalFake &journal)
    {
        f.scheduler.SetJournal(&journal);
        f.scheduler.Webhook().tmrRepost->stop();
        // A document file of its own per cycle (no rendering: what becomes of the file counts).
        f.scheduler.SetFaxDocumentMaker([this](const QStringList &, QString *) {
            QFile file(
                QDir(f.faxDir.path()).filePath(QStringLiteral("doc%1.tif").arg(++documents)));
            file.open(QIODevice::WriteOnly);
            return file.fileName();
        });
        f.sound.waves.insert(2, QStringLiteral("nodata.wav"));
        g = f.group(QStringLiteral("G"));
        g->EnableSystem = g->EnableSound = true;
        g->EnableEmail = g->EnableFax = g->EnablePager = g->EnableVoice = g->EnableWebhook = true;
        g->Email.To = QStringLiteral("ops@example.org");
        g->Voice.Phone = QStringList { QStringLiteral("5551234") };
        g->Fax.Phone = QStringList { QStringLiteral("5556789") };
        g->Webhook.Targets[0]
            = { QStringLiteral("alertmanager"), QStringLiteral("http://127.0.0.1:1"), {}, {} };
    }

    int queued() const
    {
        const TNotificationScheduler &s = f.scheduler;
        return s.Email().Count() + s.Fax().Count() + s.Pager().Count() + s.Voice().Count()
            + s.Webhook().Count();
    }

    SchedulerFixture f;
    TAlarmGrpItem *g = nullptr;
    int documents = 0;
};

const QRegularExpression Sha1Hex(QStringLiteral("^[0-9a-f]{40}$"));

} // namespace

class TestSchedulerStandby : public QObject
{
    Q_OBJECT

private slots:
    // A standby's cycle runs as ever (sound, "$LAST..." items, rate counting, the web hook's
    // alert followed) but nothing reaches the journal or a channel, and no fax document stays.
    void standbySoundsButMakesNoJob()
    {
        SharedJournalFake journal;
        Console c(journal);
        c.f.scheduler.SetStandby(true);
        c.f.alarm(2, NoData);
        c.f.cycle();

        QCOMPARE(c.f.sound.queued.size(), 1);
        QCOMPARE(c.f.console.valuesOf(QStringLiteral("$LASTEMAIL")).size(), 1);
        QCOMPARE(c.g->EmailCount, 2); // the window opened, and its job counted as ever
        QCOMPARE(c.queued(), 0);
        QVERIFY(journal.Recorded.isEmpty());
        QVERIFY(c.f.faxFiles().isEmpty());
        QCOMPARE(c.f.alarms.Count(), 0);
        QCOMPARE(c.f.scheduler.ReplayWindowCount(), 1);
        QCOMPARE(c.f.scheduler.Webhook().Followed(), 1);

        // An acknowledgement makes no post of a standby either: the leader posts it.
        TConsoleObserver::Alarm acked;
        acked.Kind = 2;
        acked.Text = NoData;
        c.f.scheduler.Webhook().AlarmsAcknowledged({ acked });
        QCOMPARE(c.queued(), 0);
        QVERIFY(journal.Recorded.isEmpty());
    }

    // The standby becomes the leader: what its cycles took within the window goes through the
    // cycle again (not sounded again); the jobs the fallen leader recorded come back Existing
    // and are not queued twice.
    void newLeaderReplaysTheWindow_data()
    {
        QTest::addColumn<bool>("leaderNotified");
        QTest::addColumn<int>("secondsLater");
        QTest::addColumn<int>("replayed");
        QTest::addColumn<int>("queued");
        // e-mail, pager, voice, web hook: keyed; the fax document is not.
        QTest::newRow("the leader fell before it notified") << false << 5 << 1 << 5;
        QTest::newRow("the leader had notified: only the fax again") << true << 5 << 1 << 1;
        QTest::newRow("taken before the window") << false << 21 << 0 << 0;
    }
    void newLeaderReplaysTheWindow()
    {
        QFETCH(bool, leaderNotified);
        QFETCH(int, secondsLater);
        QFETCH(int, replayed);
        QFETCH(int, queued);
        SharedJournalFake journal;
        Console leader(journal);
        Console standby(journal); // its clock is the one that runs from here on
        if (leaderNotified) {
            leader.f.alarm(2, NoData);
            leader.f.cycle();
            QCOMPARE(leader.queued(), 5);
        }
        const qsizetype recorded = journal.Recorded.size();
        standby.f.scheduler.SetStandby(true);
        standby.f.alarm(2, NoData);
        standby.f.cycle();
        QCOMPARE(journal.Recorded.size(), recorded);

        standby.f.clock.advanceSecs(secondsLater);
        standby.f.scheduler.SetStandby(false);
        QCOMPARE(standby.f.scheduler.ReplayStandbyAlarms(), replayed);
        QCOMPARE(standby.f.scheduler.ReplayWindowCount(), 0);
        standby.f.cycle();
        QCOMPARE(standby.queued(), queued);
        QCOMPARE(standby.f.sound.queued.size(), 1); // sounded once, when it came
        QCOMPARE(journal.Recorded.size(), recorded + queued);
        QCOMPARE(standby.f.scheduler.Webhook().Followed(), 1);
    }

    // The jobs of one alarm carry its key (the same on both consoles); a fax document and a
    // job of several alarms carry none; a group whose two rules match makes two jobs with two
    // keys.
    void jobsCarryTheirKeys()
    {
        SharedJournalFake journal;
        Console c(journal);
        c.g->Sensors = QStringList { QStringLiteral("ST1.S1"), QStringLiteral("ST1.S10") };
        c.g->EnableSensor = true;
        c.f.alarm(4, QStringLiteral("HighHigh ST1.S10 12.5"));
        c.f.cycle();
        QStringList emailKeys;
        for (const TJournalJob &job : std::as_const(journal.Recorded)) {
            if (job.Channel == JobChannel::Fax) {
                QVERIFY(job.Key.isEmpty());
                continue;
            }
            QVERIFY2(Sha1Hex.match(job.Key).hasMatch(), qPrintable(job.Key));
            if (job.Channel == JobChannel::Email)
                emailKeys << job.Key;
        }
        QCOMPARE(emailKeys.size(), 2);
        QVERIFY(emailKeys[0] != emailKeys[1]);

        TJournalJob job = journal.Recorded.first();
        const QString key = TNotificationScheduler::JobKey(job);
        QCOMPARE(key, emailKeys[0]);
        job.AlarmText += QLatin1Char('!');
        QVERIFY(TNotificationScheduler::JobKey(job) != key);
    }

    // Standing by drops the queues in memory only: the journal's jobs stay pending (nothing is
    // cancelled, unlike Clear Notifications), and a leader resumes them from the journal.
    void droppedQueuesStayPendingInTheJournal()
    {
        SharedJournalFake journal;
        Console c(journal);
        c.f.alarm(2, NoData);
        c.f.cycle();
        QCOMPARE(c.queued(), 5);

        c.f.scheduler.DropQueues();
        QCOMPARE(c.queued(), 0);
        QVERIFY(journal.Cancelled.isEmpty());
        QVERIFY(c.f.faxFiles().isEmpty());

        journal.Pending = journal.Recorded;
        const TNotificationScheduler::Resumed resumed = c.f.scheduler.ResumeJobs();
        QCOMPARE(resumed.Total(), 5);
        QCOMPARE(c.queued(), 5);

        c.f.scheduler.ClearNotifications();
        QCOMPARE(journal.Cancelled.size(), 5);
    }
};

QTEST_GUILESS_MAIN(TestSchedulerStandby)
#include "tst_scheduler_standby.moc"
