// The console with real peers: stand-in suite servers on a private bus.

#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"
#include "app/TDataListThread.h"
#include "app/TUserLogin.h"
#include "groups/TAlarmGrpList.h"
#include "links/TDdeService.h"
#include "links/TNBAlarmDatabase.h"
#include "links/TSuiteLinks.h"
#include "links/dde/TDdeClient.h"
#include "model/TStationUpdate.h"
#include "notify/TNotificationScheduler.h"
#include "notify/TOutboxModel.h"
#include "notify/email/TEmailChannel.h"
#include "suite/OwnAppID.h"
#include "suite/SuiteTime.h"
#include "suite/TSuiteUsers.h"
#include "support/MockClock.h"
#include "support/PinnedLocale.h"
#include "support/SuiteFixture.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

// Returns an empty array when the file cannot be opened, so a missing day file fails the exact
// comparison with non-empty expected content instead of stopping the test.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reduces a stored status line to the part TAlarmConsole::StatusMessage extracts, so tests compare
// the message and not the whole stored line.
QString message(const QString &statusLine)
{
    return TAlarmConsole::StatusMessage(statusLine);
}

// Keeps the list's order, so index comparisons made on the result hold for the status list itself.
QStringList messages(const TConsoleLineList &lines)
{
    QStringList out;
    for (const QString &line : lines.Lines())
        out << message(line);
    return out;
}

// QStringList::filter keeps each line containing part as a case-sensitive substring; an empty
// result means no such line has been listed yet.
QStringList matching(const TConsoleLineList &lines, const QString &part)
{
    return lines.Lines().filter(part);
}

// Never asked in these tests unless the test says so.
class CountingPrompts final : public TAlarmConsole::Prompts
{
public:
    // Counts each close confirmation and agrees to it, so a test can prove a forced close asked
    // nothing by finding the count still 0.
    bool ConfirmClose(bool) override
    {
        ++confirmations;
        return true;
    }
    // Counted so a test can end by asserting that no refresh failure was shown.
    void ShowRefreshException() override { ++refreshExceptions; }
    QString AskStatusLogFile(const QString &) override { return {}; }
    bool AskOverwrite(const QString &) override { return false; }
    TNBDataBaseWindow::Answer AskMemoryProblem(const QString &, const QString &) override
    {
        return TNBDataBaseWindow::Answer::Ignore;
    }
    int confirmations = 0;
    int refreshExceptions = 0;
};

// A private suite with the console's settings file, the stand-in setup server with the sample
// network and a stand-in decoder.
class Suite
{
public:
    // Writes the console's settings file into the fixture home before any console exists, so the
    // console reads it when it starts; the default empty array gives a file with no entries.
    explicit Suite(const QByteArray &settings = {})
    {
        fixture.home().writeFile(QStringLiteral("NBAlarm.XFG"), settings);
    }
    // Must succeed before a RunningConsole starts, as RunningConsole::start waits for the decoder
    // link. Returns false if the fixture is invalid or either process did not start.
    bool start()
    {
        setup = fixture.startSetup(SuiteFixture::sampleNetwork());
        decoder = fixture.startSim(
            SuiteApp::NBDecode, { QStringLiteral("--config"), SuiteSimProcess::sampleNetwork() });
        return fixture.isValid() && setup && decoder;
    }

    // A decoder notice; time in suite seconds.
    QString notice(const QString &records, SuiteTime time)
    {
        // Sends "notice $GOESTIMED <time> <records>" and returns the decoder's reply; records are
        // comma-separated pairs such as "RIVER1.STAGE,4.80", and callers treat a reply starting
        // with ERROR as a refused notice.
        return decoder->command(
            QStringLiteral("notice $GOESTIMED %1 %2").arg(QString::number(time), records));
    }

    SuiteFixture fixture;
    SuiteSimProcess *setup = nullptr;
    SuiteSimProcess *decoder = nullptr;
};

