#include "model/AutoResetEvent.h"
#include "model/TAlarmBuffer.h"
#include "model/TAlarmList.h"
#include "model/TStationSensorBuffer.h"

#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <stdexcept>

namespace {

// Runs fn on a thread of its own; joined (waited for) when the runner goes.
class Runner
{
public:
    explicit Runner(std::function<void()> fn)
        : m_thread(QThread::create(std::move(fn)))
    {
        m_thread->start();
    }
    ~Runner() { m_thread->wait(); }
    bool finished() const { return m_thread->isFinished(); }
    bool wait(int ms) { return m_thread->wait(ms); }

private:
    std::unique_ptr<QThread> m_thread;
};

} // namespace

class TestBuffers : public QObject
{
    Q_OBJECT

private slots:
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
        QCOMPARE(item.Station, QStringLiteral("ST2"));
        QCOMPARE(item.Source, QStringLiteral("R"));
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
            intakeEvent.wait(1000);
            TStationSensorBufferItem item;
            while (intake.Pop(item)) {
                inOrder
                    = inOrder && item.ValueText.toInt() == expected && item.DataTime == expected;
                ++expected;
            }
            if (done && !intake.HasItems())
                break;
        }
        QVERIFY(inOrder);
        QCOMPARE(expected, Count);
        QCOMPARE(intake.FreePlaces(), TStationSensorBuffer::Places);
    }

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
        QVERIFY(intake.Pop(item));
        QCOMPARE(item.ValueText, QStringLiteral("0"));
        QVERIFY(pusher.wait(10000));
        QCOMPARE(intake.Count(), TStationSensorBuffer::Places);
        QCOMPARE(intake.FreePlaces(), 0);
    }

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

    void autoResetEvent()
    {
        AutoResetEvent event;
        QVERIFY(!event.wait(0));
        event.set();
        event.set(); // not counted
        QVERIFY(event.wait(0));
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
