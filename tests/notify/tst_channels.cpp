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
#include <array>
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
        QCOMPARE(rows.columnCount(), 4); // the "State" column only where a channel retries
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

    // The senders' side of a queue: each slot takes the first due job whose server (host in any
    // case, and port) no other slot holds; a job waiting for its next try lets the jobs behind it
    // go; a clear while a slot holds a job leaves the slot's copy intact and its server busy
    // until the slot lets go; the rows show each job's state.
    void senderQueue()
    {
        MockClock clock;
        TEmailChannel mail;
        mail.tmrUpdate->stop();
        TSenderQueue<TEmailJobItem> &sender = mail.SenderQueue();
        QCOMPARE(mail.Outbox().columnCount(), 5);
        QCOMPARE(mail.Outbox().headerData(TOutboxModel::StateColumn, Qt::Horizontal).toString(),
            "State");
        TEmailRec a;
        a.HostName = "smtp.a.example";
        TEmailRec b;
        b.HostName = "SMTP.B.example";
        TEmailRec bLower = b;
        bLower.HostName = " smtp.b.EXAMPLE ";
        TEmailRec bOtherPort = b;
        bOtherPort.Port = 587;
        mail.QueueEmail(1, 1, a, "a1");
        mail.QueueEmail(2, 2, a, "a2");
        mail.QueueEmail(3, 3, b, "b1");
        mail.QueueEmail(4, 4, bLower, "b2");
        mail.QueueEmail(5, 5, bOtherPort, "b587");
        QCOMPARE(mail.Outbox().data(mail.Outbox().index(0, TOutboxModel::StateColumn)).toString(),
            "Waiting");

        const auto take = [&](int slot) {
            const std::optional<TEmailJobItem> job = sender.TryTake(slot);
            return job ? job->Message : QStringLiteral("(none)");
        };
        QCOMPARE(take(0), "a1");
        QCOMPARE(take(1), "b1"); // a2 waits for server a
        QCOMPARE(take(2), "b587"); // b2 waits for server b, in whatever case it is written
        QCOMPARE(take(3), "(none)");
        QTRY_COMPARE(mail.Outbox().data(mail.Outbox().index(0, TOutboxModel::StateColumn)),
            QVariant("Sending"));
        TSenderCounts counts = mail.Counts();
        QCOMPARE(counts.Sending, 3);
        QCOMPARE(counts.Waiting, 2);

        // a1 failed for a passing reason: it waits 15 s, and a2 goes meanwhile.
        std::optional<TEmailJobItem> a1 = mail.Jobs().front();
        a1->Attempts = 1;
        a1->NextTry = Clock::currentDateTime().addSecs(15);
        sender.Requeue(0, *a1);
        QTRY_COMPARE(mail.Outbox().data(mail.Outbox().index(0, TOutboxModel::StateColumn)),
            QVariant("Retry at 12:00:15 (try 2)"));
        QCOMPARE(mail.Counts().Retrying, 1);
        QCOMPARE(take(0), "a2");
        sender.Finish(0, TSenderOutcome::Sent);
        QCOMPARE(take(0), "(none)");
        clock.advanceSecs(15);
        QCOMPARE(take(0), "a1");
        QCOMPARE(mail.Jobs().front().Attempts, 1);
        sender.Finish(0, TSenderOutcome::GivenUp);
        QTRY_COMPARE(mail.Outbox().data(mail.Outbox().index(0, TOutboxModel::StateColumn)),
            QVariant("Given up"));

        // Cleared while b1 and b587 are held: everything goes, server b stays busy until its
        // slot lets go, and finishing the discarded jobs touches nothing queued since nor counts.
        mail.ClearOutbox();
        QVERIFY(!sender.Holds(1));
        mail.QueueEmail(6, 1, bLower, "after");
        QCOMPARE(take(3), "(none)");
        sender.Finish(1, TSenderOutcome::Sent);
        sender.Finish(2, TSenderOutcome::GivenUp);
        QCOMPARE(mail.Jobs().front().State, int(TSenderJobState::Waiting));
        QCOMPARE(take(3), "after");
        sender.Finish(3, TSenderOutcome::Sent);
        counts = mail.Counts();
        QCOMPARE(counts.Sent, 2); // a2 and after
        QCOMPARE(counts.GivenUp, 1); // a1
        QCOMPARE(counts.Waiting + counts.Retrying + counts.Sending, 0);
        QCOMPARE(sender.RemoveFinished(), 1);
        QCOMPARE(mail.Count(), 0);
        QCOMPARE(mail.Outbox().Count(), 0);
    }

    // Queueing on the window thread while four sender threads drain jobs for five servers: every
    // job is taken exactly once, and no two senders ever hold jobs of one server at once.
    void senderThreadsDrain()
    {
        TPagerChannel pager;
        pager.tmrUpdate->stop();
        TSenderQueue<TPagerJobItem> &sender = pager.SenderQueue();
        constexpr int servers = 5;
        std::atomic<bool> stop { false };
        std::array<std::atomic<int>, servers> busy {};
        std::atomic<bool> overlap { false };
        QList<int> sent;
        QMutex sentLock;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int slot = 0; slot < TSenderQueue<TPagerJobItem>::SenderCount; ++slot) {
            threads.emplace_back(QThread::create([&, slot] {
                while (auto j = sender.TakeNext(slot, stop)) {
                    const int server = j->Settings.Port.toInt() % servers;
                    if (++busy[size_t(server)] > 1)
                        overlap = true;
                    QThread::usleep(50);
                    --busy[size_t(server)];
                    {
                        QMutexLocker lock(&sentLock);
                        sent.append(j->Seq);
                    }
                    sender.Finish(slot, TSenderOutcome::Sent);
                }
            }));
            threads.back()->start();
        }
        const int total = 500;
        for (int i = 1; i <= total; ++i) {
            TPagerRec settings;
            settings.HostName = QStringLiteral("snpp.example");
            settings.Port = QString::number(1000 + i % servers);
            pager.QueuePage(i, i % 12, settings, QStringLiteral("page %1").arg(i));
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
        sender.Wake();
        for (const auto &thread : threads)
            QVERIFY(thread->wait(5000));
        QVERIFY(!overlap);
        QList<int> sorted = sent;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(sorted.size(), total);
        QVERIFY(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
        QCOMPARE(pager.Counts().Sent, total);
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
