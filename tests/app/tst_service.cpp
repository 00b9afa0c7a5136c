// The programs as operators run them: options and exit codes without a display, and the console
// as a service (no window) on a private suite, with its signals and its start-up checks.

#include "app/TAlarmConsole.h"
#include "suite/SuiteTime.h"
#include "support/PinnedLocale.h"
#include "support/ServiceProcess.h"
#include "support/SuiteFixture.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString tool(const QString &name)
{
    return QStringLiteral(NB_BINARY_DIR "/tools/") + name + QLatin1Char('/') + name;
}

QString program(const QString &name)
{
    return name == QLatin1String("nbalarm") ? Nbalarm : tool(name);
}

constexpr uid_t NobodyId = 65534;
// The exit code of a child that, as "nobody", cannot reach the program it should run.
constexpr int NobodyCannotRun = 98;

struct Outcome
{
    int Code = -1; // -1: crashed or did not end
    QByteArray Out;
    QByteArray Err;
};

Outcome run(const QString &path, const QStringList &arguments, const QProcessEnvironment &env,
    bool asNobody = false)
{
    QProcess process;
    process.setProcessEnvironment(env);
    if (asNobody) {
        const QByteArray program = QFile::encodeName(path);
        process.setChildProcessModifier([program] {
            (void)::setgroups(0, nullptr);
            if (::setgid(NobodyId) != 0 || ::setuid(NobodyId) != 0)
                ::_exit(99);
            // A build below a folder only its owner may enter (a clone in mktemp -d's folder):
            // the program cannot run as another user there at all.
            if (::access(program.constData(), X_OK) != 0)
                ::_exit(NobodyCannotRun);
        });
    }
    process.start(path, arguments);
    Outcome outcome;
    if (!process.waitForFinished(60000)) {
        process.kill(); // a program that does not end on its own fails the case
        process.waitForFinished(10000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        outcome.Code = process.exitCode();
    }
    outcome.Out = process.readAllStandardOutput();
    outcome.Err = process.readAllStandardError();
    return outcome;
}

QByteArray suiteConfiguration(const QString &home, const QString &busAddress)
{
    return "[Settings]\nHome=" + home.toUtf8() + "\nBusAddress=" + busAddress.toUtf8()
        + "\n[DDE]\nPort=0\n";
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The runtime folder the programs fall back to without XDG_RUNTIME_DIR, below TMPDIR.
QString fallbackRuntime(const QString &temp)
{
    return temp + QStringLiteral("/runtime-")
        + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
}

// The lines of standard error that do not start with prefix (empty ones left out).
QList<QByteArray> unmarkedLines(const QByteArray &err, const QByteArray &prefix)
{
    QList<QByteArray> unmarked;
    for (const QByteArray &line : err.split('\n'))
        if (!line.isEmpty() && !line.startsWith(prefix))
            unmarked.append(line);
    return unmarked;
}

// The status messages of standard error, oldest first, without prefix and time stamp.
QStringList statusMessages(const QByteArray &err)
{
    QStringList messages;
    for (const QByteArray &line : err.split('\n'))
        messages.append(TAlarmConsole::StatusMessage(QString::fromUtf8(line)));
    return messages;
}

} // namespace

class TestService : public QObject
{
    Q_OBJECT

    // A suite with its setup server, started once for the cases that need one to be there.
    std::unique_ptr<SuiteFixture> m_suite;

private Q_SLOTS:
    void initTestCase()
    {
        pinTestLocale();
        m_suite = std::make_unique<SuiteFixture>();
        QVERIFY2(m_suite->isValid(), qPrintable(m_suite->errorString()));
        QVERIFY(m_suite->startSetup(SuiteFixture::sampleNetwork()));
        for (const QString &name :
            { QStringLiteral("nbalarm"), QStringLiteral("nbdde"), QStringLiteral("nbcom"),
                QStringLiteral("nbsuite-sim"), QStringLiteral("nbsnpp-sim") })
            QVERIFY2(QFileInfo(program(name)).isExecutable(), qPrintable(name + " is not built"));
        // The consoles started here inherit the usual soft limit of open files, so that
        // serviceEndToEnd sees them raise it.
        struct rlimit files = {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &files), 0);
        if (files.rlim_max > 1024) {
            files.rlim_cur = 1024;
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &files), 0);
        }
    }

    void cleanupTestCase() { m_suite.reset(); }

    // Options are read before any window system: every case works without a display.
    void optionsWithoutADisplay_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("onStandardError"); // else standard output
        QTest::addColumn<QStringList>("says");

        for (const char *name : { "nbalarm", "nbdde", "nbcom", "nbsuite-sim", "nbsnpp-sim" }) {
            QTest::addRow("%s --help", name) << name << QStringList { "--help" } << 0 << false
                                             << QStringList { "--help", "--version" };
            QTest::addRow("%s --version", name)
                << name << QStringList { "--version" } << 0 << false
                << QStringList { QString::fromLatin1(name) + QLatin1Char(' ') };
        }
        QTest::newRow("nbalarm --help documents its running")
            << "nbalarm" << QStringList { "-h" } << 0 << false
            << QStringList { "--service", "--check-config", "NIMBREL_CONF", "NIMBREL_BUS_ADDRESS",
                   "XDG_RUNTIME_DIR", "NBAlarm.XFG", "SIGHUP", "Exit codes:", "  3  ",
                   "  4  another console already runs" };
        QTest::newRow("unknown option") << "nbalarm" << QStringList { "--bogus" } << 2 << true
                                        << QStringList { "Unknown option 'bogus'", "--help" };
        QTest::newRow("option without its value")
            << "nbalarm" << QStringList { "--service", "--settings" } << 2 << true
            << QStringList { "Missing value after '--settings'" };
        QTest::newRow("settings path is a folder")
            << "nbalarm" << QStringList { "--service", "--settings", QDir::tempPath() } << 2 << true
            << QStringList { "is a folder" };
        QTest::newRow("stray argument") << "nbalarm" << QStringList { "--service", "extra" } << 2
                                        << true << QStringList { "unexpected argument: extra" };
        QTest::newRow("screenshot delay that is no number")
            << "nbalarm" << QStringList { "--screenshot-after", "soon" } << 2 << true
            << QStringList { "--screenshot-after" };
        QTest::newRow("window without a display") << "nbalarm" << QStringList {} << 2 << true
                                                  << QStringList { "no display", "--service" };
    }
    void optionsWithoutADisplay()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(bool, onStandardError);
        QFETCH(QStringList, says);

        Sandbox sandbox;
        QProcessEnvironment environment = headless(sandbox);
        // Nothing of this machine's suite is read.
        environment.insert(QStringLiteral("NIMBREL_CONF"), sandbox.path("absent.conf"));
        const Outcome outcome = run(program(name), arguments, environment);
        QCOMPARE(outcome.Code, code);
        const QString text = QString::fromLocal8Bit(onStandardError ? outcome.Err : outcome.Out);
        for (const QString &part : says)
            QVERIFY2(text.contains(part), qPrintable(part + " not in: " + text));
        QVERIFY2(!outcome.Err.contains("qt.qpa"), outcome.Err.constData());
        // A refused start leaves no lock behind.
        QVERIFY(!QFileInfo::exists(sandbox.runtime() + QStringLiteral("/nbalarm.lock")));
    }

    // A service refuses to start on a suite it cannot serve, and says why.
    void serviceRefusesAnUnusableSuite_data()
    {
        QTest::addColumn<QString>("suite");
        QTest::addColumn<QString>("says");
        QTest::addColumn<int>("code");

        QTest::newRow("no suite configuration") << "none"
                                                << "No suite configuration found (tried " << 3;
        QTest::newRow("configuration that is no INI") << "garbage"
                                                      << "is no valid INI file" << 3;
        QTest::newRow("configuration without a home") << "no home"
                                                      << "names no suite home" << 3;
        QTest::newRow("suite home missing") << "missing home"
                                            << "does not exist" << 3;
        QTest::newRow("suite home read-only") << "read-only home"
                                              << "cannot be written" << 3;
        // The bus may come later: a code of its own, which a service manager may retry.
        QTest::newRow("no suite bus") << "no bus"
                                      << "No suite bus" << 5;
    }
    void serviceRefusesAnUnusableSuite()
    {
        QFETCH(QString, suite);
        QFETCH(QString, says);
        QFETCH(int, code);

        Sandbox sandbox;
        const QString home = sandbox.path("home");
        QDir().mkpath(home);
        const QString conf = sandbox.path("nimbrel.conf");
        QProcessEnvironment environment = headless(sandbox);
        environment.insert(QStringLiteral("NIMBREL_CONF"), conf);
        environment.remove(QStringLiteral("NIMBREL_BUS_ADDRESS"));
        // Only the suite's own bus counts: none of the session's.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        const QString noBus = QStringLiteral("unix:path=") + sandbox.path("no-bus-here");
        bool asNobody = false;
        QString program = Nbalarm;

        if (suite == "garbage") {
            sandbox.write("nimbrel.conf",
                QByteArray("\x7f"
                           "ELF\x02\x01\x00\x00 binary",
                    16));
        } else if (suite == "no home") {
            sandbox.write("nimbrel.conf", "[Settings]\nBusAddress=" + noBus.toUtf8() + "\n");
        } else if (suite == "missing home") {
            sandbox.write("nimbrel.conf", suiteConfiguration(sandbox.path("gone"), noBus));
        } else if (suite == "read-only home") {
            sandbox.write("nimbrel.conf", suiteConfiguration(home, noBus));
            ::chmod(QFile::encodeName(home).constData(), 0555);
            // Root may write anywhere: the program then runs as an ordinary user, from a copy
            // in the sandbox, since the build may lie below a folder only its owner may enter.
            if (::geteuid() == 0) {
                program = sandbox.path("nbalarm");
                QVERIFY(QFile::copy(Nbalarm, program));
                sandbox.giveToNobody();
                asNobody = true;
            }
        } else if (suite == "no bus") {
            sandbox.write("nimbrel.conf", suiteConfiguration(home, noBus));
        }

        const Outcome outcome
            = run(program, { QStringLiteral("--service") }, environment, asNobody);
        if (asNobody && outcome.Code == NobodyCannotRun)
            QSKIP("the build lies below a folder that the user \"nobody\" cannot enter");
        QVERIFY2(outcome.Code == code, outcome.Err.constData());
        const QString err = QString::fromLocal8Bit(outcome.Err);
        QVERIFY2(err.contains(says), qPrintable(err));
        QVERIFY2(err.contains("the service does not start"), qPrintable(err));
        // Nothing was made in the home.
        QVERIFY(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    void checkConfig_data()
    {
        QTest::addColumn<QString>("suite");
        QTest::addColumn<QByteArray>("dde"); // more of the [DDE] section
        QTest::addColumn<QString>("runtime"); // "own", "open", "not set"
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("says");

        QTest::newRow("good") << "good" << QByteArray() << "own" << 0
                              << QStringList { "Suite configuration: ", "(found)",
                                     "Suite home: ", "Settings file: ", "Runtime folder: ",
                                     "DDE socket: ", "DDE network shares: none",
                                     "Notification journal: ", "No problems found." };
        QTest::newRow("no settings file yet")
            << "no settings" << QByteArray() << "own" << 0
            << QStringList { "not there yet", "No problems found." };
        QTest::newRow("damaged settings file")
            << "damaged settings" << QByteArray() << "own" << 1
            << QStringList { "NBAlarm.XFG is no valid INI file" };
        QTest::newRow("missing home")
            << "missing home" << QByteArray() << "own" << 1 << QStringList { "does not exist" };
        QTest::newRow("configuration that is no INI")
            << "garbage" << QByteArray() << "own" << 1
            << QStringList { "is no valid INI file (line 2" };
        QTest::newRow("no configuration")
            << "none" << QByteArray() << "own" << 1
            << QStringList { "(not found)", "No suite configuration found" };
        // What a service would then fail on, though the files are fine.
        QTest::newRow("no suite bus")
            << "no bus" << QByteArray() << "own" << 1 << QStringList { "ERROR: No suite bus (" };
        QTest::newRow("runtime folder open to others")
            << "good" << QByteArray() << "open" << 1
            << QStringList { "ERROR: The runtime folder ", "has mode 0755" };
        QTest::newRow("no runtime folder yet: made at start")
            << "good" << QByteArray() << "not set" << 0
            << QStringList { "XDG_RUNTIME_DIR is not set: the fallback", "No problems found." };
        QTest::newRow("DDE address that can be listened on")
            << "good" << QByteArray("Addresses=127.0.0.1\nSecret=s3cret-for-test\n") << "own" << 0
            << QStringList { "DDE network shares: 127.0.0.1, port 0", "No problems found." };
        QTest::newRow("DDE address of no interface here")
            << "good" << QByteArray("Addresses=127.0.0.1,192.0.2.1\nSecret=s3cret-for-test\n")
            << "own" << 1
            << QStringList { "ERROR: [DDE] Addresses: cannot listen at 192.0.2.1 port 0 (" };
        QTest::newRow("DDE text that is no address")
            << "good" << QByteArray("Addresses=not-an-address\nSecret=s3cret-for-test\n") << "own"
            << 1 << QStringList { "ERROR: [DDE] Addresses: not-an-address is not an address" };
        QTest::newRow("DDE address without a secret")
            << "good" << QByteArray("Addresses=127.0.0.1\n") << "own" << 1
            << QStringList { "ERROR: The network shares do not listen: [DDE] Addresses is set but "
                             "neither Secret nor SecretFile is" };
        QTest::newRow("MQTT broker taking commands")
            << "good"
            << QByteArray("[MQTT]\nBroker=mqtts://broker.example\nUsername=u\nAcceptCommands=1\n")
            << "own" << 0
            << QStringList { "MQTT: mqtts://broker.example as nbalarm-", "commands accepted",
                   "No problems found." };
        QTest::newRow("MQTT broker that is no MQTT address")
            << "good" << QByteArray("[MQTT]\nBroker=http://broker.example\n") << "own" << 1
            << QStringList { "ERROR: [MQTT] publishing is off: Broker http://broker.example is no "
                             "mqtt://host:port" };
        QTest::newRow("MQTT commands without TLS")
            << "good"
            << QByteArray("[MQTT]\nBroker=mqtt://broker.example\nUsername=u\nAcceptCommands=1\n")
            << "own" << 1
            << QStringList { "commands ignored",
                   "ERROR: [MQTT] commands are not accepted: AcceptCommands needs a Username and "
                   "an mqtts:// broker" };
    }
    void checkConfig()
    {
        QFETCH(QString, suite);
        QFETCH(QByteArray, dde);
        QFETCH(QString, runtime);
        QFETCH(int, code);
        QFETCH(QStringList, says);

        Sandbox sandbox;
        const QString home = sandbox.path("home");
        QDir().mkpath(home);
        QProcessEnvironment environment = headless(sandbox);
        environment.insert(QStringLiteral("NIMBREL_CONF"), sandbox.path("nimbrel.conf"));
        environment.insert(QStringLiteral("TMPDIR"), sandbox.path("tmp"));
        if (runtime == "open")
            ::chmod(QFile::encodeName(sandbox.runtime()).constData(), 0755);
        else if (runtime == "not set")
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        const QByteArray settings = suite == "damaged settings"
            ? QByteArray("[Options]\nLog\0Alarms=1\n", 22)
            : QByteArray("[Options]\nLogAlarms=1\n");
        if (suite != "no settings")
            sandbox.write("home/NBAlarm.XFG", settings);
        const QString noBus = QStringLiteral("unix:path=") + sandbox.path("no-bus-here");
        if (suite == "missing home")
            sandbox.write("nimbrel.conf", suiteConfiguration(sandbox.path("gone"), {}));
        else if (suite == "garbage")
            sandbox.write("nimbrel.conf", "[Settings]\nthis is not a key\n");
        else if (suite != "none")
            sandbox.write("nimbrel.conf",
                suiteConfiguration(home, suite == "no bus" ? noBus : m_suite->busAddress()) + dde);
        // A secret in the configuration counts only where nobody else may read it.
        ::chmod(QFile::encodeName(sandbox.path("nimbrel.conf")).constData(), 0600);

        const Outcome outcome = run(Nbalarm, { QStringLiteral("--check-config") }, environment);
        const QString out = QString::fromLocal8Bit(outcome.Out);
        QVERIFY2(outcome.Code == code, qPrintable(out));
        for (const QString &part : says)
            QVERIFY2(out.contains(part), qPrintable(part + " not in: " + out));
        // It only looks: the settings file is as it was, with no copy beside it, and no lock or
        // runtime folder is made.
        if (suite != "no settings")
            QCOMPARE(readAll(home + QStringLiteral("/NBAlarm.XFG")), settings);
        QCOMPARE(QDir(home).entryList(QDir::Files).size(), suite == "no settings" ? 0 : 1);
        QVERIFY(!QFileInfo::exists(sandbox.runtime() + QStringLiteral("/nbalarm.lock")));
        QVERIFY(!QFileInfo::exists(sandbox.path("tmp")));
    }

    // The runtime folder holds the lock and the DDE socket: without XDG_RUNTIME_DIR the fallback
    // is made (0700) and used by the console and nbdde alike, and the status line says where the
    // socket is; a folder that others may enter or that is another user's is refused.
    void runtimeFolder_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<QString>("refusal"); // empty: the console runs

        QTest::newRow("not set: the fallback") << "not set"
                                               << "";
        QTest::newRow("open to others") << "open"
                                        << "has mode 0755: others may enter it";
        QTest::newRow("another user's") << "theirs"
                                        << "belongs to another user (uid 65534)";
    }
    void runtimeFolder()
    {
        QFETCH(QString, runtime);
        QFETCH(QString, refusal);
        if (runtime == "theirs" && ::geteuid() != 0)
            QSKIP("only root can give a folder to another user");

        Sandbox sandbox;
        QProcessEnvironment environment = headless(sandbox);
        environment.insert(QStringLiteral("TMPDIR"), sandbox.path("tmp"));
        const QByteArray runtimePath = QFile::encodeName(sandbox.runtime());
        if (runtime == "not set")
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        else if (runtime == "open")
            QCOMPARE(::chmod(runtimePath.constData(), 0755), 0);
        else if (runtime == "theirs")
            QCOMPARE(::chown(runtimePath.constData(), NobodyId, NobodyId), 0);

        if (!refusal.isEmpty()) {
            const Outcome outcome = run(Nbalarm, { QStringLiteral("--service") }, environment);
            QCOMPARE(outcome.Code, 3);
            const QString err = QString::fromLocal8Bit(outcome.Err);
            QVERIFY2(err.startsWith("nbalarm: ERROR: The runtime folder " + sandbox.runtime() + " ")
                    && err.contains(refusal) && err.contains("the console does not start"),
                qPrintable(err));
            QVERIFY(QDir(sandbox.runtime()).isEmpty()); // no lock, no socket
            return;
        }

        QProcess service;
        service.setProcessEnvironment(environment);
        service.start(Nbalarm, { QStringLiteral("--service") });
        QByteArray err;
        const QString folder = fallbackRuntime(sandbox.path("tmp"));
        const QByteArray said = "DDE clients on this computer reach NBSetup at "
            + QFile::encodeName(folder) + "/nbdde-nbsetup\n";
        QTRY_VERIFY2_WITH_TIMEOUT(
            (err += service.readAllStandardError()).contains(said), err.constData(), 30000);
        QCOMPARE(QFileInfo(folder).permissions() & 0x7777,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/nbalarm.lock")));
        // nbdde, without XDG_RUNTIME_DIR as well, finds the console there.
        const Outcome request = run(tool(QStringLiteral("nbdde")),
            { QStringLiteral("request"), "$DBCONNECT" }, environment);
        QVERIFY2(request.Code == 0, request.Err.constData());
        // A second console picks the same folder, so the lock refuses it.
        QCOMPARE(run(Nbalarm, { QStringLiteral("--service") }, environment).Code, 4);

        service.terminate();
        QVERIFY(service.waitForFinished(30000));
        QCOMPARE(service.exitCode(), 0);
        QVERIFY(QDir(folder).isEmpty());
    }

    // A service on a private suite: alarms on standard error and in the day file, a second start
    // refused, SIGHUP re-initialises, SIGTERM closes with everything saved and removed.
    void serviceEndToEnd()
    {
        SuiteFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const QString settingsFile = fixture.home().writeFile(
            QStringLiteral("NBAlarm.XFG"), "[Options]\r\nLogAlarms=1\r\n");
        QVERIFY(fixture.startSetup(SuiteFixture::sampleNetwork()));
        SuiteSimProcess *decoder = fixture.startSim(
            SuiteApp::NBDecode, { QStringLiteral("--config"), SuiteSimProcess::sampleNetwork() });
        QVERIFY(decoder);

        Sandbox sandbox;
        Service service(sandbox);
        QVERIFY(service.process().waitForStarted(10000));
        QTRY_VERIFY2_WITH_TIMEOUT(service.count("Ready..") >= 1, service.err().constData(), 30000);
        // The DDE conversations it may hold are more than a soft limit of 1024 files allows:
        // the service runs with its hard limit.
        const QStringList limit = QString::fromUtf8(
            readAll(QStringLiteral("/proc/%1/limits").arg(service.process().processId())))
                                      .split(QLatin1Char('\n'))
                                      .filter(QStringLiteral("Max open files"))
                                      .value(0)
                                      .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QVERIFY2(limit.size() >= 5 && limit.at(3) == limit.at(4), qPrintable(limit.join(' ')));
        // The start-up checks found nothing wrong with the fixture's suite.
        QVERIFY2(!service.err().contains("No suite configuration")
                && !service.err().contains("ERROR: Suite configuration")
                && !service.err().contains("ERROR: The suite home"),
            service.err().constData());

        // RIVER1's stage above its HighHigh limit of 4.5; a notice sent before the console's
        // subscription reaches the decoder is lost, so it is sent again until the alarm shows.
        const QByteArray alarm = "HighHighAlarm for RIVER1.STAGE";
        QTRY_VERIFY2_WITH_TIMEOUT(
            [&] {
                if (service.count(alarm) > 0)
                    return true;
                decoder->command(QStringLiteral("notice $GOESTIMED %1 RIVER1.STAGE,4.80")
                                     .arg(QString::number(SuiteNow())));
                QTest::qWait(1000);
                return service.count(alarm) > 0;
            }(),
            service.err().constData(), 60000);
        QVERIFY(service.err().contains("nbalarm: ALARM "));
        const QString dayFile = fixture.home().path() + QStringLiteral("Alarms/")
            + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".ALM");
        QTRY_VERIFY_WITH_TIMEOUT(readAll(dayFile).contains(alarm), 10000);

        // A second console for the same user is refused at once.
        const Outcome second = run(Nbalarm, { QStringLiteral("--service") }, headless(sandbox));
        QCOMPARE(second.Code, 4);
        QVERIFY2(
            second.Err.contains("another NB Alarm console already runs"), second.Err.constData());
        QCOMPARE(second.Err.count('\n'), 1);
        QVERIFY(service.process().state() == QProcess::Running);

        // SIGHUP: the configuration is read again and the console re-initialised; it goes on.
        const int readyBefore = service.count("Ready..");
        QVERIFY(::kill(pid_t(service.process().processId()), SIGHUP) == 0);
        QTRY_VERIFY2_WITH_TIMEOUT(
            service.count("Ready..") > readyBefore, service.err().constData(), 30000);
        QVERIFY(service.err().contains("SIGHUP: reading the suite configuration again"));
        QVERIFY(service.process().state() == QProcess::Running);

        // SIGTERM: the close sequence saves the settings and removes the lock and the socket.
        const QString lock = sandbox.runtime() + QStringLiteral("/nbalarm.lock");
        QVERIFY(QFileInfo::exists(lock));
        QVERIFY(!QDir(sandbox.runtime()).entryList(QDir::System | QDir::NoDotAndDotDot).isEmpty());
        service.process().terminate();
        QVERIFY(service.process().waitForFinished(30000));
        QCOMPARE(service.process().exitStatus(), QProcess::NormalExit);
        QVERIFY2(service.process().exitCode() == 0, service.err().constData());
        QVERIFY(readAll(settingsFile).contains("ErrorsOnly=")); // written by the save
        QVERIFY(!QFileInfo::exists(lock));
        QVERIFY2(QDir(sandbox.runtime())
                     .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                     .isEmpty(),
            qPrintable(QDir(sandbox.runtime())
                           .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                           .join(", ")));
    }

    // The suite's servers may start after the service (a service manager starts them in any
    // order): a service that found no setup server initialises as soon as it comes, without a
    // SIGHUP. Its new settings file logs alarms to the day files, every line of its standard
    // error is marked, and SIGTERM's closing line is the last.
    void setupServerThatComesLaterIsTaken()
    {
        SuiteFixture fixture; // a suite of its own, whose setup server is not there yet
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const QString settingsFile = fixture.home().path() + QStringLiteral("NBAlarm.XFG");
        QVERIFY(!QFileInfo::exists(settingsFile));

        Sandbox sandbox;
        Service service(sandbox);
        QVERIFY(service.process().waitForStarted(10000));
        QTRY_VERIFY2_WITH_TIMEOUT(service.count("Ready..") >= 1, service.err().constData(), 30000);
        // The first attempt says what it always said, in its order.
        const QStringList first = statusMessages(service.err());
        const qsizetype retrieving = first.indexOf(TAlarmConsole::RetrievingText);
        QVERIFY2(retrieving >= 0, service.err().constData());
        QCOMPARE(first.mid(retrieving, 4),
            (QStringList { TAlarmConsole::RetrievingText, TAlarmConsole::SetupAbsentText,
                TAlarmConsole::SetupLoadFailedText, TAlarmConsole::ReadyText }));
        QVERIFY(service.err().contains("is new: alarm logging is on"));

        QVERIFY(fixture.startSetup(SuiteFixture::sampleNetwork()));
        SuiteSimProcess *decoder = fixture.startSim(
            SuiteApp::NBDecode, { QStringLiteral("--config"), SuiteSimProcess::sampleNetwork() });
        QVERIFY(decoder);
        // The setup server's arrival is seen at once: well before the 30 s period.
        QTRY_VERIFY2_WITH_TIMEOUT(service.count("Ready..") >= 2, service.err().constData(), 20000);
        QCOMPARE(service.count("Ready.."), 2);
        QVERIFY(service.process().state() == QProcess::Running);

        // Initialised: the decoder's values are evaluated and the alarm reaches the day file.
        const QByteArray alarm = "HighHighAlarm for RIVER1.STAGE";
        QTRY_VERIFY2_WITH_TIMEOUT(
            [&] {
                if (service.count(alarm) > 0)
                    return true;
                decoder->command(QStringLiteral("notice $GOESTIMED %1 RIVER1.STAGE,4.80")
                                     .arg(QString::number(SuiteNow())));
                QTest::qWait(1000);
                return service.count(alarm) > 0;
            }(),
            service.err().constData(), 60000);
        const QString dayFile = fixture.home().path() + QStringLiteral("Alarms/")
            + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".ALM");
        QTRY_VERIFY_WITH_TIMEOUT(readAll(dayFile).contains(alarm), 10000);

        service.process().terminate();
        QVERIFY(service.process().waitForFinished(30000));
        QCOMPARE(service.process().exitCode(), 0);
        const QByteArray err = service.err();
        QVERIFY(!err.contains("SIGHUP"));
        QVERIFY(readAll(settingsFile).contains("LogAlarms=1"));
        // A status line of several lines (the data stores' report) is marked on each of them.
        QVERIFY2(err.contains("\nnbalarm: Connected"), err.constData());
        const QList<QByteArray> unmarked = unmarkedLines(err, "nbalarm: ");
        QVERIFY2(unmarked.isEmpty(), unmarked.join('\n').constData());
        QStringList messages = statusMessages(err);
        messages.removeAll(QString());
        QCOMPARE(messages.last(), QStringLiteral("Stopped: SIGTERM"));
    }

    // A console with a window starts on the same problems: they are error lines in its view and
    // on standard error (once each), and it goes on until it is closed.
    void windowReportsSuiteProblemsAndGoesOn()
    {
        SuiteFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        Sandbox sandbox;
        const QString gone = sandbox.path("gone");
        QProcessEnvironment environment = headless(sandbox);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("NIMBREL_CONF"),
            sandbox.write("nimbrel.conf", suiteConfiguration(gone, fixture.busAddress())));

        QProcess window;
        window.setProcessEnvironment(environment);
        window.setWorkingDirectory(sandbox.path());
        window.start(Nbalarm, {});
        QByteArray err;
        const QByteArray problem = "ERROR: The suite home " + gone.toUtf8() + " does not exist";
        QTRY_VERIFY2_WITH_TIMEOUT(
            (err += window.readAllStandardError()).contains(problem), err.constData(), 30000);
        QTest::qWait(200);
        QVERIFY(window.state() == QProcess::Running);
        window.terminate();
        QVERIFY(window.waitForFinished(30000));
        err += window.readAllStandardError();
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.exitCode(), 0);
        QCOMPARE(err.count(problem), 1);
    }

    // A damaged settings file does not stop a service: it is copied aside, and the line that
    // says so reaches standard error.
    void serviceKeepsADamagedSettingsFile()
    {
        SuiteFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const QByteArray damaged("\x01\x02\x03 random \x00 bytes\n\xff\xfe", 20);
        fixture.home().writeFile(QStringLiteral("NBAlarm.XFG"), damaged);
        QVERIFY(fixture.startSetup(SuiteFixture::sampleNetwork()));

        Sandbox sandbox;
        Service service(sandbox);
        QVERIFY(service.process().waitForStarted(10000));
        QTRY_VERIFY2_WITH_TIMEOUT(service.count("Ready..") >= 1, service.err().constData(), 30000);
        QVERIFY2(service.err().contains("ERROR: Settings file ")
                && service.err().contains("is damaged (it holds NUL bytes"),
            service.err().constData());
        const QStringList copies
            = QDir(fixture.home().path()).entryList({ QStringLiteral("NBAlarm.XFG.bad-*") });
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readAll(fixture.home().path() + copies.front()), damaged);

        service.process().terminate();
        QVERIFY(service.process().waitForFinished(30000));
        QCOMPARE(service.process().exitCode(), 0);
        // The copy outlives the save at close.
        QCOMPARE(readAll(fixture.home().path() + copies.front()), damaged);
    }
};

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
