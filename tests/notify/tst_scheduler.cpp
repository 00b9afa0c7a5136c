#include "NotifyTestSupport.h"
#include "notify/TOutboxModel.h"
#include "notify/email/TEmailChannel.h"
#include "notify/fax/TFaxChannel.h"
#include "notify/fax/TFaxDocument.h"
#include "notify/pager/TPagerChannel.h"
#include "notify/voice/TVoiceChannel.h"

#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString S10Alarm = QStringLiteral("[03/05/2024 11:59:58] ST1.S10 HighHigh alarm 12.5");

template<class Job> QList<int> seqs(const std::vector<Job> &jobs)
{
    QList<int> out;
    for (const Job &j : jobs)
        out.append(j.Seq);
    return out;
}

} // namespace

class TestScheduler : public QObject
{
    Q_OBJECT

private slots:
    void emptyListDoesNothing()
    {
        SchedulerFixture f;
        TAlarmGrpItem *g = f.group("G");
        g->EnableEmail = g->EnableFax = g->EnablePager = g->EnableVoice = g->EnableSound = true;
        g->EnableSystem = true;
        f.sound.waves.insert(2, "nodata.wav");
        f.cycle();
        QVERIFY(f.console.published.isEmpty());
        QVERIFY(f.console.statusLines.isEmpty());
        QVERIFY(f.faxFiles().isEmpty());
        QCOMPARE(f.scheduler.Email().Count() + f.scheduler.Fax().Count()
                + f.scheduler.Pager().Count() + f.scheduler.Voice().Count(),
            0);
        QVERIFY(f.sound.queued.isEmpty());
        QVERIFY(!g->EmailWindowStart.isValid());
    }

    // One alarm through one group on every channel: the e-mail, pager and voice jobs follow the
    // matching rule (voice: one call per number), each window count grows by the jobs queued.
    void oneAlarmOnEveryChannel_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("system");
        QTest::addColumn<bool>("sensor");
        QTest::addColumn<QStringList>("sensors");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("jobs");

