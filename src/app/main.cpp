// NB Alarm: the alarm console of the Nimbrel suite.

#include "app/TAlarmConsole.h"
#include "app/TConsoleJournal.h"
#include "app/TOperatorDesk.h"
#include "app/TOperatorLog.h"
#include "app/TSettingsFile.h"
#include "app/ui/TfrmNBAlarm.h"
#include "journal/TJournalSettings.h"
#include "journal/TSqliteJournal.h"
#include "links/TDdeService.h"
#include "links/TNBAlarmDatabase.h"
#include "links/automation/TNBAlarmCOMServer.h"
#include "links/automation/ui/ComServerWarning.h"
#include "links/dde/DdeProtocol.h"
#include "mqtt/TMqttSettings.h"
#include "suite/IniSyntax.h"
#include "suite/RuntimeFolder.h"
#include "suite/SuiteHome.h"
#include "suite/TAvahiPublisher.h"
#include "suite/TSuiteBus.h"
#include "suite/TSuiteConfig.h"
#include "web/TWebSettings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLockFile>
#include <QPixmap>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#ifndef NB_VERSION
#define NB_VERSION "0.0.0"
#endif

namespace {

// One console per user: the lock file in the user's runtime folder admits the first.
QString lockFilePath()
{
    return RuntimeFolder() + QStringLiteral("/nbalarm.lock");
}

// The process that holds the lock, or 0 when no console runs for this user.
qint64 runningConsole()
{
    QLockFile lock(lockFilePath());
    qint64 pid = 0;
    QString host, name;
    if (!lock.getLockInfo(&pid, &host, &name) || pid <= 0)
        return 0;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM ? pid : 0;
}

// The suite bus of this computer cannot be reached: why, as an error line; empty when it can.
QString suiteBusProblem()
{
    QString error;
    if (TSuiteBus::Connect({}, &error).isConnected())
        return {};
    return QStringLiteral("ERROR: No suite bus (%1)").arg(error);
}

// A second start asks the running console to bring its window back, then ends silently.
void askFirstToRestore()
{
    QDBusConnection bus = TSuiteBus::Connect({});
    if (!bus.isConnected())
        return;
    const QDBusMessage restore = QDBusMessage::createMethodCall(TAlarmConsole::BusService,
        TAlarmConsole::BusPath, TAlarmConsole::BusInterface, QStringLiteral("Restore"));
    bus.call(restore, QDBus::Block, 2000);
}

// SIGINT, SIGTERM and SIGHUP close the console as the setup server's shutdown does: without
// asking, through the whole close sequence; a service takes SIGHUP as the order to read its
// configuration again. The handler only writes the signal's number to a pipe the event loop
// watches.
int signalPipe[2] = { -1, -1 };

void onSignal(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    }
    return QStringLiteral("signal %1").arg(signal);
}

bool watchSignals()
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0
        && ::sigaction(SIGHUP, &action, nullptr) == 0;
}

// The DDE service alone may hold 1024 local and 256 TCP conversations and 64 TCP connections that
// have not greeted yet, beside the bus, the logs and the channels' sockets: more than the usual
// soft limit of 1024 open files. Raise it to the hard limit, as servers do.
void raiseOpenFileLimit()
{
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// In place of class registration: a D-Bus service activation file, so that the bus starts the
// program (with --automation) when a client asks for org.nimbrel.NBAlarm. On a host without a
// display the program started so runs without a window, as with --service.
QString activationFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/dbus-1/services/") + TNBAlarmCOMServer::Service
        + QStringLiteral(".service");
}

int registerServer(bool install)
{
    const QString file = activationFilePath();
    if (!install) {
        if (QFile::exists(file) && !QFile::remove(file)) {
            std::fprintf(stderr, "nbalarm: cannot remove %s\n", qPrintable(file));
            return 1;
        }
        std::printf("nbalarm: automation service unregistered (%s removed)\n", qPrintable(file));
        return 0;
    }
    QString program = QCoreApplication::applicationFilePath();
    if (program.contains(QLatin1Char(' ')))
        program = QLatin1Char('"') + program + QLatin1Char('"');
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    if (out.open(QIODevice::WriteOnly)) {
        out.write("[D-BUS Service]\nName=" + TNBAlarmCOMServer::Service.toUtf8()
            + "\nExec=" + program.toUtf8() + " --automation\n");
    }
    if (!out.commit()) {
        std::fprintf(stderr, "nbalarm: cannot write %s: %s\n", qPrintable(file),
            qPrintable(out.errorString()));
        return 1;
    }
    std::printf("nbalarm: automation service registered (%s)\n", qPrintable(file));
    return 0;
}

