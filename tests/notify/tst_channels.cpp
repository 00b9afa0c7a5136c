#include "model/AutoResetEvent.h"
#include "notify/TJobQueue.h"
#include "notify/TOutboxModel.h"
#include "notify/email/TEmailChannel.h"
#include "notify/fax/TFaxImage.h"
#include "notify/pager/TPagerChannel.h"
#include "notify/voice/TVoiceChannel.h"
#include "support/MockClock.h"
#include "support/PinnedLocale.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>

namespace {

template<class Job> QList<int> seqs(const std::vector<Job> &jobs)
{
    QList<int> out;
    for (const Job &j : jobs)
        out.append(j.Seq);
    return out;
}

std::unique_ptr<TNotifyJob> job(int seq, int priority)
{
    auto j = std::make_unique<TNotifyJob>();
    j->Seq = seq;
    j->Priority = priority;
    return j;
}

} // namespace

class TestChannels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { pinTestLocale(); }

    void queueOrder_data()
    {
        QTest::addColumn<QList<int>>("priorities");
        QTest::addColumn<QList<int>>("sequence");
        QTest::addColumn<QList<int>>("order");

        QTest::newRow("6, 4, 4") << QList<int> { 6, 4, 4 } << QList<int> { 10, 11, 12 }
                                 << QList<int> { 11, 12, 10 };
        QTest::newRow("test jobs: 20, 10, 1")
            << QList<int> { 20, 10, 1 } << QList<int> { 1, 2, 3 } << QList<int> { 3, 2, 1 };
        QTest::newRow("older seq first within a kind")
            << QList<int> { 4, 4, 4 } << QList<int> { 9, 7, 8 } << QList<int> { 7, 8, 9 };
        QTest::newRow("system before sensor")
            << QList<int> { 11, 0, 3, 2 } << QList<int> { 1, 2, 3, 4 } << QList<int> { 2, 4, 3, 1 };
    }

    void queueOrder()
    {
        QFETCH(QList<int>, priorities);
        QFETCH(QList<int>, sequence);
        QFETCH(QList<int>, order);
        TJobQueue<TNotifyJob> queue;
        for (int i = 0; i < priorities.size(); ++i)
            queue.Insert(job(sequence[i], priorities[i]));
        QCOMPARE(seqs(queue.Snapshot()), order);
    }

    // Jobs with the same priority and number (the dialogs' test jobs, queued twice) keep their
    // arrival order, and each is found and taken by its own address.
    void equalKeysKeepArrivalOrder()
    {
        TJobQueue<TNotifyJob> queue;
        TNotifyJob *a = queue.Insert(job(1, 20));
        TNotifyJob *b = queue.Insert(job(1, 20));
        queue.Insert(job(3, 1));
        QCOMPARE(queue.IndexOf(a), 1);
        QCOMPARE(queue.IndexOf(b), 2);
        QCOMPARE(queue.Take(b).get(), b);
        QCOMPARE(queue.Count(), 2);
        QVERIFY(!queue.Take(b));
    }

    void outboxRows()
    {
        TOutboxModel rows("Page");
        int keys[6];
        for (int i = 0; i < 6; ++i)
            rows.AddRow({ i + 1, 4, QStringLiteral("alarm %1").arg(i), {}, &keys[i] });
        QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
        rows.RemoveRowsOf({ &keys[1], &keys[2], &keys[4] });
        QCOMPARE(removed.size(), 2); // two runs of neighbouring rows
        QCOMPARE(rows.Count(), 3);
        QCOMPARE(rows.RowAt(0).Seq, 1);
        QCOMPARE(rows.RowAt(1).Seq, 4);
        QCOMPARE(rows.RowAt(2).Seq, 6);
        QVERIFY(rows.RemoveRowOf(&keys[3]));
        QVERIFY(!rows.RemoveRowOf(&keys[3]));
        QCOMPARE(rows.headerData(0, Qt::Horizontal).toString(), "Seq");
        QCOMPARE(rows.headerData(1, Qt::Horizontal).toString(), "Priority");
        QCOMPARE(rows.headerData(2, Qt::Horizontal).toString(), "Page");
        QCOMPARE(rows.headerData(3, Qt::Horizontal).toString(), "Time");
        rows.SetRowDecoration(QStringLiteral("pager icon"));
        QCOMPARE(rows.data(rows.index(0, 0), Qt::DecorationRole).toString(), "pager icon");
        QVERIFY(!rows.data(rows.index(0, 1), Qt::DecorationRole).isValid());

        // A huge alarm text is shown cut short; the job keeps all of it.
        rows.AddRow({ 9, 9, QString(100000, 'x'), {}, &keys[5] });
        QCOMPARE(rows.data(rows.index(2, TOutboxModel::TextColumn)).toString().size(),
            TOutboxModel::DisplayLimit);
        QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);
        rows.Clear();
        QCOMPARE(reset.size(), 1);
        QCOMPARE(rows.rowCount(), 0);
    }

    // The e-mail sender's side: one attempt per job in queue order, finished jobs leave with the
    // clean-up, and a clear while the sender holds a job leaves the sender's copy intact.
    void senderQueue()
    {
        MockClock clock;
        TEmailChannel mail;
        mail.tmrUpdate->stop();
        TSenderQueue<TEmailJobItem> &sender = mail.SenderQueue();
        QVERIFY(!sender.WakeEvent().wait(0));
        TEmailRec settings;
        settings.HostName = "smtp.example.org";
        mail.QueueEmail(1, 20, settings, "test1");
        mail.QueueEmail(2, 10, settings, "test2");
        mail.QueueEmail(3, 1, settings, "test3");
        QVERIFY(sender.WakeEvent().wait(0));

        std::optional<TEmailJobItem> held = sender.NextWaiting();
        QVERIFY(held);
        QCOMPARE(held->Message, QStringLiteral("test3"));
        QCOMPARE(held->Settings.HostName, QStringLiteral("smtp.example.org"));
        sender.MarkFinished();
        QCOMPARE(sender.NextWaiting()->Message, QStringLiteral("test2"));
        QCOMPARE(mail.Jobs().front().State, 2);

        // Cleared while test2 is held: everything goes, the held job's copy stays usable and
        // marking it finished touches nothing queued since.
        mail.ClearOutbox();
        mail.QueueEmail(4, 1, settings, "after");
        sender.MarkFinished();
        QCOMPARE(mail.Jobs().front().State, 1);
        QCOMPARE(mail.Outbox().Count(), 1);

        QCOMPARE(sender.NextWaiting()->Message, QStringLiteral("after"));
        sender.MarkFinished();
        QVERIFY(!sender.NextWaiting());
        QCOMPARE(sender.RemoveFinished(), 1);
        QCOMPARE(mail.Count(), 0);
        QCOMPARE(mail.Outbox().Count(), 0);
    }

    // Queueing on the window thread while a sender thread drains: every job is attempted exactly
    // once, most urgent first within what was waiting.
    void senderThreadDrains()
    {
        TPagerChannel pager;
        pager.tmrUpdate->stop();
        TSenderQueue<TPagerJobItem> &sender = pager.SenderQueue();
        std::atomic<bool> stop { false };
        QList<int> sent;
        QMutex sentLock;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            while (!stop) {
                if (!sender.WakeEvent().wait(20))
                    continue;
                while (auto j = sender.NextWaiting()) {
                    {
                        QMutexLocker lock(&sentLock);
                        sent.append(j->Seq);
                    }
                    sender.MarkFinished();
                }
            }
        }));
        thread->start();
        const int total = 500;
        for (int i = 1; i <= total; ++i) {
            pager.QueuePage(i, i % 12, {}, QStringLiteral("page %1").arg(i));
            if (i % 50 == 0)
                sender.RemoveFinished(); // the outbox clean-up runs meanwhile
        }
        QTRY_COMPARE_WITH_TIMEOUT(
            [&] {
                QMutexLocker lock(&sentLock);
                return int(sent.size());
            }(),
            total, 30000);
        stop = true;
        sender.WakeEvent().set();
        thread->wait();
        QList<int> sorted = sent;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(sorted.size(), total);
        QVERIFY(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
        sender.RemoveFinished();
        QCOMPARE(pager.Count(), 0);
        QCOMPARE(pager.Outbox().Count(), 0);
    }

    void voiceCalls()
    {
        TVoiceChannel voice;
        TVoiceRec settings;
        settings.Phone = QStringList { "1", "2" };
        settings.WaveFile = "alarm.wav";
        voice.QueueVoiceCall(5, 4, "2", settings, "ST1.S1 HighHigh");
        voice.QueueVoiceCall(6, 2, "1", settings, "NoData");
        TVoiceJobItem *first = voice.FirstJob();
        QCOMPARE(first->Seq, 6);
        QCOMPARE(first->Settings.CallNumber, QStringLiteral("1"));
        QCOMPARE(first->Settings.WaveFile, QStringLiteral("alarm.wav"));
        voice.SetCurrentJob(first);
        voice.FinishJob(first);
        QVERIFY(!voice.CurrentJob());
        QCOMPARE(voice.Count(), 1);
        QCOMPARE(voice.Outbox().RowAt(0).Seq, 5);
        voice.SetCurrentJob(voice.FirstJob());
        voice.ClearOutbox();
        QVERIFY(!voice.CurrentJob());
        QCOMPARE(voice.Outbox().Count(), 0);
    }

    void faxImageNeedsGuiApplication()
    {
        QString error;
        QVERIFY(!TFaxImage::Write({ "x" }, QDir::temp().filePath("never.tif"), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFile::exists(QDir::temp().filePath("never.tif")));
    }
};

QTEST_GUILESS_MAIN(TestChannels)
#include "tst_channels.moc"