struct RunningConsole
{
    explicit RunningConsole(const TAlarmConsole::Options &options = { {}, false })
        : console(options)
    {
        // Installed before Start so no question can reach a dialog; prompts is declared before
        // console, so it is built first and destroyed last.
        console.SetPrompts(&prompts);
        // A short worker wait, so the worker's timeout work comes round often during a test.
        console.SetWorkerWaitTimeout(100);
    }
    bool start()
    {
        // The decoder link comes up asynchronously, so start() polls with the event loop running
        // for up to ten seconds and returns false if it never connects.
        console.Start();
        return QTest::qWaitFor(
            [this] { return console.Links().IsConnected(SuiteApp::NBDecode); }, 10000);
    }
    CountingPrompts prompts;
    TAlarmConsole console;
};

} // namespace

class TestConsoleIntegration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { pinTestLocale(); }

    void decoderNoticeReachesTheListAndTheDayFile()
    {
        // LogAlarms=1 turns alarm logging on, which is what creates the day file checked below.
        Suite suite("[Options]\r\nLogAlarms=1\r\n");
        QVERIFY(suite.start());
        RunningConsole running;
        QVERIFY(running.start());
        TAlarmConsole &console = running.console;
        QVERIFY(!console.WorkerStopped());
        QVERIFY(console.Worker()->isRunning());
        // Line(0) is the newest status line; after start it must be the ready text.
        QCOMPARE(message(console.StatusLines().Line(0)), TAlarmConsole::ReadyText);

        // RIVER1's stage above its HighHigh limit of 4.5.
        QVERIFY(!suite.notice(QStringLiteral("RIVER1.STAGE,4.80"), SuiteNow()).startsWith("ERROR"));
        // QTRY keeps the event loop running for up to ten seconds while the notice travels to the
        // worker and back as an Alarms line.
        QTRY_VERIFY_WITH_TIMEOUT(!matching(console.AlarmLines(), "RIVER1.STAGE").isEmpty(), 10000);
        // The last-data text is no longer the all-zero placeholder, so the notice also reached the
        // console's data bookkeeping.
        QVERIFY(console.LastDataText() != QStringLiteral("00/00/0000 00:00:00"));

        // Every line of the Alarms list is in the day's file, exactly, oldest first.
        const QString dayFile = console.AlarmLogDirectory() + QLatin1Char('/')
            + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".ALM");
        // Lines() lists the newest line first, so walking it backwards gives the file's
        // oldest-first order; each line is written as UTF-8 followed by CRLF.
        QByteArray expected;
        const QStringList lines = console.AlarmLines().Lines();
        for (auto it = lines.crbegin(); it != lines.crend(); ++it)
            expected += it->toUtf8() + "\r\n";
        // An extra, missing or reordered line in the day file fails this exact comparison; the
        // next check guards against both being empty.
        QCOMPARE(readAll(dayFile), expected);
        QVERIFY(expected.contains("HighHighAlarm for RIVER1.STAGE"));
        QCOMPARE(running.prompts.refreshExceptions, 0);
    }

    // The whole road of a notification: a decoder's notice, the worker's alarm, the scheduler's
    // cycle, a job in the group's e-mail outbox and the new "$LASTALARM" at a DDE client's
    // advise loop, which another program keeps open over the console's own socket.
    void alarmReachesTheEmailOutboxAndTheDdeAdvise()
    {
        // One enabled alarm group, with e-mail on and RIVER1.STAGE as its only sensor, sending
        // through an SMTP host on the loopback address.
        Suite suite("[Options]\r\nAlarmGroups=1\r\n"
                    "[AlarmGroup:1]\r\nEnableGroup=1\r\nEnableEmail=1\r\nEnableSensor=1\r\n"
                    "Sensors=RIVER1.STAGE\r\n"
                    "[AlarmGroup:1:EmailSettings]\r\nEmailEnabled=1\r\nHostName=127.0.0.1\r\n"
                    "From=alarms@example.org\r\nTo=duty@example.org\r\n");
        QVERIFY(suite.start());
        // Declared before the console, so the socket directory is removed only after the console
        // and the client are gone.
        QTemporaryDir sockets;
        TAlarmConsole::Options options;
        options.PublishOnBus = true;
        options.DdeSocketDirectory = sockets.path();
        RunningConsole running(options);
        QVERIFY(running.start());
        TAlarmConsole &console = running.console;
        QCOMPARE(console.Groups().count(), 1);
        // The e-mail fails at once (nothing listens on port 25): keep its row for the check.
        console.Scheduler().Email().tmrUpdate->stop();

        // Another program follows "$LASTALARM".
        QProcess advise;
        // Starts the nbdde tool from the build tree on the console's own DDE socket path, advising
        // on "$LASTALARM"; its standard output is read below.
        advise.start(QStringLiteral(NB_TOOLS_DIR "/nbdde/nbdde"),
            { QStringLiteral("--socket"),
                console.Dde().Server().socketPath(TDdeService::ServiceName),
                QStringLiteral("advise"), QStringLiteral("$LASTALARM") });
        QVERIFY(advise.waitForStarted(10000));
        // The notice goes out only after the console has registered the advise, so the new
        // "$LASTALARM" value cannot arrive before the client listens.
        QTRY_VERIFY_WITH_TIMEOUT(console.Items().IsAdvised(QStringLiteral("$LASTALARM")), 10000);

        QVERIFY(!suite.notice(QStringLiteral("RIVER1.STAGE,4.80"), SuiteNow()).startsWith("ERROR"));
        TOutboxModel &outbox = console.Scheduler().Email().Outbox();
        // Waits up to fifteen seconds for the scheduler's cycle to put a job in the group's
        // outbox.
        QTRY_VERIFY_WITH_TIMEOUT(outbox.Count() > 0, 15000);
        const QString row = outbox.data(outbox.index(0, TOutboxModel::TextColumn)).toString();
        QVERIFY2(row.contains(QStringLiteral("RIVER1.STAGE")), qPrintable(row));

        // readAllStandardOutput returns only what arrived since the last call, so each poll
        // appends to seen and the match runs on everything received.
        QByteArray seen;
        QTRY_VERIFY_WITH_TIMEOUT(
            (seen += advise.readAllStandardOutput()).contains("HighHighAlarm for RIVER1.STAGE"),
            15000);
        // The client's output begins with the item name, a tab and the bracket that opens the
        // alarm text.
        QVERIFY2(seen.startsWith("$LASTALARM\t["), seen.constData());
        // The client says goodbye to the console, whose event loop must keep running meanwhile.
        advise.terminate();
        QTRY_COMPARE_WITH_TIMEOUT(advise.state(), QProcess::NotRunning, 10000);
    }

    void refreshReInitializesAndShutdownClosesWithoutAsking()
    {
        Suite suite;
        QVERIFY(suite.start());
        RunningConsole running;
        QVERIFY(running.start());
        TAlarmConsole &console = running.console;

        QCOMPARE(suite.setup->command(QStringLiteral("refresh")), QStringLiteral("OK"));
        QTRY_VERIFY_WITH_TIMEOUT(
            messages(console.StatusLines()).contains(QStringLiteral("Refresh command received")),
            10000);
        QTRY_COMPARE_WITH_TIMEOUT(
            message(console.StatusLines().Line(0)), TAlarmConsole::ReadyText, 10000);
        const QStringList lines = messages(console.StatusLines());
        // Status lines are newest first, so a smaller index is a later line: the first Retrieving
        // hit lying before the refresh line shows retrieval ran again after it.
        const qsizetype refresh = lines.indexOf(QStringLiteral("Refresh command received"));
        QVERIFY(lines.indexOf(TAlarmConsole::RetrievingText) < refresh);
        // Two retrievals in all: one at start and one for the refresh.
        QCOMPARE(lines.count(TAlarmConsole::RetrievingText), 2);
        QTRY_VERIFY(!console.WorkerStopped());
        QVERIFY(console.Worker()->isRunning());

        // The setup server shuts the suite down: the console closes without a question.
        QSignalSpy close(&console, &TAlarmConsole::closeRequested);
        // The test plays the window's part on closeRequested: CloseQuery decides and only a yes
        // runs Shutdown; console as context object drops the connection with the console.
        connect(&console, &TAlarmConsole::closeRequested, &console, [&console] {
            if (console.CloseQuery())
                console.Shutdown();
        });
        QCOMPARE(suite.setup->command(QStringLiteral("shutdown stay")), QStringLiteral("OK"));
        QTRY_COMPARE_WITH_TIMEOUT(close.count(), 1, 10000);
        // A close started by the setup server is marked forced, so CloseQuery asks nothing, as the
        // confirmation count below shows.
        QVERIFY(console.IsForcedClose());
        QVERIFY(console.IsClosing());
        QCOMPARE(running.prompts.confirmations, 0);
        // Shutdown stopped the worker and the link reconnect timer, so nothing keeps trying to
        // reach the stopped suite.
        QVERIFY(!console.Worker()->isRunning());
        QVERIFY(!console.Links().ReconnectTimer().isActive());
    }

    void logOffIsReportedToTheSetupServer()
    {
        Suite suite;
        QVERIFY(suite.start());
        QTemporaryDir dir;
        const QString users = dir.filePath(QStringLiteral("nimbrel.conf"));
        QString error;
        // Write returns false and fills error on failure; this account is the one logged in below.
        QVERIFY(TSuiteUsers(users).Write(
            QStringLiteral("Op"), QStringLiteral("pw"), QStringLiteral("1"), &error));
        TAlarmConsole::Options options;
        options.PublishOnBus = false;
        options.SuiteConfigFile = users;
        RunningConsole running(options);
        QVERIFY(running.start());
        TUserLogin &login = running.console.Login();
        // RunCommand takes its credentials from the given function instead of a dialog; here they
        // match the user just written.
        QCOMPARE(login.RunCommand([] {
            return std::optional<TUserLogin::Credentials>(
                { QStringLiteral("Op"), QStringLiteral("pw") });
        }),
            TUserLogin::Outcome::LoggedIn);
        QCOMPARE(suite.setup->command(QStringLiteral("users")), QString());
        login.LogOff();
        // LogOff reports on the status view at once, so no wait is needed here.
        QCOMPARE(message(running.console.StatusLines().Line(0)), QStringLiteral("Op logged off"));
        // The report to the setup server arrives asynchronously, so its "users" answer is polled
        // until it names the console's own app ID with ",NONE,".
        QTRY_COMPARE_WITH_TIMEOUT(suite.setup->command(QStringLiteral("users")),
            OwnAppID() + QStringLiteral(",NONE,"), 10000);
    }

    void silentStationRaisesItsNoDataAlarmOnTime()
    {
        // A one-minute no-data span (0.02 h gives whole minutes: 1).
        Suite suite("[OptionsSettings]\r\nStnDataHour=0.02\r\n");
        QVERIFY(suite.start());
        // The mock clock starts from the real current time before the console starts; the loop
        // below moves it with advanceSecs.
        MockClock clock(QDateTime::currentDateTime());
        RunningConsole running;
        QVERIFY(running.start());
        TAlarmConsole &console = running.console;
        TStationUpdate &monitor = console.StationMonitor();
        // Threshold is a fraction of a day: one minute is 1/1440 of a day.
        QCOMPARE(monitor.Threshold(), 1.0 / 1440);

        const SuiteTime start = SuiteNow();
        suite.notice(QStringLiteral("RIVER1.STAGE,2.10"), start);
        suite.notice(QStringLiteral("RIVER2.STAGE,1.40"), start);
        QTRY_VERIFY_WITH_TIMEOUT(monitor.LastData(QStringLiteral("RIVER1")) > 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(monitor.LastData(QStringLiteral("RIVER2")) > 0, 10000);

        auto noData = [&console](const char *station) {
            return matching(console.AlarmLines(),
                QStringLiteral("No Data Alarm - No data for ") + QLatin1String(station))
                .size();
        };
        // RIVER2 keeps sending every 40 s; RIVER1 is silent from the start.
        for (int step = 1; step <= 3; ++step) {
            // Three steps of 40 s take the clock 120 s past the start: RIVER1 has then been silent
            // for twice the one-minute span, while RIVER2's newest data are never more than 40 s
            // old.
            clock.advanceSecs(40);
            const double before = monitor.LastData(QStringLiteral("RIVER2"));
            suite.notice(QStringLiteral("RIVER2.STAGE,1.50"), SuiteNow());
            // Waiting for RIVER2's last data to move on makes sure its notice was handled before
            // the clock moves again.
            QTRY_VERIFY_WITH_TIMEOUT(monitor.LastData(QStringLiteral("RIVER2")) > before, 10000);
            if (step == 1) {
                // 40 s of silence: within the span, a few worker passes raise nothing.
                QTest::qWait(500);
                QCOMPARE(noData("RIVER1"), 0);
            }
        }
        // QTRY_COMPARE returns as soon as exactly one RIVER1 no-data line is listed; RIVER2, which
        // kept reporting, must have none.
        QTRY_COMPARE_WITH_TIMEOUT(noData("RIVER1"), 1, 10000);
        QCOMPARE(noData("RIVER2"), 0);
    }

    void secondStartRestoresTheFirst()
    {
        Suite suite;
        QVERIFY(suite.start());
        QTemporaryDir runtime;
        // Qt expects XDG_RUNTIME_DIR to be owner-only (0700); the temporary directory is set so
        // before both programs use it.
        QVERIFY(QFile::setPermissions(runtime.path(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        const QString program = QStringLiteral(NB_BINARY_DIR "/src/nbalarm");
        // Fails with a clear message when the program has not been built, instead of a start
        // timeout.
        QVERIFY2(QFileInfo(program).isExecutable(), "the nbalarm program is not built");

        QProcess first;
        first.setProcessEnvironment(environment);
        first.setProcessChannelMode(QProcess::MergedChannels);
        first.start(program, { QStringLiteral("--normal") });
        QVERIFY(first.waitForStarted(10000));
        // Waiting for the console's bus name shows the first instance is up and reachable before
        // the second starts.
        QVERIFY(WaitForBusName(suite.fixture.busAddress(), TAlarmConsole::BusService, true, 20000));

        QProcess second;
        second.setProcessEnvironment(environment);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(program, {});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        // It ends with its own code and a line that says why, after the restore.
        QCOMPARE(second.exitCode(), 4);
        QVERIFY(second.readAll().contains("another NB Alarm console already runs"));
        QVERIFY(first.state() == QProcess::Running);

        QByteArray output;
        // The first instance's merged output is collected across polls until it reports the
        // restore request.
        QTRY_VERIFY_WITH_TIMEOUT(
            (output += first.readAll()).contains("Restore requested by another start"), 10000);

        // SIGTERM closes it without a question, through the close sequence (settings saved).
        QFile::remove(suite.fixture.home().path() + QStringLiteral("NBAlarm.XFG"));
        first.terminate();
        QVERIFY(first.waitForFinished(20000));
        // A normal exit with code 0 shows SIGTERM was handled by the close sequence; the default
        // action would end the process as a crash.
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        // The settings file removed above exists again, so the close sequence saved the settings.
        QVERIFY(QFile::exists(suite.fixture.home().path() + QStringLiteral("NBAlarm.XFG")));
    }
};

QTEST_GUILESS_MAIN(TestConsoleIntegration)
#include "tst_console_integration.moc"