// The program's exit codes (listed in --help).
enum ExitCode
{
    ExitClean = 0,
    ExitProblem = 1, // --check-config found a problem; a registration switch failed
    ExitBadOptions = 2, // also: no display for the window
    ExitSuiteUnusable = 3, // also: a runtime folder that cannot be used, in either mode
    ExitAlreadyRunning = 4,
    ExitNoSuiteBus = 5, // the bus may come later: a service manager may start it again
};

const char *const HelpEpilogue = R"(
Modes:
  Without --service the console opens its window (minimised unless --normal) and needs a
  display (DISPLAY or WAYLAND_DISPLAY). With --service it runs without any window and asks no
  question: every status line goes to standard error (each of its lines starting "nbalarm: "),
  and to the system journal where one runs (errors as "err", alarms as "warning", the rest as
  "info"); a new settings file has alarm logging on. Started by the bus for an automation
  client (--automation) where there is no display, it runs as with --service.
  Until the setup server answers (the suite's servers may start after the console), it is
  looked for every 30 s, with a status line each time, and the console initialises as soon
  as it is there; a decoder in use that is not running yet is waited for the same way.

Environment:
  NIMBREL_CONF         the suite configuration file; unset: $XDG_CONFIG_HOME/nimbrel/nimbrel.conf
                       (XDG_CONFIG_HOME defaults to ~/.config) when it exists, else
                       /etc/nimbrel/nimbrel.conf
  NIMBREL_BUS_ADDRESS  the suite bus, in place of the configuration's [Settings] BusAddress
  XDG_RUNTIME_DIR      the runtime folder, where the lock file (nbalarm.lock) and the DDE
                       socket (nbdde-nbsetup) live; unset: $TMPDIR/runtime-<user> (TMPDIR
                       defaults to /tmp), made with mode 0700. A folder of another user, or
                       one that others may enter, is refused. nbdde looks in the same place
  NB_AUDIO_SINK        the GStreamer sink that plays sound alerts
  DISPLAY, WAYLAND_DISPLAY
                       the display of the window (not used with --service)

Files:
  <suite home>/NBAlarm.XFG    settings (another with --settings); a damaged one (no INI text)
                              is copied to NBAlarm.XFG.bad-<time> before it is read
  <suite home>/ALARMDATA.DAT  saved item values
  <suite home>/Alarms/        alarm day files
  The suite home is the configuration's [Settings] Home.

Signals:
  SIGTERM, SIGINT  close: settings and items saved, lock and socket removed, and the closing
                   line "Stopped: SIGTERM" (or SIGINT); exit 0
  SIGHUP           with --service: check the suite configuration again (its problems are
                   reported) and re-initialise (setup read again from the setup server,
                   subscriptions renewed), as daemons do; the suite home, the settings file
                   and the bus connection stay those of the start. Without --service: close
                   as SIGTERM

Exit codes:
  0  closed cleanly (or --help, --version, a --check-config without problems)
  1  --check-config found a problem (the configuration or settings file, the suite bus, the
     runtime folder, the [DDE] and [Web] listen addresses); --regserver or --unregserver failed
  2  bad options (unknown option, option without its value, a settings path that is a
     folder), or no display without --service
  3  with --service: no suite configuration, one that is no INI text, or a suite home that
     is missing or cannot be written (the window shows these as error lines and goes on);
     in either mode: a runtime folder that cannot be used (another user's, open to others)
  4  another console already runs for this user
  5  with --service: no suite bus (yet; worth another start later)
)";

struct StartOptions
{
    QString SettingsFile;
    bool Normal = false;
    bool Service = false;
    bool Automation = false;
    QString Screenshot;
    int ScreenshotAfterMs = 20000;
};

// The problems of the suite configuration and the suite home, as error lines for standard error
// and the status view. GetHomeDir falls back to the current folder: a service never runs there.
QStringList suiteProblems(const TSuiteConfig &config)
{
    QStringList problems;
    const QString current = QDir::currentPath();
    QString home = config.Home;
    if (!config.Found) {
        problems.append(
            QStringLiteral("ERROR: No suite configuration found (tried %1): the "
                           "suite home is the current folder %2")
                .arg(TSuiteConfig::CandidatePaths().join(QStringLiteral(", ")), current));
        home = current;
    } else if (!config.Problem.isEmpty()) {
        problems.append(QStringLiteral("ERROR: Suite configuration %1 is no valid INI file (%2)")
                            .arg(config.Path, config.Problem));
    }
    if (config.Found && home.isEmpty()) {
        problems.append(QStringLiteral("ERROR: Suite configuration %1 names no suite home "
                                       "([Settings] Home): the suite home is the current "
                                       "folder %2")
                            .arg(config.Path, current));
        home = current;
    }
    if (const QString problem = SuiteHomeProblem(home); !problem.isEmpty())
        problems.append(QStringLiteral("ERROR: ") + problem);
    return problems;
}

// The runtime folder, as the start would prepare it (nothing is made here).
QStringList runtimeFolderProblems()
{
    const QString folder = RuntimeFolder();
    std::printf("Runtime folder: %s (%s)\n", qPrintable(folder),
        RuntimeFolderFromEnvironment() ? "XDG_RUNTIME_DIR"
                                       : "XDG_RUNTIME_DIR is not set: the fallback");
    std::printf("  lock file: %s\n", qPrintable(lockFilePath()));
    std::printf("  DDE socket: %s\n",
        qPrintable(DdeProtocol::socketPath(folder, TDdeService::ServiceName)));
    if (const QString problem = RuntimeFolderProblem(); !problem.isEmpty())
        return { QStringLiteral("ERROR: ") + problem };
    return {};
}

// The DDE network shares: a usable secret, and addresses that can be listened on. While a
// console runs, its own listeners hold the addresses: they are not tried then.
QStringList ddeListenProblems(const TSuiteConfig &config)
{
    if (config.DdeAddresses.isEmpty()) {
        std::printf("DDE network shares: none ([DDE] Addresses is not set)\n");
        return {};
    }
    std::printf("DDE network shares: %s, port %u\n",
        qPrintable(config.DdeAddresses.join(QStringLiteral(", "))), uint(config.DdePort));
    QStringList problems;
    QString secretProblem;
    if (!TDdeService::TcpSecret(config, &secretProblem))
        problems.append(
            QStringLiteral("ERROR: The network shares do not listen: ") + secretProblem);
    const qint64 console = runningConsole();
    if (console != 0)
        std::printf("  not tried: the console that runs (process %lld) holds them\n", console);
    for (const QString &text : config.DdeAddresses) {
        const QHostAddress address(text);
        QTcpServer listener;
        if (address.isNull())
            problems.append(
                QStringLiteral("ERROR: [DDE] Addresses: %1 is not an address to listen on")
                    .arg(text));
        else if (console == 0 && !listener.listen(address, config.DdePort))
            problems.append(QStringLiteral("ERROR: [DDE] Addresses: cannot listen at %1 port %2 "
                                           "(%3)")
                                .arg(text)
                                .arg(config.DdePort)
                                .arg(listener.errorString()));
    }
    return problems;
}

// A console's error line ("Error: Web: ..."), in the form of this list: "ERROR: <section>
// <reason>".
QString checkLine(const QString &section, const QString &consoleLine)
{
    return QStringLiteral("ERROR: ") + section
        + consoleLine.mid(consoleLine.indexOf(QLatin1String(": "), 7) + 2);
}

// The web face: every [Web] address usable as the console would find it (TLS and a password
// file beyond the loopback) and free to listen on, unless a running console holds them.
QStringList webListenProblems(const TSuiteConfig &config)
{
    if (config.WebListen.isEmpty()) {
        std::printf("Web status page: off ([Web] Listen is empty)\n");
        return {};
    }
    std::printf("Web status page: %s\n", qPrintable(config.WebListen.join(QStringLiteral(", "))));
    const TWebSettings web = TWebSettings::FromSuite(config);
    QStringList problems;
    for (const QString &problem : web.Problems)
        problems.append(checkLine(QStringLiteral("[Web] Listen: "), problem));
    const qint64 console = runningConsole();
    if (console != 0) {
        std::printf("  not tried: the console that runs (process %lld) holds them\n", console);
        return problems;
    }
    for (const TWebSettings::Endpoint &endpoint : web.Endpoints) {
        QTcpServer listener;
        if (!listener.listen(endpoint.Address, endpoint.Port))
            problems.append(QStringLiteral("ERROR: [Web] Listen: cannot listen at %1 (%2)")
                                .arg(endpoint.Text, listener.errorString()));
    }
    return problems;
}

// The MQTT publisher: the [MQTT] settings as the console would read them. The broker itself is
// not tried: the console reconnects to it whenever it comes.
QStringList mqttProblems(const TSuiteConfig &config)
{
    const TMqttSettings mqtt = TMqttSettings::FromSuite(config);
    if (config.MqttBroker.isEmpty()) {
        std::printf("MQTT: off ([MQTT] Broker is empty)\n");
        return {};
    }
    std::printf("MQTT: %s as %s, topics under %s/, commands %s\n", qPrintable(config.MqttBroker),
        qPrintable(mqtt.ClientId), qPrintable(mqtt.TopicPrefix),
        mqtt.AcceptCommands && mqtt.CommandsRefused.isEmpty() ? "accepted" : "ignored");
    QStringList problems;
    for (const QString &line : mqtt.Problems + QStringList { mqtt.CommandsRefused })
        if (!line.isEmpty())
            problems.append(checkLine(QStringLiteral("[MQTT] "), line));
    return problems;
}

// The notification journal beside the settings file, as the console would open it. Only its
// header is read: nothing is made, changed or moved aside here.
QStringList journalProblems(const QString &settings)
{
    const QString journal = TSqliteJournal::FileNameBeside(settings);
    std::printf("Notification journal: %s%s\n", qPrintable(journal),
        QFileInfo::exists(journal) ? "" : " (not there yet: the console makes it)");
    if (const QString problem = TSqliteJournal::FileProblem(journal); !problem.isEmpty())
        return { TSqliteJournal::BrokenText.arg(journal, problem) };
    return {};
}

// A redundant pair's shared journal: the [Journal] section as the console would read it, and
// whether the database answers (2 s at most; a console that cannot reach it goes on alone).
QStringList sharedJournalProblems(const TSuiteConfig &config)
{
    const QString &driver = config.JournalDriver;
    if (driver.isEmpty()) {
        std::printf("Shared journal: off ([Journal] Driver is empty: a single console)\n");
        return {};
    }
    if (driver.compare(TConsoleJournal::PairDriver, Qt::CaseInsensitive) != 0)
        return { TConsoleJournal::UnknownDriverText.arg(driver) };
    QStringList problems;
    for (const QString &line : TJournalSettings::FromSuite(config).CheckLines(problems))
        std::printf("%s\n", qPrintable(line));
    return problems;
}

// --check-config: what the console would start with, and every problem; nothing is started or
// changed.
int checkConfig(const StartOptions &options)
{
    const TSuiteConfig config = TSuiteConfig::Load();
    QStringList problems = suiteProblems(config);
    std::printf("Suite configuration: %s (%s)\n", qPrintable(config.Path),
        config.Found ? "found" : "not found");
    std::printf("  looked for: %s\n",
        qPrintable(TSuiteConfig::CandidatePaths().join(QStringLiteral(", "))));
    std::printf("Suite home: %s\n",
        qPrintable(
            config.Home.isEmpty() ? QStringLiteral("(none: the current folder)") : config.Home));
    std::printf("Suite bus: %s\n",
        qPrintable(
            config.BusAddress.isEmpty() ? QStringLiteral("(the session bus)") : config.BusAddress));

    const QString home = config.Home.isEmpty() ? QDir::currentPath() : config.Home;
    const QString settings = options.SettingsFile.isEmpty() ? TSettingsFile::defaultFileName(
                                 home.endsWith(QLatin1Char('/')) ? home : home + QLatin1Char('/'))
                                                            : options.SettingsFile;
    QFile file(settings);
    if (!file.exists()) {
        std::printf(
            "Settings file: %s (not there yet: the defaults are used)\n", qPrintable(settings));
    } else if (!file.open(QIODevice::ReadOnly)) {
        std::printf("Settings file: %s\n", qPrintable(settings));
        problems.append(QStringLiteral("ERROR: Settings file %1 cannot be read (%2)")
                            .arg(settings, file.errorString()));
    } else {
        std::printf("Settings file: %s (%lld bytes)\n", qPrintable(settings), file.size());
        if (const QString problem = IniSyntaxProblem(file.readAll()); !problem.isEmpty())
            problems.append(QStringLiteral("ERROR: Settings file %1 is no valid INI file (%2)")
                                .arg(settings, problem));
    }

    problems += journalProblems(settings);

    // What the start needs beyond the files, each tried as the start would find it.
    problems += suiteBusProblem();
    problems += runtimeFolderProblems();
    problems += ddeListenProblems(config);
    problems += webListenProblems(config);
    problems += mqttProblems(config);
    problems += sharedJournalProblems(config);
    problems.removeAll(QString());

    if (problems.isEmpty()) {
        std::printf("No problems found.\n");
        return ExitClean;
    }
    for (const QString &problem : std::as_const(problems))
        std::printf("%s\n", qPrintable(problem));
    return ExitProblem;
}

// The options are read with a core application only, so that --help, --version, the
// registration switches, --check-config and bad options need no display. Returns the exit code
// of a run that ends here, or -1 to go on.
int readOptions(int argc, char *argv[], StartOptions &options)
{
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nbalarm"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NB_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("NB Alarm: the alarm console of the Nimbrel "
                                                    "suite."));
    const QCommandLineOption help(QStringList { QStringLiteral("h"), QStringLiteral("help") },
        QStringLiteral("show this help"));
    const QCommandLineOption version(QStringList { QStringLiteral("v"), QStringLiteral("version") },
        QStringLiteral("show the version"));
    const QCommandLineOption settings(QStringLiteral("settings"),
        QStringLiteral("settings file (default: NBAlarm.XFG in the suite home)"),
        QStringLiteral("path"));
    const QCommandLineOption service(QStringLiteral("service"),
        QStringLiteral("run without a window, as a service: no display needed, no question "
                       "asked, every status line on standard error and in the journal"));
    const QCommandLineOption checkConfigOption(QStringLiteral("check-config"),
        QStringLiteral(
            "read the suite configuration and the settings file, try the suite bus, "
            "the runtime folder and the [DDE] and [Web] listen addresses, print what was found "
            "and every problem, and end (exit 1 on a problem)"));
    const QCommandLineOption normal(
        QStringLiteral("normal"), QStringLiteral("show the window normally, not minimised"));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
        QStringLiteral("save a picture of the window to this file (PNG) after --screenshot-after "
                       "seconds"),
        QStringLiteral("file"));
    const QCommandLineOption screenshotAfter(QStringLiteral("screenshot-after"),
        QStringLiteral("seconds before the picture (default 20)"), QStringLiteral("seconds"),
        QStringLiteral("20"));
    const QCommandLineOption regServer(QStringLiteral("regserver"),
        QStringLiteral("install the bus activation file of the automation object and end"));
    const QCommandLineOption unregServer(QStringLiteral("unregserver"),
        QStringLiteral("remove the bus activation file of the automation object and end"));
    const QCommandLineOption automation(
        QStringList { QStringLiteral("automation"), QStringLiteral("embedding") },
        QStringLiteral("started by the bus for an automation client: end when the last "
                       "automation object is released (with no display, run windowless as a "
                       "service)"));
    parser.addOptions({ help, version, settings, service, checkConfigOption, normal, screenshot,
        screenshotAfter, regServer, unregServer, automation });

    auto refuse = [](const QString &message) {
        std::fprintf(stderr, "nbalarm: %s\nTry 'nbalarm --help'.\n", qPrintable(message));
        return int(ExitBadOptions);
    };
    if (!parser.parse(QCoreApplication::arguments()))
        return refuse(parser.errorText());
    if (parser.isSet(help)) {
        std::printf("%s%s", qPrintable(parser.helpText()), HelpEpilogue);
        return ExitClean;
    }
    if (parser.isSet(version)) {
        std::printf("nbalarm %s\n", NB_VERSION);
        return ExitClean;
    }
    if (!parser.positionalArguments().isEmpty())
        return refuse(
            QStringLiteral("unexpected argument: ") + parser.positionalArguments().front());

    options.SettingsFile = parser.value(settings);
    if (parser.isSet(settings)) {
        if (options.SettingsFile.isEmpty())
            return refuse(QStringLiteral("--settings needs a file name"));
        if (QFileInfo(options.SettingsFile).isDir())
            return refuse(QStringLiteral("the settings path %1 is a folder, not a file")
                              .arg(options.SettingsFile));
    }
    bool number = false;
    const double seconds = parser.value(screenshotAfter).toDouble(&number);
    if (!number || seconds < 0 || seconds > 86400)
        return refuse(QStringLiteral("--screenshot-after needs a number of seconds"));
    options.ScreenshotAfterMs = qRound(seconds * 1000);
    options.Screenshot = parser.value(screenshot);
    options.Normal = parser.isSet(normal);
    options.Service = parser.isSet(service);
    options.Automation = parser.isSet(automation);

    if (parser.isSet(regServer) || parser.isSet(unregServer))
        return registerServer(parser.isSet(regServer)) == 0 ? ExitClean : ExitProblem;
    if (parser.isSet(checkConfigOption))
        return checkConfig(options);
    return -1;
}

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char *argv[])
{
    StartOptions options;
    if (const int ended = readOptions(argc, argv, options); ended >= 0)
        return ended;
    raiseOpenFileLimit();
    // The bus starts the program for an automation client wherever one asks, servers without a
    // display included: there it serves without a window.
    const bool automationWithoutDisplay = options.Automation && !options.Service && !hasDisplay();
    if (automationWithoutDisplay)
        options.Service = true;

    // The lock and the DDE socket live in the runtime folder: only one of this user's own that
    // nobody else may enter can hold them. Qt is pointed at the same folder, so that it neither
    // warns of a missing XDG_RUNTIME_DIR nor picks another.
    if (!options.Service && !hasDisplay()) {
        std::fprintf(stderr,
            "nbalarm: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): start it with "
            "--service to run without a window\n");
        return ExitBadOptions;
    }
    if (const QString problem = PrepareRuntimeFolder(); !problem.isEmpty()) {
        std::fprintf(stderr,
            "nbalarm: ERROR: %s\nnbalarm: the console does not start: its lock file and DDE "
            "socket go there (see XDG_RUNTIME_DIR in nbalarm --help)\n",
            qPrintable(problem));
        return ExitSuiteUnusable;
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(RuntimeFolder()));

    std::unique_ptr<QCoreApplication> application;
    if (options.Service) {
        // No window is ever shown; the fax document still paints with QtGui.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("nbalarm"));
    // No display name: the platform would append it to the window's caption, which must read
    // exactly "NB Alarm (local)".
    QCoreApplication::setApplicationVersion(QStringLiteral(NB_VERSION));

    QLockFile instance(lockFilePath());
    instance.setStaleLockTime(0); // only a lock whose process has gone is stale
    if (!instance.tryLock(0)) {
        if (!options.Service)
            askFirstToRestore();
        qint64 pid = 0;
        QString host, name;
        instance.getLockInfo(&pid, &host, &name);
        std::fprintf(stderr,
            "nbalarm: another NB Alarm console already runs for this user "
            "(process %lld, lock %s)\n",
            pid, qPrintable(lockFilePath()));
        return ExitAlreadyRunning;
    }

    // The start-up checks: a service refuses to start on a suite it cannot serve; the window
    // shows the same lines and goes on.
    const QStringList problems = suiteProblems(TSuiteConfig::Load());
    if (options.Service) {
        const QString noBus = suiteBusProblem();
        if (!problems.isEmpty() || !noBus.isEmpty()) {
            for (const QString &problem : problems + QStringList { noBus })
                if (!problem.isEmpty())
                    std::fprintf(stderr, "nbalarm: %s\n", qPrintable(problem));
            std::fprintf(stderr, "nbalarm: the service does not start\n");
            return problems.isEmpty() ? ExitNoSuiteBus : ExitSuiteUnusable;
        }
    }

    TAlarmConsole::Options consoleOptions;
    consoleOptions.SettingsFile = options.SettingsFile;
    consoleOptions.Service = options.Service;
    TAlarmConsole console(consoleOptions);
    TOperatorLog operatorLog(console,
        options.Service ? TOperatorLog::StandardError::Everything
                        : TOperatorLog::StandardError::ErrorsOnly);
    // The problems a window starts with: in its status view, on standard error and in the journal.
    for (const QString &problem : std::as_const(problems))
        console.AddStatusLine(problem);
    if (automationWithoutDisplay)
        console.AddStatusLine(QStringLiteral("Started for an automation client without a display: "
                                             "no window, as with --service"));
    std::unique_ptr<TfrmNBAlarm> window;
    if (!options.Service)
        window = std::make_unique<TfrmNBAlarm>(console);

    // Why the console stopped, for its closing line "Stopped: <reason>".
    QString stopReason;
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (watchSignals()) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        const bool service = options.Service;
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &console,
            [&console, &stopReason, service] {
                char bytes[16];
                bool reload = false, close = false;
                for (qsizetype n; (n = ::read(signalPipe[0], bytes, sizeof bytes)) > 0;) {
                    for (qsizetype i = 0; i < n; ++i) {
                        const bool isReload = service && bytes[i] == SIGHUP;
                        (isReload ? reload : close) = true;
                        if (!isReload && stopReason.isEmpty())
                            stopReason = signalName(bytes[i]);
                    }
                }
                if (close) {
                    console.ForcedClose();
                } else if (reload && !console.IsClosing()) {
                    console.AddStatusLine(QStringLiteral(
                        "SIGHUP: reading the suite configuration again and re-initialising"));
                    // The suite home, the settings file and the bus connection stay those of
                    // the start: moving them needs a restart.
                    for (const QString &problem : suiteProblems(TSuiteConfig::Load()))
                        console.AddStatusLine(problem);
                    console.ReInitialize();
                }
            });
    }
    if (options.Service) {
        // Nobody to ask: every close is taken as a forced one.
        QObject::connect(
            &console, &TAlarmConsole::closeRequested, &console,
            [&console] {
                console.Shutdown();
                QCoreApplication::quit();
            },
            Qt::QueuedConnection);
    }

    // The automation objects, on the console's connection under its name; a copy that finds the
    // name taken serves none. Served before the start-up, so that a client whose request started
    // the program through the bus finds the class as soon as the name is ours.
    TNBAlarmCOMServer automationServer(
        console.Items(), [&console](const QString &line) { console.AddStatusLine(line); },
        [&console] { console.AckAllAlarms(); });
    automationServer.SetOperator({ &console.Desk(), [&console] { return console.Desk().Waiting(); },
        [&console] { return console.OperatorName(); } });
    automationServer.Publish(TSuiteBus::Connect({}));
    automationServer.Follow(console.BusWatch()); // the name is taken back when the bus returns
    // Other consoles list this computer once it is announced on the local network; where mDNS
    // is not there, that is only worth a line at the higher detail levels.
    TAvahiPublisher announcement;
    QObject::connect(
        &announcement, &TAvahiPublisher::unavailable, &console, [&console](const QString &reason) {
            if (console.LogDetail() >= TConsoleServices::DetailHigh)
                console.AddStatusLine(
                    QStringLiteral("Not announced on the local network: ") + reason);
        });
    announcement.Publish({}, TSuiteConfig::Load().BusPort);
    if (window) {
        window->SetCloseGuard([&automationServer, &window] {
            return automationServer.LiveObjects().isEmpty() || ComServerWarning::Ask(window.get());
        });
    }
    if (options.Automation) {
        QObject::connect(&automationServer, &TNBAlarmCOMServer::lastObjectReleased, &console,
            [&console, &stopReason] {
                if (stopReason.isEmpty())
                    stopReason = QStringLiteral("the last automation object was released");
                console.ForcedClose();
            });
    }
    // The closing line, once the close sequence is over: the last line of every run.
    auto sayStopped = [&console, &stopReason, service = options.Service] {
        if (stopReason.isEmpty())
            stopReason = console.IsForcedClose() ? QStringLiteral("shutdown command")
                : service                        ? QStringLiteral("close requested")
                                                 : QStringLiteral("closed by the operator");
        console.AddStatusLine(QStringLiteral("Stopped: ") + stopReason);
    };

    if (window) {
        if (options.Normal)
            window->show();
        else
            window->showMinimized();
        if (!options.Screenshot.isEmpty()) {
            const QString file = options.Screenshot;
            QTimer::singleShot(options.ScreenshotAfterMs, window.get(),
                [&window, file] { window->grab().save(file, "PNG"); });
        }
    }

    console.Start();
    // The setup server may have shut the suite down while the console was starting.
    if (console.IsClosing()) {
        sayStopped();
        return ExitClean;
    }
    const int code = application->exec();
    if (options.Service && !console.IsClosing())
        console.Shutdown();
    sayStopped();
    return code;
}
