// NB Alarm: the alarm console of the Nimbrel suite.

#include "app/TAlarmConsole.h"
#include "app/ui/TfrmNBAlarm.h"
#include "suite/TSuiteBus.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QLockFile>
#include <QPixmap>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <csignal>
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

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("nbalarm"));
    QApplication::setApplicationDisplayName(QStringLiteral("NB Alarm"));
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
    parser.addOptions({ settings, normal, screenshot, screenshotAfter });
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
