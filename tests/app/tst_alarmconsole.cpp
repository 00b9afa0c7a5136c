/*
 * Tests the alarm console's three line lists (alarms, acknowledged alarms, status messages): how
 * they are ordered and trimmed, the order in which lines from other threads arrive, the alarm
 * buffer's draining and pausing, the close decision, the start without a setup server, alarm and
 * status logging, and the loading and saving of settings. RecordingPrompts stands in for every
 * dialog: its fields script the answers and record what was asked. NoSuite points NIMBREL_CONF at
 * a temporary configuration whose bus socket does not exist, and StartedConsole starts a console
 * against it. A NoSuite must exist before its StartedConsole so the environment is in place when
 * Start runs.
 */
#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"
#include "app/TDataListThread.h"
#include "app/TSettingsFile.h"
#include "groups/TAlarmGrpList.h"
#include "links/TSuiteLinks.h"
#include "model/TAlarmBuffer.h"
#include "model/TAppHeartBeat.h"
#include "model/TStationSensorBuffer.h"
#include "model/TStationUpdate.h"
#include "support/MockClock.h"
#include "support/PinnedLocale.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <stdexcept>

namespace {

// Answers the console's questions as the test says and records what was asked.
class RecordingPrompts final : public TAlarmConsole::Prompts
{
public:
    // Records whether the close was privileged, runs the test's hook while the "dialog" is up (so
    // a test can call back into the console mid-question), then throws or answers as scripted.
    bool ConfirmClose(bool privileged) override
    {
        asked << privileged;
        if (duringConfirm)
            duringConfirm();
        if (throwOnConfirm)
            throw std::runtime_error("dialog failed");
        return closeAnswer;
    }
    void ShowRefreshException() override { ++refreshExceptions; }
    QString AskStatusLogFile(const QString &initialDirectory) override
    {
        logDialogDirectory = initialDirectory;
        return logFile;
    }
    // Each question about an existing file is recorded; the answer is the overwrite field.
    bool AskOverwrite(const QString &fileName) override
    {
        overwriteAsked << fileName;
        return overwrite;
    }
    // A memory problem is always answered with Ignore, so no test stops on it.
    TNBDataBaseWindow::Answer AskMemoryProblem(const QString &, const QString &) override
    {
        return TNBDataBaseWindow::Answer::Ignore;
    }

    QList<bool> asked;
    bool closeAnswer = true;
    bool throwOnConfirm = false;
    std::function<void()> duringConfirm;
    int refreshExceptions = 0;
    QString logFile;
    QString logDialogDirectory;
    bool overwrite = false;
    QStringList overwriteAsked;
};

// Strips a status line to its message; e.g. "03/05/2024 09:30:15    640" is compared as "640".
QString message(const QString &statusLine)
{
    return TAlarmConsole::StatusMessage(statusLine);
}

// Keeps the list's own order, newest first.
QStringList messages(const TConsoleLineList &lines)
{
    QStringList out;
    for (const QString &line : lines.Lines())
        out << message(line);
    return out;
}

// A file that can't be opened reads as empty, so a file that was never written compares equal to
// an empty array.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A suite whose bus cannot be reached: no setup server, nothing to subscribe.
class NoSuite
{
public:
    NoSuite()
    {
        const QString conf = m_dir.path() + QStringLiteral("/nimbrel.conf");
        QFile file(conf);
        if (file.open(QIODevice::WriteOnly)) {
            // Home is the test's temporary home; the bus address is a socket path inside the
            // temporary directory that nothing creates, so every connection fails.
            file.write("[Settings]\nHome=" + home.path().toUtf8()
                + "\nBusAddress=unix:path=" + m_dir.path().toUtf8() + "/no-bus\n");
        }
        qputenv("NIMBREL_CONF", conf.toUtf8());
        // Cleared so the environment the tests run in brings no bus address of its own.
        qunsetenv("NIMBREL_BUS_ADDRESS");
    }
    // NIMBREL_CONF is removed rather than restored, so each NoSuite must set it again.
    ~NoSuite() { qunsetenv("NIMBREL_CONF"); }