        QTest::newRow("ST1.S1 reaches an ST1.S10 alarm")
            << 4 << S10Alarm << false << true << QStringList { "ST1.S1" } << true << 1;
        QTest::newRow("ST1.S1 and ST1.S10: twice")
            << 4 << S10Alarm << false << true << QStringList { "ST1.S1", "ST1.S10" } << true << 2;
        QTest::newRow("data store alarm to a system group")
            << 1 << QStringLiteral("Data store SQL1 connection failed") << true << false
            << QStringList {} << true << 1;
        QTest::newRow("sensor group with no sensors")
            << 4 << S10Alarm << false << true << QStringList {} << true << 0;
        QTest::newRow("sensor list with empty entries")
            << 4 << S10Alarm << false << true << QStringList { "", "ST2.S1", "" } << true << 0;
        QTest::newRow("group switched off takes nothing")
            << 4 << S10Alarm << true << true << QStringList { "ST1.S10" } << false << 0;
    }

    void oneAlarmOnEveryChannel()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(bool, system);
        QFETCH(bool, sensor);
        QFETCH(QStringList, sensors);
        QFETCH(bool, enabled);
        QFETCH(int, jobs);

        SchedulerFixture f;
        TAlarmGrpItem *g = f.group("G");
        g->EnableGroup = enabled;
        g->EnableEmail = g->EnablePager = g->EnableVoice = true;
        g->EnableSystem = system;
        g->EnableSensor = sensor;
        g->Sensors = sensors;
        g->Voice.Phone = QStringList { "555-0101", "", "555-0102" };
        g->Email.To = "ops@example.org";
        f.alarm(kind, text);
        f.cycle();

        const auto mails = f.scheduler.Email().Jobs();
        QCOMPARE(int(mails.size()), jobs);
        QCOMPARE(int(f.scheduler.Pager().Jobs().size()), jobs);
        const auto calls = f.scheduler.Voice().Jobs();
        QCOMPARE(int(calls.size()), 2 * jobs);
        for (const auto &m : mails) {
            QCOMPARE(m.Message, text);
            QCOMPARE(m.Priority, kind);
            QCOMPARE(m.Settings.To, QStringLiteral("ops@example.org"));
            QCOMPARE(m.State, 1);
            QCOMPARE(m.QueuedAt, f.clock.currentDateTime());
        }
        for (int i = 0; i < int(calls.size()); ++i)
            QCOMPARE(calls[size_t(i)].Settings.CallNumber,
                i % 2 == 0 ? QStringLiteral("555-0101") : QStringLiteral("555-0102"));
        QCOMPARE(f.scheduler.Counters().Email, 1 + jobs);
        QCOMPARE(f.scheduler.Counters().Voice, 1 + 2 * jobs);
        QCOMPARE(f.scheduler.Email().Outbox().Count(), jobs);

        // The window count: 1 for the opening alarm plus every job queued (none when the group
        // is switched off, which never opens a window).
        QCOMPARE(g->EmailCount, enabled ? 1 + jobs : 0);
        QCOMPARE(g->PagerCount, enabled ? 1 + jobs : 0);
        QCOMPARE(g->VoiceCount, enabled ? 1 + 2 * jobs : 0);
        QCOMPARE(f.alarms.Count(), 0);
    }

    // The e-mail's subject from [OptionsSettings] EmailSubject, with the alarm's own kind,
    // station and sensor; "NBAlarm" without a template.
    void emailSubjectFromTheTemplate_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("subject");
        QTest::newRow("no template") << ""
                                     << "NBAlarm";
        QTest::newRow("template") << "$K $S/$N"
                                  << "LowLow ST1/S10";
    }

    void emailSubjectFromTheTemplate()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, subject);
        SchedulerFixture f;
        f.settings.EmailSubject = pattern;
        TAlarmGrpItem *g = f.group("G");
        g->EnableEmail = g->EnableSensor = true;
        g->Sensors = QStringList { "ST1.S10" };
        g->Email.To = "ops@example.org";
        f.alarms.Add({ S10Alarm, AlarmKind::LowLow, false, "ST1", "S10" });
        f.cycle();
        const auto mails = f.scheduler.Email().Jobs();
        QCOMPARE(int(mails.size()), 1);
        QCOMPARE(mails.front().Subject, subject);
    }

    // EmailNum 2 per 15 minutes, one matching entry per alarm, one alarm per cycle.
    void emailRateLimit_data()
    {
        QTest::addColumn<int>("num");
        QTest::addColumn<QList<int>>("minutes");
        QTest::addColumn<QList<int>>("sent");

        // At 16 the ended window's summary of what it held back goes out before the new alarm.
        QTest::newRow("alarms at 0, 1, 2, 16")
            << 2 << QList<int> { 0, 1, 2, 16 } << QList<int> { 1, 2, 2, 4 };
        QTest::newRow("exactly 15 minutes belongs to the old window")
            << 2 << QList<int> { 0, 1, 15 } << QList<int> { 1, 2, 2 };
        QTest::newRow("limit 0: only the opening alarm")
            << 0 << QList<int> { 0, 1, 2, 16 } << QList<int> { 1, 1, 1, 3 };
    }

    void emailRateLimit()
    {
        QFETCH(int, num);
        QFETCH(QList<int>, minutes);
        QFETCH(QList<int>, sent);

        SchedulerFixture f;
        f.settings.EmailNum = num;
        f.settings.EmailMin = 15;
        TAlarmGrpItem *g = f.group("G");
        g->EnableEmail = g->EnableSensor = true;
        g->Sensors = QStringList { "ST1.S10" };
        const QDateTime start = f.clock.currentDateTime();
        QList<int> got;
        for (int minute : minutes) {
            f.clock.set(start.addSecs(minute * 60));
            f.alarm(4, S10Alarm);
            f.cycle();
            got.append(f.scheduler.Email().Count());
            QCOMPARE(f.alarms.Count(), 0); // a refused alarm is not kept
        }
        QCOMPARE(got, sent);
        // A refusal is never silent: one line for the window that holds alarms back.
        QCOMPARE(f.console.statusLines,
            QStringList { QStringLiteral("Alarm group G reached its e-mail limit (%1 per 15 "
                                         "minutes): further alarms are held until 12:15")
                              .arg(num) });
        // $LASTEMAIL is published for every alarm, sent or not.
        QCOMPARE(f.console.valuesOf("$LASTEMAIL").size(), minutes.size());
    }

    // The limits are read by every cycle: a changed limit takes effect with the next one.
    void limitsTakeEffectNextCycle()
    {
        SchedulerFixture f;
        f.settings.PagerNum = 1;
        TAlarmGrpItem *g = f.group("G");
        g->EnablePager = g->EnableSystem = true;
        for (int i = 0; i < 3; ++i)
            f.alarm(2, QStringLiteral("NoData ST%1").arg(i));
        f.cycle();
        QCOMPARE(f.scheduler.Pager().Count(), 1);
        f.settings.PagerNum = 10;
        f.alarm(2, QStringLiteral("NoData ST9"));
        f.cycle();
        QCOMPARE(f.scheduler.Pager().Count(), 2);
    }

    void queueOrderIsPriorityThenSeq()
    {
        SchedulerFixture f;
        TAlarmGrpItem *g = f.group("G");
        g->EnableEmail = g->EnableSystem = g->EnableSensor = true;
        g->Sensors = QStringList { "ST1" };
        f.alarm(6, "ST1.A High");
        f.alarm(4, "ST1.B HighHigh");
        f.alarm(2, "NoData ST7");
        f.alarm(4, "ST1.C HighHigh");
        f.cycle();
        const auto jobs = f.scheduler.Email().Jobs();
        QCOMPARE(seqs(jobs), (QList<int> { 3, 2, 4, 1 }));
        // The outbox lists them in the order they were queued.
        const TOutboxModel &rows = f.scheduler.Email().Outbox();
        QCOMPARE(rows.Count(), 4);
        QCOMPARE(rows.data(rows.index(0, TOutboxModel::SeqColumn)).toString(), "1");
        QCOMPARE(rows.data(rows.index(0, TOutboxModel::PriorityColumn)).toString(), "6");
        QCOMPARE(rows.data(rows.index(0, TOutboxModel::TextColumn)).toString(), "ST1.A High");
        QCOMPARE(
            rows.data(rows.index(0, TOutboxModel::TimeColumn)).toString(), "03/05/2024 12:00:00");
        QCOMPARE(rows.headerData(2, Qt::Horizontal).toString(), "Message");

        // Queued straight on the channel: priorities 6, 4, 4 with 10, 11, 12 go 11, 12, 10.
        TEmailChannel &mail = f.scheduler.Email();
        mail.ClearOutbox();
        mail.QueueEmail(10, 6, {}, "a");
        mail.QueueEmail(11, 4, {}, "b");
        mail.QueueEmail(12, 4, {}, "c");
        QCOMPARE(seqs(mail.Jobs()), (QList<int> { 11, 12, 10 }));
    }

    void publishedItems()
    {
        SchedulerFixture f;
        f.sound.waves.insert(4, "hh.wav");
        f.alarm(4, "first");
        f.alarm(7, "second");
        f.cycle();
        const QString stamp = QStringLiteral("[03/05/2024 12:00:00] ");
        QCOMPARE(TNotificationScheduler::CycleStamp(f.clock.currentDateTime()), stamp);
        // No group at all: e-mail, pager and voice items still go out for every alarm.
        QCOMPARE(f.console.valuesOf("$LASTEMAIL"), (QStringList { stamp, stamp }));
        QCOMPARE(f.console.valuesOf("$LASTPAGE"), (QStringList { stamp, stamp }));
        QCOMPARE(f.console.valuesOf("$LASTVOICE"), (QStringList { stamp, stamp }));
        QCOMPARE(f.console.valuesOf("$LASTWEBHOOK"), (QStringList { stamp, stamp }));
        QCOMPARE(f.console.valuesOf("$LASTWAVE"), (QStringList { stamp })); // kind 4 only
        QCOMPARE(f.console.valuesOf("$LASTFAX"), (QStringList { stamp }));
        const QStringList lastAlarm = f.console.valuesOf("$LASTALARM");
        QCOMPARE(lastAlarm.size(), 1 + 2 + 1 + 2 + 2 + 2);
        QCOMPARE(lastAlarm.first(), stamp + ",first");
        QCOMPARE(lastAlarm.last(), stamp + ",second");
        QCOMPARE(lastAlarm.at(5), stamp + ",second"); // the fax pass: last alarm of the cycle

        // The order of the passes: sound, e-mail, fax, pager, voice, web hook.
        QStringList order;
        for (const auto &p : f.console.published)
            if (p.first != "$LASTALARM" && (order.isEmpty() || order.last() != p.first))
                order.append(p.first);
        QCOMPARE(order,
            (QStringList { "$LASTWAVE", "$LASTEMAIL", "$LASTFAX", "$LASTPAGE", "$LASTVOICE",
                "$LASTWEBHOOK" }));
    }

    void soundPass()
    {
        SchedulerFixture f;
        f.sound.waves.insert(2, "nodata.wav");
        f.sound.waves.insert(4, "hh.wav");
        for (const char *name : { "A", "B" }) {
            TAlarmGrpItem *g = f.group(name);
            g->EnableSound = true;
            g->Sensors = QStringList { "nothing matches" };
        }
        f.group("quiet")->EnableSound = false;
        f.alarm(4, S10Alarm);
        f.alarm(1, "Data store SQL1 connection failed"); // no sound exists for kind 1
        f.alarm(2, "NoData ST1");
        f.cycle();
        QCOMPARE(f.sound.queued.size(), 4);
        QCOMPARE(f.sound.queued[0].seq, 1);
        QCOMPARE(f.sound.queued[0].priority, 4);
        QCOMPARE(f.sound.queued[0].file, QStringLiteral("hh.wav"));
        QCOMPARE(f.sound.queued[1].seq, 2);
        QCOMPARE(f.sound.queued[2].file, QStringLiteral("nodata.wav"));
        QCOMPARE(f.sound.queued[3].seq, 4);
        QCOMPARE(f.scheduler.Counters().Sound, 5);
        QCOMPARE(f.console.valuesOf("$LASTWAVE").size(), 2);
    }

    // The fax pass takes every alarm of the cycle into one document, whatever the groups'
    // system, sensor and sensor list settings; each fax group passing its rate check gets it.
    void faxPass()
    {
        SchedulerFixture f;
        f.settings.FaxNum = 1;
        TAlarmGrpItem *a = f.group("A");
        a->EnableFax = true;
        a->Fax.Phone = QStringList { "111" };
        TAlarmGrpItem *b = f.group("B");
        b->EnableFax = true;
        b->Fax.Phone = QStringList { "222" };
        f.group("C")->EnableFax = false;
        QSignalSpy made(&f.scheduler, &TNotificationScheduler::faxDocumentMade);

        f.alarm(6, QString(200, QLatin1Char('x')));
        f.alarm(4, "ST1.S1 HighHigh");
        f.alarm(7, "ST2.S1 Low");
        f.cycle();
        QVERIFY2(f.console.statusLines.isEmpty(), qPrintable(f.console.statusLines.join('\n')));
        QCOMPARE(made.size(), 1);
        const QString document = made.first().first().toString();
        QVERIFY(document.endsWith(".tif"));
        QVERIFY(QFile::exists(document));

        const auto jobs = f.scheduler.Fax().Jobs();
        QCOMPARE(int(jobs.size()), 2);
        QCOMPARE(jobs[0].FaxFile, document);
        QCOMPARE(jobs[1].FaxFile, document);
        QCOMPARE(jobs[0].Priority, 4); // the most urgent kind in the document
        QCOMPARE(jobs[0].Settings.Phone, QStringList { "111" });
        QCOMPARE(jobs[1].Settings.Phone, QStringList { "222" });
        QCOMPARE(jobs[0].NumberIndex, 0);
        QCOMPARE(f.scheduler.Fax().Outbox().RowAt(0).Text, document);

        QFile text(TFaxDocument::TextFileOf(document));
        QVERIFY(text.open(QIODevice::ReadOnly));
        QCOMPARE(text.readAll(),
            QByteArray(90, 'x') + "\r\n" + QByteArray(90, 'x') + "\r\n" + QByteArray(20, 'x')
                + "\r\nST1.S1 HighHigh\r\nST2.S1 Low\r\n");

        // FaxNum 1: the next cycle is refused for both groups, and its document is not kept.
        f.alarm(4, "again");
        f.cycle();
        QCOMPARE(f.scheduler.Fax().Count(), 2);
        QCOMPARE(made.size(), 2);
        QVERIFY(!QFile::exists(made.last().first().toString()));
        QCOMPARE(f.scheduler.Counters().Fax, 3);

        // Finishing the first job keeps the shared document; the second removes it.
        TFaxChannel &fax = f.scheduler.Fax();
        fax.FinishJob(fax.FirstJob());
        QVERIFY(QFile::exists(document));
        fax.FinishJob(fax.FirstJob());
        QVERIFY(!QFile::exists(document));
        QVERIFY(f.faxFiles().isEmpty());
        QCOMPARE(fax.Outbox().Count(), 0);
    }

    void faxDocumentWithoutFaxGroup()
    {
        SchedulerFixture f;
        QString madeText;
        QObject::connect(
            &f.scheduler, &TNotificationScheduler::faxDocumentMade, [&](const QString &file) {
                QFile t(TFaxDocument::TextFileOf(file));
                if (QFile::exists(file) && t.open(QIODevice::ReadOnly))
                    madeText = QString::fromUtf8(t.readAll());
            });
        f.alarm(2, "NoData ST1");
        f.cycle();
        QCOMPARE(madeText, QStringLiteral("NoData ST1\r\n"));
        QCOMPARE(f.console.valuesOf("$LASTFAX").size(), 1);
        QCOMPARE(f.scheduler.Fax().Count(), 0);
        QVERIFY(f.faxFiles().isEmpty()); // nobody needs it: not left behind
    }

    void faxConversionError()
    {
        SchedulerFixture f;
        f.scheduler.SetFaxDirectory(f.faxDir.filePath("missing/dir"));
        TAlarmGrpItem *g = f.group("G");
        g->EnableFax = true;
        f.alarm(2, "NoData ST1");
        f.cycle();
        QCOMPARE(f.console.statusLines.size(), 1);
        QVERIFY(f.console.statusLines.first().startsWith("Fax conversion error: "));
        // The job is queued all the same; its transmission fails in the fax channel.
        QCOMPARE(f.scheduler.Fax().Count(), 1);
        QCOMPARE(f.console.valuesOf("$LASTFAX").size(), 1);
    }

    void clearNotifications()
    {
        SchedulerFixture f;
        f.sound.waves.insert(2, "nodata.wav");
        TAlarmGrpItem *g = f.group("G");
        g->EnableEmail = g->EnableFax = g->EnablePager = g->EnableVoice = g->EnableSound = true;
        g->EnableSystem = true;
        g->Voice.Phone = QStringList { "1" };
        f.alarm(2, "NoData ST1");
        f.cycle();
        QCOMPARE(f.scheduler.Email().Count(), 1);
        QCOMPARE(f.scheduler.Fax().Count(), 1);
        QCOMPARE(f.scheduler.Pager().Count(), 1);
        QCOMPARE(f.scheduler.Voice().Count(), 1);
        QCOMPARE(f.faxFiles().size(), 2); // image and text

        f.alarm(2, "NoData ST2"); // waiting in the alarm list: not affected
        f.sound.failStop = true; // a failing channel does not stop the others
        QSignalSpy faxCleared(&f.scheduler.Fax(), &TFaxChannel::outboxCleared);
        QSignalSpy voiceCleared(&f.scheduler.Voice(), &TVoiceChannel::outboxCleared);
        f.scheduler.ClearNotifications();
        QCOMPARE(f.sound.stops, 1);
        QCOMPARE(faxCleared.size(), 1);
        QCOMPARE(voiceCleared.size(), 1);
        for (const TOutboxModel *rows :
            { &f.scheduler.Email().Outbox(), &f.scheduler.Fax().Outbox(),
                &f.scheduler.Pager().Outbox(), &f.scheduler.Voice().Outbox() })
            QCOMPARE(rows->rowCount(), 0);
        QCOMPARE(f.scheduler.Email().Count() + f.scheduler.Fax().Count()
                + f.scheduler.Pager().Count() + f.scheduler.Voice().Count(),
            0);
        QVERIFY(f.faxFiles().isEmpty());
        QCOMPARE(f.alarms.Count(), 1);
        // Sequence numbers go on where they were.
        f.cycle();
        QCOMPARE(f.scheduler.Email().Jobs().front().Seq, 2);
    }

    // A channel failing while a pass queues ends the cycle there: later passes are skipped, the
    // alarms still leave the list, the error is reported, and the next cycle runs normally.
    void channelErrorEndsCycle()
    {
        SchedulerFixture f;
        f.sound.waves.insert(2, "nodata.wav");
        f.sound.failQueue = true;
        TAlarmGrpItem *g = f.group("G");
        g->EnableSound = g->EnableEmail = g->EnableSystem = true;
        f.alarm(2, "NoData ST1");
        f.alarm(2, "NoData ST2");
        f.cycle();
        QCOMPARE(f.console.statusLines, QStringList { "sound queue broken" });
        QCOMPARE(f.scheduler.Email().Count(), 0);
        QCOMPARE(f.alarms.Count(), 0);
        QVERIFY(!f.scheduler.NotifyBusy());

        f.sound.failQueue = false;
        f.alarm(2, "NoData ST3");
        f.cycle();
        QCOMPARE(f.scheduler.Email().Count(), 1);
    }

    // A cycle that lets the event loop run (a nested dispatch) does not start a second one.
    void notifyBusyKeepsCyclesApart()
    {
        SchedulerFixture f;
        f.group("G")->EnableEmail = true;
        int nested = 0;
        f.console.onPublish = [&](const QString &item) {
            if (item == "$LASTEMAIL") {
                QVERIFY(f.scheduler.NotifyBusy());
                f.scheduler.DispatchNotifications();
                ++nested;
            }
        };
        f.alarm(2, "NoData ST1");
        f.cycle();
        QCOMPARE(nested, 1);
        QCOMPARE(f.console.valuesOf("$LASTEMAIL").size(), 1);
        QVERIFY(!f.scheduler.NotifyBusy());
    }

    // A flood of alarms is worked off in bounded cycles, one after the other without waiting
    // for the 2 s timer; the list keeps the rest in order.
    void floodIsWorkedOffInBoundedCycles()
    {
        SchedulerFixture f;
        f.scheduler.SetFaxDocumentMaker([](const QStringList &, QString *) { return QString(); });
        TAlarmGrpItem *g = f.group("G");
        g->EnablePager = g->EnableSystem = true;
        f.settings.PagerNum = std::numeric_limits<int>::max();
        const int total = 100000;
        const int share = TNotificationScheduler::MaxAlarmsPerCycle;
        for (int i = 0; i < total; ++i)
            f.alarm(2, QStringLiteral("NoData ST%1").arg(i));
        f.cycle();
        QCOMPARE(f.alarms.Count(), total - share);
        QCOMPARE(f.scheduler.Pager().Count(), share);
        QCOMPARE(f.scheduler.Pager().Jobs().back().Message,
            QStringLiteral("NoData ST%1").arg(share - 1));
        QCOMPARE(f.console.valuesOf("$LASTFAX").size(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(f.alarms.Count() <= total - 3 * share, 20000);
        QVERIFY(!f.scheduler.tmrSendNotify->isActive());
        const auto pages = f.scheduler.Pager().Jobs();
        for (int i = 0; i < 3 * share; ++i)
            QCOMPARE(pages[size_t(i)].Message, QStringLiteral("NoData ST%1").arg(i));
    }

    // A burst that the other channels work off in several cycles is still one fax document,
    // counted once against FaxNum: with FaxNum 4 a burst of 4,500 alarms leaves room for later
    // documents. Alarms that arrive while the burst is worked off go into the next document;
    // none is faxed twice.
    void burstIsOneFaxDocument()
    {
        SchedulerFixture f;
        f.settings.FaxNum = 4;
        f.settings.PagerNum = std::numeric_limits<int>::max();
        TAlarmGrpItem *g = f.group("G");
        g->EnableFax = g->EnablePager = g->EnableSystem = true;
        g->Fax.Phone = QStringList { "111" };
        QStringList documents;
        QStringList texts;
        QObject::connect(
            &f.scheduler, &TNotificationScheduler::faxDocumentMade, [&](const QString &file) {
                documents.append(file);
                QFile t(TFaxDocument::TextFileOf(file));
                texts.append(
                    t.open(QIODevice::ReadOnly) ? QString::fromUtf8(t.readAll()) : QString());
            });
        const int burst = 4500;
        const int share = TNotificationScheduler::MaxAlarmsPerCycle;
        QString expected;
        for (int i = 0; i < burst; ++i) {
            const QString text = QStringLiteral("NoData ST%1").arg(i);
            f.alarm(2, text);
            expected += text + QStringLiteral("\r\n");
        }

        f.cycle();
        // The pager keeps its cycle of 1,000; the fax document holds the whole burst.
        QCOMPARE(f.scheduler.Pager().Count(), share);
        QCOMPARE(f.alarms.Count(), burst - share);
        QCOMPARE(documents.size(), 1);
        QCOMPARE(texts.first(), expected);
        // Nothing failed; the burst is an alarm flood.
        QCOMPARE(f.console.statusLines, QStringList { TFloodIndicator::StartText });
        // The fax pass publishes the last alarm of its document.
        const auto &published = f.console.published;
        const qsizetype fax = std::find_if(published.cbegin(), published.cend(), [](const auto &p) {
            return p.first == "$LASTFAX";
        }) - published.cbegin();
        QVERIFY(fax + 1 < published.size());
        QCOMPARE(published[fax + 1].first, QStringLiteral("$LASTALARM"));
        QCOMPARE(published[fax + 1].second.section(',', 1),
            QStringLiteral("NoData ST%1").arg(burst - 1));

        f.alarm(2, "NoData late"); // arrives while the burst is worked off
        QTRY_COMPARE_WITH_TIMEOUT(f.alarms.Count(), 0, 20000);
        QCOMPARE(f.scheduler.Pager().Count(), burst + 1);
        const auto pages = f.scheduler.Pager().Jobs();
        for (int i = 0; i < burst; ++i)
            QCOMPARE(pages[size_t(i)].Message, QStringLiteral("NoData ST%1").arg(i));
        QCOMPARE(pages.back().Message, QStringLiteral("NoData late"));

        QCOMPARE(documents.size(), 2);
        QCOMPARE(texts.last(), QStringLiteral("NoData late\r\n"));
        QCOMPARE(f.console.valuesOf("$LASTFAX").size(), 2);
        const auto faxes = f.scheduler.Fax().Jobs();
        QCOMPARE(int(faxes.size()), 2);
        QCOMPARE(faxes[0].FaxFile, documents[0]);
        QCOMPARE(faxes[1].FaxFile, documents[1]);
        QCOMPARE(f.scheduler.Counters().Fax, 3);
        // The window opened with the burst's document counts it twice (opening and queueing),
        // the late one once: two more documents fit under FaxNum 4.
        QCOMPARE(g->FaxCount, 3);
    }

    void hugeTextsAreBounded()
    {
        SchedulerFixture f;
        TAlarmGrpItem *g = f.group("G");
        g->EnableEmail = g->EnableSensor = true;
        g->Sensors = QStringList { "ST1.S1" };
        f.settings.EmailNum = 1000;
        const QString huge = "ST1.S1 Text " + QString(4 * 1024 * 1024, QLatin1Char('v'));
        for (int i = 0; i < 100; ++i)
            f.alarm(9, huge); // one shared text
        QSignalSpy made(&f.scheduler, &TNotificationScheduler::faxDocumentMade);
        f.cycle();
        // Each text is notified at its first MaxAlarmText characters, and a cycle takes texts up
        // to its budget.
        const int taken = 100 - f.alarms.Count();
        QCOMPARE(
            taken, TNotificationScheduler::CycleTextBudget / TNotificationScheduler::MaxAlarmText);
        const auto mails = f.scheduler.Email().Jobs();
        QCOMPARE(int(mails.size()), taken);
        QCOMPARE(mails.front().Message, huge.left(TNotificationScheduler::MaxAlarmText));
        QCOMPARE(made.size(), 1);
        QCOMPARE(f.console.statusLines, QStringList { TFloodIndicator::StartText });
    }
};

int main(int argc, char **argv)
{
    // The fax document is rendered with real fonts.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TestScheduler test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scheduler.moc"
