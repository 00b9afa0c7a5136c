// NB Alarm: the alarm console of the Nimbrel suite.

#include "app/TAlarmConsole.h"
#include "app/TOperatorLog.h"
#include "app/TSettingsFile.h"
#include "app/ui/TfrmNBAlarm.h"
#include "links/TNBAlarmDatabase.h"
#include "links/automation/TNBAlarmCOMServer.h"
#include "links/automation/ui/ComServerWarning.h"
#include "suite/IniSyntax.h"
#include "suite/SuiteHome.h"
#include "suite/TAvahiPublisher.h"
#include "suite/TSuiteBus.h"
#include "suite/TSuiteConfig.h"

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
#include <QTimer>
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

// One console per user: the lock file in the user's runtime directory admits the first.
QString lockFilePath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + QStringLiteral("/nbalarm.lock");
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
// program (with --automation) when a client asks for org.nimbrel.NBAlarm.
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
    ExitSuiteUnusable = 3,
    ExitAlreadyRunning = 4,
    ExitNoSuiteBus = 5, // the bus may come later: a service manager may start it again
};

const char *const HelpEpilogue = R"(
Modes:
  Without --service the console opens its window (minimised unless --normal) and needs a
  display (DISPLAY or WAYLAND_DISPLAY). With --service it runs without any window and asks no
  question: every status line goes to standard error, and to the system journal where one
  runs (errors as "err", alarms as "warning", the rest as "info").

Environment:
  NIMBREL_CONF         the suite configuration file; unset: $XDG_CONFIG_HOME/nimbrel/nimbrel.conf
                       (XDG_CONFIG_HOME defaults to ~/.config) when it exists, else
                       /etc/nimbrel/nimbrel.conf
  NIMBREL_BUS_ADDRESS  the suite bus, in place of the configuration's [Settings] BusAddress
  XDG_RUNTIME_DIR      where the lock file (nbalarm.lock) and the DDE socket live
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
  SIGTERM, SIGINT  close: settings and items saved, lock and socket removed; exit 0
  SIGHUP           with --service: check the suite configuration again (its problems are
                   reported) and re-initialise (setup read again from the setup server,
                   subscriptions renewed), as daemons do; the suite home, the settings file
                   and the bus connection stay those of the start. Without --service: close
                   as SIGTERM

Exit codes:
  0  closed cleanly (or --help, --version, a --check-config without problems)
  1  --check-config found a problem; --regserver or --unregserver failed
  2  bad options (unknown option, option without its value, a settings path that is a
     folder), or no display without --service
  3  with --service: no suite configuration, one that is no INI text, or a suite home that
     is missing or cannot be written (the window shows these as error lines and goes on)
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
        QStringLiteral("read the suite configuration and the settings file, print what was found "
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
                       "automation object is released"));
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

    std::unique_ptr<QCoreApplication> application;
    if (options.Service) {
        // No window is ever shown; the fax document still paints with QtGui.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        if (!hasDisplay()) {
            std::fprintf(stderr,
                "nbalarm: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): start it with "
                "--service to run without a window\n");
            return ExitBadOptions;
        }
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
        QString noBus;
        if (!TSuiteBus::Connect({}, &noBus).isConnected())
            noBus = QStringLiteral("ERROR: No suite bus (%1)").arg(noBus);
        else
            noBus.clear();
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
    TAlarmConsole console(consoleOptions);
    TOperatorLog operatorLog(console,
        options.Service ? TOperatorLog::StandardError::Everything
                        : TOperatorLog::StandardError::ErrorsOnly);
    // The problems a window starts with: in its status view, on standard error and in the journal.
    for (const QString &problem : std::as_const(problems))
        console.AddStatusLine(problem);
    std::unique_ptr<TfrmNBAlarm> window;
    if (!options.Service)
        window = std::make_unique<TfrmNBAlarm>(console);

    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (watchSignals()) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        const bool service = options.Service;
        QObject::connect(
            signalNotifier.get(), &QSocketNotifier::activated, &console, [&console, service] {
                char bytes[16];
                bool reload = false, close = false;
                for (qsizetype n; (n = ::read(signalPipe[0], bytes, sizeof bytes)) > 0;) {
                    for (qsizetype i = 0; i < n; ++i)
                        (service && bytes[i] == SIGHUP ? reload : close) = true;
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
            [&console] { console.ForcedClose(); });
    }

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
    if (console.IsClosing())
        return ExitClean;
    const int code = application->exec();
    if (options.Service && !console.IsClosing())
        console.Shutdown();
    return code;
}
