/*
 * Exercises the queues shared between threads: the station-sensor intake with a fixed number of
 * places, the alarm line buffer, the auto-reset event that wakes a consumer, and the alarm list
 * that a check cycle locks. Tests push on one thread and pop or take batches on another through
 * the Runner helper. They check first-in-first-out order, and that a full buffer blocks its pusher
 * until a pop or a batch end frees a place. They also check that wait hooks run while blocked and
 * that no wake-up is lost. A batch taken with TakeBatch keeps its places until EndBatch gives the
 * unhandled rest back at the front.
 */
#include "model/AutoResetEvent.h"
#include "model/TAlarmBuffer.h"
#include "model/TAlarmList.h"
#include "model/TStationSensorBuffer.h"

#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Runs fn on a thread of its own; joined (waited for) when the runner goes.
class Runner
{
public:
    // QThread::create wraps the function in a thread that starts at once, so the work runs from
    // construction on.
    explicit Runner(std::function<void()> fn)
        : m_thread(QThread::create(std::move(fn)))
    {
        m_thread->start();
    }
    // Destruction waits without a limit, so a test that returns early still joins the thread
    // before the locals it captured by reference go out of scope.
    ~Runner() { m_thread->wait(); }
    bool finished() const { return m_thread->isFinished(); }
    // The limit is in milliseconds; true means the thread finished within it.
    bool wait(int ms) { return m_thread->wait(ms); }

private:
    std::unique_ptr<QThread> m_thread;
};

} // namespace

class TestBuffers : public QObject
{
    Q_OBJECT

private slots:
    // A failed Pop must leave every out parameter as it was, and an empty buffer reports all its
    // places free.
    void popOnEmptyLeavesOutValues()
    {
        TStationSensorBuffer intake;
        QString station = QStringLiteral("s"), sensor = QStringLiteral("n"),
                value = QStringLiteral("v"), source = QStringLiteral("G");
        double time = 1.5;
        QVERIFY(!intake.HasItems());
        QVERIFY(!intake.Pop(station, sensor, value, time, source));
        QCOMPARE(station + sensor + value + source, QStringLiteral("snvG"));
        QCOMPARE(time, 1.5);
        QCOMPARE(intake.FreePlaces(), TStationSensorBuffer::Places);

        TAlarmBuffer lines;
        QString text = QStringLiteral("t");
        quint8 target = 9;
        QVERIFY(!lines.Pop(text, target));
        QCOMPARE(text, QStringLiteral("t"));
        QCOMPARE(target, quint8(9));
        QCOMPARE(lines.FreePlaces(), TAlarmBuffer::Places);
    }

    // Both Pop forms, into separate values and into one item, return the oldest entry first. The
    // alarm buffer keeps each target number, 7 included, in push order.
    void firstInFirstOut()
    {
        TStationSensorBuffer intake;
        intake.Push(QStringLiteral("ST1"), QStringLiteral("HG"), QStringLiteral("1.5"), 10.25,
            QStringLiteral("G"));
        intake.Push(QStringLiteral("ST2"), QStringLiteral("TA"), QStringLiteral("-3"), 11.5,
            QStringLiteral("R"));
        QVERIFY(intake.HasItems());
        QCOMPARE(intake.FreePlaces(), TStationSensorBuffer::Places - 2);
        QString station, sensor, value, source;
        double time = 0;
        QVERIFY(intake.Pop(station, sensor, value, time, source));
        QCOMPARE(QStringList({ station, sensor, value, source }),
            QStringList({ "ST1", "HG", "1.5", "G" }));
        QCOMPARE(time, 10.25);
        TStationSensorBufferItem item;
        QVERIFY(intake.Pop(item));
        QCOMPARE(item.Station().toString(), QStringLiteral("ST2"));
        QCOMPARE(item.Source(), QStringLiteral("R"));
        QVERIFY(!intake.HasItems());
        QCOMPARE(intake.FreePlaces(), TStationSensorBuffer::Places);

        TAlarmBuffer lines;
        lines.Push(QStringLiteral("alarm"), TAlarmBuffer::AlarmLine);
        lines.Push(QStringLiteral("status"), TAlarmBuffer::StatusLine);
        lines.Push(QStringLiteral("other"), 7); // kept; the console's drain drops it
        QString text;
        quint8 target = 0;
        QList<quint8> targets;
        while (lines.Pop(text, target))
            targets << target;
        QCOMPARE(targets, (QList<quint8> { 0, 1, 7 }));
    }