    TempHome home;

private:
    QTemporaryDir m_dir;
};

// A console started against the absent suite, with a short setup load.
struct StartedConsole
{
    explicit StartedConsole(NoSuite &suite)
        : console(TAlarmConsole::Options { {}, false })
    {
        // Set before Start so that any question asked during the start reaches the recorder.
        console.SetPrompts(&prompts);
        console.Links().SetSetupLoadTiming(2, 1);
        console.Start();
        // The suite reference is only a constructor argument: it forces the NoSuite, and so its
        // environment, to exist before the console starts.
        Q_UNUSED(suite);
    }
    // Declared before the console, so the recorder is built first and outlives the console that
    // points to it.
    RecordingPrompts prompts;
    TAlarmConsole console;
};

} // namespace

class TestAlarmConsole : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { pinTestLocale(); }

    // OK of the Application Options dialog: the limits, the monitors' thresholds and the intake
    // buffer's mode change at once; the rest of the settings stays as it was.
    void applyOptionsTakesEffectAtOnce()
    {
        TAlarmConsole console({ {}, false });
        TAppSettings edited = console.Settings();
        edited.EmailNum = 3;
        edited.AppHeartBeatMin = 7;
        edited.StnDataHour = 1.55; // 93 whole minutes
        edited.SkipSensorAlarms = true;
        edited.LogAlarms = !console.Settings().LogAlarms; // not an option of the dialog
        console.ApplyOptions(edited);
        QCOMPARE(console.Settings().EmailNum, 3);
        // Thresholds are in days: 7 minutes are 7/1440 of a day.
        QCOMPARE(console.HeartBeatMonitor().Threshold(), 7.0 / 1440.0);
        QCOMPARE(console.StationMonitor().Threshold(), 93.0 / 1440.0);
        QVERIFY(console.IntakeBuffer().SkipSensorAlarms());
        // LogAlarms was changed in the edited copy, but ApplyOptions left the console's value as
        // it was.
        QCOMPARE(console.Settings().LogAlarms, !edited.LogAlarms);
    }

    void ackSelectedWalksFromTheOldestLine()
    {
        TAlarmConsole console({ {}, false });
        int stops = 0;
        console.SetStopSoundHook([&] { ++stops; });
        for (int i = 1; i <= 6; ++i)
            console.AddAlarmLine(QStringLiteral("A%1").arg(i));
        // New alarm lines go on top, so A6 is row 0 and A1 the bottom.
        QCOMPARE(console.AlarmLines().Lines(), QStringList({ "A6", "A5", "A4", "A3", "A2", "A1" }));

        // The second and the fifth line from the top.
        console.AckSelectedAlarms({ 1, 4 });
        // Rows 1 and 4 are A5 and A2; they reach the acknowledged list oldest first, A2 then A5.
        QCOMPARE(console.AckedLines().Lines(), QStringList({ "A2", "A5" }));
        QCOMPARE(console.AlarmLines().Lines(), QStringList({ "A6", "A4", "A3", "A1" }));
        // One acknowledgement stops the sound once, whatever the number of lines.
        QCOMPARE(stops, 1);

        // Nothing selected: nothing happens, not even the sound stop.
        console.AckSelectedAlarms({});
        QCOMPARE(console.AlarmLines().Count(), 4);
        QCOMPARE(stops, 1);

        // Acknowledged lines go to the bottom, oldest first.
        console.AckAllAlarms();
        // The remaining A6, A4, A3 and A1 are appended oldest first (A1, A3, A4, A6), after the
        // lines already there.
        QCOMPARE(console.AckedLines().Lines(), QStringList({ "A2", "A5", "A1", "A3", "A4", "A6" }));
        QCOMPARE(console.AlarmLines().Count(), 0);
        QCOMPARE(stops, 2);
    }

    void ackAllOnEmptyListStillStopsTheSound()
    {
        TAlarmConsole console({ {}, false });
        int stops = 0;
        // The hook runs even with nothing to acknowledge, and its exception must not escape
        // AckAllAlarms.
        console.SetStopSoundHook([&] {
            ++stops;
            throw std::runtime_error("no sound device"); // ignored
        });
        console.AckAllAlarms();
        QCOMPARE(stops, 1);
        QCOMPARE(console.AlarmLines().Count(), 0);
        QCOMPARE(console.AckedLines().Count(), 0);
    }

    // Acknowledged lines stay in their order and the newest stay: beyond the limit the oldest go
    // until the kept number remains, whatever the size of each acknowledgement.
    void ackedListKeepsTheNewestLines_data()
    {
        QTest::addColumn<int>("batch"); // lines acknowledged at a time
        QTest::addColumn<int>("total");
        QTest::addColumn<bool>("selected"); // Ack Selected of every line, else Ack All
        QTest::addColumn<int>("kept");
        const int limit = TAlarmConsole::AckedLineLimit;
        const int kept = TAlarmConsole::AckedLinesKept;
        QTest::newRow("up to the limit") << 1000 << limit << false << limit;
        // A single line past the limit already trims down to the kept number, not just by one.
        QTest::newRow("one past the limit") << 1 << limit + 1 << false << kept;
        // 10,000 after ten rounds, then 8,000, 9,000, 10,000, 8,000, ...: 9,000 after 24.
        QTest::newRow("rounds") << 1000 << 24000 << false << 9000;
        QTest::newRow("rounds of selected lines") << 1000 << 24000 << true << 9000;
        // All lines in one acknowledgement still end at the kept number.
        QTest::newRow("one burst") << 3 * limit << 3 * limit << false << kept;
    }
    void ackedListKeepsTheNewestLines()
    {
        QFETCH(int, batch);
        QFETCH(int, total);
        QFETCH(bool, selected);
        QFETCH(int, kept);
        TAlarmConsole console({ {}, false });
        console.SetStopSoundHook([] {});
        QSignalSpy removed(&console.AckedLines(), &QAbstractItemModel::rowsRemoved);
        QList<int> rows;
        for (int i = 0; i < batch; ++i)
            rows << i;
        for (int n = 1; n <= total; ++n) {
            console.AddAlarmLine(QStringLiteral("A%1").arg(n));
            // Acknowledges only at every batch-th line, when batch lines are waiting.
            if (n % batch != 0)
                continue;
            if (selected)
                console.AckSelectedAlarms(rows);
            else
                console.AckAllAlarms();
            // The limit must hold after each acknowledgement, not just at the end.
            QVERIFY(console.AckedLines().Count() <= TAlarmConsole::AckedLineLimit);
        }
        QCOMPARE(console.AlarmLines().Count(), 0);
        const TConsoleLineList &acked = console.AckedLines();
        QCOMPARE(acked.Count(), kept);
        for (int row = 0; row < kept; ++row)
            QCOMPARE(acked.Line(row), QStringLiteral("A%1").arg(total - kept + 1 + row));
        // The view learns of every trim.
        if (kept < total)
            QVERIFY(!removed.isEmpty());
    }

    // No bound on what waits for acknowledgement: dropping a line would lose an alarm.
    void alarmsListKeepsEveryUnacknowledgedLine()
    {
        TAlarmConsole console({ {}, false });
        const int total = 3 * TAlarmConsole::AckedLineLimit;
        for (int n = 1; n <= total; ++n)
            console.AddAlarmLine(QStringLiteral("A%1").arg(n));
        QCOMPARE(console.AlarmLines().Count(), total);
        // The oldest line, A1, is at the bottom of the unbounded list.
        QCOMPARE(console.AlarmLines().Line(total - 1), QStringLiteral("A1"));
        console.AckAllAlarms();
        // Acknowledging all 3 × limit lines at once trims to the kept number, and the last kept
        // line is the newest.
        QCOMPARE(console.AckedLines().Count(), TAlarmConsole::AckedLinesKept);
        QCOMPARE(console.AckedLines().Lines().constLast(), QStringLiteral("A%1").arg(total));
    }

    void statusViewTrimsAt640To512()
    {
        // A fixed clock makes the timestamp prefix of each status line predictable.
        MockClock clock(QDateTime(QDate(2024, 3, 5), QTime(9, 30, 15)));
        TAlarmConsole console({ {}, false });
        for (int i = 1; i <= 639; ++i)
            console.AddStatusLine(QString::number(i));
        console.AddStatusLine(QStringLiteral("640"));
        QCOMPARE(console.StatusLines().Count(), 640);
        // Newest on top, prefixed with the clock's date and time and four spaces.
        QCOMPARE(console.StatusLines().Line(0), QStringLiteral("03/05/2024 09:30:15    640"));
        QCOMPARE(message(console.StatusLines().Line(639)), QStringLiteral("1"));

        console.AddStatusLine(QStringLiteral("641"));
        // The trim happens when the count goes past 640, not at 640, and drops to 512 in one step.
        QCOMPARE(console.StatusLines().Count(), 512);
        QCOMPARE(message(console.StatusLines().Line(0)), QStringLiteral("641"));
        // The oldest 129 lines went: the bottom one is now line 130.
        QCOMPARE(message(console.StatusLines().Line(511)), QStringLiteral("130"));
    }

    void statusLinesOfOtherThreadsArriveInOrder()
    {
        TAlarmConsole console({ {}, false });
        std::unique_ptr<QThread> worker(QThread::create([&] {
            for (int i = 0; i < 300; ++i)
                console.AddStatusLine(QStringLiteral("w%1").arg(i));
        }));
        worker->start();
        QVERIFY(worker->wait(10000));
        // Lines from another thread show up only as events are processed, which QTRY_COMPARE does
        // while it waits.
        QTRY_COMPARE(console.StatusLines().Count(), 300);
        for (int i = 0; i < 300; ++i)
            QCOMPARE(message(console.StatusLines().Line(299 - i)), QStringLiteral("w%1").arg(i));

        // A line of the window thread comes after those queued before it.
        std::unique_ptr<QThread> late(
            QThread::create([&] { console.AddStatusLine(QStringLiteral("from worker")); }));
        late->start();
        QVERIFY(late->wait(10000));
        console.AddStatusLine(QStringLiteral("from window"));
        // A line added on the window thread first lets the queued worker line in, so its own line
        // lands above it rather than below.
        QCOMPARE(message(console.StatusLines().Line(0)), QStringLiteral("from window"));
        QCOMPARE(message(console.StatusLines().Line(1)), QStringLiteral("from worker"));
    }

    void errorLinesAreRecognised_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("error");
        // Only "Error" or "ERROR" opening the message marks an error line; lower case or a later
        // position does not.
        QTest::newRow("numbered") << "03/05/2024 09:30:15    Error 4: Is NB Setup running?" << true;
        QTest::newRow("upper") << "03/05/2024 09:30:15    ERROR: Unable to write" << true;
        QTest::newRow("status") << "03/05/2024 09:30:15    Ready.." << false;
        QTest::newRow("inside") << "03/05/2024 09:30:15    No Error here" << false;
        QTest::newRow("lower") << "03/05/2024 09:30:15    error 4" << false;
    }
    void errorLinesAreRecognised()
    {
        QFETCH(QString, line);
        QFETCH(bool, error);
        QCOMPARE(TAlarmConsole::IsErrorLine(line), error);
    }

    void drainRoutesTargetsAndDropsUnknownCodes()
    {
        TAlarmConsole console({ {}, false });
        TAlarmBuffer &buffer = console.AlarmBuffer();
        // Code 0 makes an alarm line, 1 a status line; the unknown code 7 is dropped, yet still
        // taken out of the buffer.
        buffer.Push(QStringLiteral("alarm 1"), 0);
        buffer.Push(QStringLiteral("status"), 1);
        buffer.Push(QStringLiteral("stray"), 7);
        buffer.Push(QStringLiteral("alarm 2"), 0);
        console.DrainAlarmBuffer();
        // Alarm lines are drained in order, so the later one ends up on top.
        QCOMPARE(console.AlarmLines().Lines(), QStringList({ "alarm 2", "alarm 1" }));
        QCOMPARE(messages(console.StatusLines()), QStringList({ "status" }));
        QCOMPARE(buffer.Count(), 0);
    }

    // A shelved alarm reaches the Alarms list with its text unchanged, marked as shelved (the
    // list shows it in italics with a tip); the others are not marked.
    void shelvedAlarmsAreMarkedInTheList()
    {
        TAlarmConsole console({ {}, false });
        TAlarmBuffer::Line shelved { QStringLiteral("shelved alarm"), TAlarmBuffer::AlarmLine,
            AlarmKind::HighHigh, QStringLiteral("RIV1"), QStringLiteral("HH") };
        shelved.Shelved = true;
        console.AlarmBuffer().Push(shelved);
        console.AlarmBuffer().Push(QStringLiteral("plain alarm"), 0);
        console.DrainAlarmBuffer();
        const TConsoleLineList &list = console.AlarmLines();
        QCOMPARE(list.Lines(), QStringList({ "plain alarm", "shelved alarm" }));
        QVERIFY(!list.At(0).Shelved);
        QVERIFY(list.At(1).Shelved);
        // Each line gets its own non-zero Id.
        QVERIFY(list.At(1).Id != 0 && list.At(1).Id != list.At(0).Id);
        QCOMPARE(list.data(list.index(1), TConsoleLineList::ShelvedRole).toBool(), true);
        QVERIFY(list.data(list.index(1), Qt::FontRole).value<QFont>().italic());
        QVERIFY(!list.data(list.index(0), Qt::FontRole).value<QFont>().italic());
        QVERIFY(list.data(list.index(1), Qt::ToolTipRole).toString().startsWith("Shelved"));
    }

    void pausedLinesWaitAndFullBufferHoldsProducers()
    {
        TAlarmConsole console({ {}, false });
        QSignalSpy paused(&console, &TAlarmConsole::pausedChanged);
        console.SetPaused(true);
        QCOMPARE(paused.count(), 1);
        TAlarmBuffer &buffer = console.AlarmBuffer();
        // Twenty lines more than the buffer has places, so the producer has to block on a full
        // buffer.
        const int total = TAlarmBuffer::Places + 20;
        std::unique_ptr<QThread> producer(QThread::create([&] {
            for (int i = 0; i < total; ++i)
                buffer.Push(QStringLiteral("L%1").arg(i), i % 50 == 0 ? 1 : 0);
        }));
        producer->start();
        QTRY_COMPARE(buffer.Count(), TAlarmBuffer::Places);
        // While paused, draining moves nothing, so the producer stays blocked.
        console.DrainAlarmBuffer(); // paused: nothing moves
        QCoreApplication::processEvents();
        QCOMPARE(console.AlarmLines().Count(), 0);
        QVERIFY(!producer->isFinished());

        console.SetPaused(false);
        // Each drain frees places for the blocked producer; draining repeats until the producer
        // has pushed everything.
        QTRY_VERIFY_WITH_TIMEOUT((console.DrainAlarmBuffer(), producer->isFinished()), 20000);
        // A last drain takes the lines pushed after the final drain in the loop.
        console.DrainAlarmBuffer();
        // Status lines are the multiples of 50 below total, i.e. total/50 rounded up; e.g. 120
        // lines hold 3 (0, 50, 100), and (120+49)/50 is 3.
        const int statusLines = (total + 49) / 50;
        QCOMPARE(console.AlarmLines().Count(), total - statusLines);
        QCOMPARE(console.StatusLines().Count(), qMin(statusLines, 640));
        QCOMPARE(console.AlarmLines().Line(0), QStringLiteral("L%1").arg(total - 1));
        // L0 was a status line, so the oldest alarm line is L1.
        QCOMPARE(console.AlarmLines().Lines().constLast(), QStringLiteral("L1"));
    }

    void closeDecision()
    {
        TAlarmConsole console({ {}, false });
        RecordingPrompts prompts;
        console.SetPrompts(&prompts);

        // Nobody logged in: asked with OK and Cancel; the answer decides.
        QVERIFY(console.CloseQuery());
        prompts.closeAnswer = false;
        QVERIFY(!console.CloseQuery());
        // Both questions were asked as privileged closes, since nobody was logged in.
        QCOMPARE(prompts.asked, QList<bool>({ true, true }));

        // A close while the question is on screen is refused at once.
        prompts.closeAnswer = true;
        bool nested = true;
        prompts.duringConfirm = [&] { nested = console.CloseQuery(); };
        QVERIFY(console.CloseQuery());
        // The nested close is refused without a second question: three questions in all, not four.
        QVERIFY(!nested);
        QCOMPARE(prompts.asked.size(), 3);
        prompts.duringConfirm = {};

        // FULL among the access bits asks; other bits get the notice and stay open.
        console.SetAccessBits(2 | 1);
        QVERIFY(console.CloseQuery());
        console.SetAccessBits(1);
        QVERIFY(!console.CloseQuery());
        QCOMPARE(prompts.asked.constLast(), false);

        // A failing dialog lets the program close.
        prompts.throwOnConfirm = true;
        // An exception from the dialog lets the close go ahead.
        QVERIFY(console.CloseQuery());

        // A shutdown order while the question is open: the close goes ahead whatever the answer.
        prompts.throwOnConfirm = false;
        prompts.closeAnswer = false;
        {
            TAlarmConsole ordered({ {}, false });
            ordered.SetPrompts(&prompts);
            prompts.duringConfirm = [&] { ordered.ForcedClose(); };
            // A forced close while the question is open wins over the No answer.
            QVERIFY(ordered.CloseQuery());
            prompts.duringConfirm = {};
        }

        // The setup server's shutdown: closes without asking.
        prompts.throwOnConfirm = false;
        const qsizetype askedBefore = prompts.asked.size();
        QSignalSpy close(&console, &TAlarmConsole::closeRequested);
        console.ForcedClose();
        QCOMPARE(close.count(), 1);
        QVERIFY(console.CloseQuery());
        // After a forced close, closeRequested is emitted once and CloseQuery agrees without
        // asking anything.
        QCOMPARE(prompts.asked.size(), askedBefore);
    }

    void reInitializeWithoutSetupServer()
    {
        NoSuite suite;
        StartedConsole started(suite);
        TAlarmConsole &console = started.console;
        const QStringList lines = messages(console.StatusLines());
        // Newest first: the second pass of the sequence is not there, the first is complete.
        QCOMPARE(lines,
            QStringList({ TAlarmConsole::ReadyText, TAlarmConsole::SetupLoadFailedText,
                TAlarmConsole::SetupAbsentText, TAlarmConsole::RetrievingText }));
        QVERIFY(console.WorkerStopped());
        QVERIFY(console.Worker());
        QVERIFY(!console.Worker()->isRunning());
        QCOMPARE(console.Caption(), QStringLiteral("NB Alarm (local)"));
        QCOMPARE(started.prompts.refreshExceptions, 0);

        // Degraded: alarm lines are not drained on idle.
        console.AlarmBuffer().Push(QStringLiteral("held"), 0);
        QCoreApplication::processEvents();
        QCOMPARE(console.AlarmLines().Count(), 0);

        // Values pushed meanwhile survive the next ReInitialize.
        console.PushStationMessage(QStringLiteral("RIVER1"), QStringLiteral("STAGE"),
            QStringLiteral("2.5"), 45000, QStringLiteral("S"));
        console.ReInitialize();
        QCOMPARE(console.IntakeBuffer().Count(), 1);
        QCOMPARE(console.AlarmBuffer().Count(), 1);
        // The start's four lines plus the four added by ReInitialize make eight.
        QCOMPARE(console.StatusLines().Count(), 8);
    }

    void logAlarmsCreatesTheDirectoryOrStaysOff()
    {
        NoSuite suite;
        StartedConsole started(suite);
        TAlarmConsole &console = started.console;
        // The home path ends with a separator, so Alarms sits directly inside it.
        QCOMPARE(console.AlarmLogDirectory(), suite.home.path() + QStringLiteral("Alarms"));
        QVERIFY(console.SetLogAlarms(true));
        QVERIFY(QFileInfo(console.AlarmLogDirectory()).isDir());
        // SetLogAlarms returns the switch's new state: false here because logging was turned off.
        QVERIFY(!console.SetLogAlarms(false));
        QVERIFY(!console.LogAlarms());

        // A file where the directory should be: the switch stays off.
        QVERIFY(QDir(console.AlarmLogDirectory()).removeRecursively());
        suite.home.writeFile(QStringLiteral("Alarms"), "not a folder");
        QSignalSpy changed(&console, &TAlarmConsole::logAlarmsChanged);
        QVERIFY(!console.SetLogAlarms(true));
        QVERIFY(!console.LogAlarms());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toBool(), false);
        // The failure is reported as Error 102 with the directory's path, and the switch is
        // announced as false.
        QCOMPARE(message(console.StatusLines().Line(0)),
            QStringLiteral("Error 102: Unable to create ") + console.AlarmLogDirectory());
    }

    void logStatusMessagesAsksForTheFile()
    {
        NoSuite suite;
        StartedConsole started(suite);
        TAlarmConsole &console = started.console;
        RecordingPrompts &prompts = started.prompts;

        // Cancelled dialog: off.
        QVERIFY(!console.SetLogStatus(true));
        // The file dialog opens in the home directory.
        QCOMPARE(prompts.logDialogDirectory, suite.home.path());

        // An existing file, answer No: off, the file untouched.
        const QString existing = suite.home.writeFile(QStringLiteral("old.log"), "keep\r\n");
        prompts.logFile = existing;
        QVERIFY(!console.SetLogStatus(true));
        QCOMPARE(prompts.overwriteAsked, QStringList({ existing }));
        console.AddStatusLine(QStringLiteral("not logged"));
        // With overwrite refused, logging stays off and the old contents stay as they were.
        QCOMPARE(readAll(existing), QByteArray("keep\r\n"));

        // Yes: the old file goes, every line from now on is written.
        prompts.overwrite = true;
        QVERIFY(console.SetLogStatus(true));
        // Accepting deletes the old file at once; the next line creates it anew.
        QVERIFY(!QFile::exists(existing));
        console.AddStatusLine(QStringLiteral("logged"));
        // The full status line, timestamp included, is written with a CRLF ending.
        QCOMPARE(readAll(existing), console.StatusLines().Line(0).toUtf8() + "\r\n");

        // Off: no more writes.
        QVERIFY(!console.SetLogStatus(false));
        console.AddStatusLine(QStringLiteral("after"));
        // Only the line written while logging was on reached the file.
        QCOMPARE(readAll(existing).count("\r\n"), 1);
    }

    void unwritableStatusLogShowsAnErrorLinePerLine()
    {
        NoSuite suite;
        StartedConsole started(suite);
        TAlarmConsole &console = started.console;
        const QString path = suite.home.path() + QStringLiteral("missing/folder/status.log");
        started.prompts.logFile = path;
        QVERIFY(console.SetLogStatus(true));
        // Cleared so that only the two lines below are compared.
        console.ClearStatusMessages();
        console.AddStatusLine(QStringLiteral("one"));
        console.AddStatusLine(QStringLiteral("two"));
        QCOMPARE(messages(console.StatusLines()),
            QStringList({ "ERROR: Unable to write status message to " + path, "two",
                "ERROR: Unable to write status message to " + path, "one" }));
        QVERIFY(console.LogStatus());
    }

    // A group that is switched off but has channels on is silent: the load says so, once per
    // group, naming the channels.
    void disabledGroupsAreReportedAtLoad_data()
    {
        QTest::addColumn<QByteArray>("group");
        QTest::addColumn<QString>("line"); // empty: no line about the group
        QTest::newRow("disabled with channels")
            << QByteArray("EnableGroup=0\nEnableEmail=1\nEnablePager=1\nEnableSystem=1\n")
            << "Alarm group 3 is disabled: its e-mail, pager notifications are off";
        QTest::newRow("disabled with every channel")
            << QByteArray("EnableGroup=0\nEnableEmail=1\nEnableFax=1\nEnablePager=1\n"
                          "EnableVoice=1\nEnableSound=1\n")
            << "Alarm group 3 is disabled: its e-mail, fax, pager, voice call, sound "
               "notifications are off";
        QTest::newRow("switch missing") << QByteArray(
            "EnableFax=1\n") << "Alarm group 3 is disabled: its fax notifications are off";
        QTest::newRow("disabled without channels")
            << QByteArray("EnableGroup=0\nEnableSystem=1\nEnableSensor=1\n") << QString();
        QTest::newRow("enabled") << QByteArray("EnableGroup=1\nEnableEmail=1\nEnableVoice=1\n")
                                 << QString();
    }
    void disabledGroupsAreReportedAtLoad()
    {
        QFETCH(QByteArray, group);
        QFETCH(QString, line);
        NoSuite suite;
        suite.home.writeFile(TSettingsFile::FileName,
            "[Options]\nAlarmGroups=3,4\n[AlarmGroup:3]\n" + group
                + "[AlarmGroup:4]\nEnableGroup=1\nEnableEmail=1\n");
        StartedConsole started(suite);
        QCOMPARE(started.console.Groups().count(), 2);
        QStringList about;
        for (const QString &m : messages(started.console.StatusLines()))
            if (m.startsWith(QLatin1String("Alarm group ")))
                about << m;
        QCOMPARE(about, line.isEmpty() ? QStringList() : QStringList { line });
    }

    void settingsAreLoadedAtStartAndSavedAtClose()
    {
        NoSuite suite;
        suite.home.writeFile(TSettingsFile::FileName, "[Options]\nErrorsOnly=1\nLogDetail=0\n");
        StartedConsole started(suite);
        TAlarmConsole &console = started.console;
        QCOMPARE(console.SettingsFile(), suite.home.path() + TSettingsFile::FileName);
        QVERIFY(console.ErrorsOnly());
        QCOMPARE(console.LogDetail(), 0);

        console.SetErrorsOnly(false);
        // Shutdown saves the settings: the ErrorsOnly change is written, and the untouched
        // LogDetail keeps its loaded value.
        console.Shutdown();
        QCOMPARE(console.Caption(), TAlarmConsole::ShuttingDownCaption);
        TAppSettings saved;
        TAlarmGrpList groups;
        QVERIFY(TSettingsFile(console.SettingsFile()).load(saved, groups));
        QVERIFY(!saved.ErrorsOnly);
        QCOMPARE(saved.LogDetail, 0);
    }
};

QTEST_GUILESS_MAIN(TestAlarmConsole)
#include "tst_alarmconsole.moc"
