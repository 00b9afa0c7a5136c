// NB Alarm: the alarm console of the Nimbrel suite.

#include "app/TAlarmConsole.h"
#include "app/ui/TfrmNBAlarm.h"
#include "links/TNBAlarmDatabase.h"
#include "links/automation/TNBAlarmCOMServer.h"
#include "links/automation/ui/ComServerWarning.h"
#include "suite/TSuiteBus.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// SIGINT and SIGTERM close the console as the setup server's shutdown does: without asking,
// through the whole close sequence. The handler only writes to a pipe the event loop watches.
int signalPipe[2] = { -1, -1 };

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

bool watchTerminationSignals()
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0
        && ::sigaction(SIGTERM, &action, nullptr) == 0;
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

// The registration switches work without a display: they are handled before the window system.
int registrationSwitch(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const bool install = std::strcmp(argv[i], "--regserver") == 0;
        if (install || std::strcmp(argv[i], "--unregserver") == 0) {
            QCoreApplication application(argc, argv);
            return registerServer(install);
        }
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (const int registered = registrationSwitch(argc, argv); registered >= 0)
        return registered;

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("nbalarm"));
    // No display name: the platform would append it to the window's caption, which must read
    // exactly "NB Alarm (local)".
    QApplication::setApplicationVersion(QStringLiteral(NB_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("NB Alarm: the alarm console of the Nimbrel "
                                                    "suite."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption settings(QStringLiteral("settings"),
        QStringLiteral("settings file (default: NBAlarm.XFG in the suite home)"),
        QStringLiteral("path"));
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
    parser.addOptions(
        { settings, normal, screenshot, screenshotAfter, regServer, unregServer, automation });
    parser.process(application);

    QLockFile instance(lockFilePath());
    instance.setStaleLockTime(0); // only a lock whose process has gone is stale
    if (!instance.tryLock(0)) {
        askFirstToRestore();
        return 0;
    }

    std::unique_ptr<QSocketNotifier> signalNotifier;
    TAlarmConsole::Options options;
    options.SettingsFile = parser.value(settings);
    TAlarmConsole console(options);
    TfrmNBAlarm window(console);
    if (watchTerminationSignals()) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &console, [&console] {
            char bytes[16];
            while (::read(signalPipe[0], bytes, sizeof bytes) > 0) { }
            console.ForcedClose();
        });
    }

    // The automation objects, on the console's connection under its name; a copy that finds the
    // name taken serves none. Served before the start-up, so that a client whose request started
    // the program through the bus finds the class as soon as the name is ours.
    TNBAlarmCOMServer automationServer(
        console.Items(), [&console](const QString &line) { console.AddStatusLine(line); },
        [&console] { console.AckAllAlarms(); });
    automationServer.Publish(TSuiteBus::Connect({}));
    window.SetCloseGuard([&automationServer, &window] {
        return automationServer.LiveObjects().isEmpty() || ComServerWarning::Ask(&window);
    });
    if (parser.isSet(automation)) {
        QObject::connect(&automationServer, &TNBAlarmCOMServer::lastObjectReleased, &console,
            [&console] { console.ForcedClose(); });
    }

    if (parser.isSet(normal))
        window.show();
    else
        window.showMinimized();

    if (parser.isSet(screenshot)) {
        const QString file = parser.value(screenshot);
        QTimer::singleShot(qRound(parser.value(screenshotAfter).toDouble() * 1000), &window,
            [&window, file] { window.grab().save(file, "PNG"); });
    }

    console.Start();
    // The setup server may have shut the suite down while the console was starting.
    if (console.IsClosing())
        return 0;
    return application.exec();
}