    // A value pushed from a notice keeps its texts whatever becomes of the sender's copy: shared
    // when the notice owns its text, copied when it does not (raw data the sender may reuse) or
    // when a span lies outside it.
    void noticeValuesKeepTheirTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("spans of an owned notice") << 0;
        QTest::newRow("spans of raw data reused after the push") << 1;
        QTest::newRow("a span outside the notice") << 2;
        QTest::newRow("a source longer than one letter") << 3;
    }
    // kind picks the case. 0 spans into an owned string, 1 spans into raw data the sender
    // overwrites after the push, 2 takes the sensor from another string, and 3 uses a ten-letter
    // source. In the owned text the station starts at 20, after the date part, with the sensor 4
    // and the value 7 further on; the raw array uses the same offsets from 0.
    void noticeValuesKeepTheirTexts()
    {
        QFETCH(int, kind);
        QChar raw[] = { u'S', u'T', u'1', u'.', u'H', u'G', u',', u'4', u'.', u'5' };
        const QString owned = QStringLiteral("03/05/2024 11:55:00,ST1.HG,4.5").append(u' ');
        const QString elsewhere = QStringLiteral("ELSEWHERE");
        QString notice = kind == 1 ? QString::fromRawData(raw, std::size(raw)) : owned;
        const qsizetype at = kind == 1 ? 0 : 20;
        const QString source = kind == 3 ? QStringLiteral("$GOESTIMED") : QStringLiteral("S");
        const QStringView text(notice);
        TStationSensorBuffer intake;
        intake.Push(notice, text.mid(at, 3),
            kind == 2 ? QStringView(elsewhere) : text.mid(at + 4, 2), text.mid(at + 7, 3), 1.0,
            source);
        std::fill(std::begin(raw), std::end(raw), QLatin1Char('x')); // the sender reuses its buffer
        // Clearing the notice drops the sender's own reference, so the checks below read only what
        // the buffer kept.
        notice = QString();
        TStationSensorBufferItem item;
        QVERIFY(intake.Pop(item));
        QCOMPARE(item.Station().toString(), QStringLiteral("ST1"));
        QCOMPARE(item.Sensor().toString(), kind == 2 ? elsewhere : QStringLiteral("HG"));
        QCOMPARE(item.ValueText().toString(), QStringLiteral("4.5"));
        QCOMPARE(item.Source().toString(), source);
    }

    // The producer pushes 150000 numbered entries and sets the event after each one. The consumer
    // drains everything it can per wake-up and checks that each value text and data time equals
    // its running count.
    void producerAndConsumerThreads()
    {
        TStationSensorBuffer intake;
        AutoResetEvent intakeEvent;
        std::atomic<bool> done { false };
        constexpr int Count = 150000; // more than the places, so the producer has to wait
        Runner producer([&] {
            for (int i = 0; i < Count; ++i) {
                intake.Push(QStringLiteral("ST"), QStringLiteral("S"), QString::number(i), i,
                    QStringLiteral("G"));
                intakeEvent.set();
            }
            done = true;
            intakeEvent.set();
        });
        int expected = 0;
        bool inOrder = true;
        while (expected < Count) {
            // The one-second limit keeps the loop turning even if no set arrives before the check
            // of done below.
            intakeEvent.wait(1000);
            TStationSensorBufferItem item;
            while (intake.Pop(item)) {
                inOrder = inOrder && item.ValueText().toInt() == expected
                    && item.DataTime() == expected;
                ++expected;
            }
            // done becomes true only after the last push, so done together with an empty buffer
            // means every entry has been popped.
            if (done && !intake.HasItems())
                break;
        }
        QVERIFY(inOrder);
        QCOMPARE(expected, Count);
        QCOMPARE(intake.FreePlaces(), TStationSensorBuffer::Places);
    }

    // Every place is filled, then a second thread pushes once more and must block. The hook counts
    // the slices of that wait, proving it waits in slices rather than once.
    void fullIntakeWaitsForOnePop()
    {
        TStationSensorBuffer intake;
        std::atomic<int> slices { 0 };
        intake.SetWaitHook([&] { ++slices; });
        for (int i = 0; i < TStationSensorBuffer::Places; ++i)
            intake.Push(QString(), QString(), QString::number(i), 0, QString());
        QCOMPARE(intake.FreePlaces(), 0);
        Runner pusher(
            [&] { intake.Push(QString(), QString(), QStringLiteral("last"), 0, QString()); });
        QTRY_VERIFY_WITH_TIMEOUT(slices >= 2, 10000); // waiting in slices, hook after each
        QVERIFY(!pusher.finished());
        TStationSensorBufferItem item;
        // One pop frees the place of the oldest entry, 0, and lets the blocked push finish, so the
        // buffer is full again with Places entries.
        QVERIFY(intake.Pop(item));
        QCOMPARE(item.ValueText().toString(), QStringLiteral("0"));
        QVERIFY(pusher.wait(10000));
        QCOMPARE(intake.Count(), TStationSensorBuffer::Places);
        QCOMPARE(intake.FreePlaces(), 0);
    }

    // The worker's way: a batch taken under one lock, entries it did not handle back at the front
    // ahead of what was pushed meanwhile, places free only when the batch ends.
    void batchTakesInOrderAndGivesBackTheRest_data()
    {
        QTest::addColumn<int>("waiting");
        QTest::addColumn<int>("most");
        QTest::addColumn<int>("done");
        QTest::newRow("all handled") << 10 << 100 << 10;
        QTest::newRow("part of the waiting") << 10 << 4 << 4;
        QTest::newRow("stopped in the middle") << 10 << 8 << 3;
        QTest::newRow("stopped before the first") << 5 << 5 << 0;
        // The ring starts with 16 places: giving back 20 behind the pushed ones must grow it.
        QTest::newRow("given back beyond the ring") << 16 << 16 << 4;
    }
    // The batch starts with one stale item to show that TakeBatch clears it first. Worked row
    // "stopped in the middle": ten waiting and most 8, so 0 to 7 are taken and seven late entries
    // are pushed. EndBatch with done 3 drops 0 to 2 and puts 3 to 7 back ahead of 8, 9 and late0
    // to late6. That leaves 10 + 7 - 3 = 14 entries.
    void batchTakesInOrderAndGivesBackTheRest()
    {
        QFETCH(int, waiting);
        QFETCH(int, most);
        QFETCH(int, done);
        TStationSensorBuffer intake;
        for (int i = 0; i < waiting; ++i)
            intake.Push(QString(), QString(), QString::number(i), 0, QString());
        std::vector<TStationSensorBufferItem> batch { TStationSensorBufferItem {} }; // emptied
        const int taken = intake.TakeBatch(batch, most);
        QCOMPARE(taken, std::min(waiting, most));
        QCOMPARE(int(batch.size()), taken);
        for (int i = 0; i < taken; ++i)
            QCOMPARE(batch[size_t(i)].ValueText().toString(), QString::number(i));
        // In the worker's hand, the batch still counts as waiting and keeps its places.
        QCOMPARE(intake.Count(), waiting);
        QVERIFY(intake.HasItems());
        QCOMPARE(intake.FreePlaces(), TStationSensorBuffer::Places - waiting);
        // Pushes made while a batch is out go behind the entries still in the ring.
        for (int i = 0; i < 7; ++i)
            intake.Push(QString(), QString(), QStringLiteral("late%1").arg(i), 0, QString());

        intake.EndBatch(batch, done);
        QVERIFY(batch.empty());
        QCOMPARE(intake.Count(), waiting + 7 - done);
        QCOMPARE(intake.FreePlaces(), TStationSensorBuffer::Places - (waiting + 7 - done));
        QStringList rest;
        TStationSensorBufferItem item;
        while (intake.Pop(item))
            rest << item.ValueText().toString();
        QStringList expected;
        for (int i = done; i < waiting; ++i)
            expected << QString::number(i);
        for (int i = 0; i < 7; ++i)
            expected << QStringLiteral("late%1").arg(i);
        QCOMPARE(rest, expected);
        QCOMPARE(intake.FreePlaces(), TStationSensorBuffer::Places);
        // Taking again from an empty buffer returns 0.
        QCOMPARE(intake.TakeBatch(batch, most), 0);
        QVERIFY(!intake.HasItems());
    }

    // A producer blocked on a full buffer gets its place when the batch in the worker's hand
    // ends, not when it is taken; nothing is lost or reordered.
    void fullIntakeWaitsForTheBatchEnd()
    {
        // After 100 entries of the full buffer are taken, Count stays at Places, so the pusher
        // blocks. Once EndBatch reports all 100 handled, the pusher adds last, leaving Places -
        // 100 + 1, which is the Places - 99 checked below.
        TStationSensorBuffer intake;
        for (int i = 0; i < TStationSensorBuffer::Places; ++i)
            intake.Push(QString(), QString(), QString::number(i), 0, QString());
        std::vector<TStationSensorBufferItem> batch;
        QCOMPARE(intake.TakeBatch(batch, 100), 100);
        std::atomic<bool> pushed { false };
        Runner pusher([&] {
            intake.Push(QString(), QString(), QStringLiteral("last"), 0, QString());
            pushed = true;
        });
        // The short wait only shows that the pusher has not got through yet; it cannot prove that
        // it is blocked.
        QTest::qWait(50);
        QVERIFY(!pushed); // the batch holds its places
        intake.EndBatch(batch, 100);
        QVERIFY(pusher.wait(10000));
        QVERIFY(pushed);
        QCOMPARE(intake.Count(), TStationSensorBuffer::Places - 99);
        int next = 100;
        bool inOrder = true;
        // Draining in batches of up to 1000, each ended in full, checks that order holds across
        // batch ends, from 100 up to last.
        while (intake.TakeBatch(batch, 1000) > 0) {
            for (const TStationSensorBufferItem &entry : batch) {
                const QString expected = next < TStationSensorBuffer::Places
                    ? QString::number(next)
                    : QStringLiteral("last");
                inOrder = inOrder && entry.ValueText() == expected;
                ++next;
            }
            intake.EndBatch(batch, int(batch.size()));
        }
        QVERIFY(inOrder);
        QCOMPARE(next, TStationSensorBuffer::Places + 1);
        QCOMPARE(intake.FreePlaces(), TStationSensorBuffer::Places);
    }

    // The push of entry number Places finds the buffer full and runs the hook once. The hook pops
    // all Places earlier lines, then the push stores its own, leaving one entry.
    void fullAlarmBufferDrainsThroughHook()
    {
        // The pusher is the thread that drains: the hook makes the room it waits for.
        TAlarmBuffer lines;
        QStringList shown;
        int hookRuns = 0;
        lines.SetWaitHook([&] {
            ++hookRuns;
            QString text;
            quint8 target;
            while (lines.Pop(text, target))
                shown << text;
        });
        for (int i = 0; i <= TAlarmBuffer::Places; ++i)
            lines.Push(QString::number(i), TAlarmBuffer::AlarmLine);
        QCOMPARE(hookRuns, 1);
        QCOMPARE(shown.size(), TAlarmBuffer::Places);
        QCOMPARE(shown.first(), QStringLiteral("0"));
        QCOMPARE(lines.Count(), 1);
    }

    // A hook that throws is run again while the push keeps waiting. The pusher thread still
    // finishes once the main thread pops a line, and the buffer ends full again.
    void failingHookDoesNotFailThePush()
    {
        TAlarmBuffer lines;
        std::atomic<int> hookRuns { 0 };
        lines.SetWaitHook([&] {
            ++hookRuns;
            throw std::runtime_error("window gone");
        });
        for (int i = 0; i < TAlarmBuffer::Places; ++i)
            lines.Push(QString(), 1);
        Runner pusher([&] { lines.Push(QStringLiteral("late"), 1); });
        QTRY_VERIFY_WITH_TIMEOUT(hookRuns >= 2, 10000);
        QString text;
        quint8 target;
        QVERIFY(lines.Pop(text, target));
        QVERIFY(pusher.wait(10000));
        QCOMPARE(lines.Count(), TAlarmBuffer::Places);
    }

    // The event holds one signalled state, not a count: two sets allow one successful wait, which
    // clears it. reset clears it without a wait, and wait(-1) blocks until a set from another
    // thread.
    void autoResetEvent()
    {
        AutoResetEvent event;
        QVERIFY(!event.wait(0));
        event.set();
        event.set(); // not counted
        QVERIFY(event.wait(0));
        // The previous wait used up the set, so this 20 ms wait times out.
        QVERIFY(!event.wait(20));
        event.set();
        event.reset();
        QVERIFY(!event.wait(0));

        std::atomic<bool> woke { false };
        Runner waiter([&] { woke = event.wait(-1); });
        QTest::qWait(20);
        event.set();
        QVERIFY(waiter.wait(10000));
        QVERIFY(woke);
    }

    // A set that finds the event still set returns at once; the waiter must still see every
    // entry queued before such a set: the last value pushed is never left waiting.
    void setOnASetEventLosesNoWakeUp()
    {
        // After each wake-up the consumer takes batches of 256 until none are left. If a set that
        // found the event already set left a pushed entry unseen, the consumer would sleep with
        // work pending and handled would stay short of Count.
        TStationSensorBuffer intake;
        AutoResetEvent event;
        constexpr int Count = 200000;
        std::atomic<int> handled { 0 };
        std::atomic<bool> stop { false };
        Runner consumer([&] {
            std::vector<TStationSensorBufferItem> batch;
            while (!stop) {
                if (!event.wait(5000))
                    return; // a lost wake-up: the test sees the count short
                while (intake.TakeBatch(batch, 256) > 0) {
                    handled += int(batch.size());
                    intake.EndBatch(batch, int(batch.size()));
                }
            }
        });
        for (int i = 0; i < Count; ++i) {
            intake.Push(QString(), QString(), QString(), 0, QString());
            event.set();
            if (i % 1000 == 0) // let the consumer catch up and wait again now and then
                QThread::yieldCurrentThread();
        }
        QTRY_COMPARE_WITH_TIMEOUT(handled.load(), Count, 10000);
        // stop is set before the last set, so the woken consumer sees it and leaves its loop.
        stop = true;
        event.set();
        QVERIFY(consumer.wait(10000));
    }

    // While the cycle holds the lock, Add from another thread blocks. Items gives the locked list
    // for changes, here clearing a and b. TakeAll afterwards returns only what was added after
    // Unlock, and it empties the list.
    void alarmList()
    {
        TAlarmList list;
        list.Add({ QStringLiteral("a"), 4, false });
        list.Add({ QStringLiteral("b"), 0, false });
        QCOMPARE(list.Count(), 2);
        list.Lock();
        QCOMPARE(list.Items().size(), 2);
        std::atomic<bool> added { false };
        Runner adder([&] {
            list.Add({ QStringLiteral("c"), 2, false });
            added = true;
        });
        QTest::qWait(20);
        QVERIFY(!added); // the cycle holds the list
        list.Items().clear();
        list.Unlock();
        QVERIFY(adder.wait(10000));
        const TAlarmItems rest = list.TakeAll();
        QCOMPARE(rest.size(), 1);
        QCOMPARE(rest[0].Text, QStringLiteral("c"));
        QCOMPARE(list.Count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestBuffers)
#include "tst_buffers.moc"
