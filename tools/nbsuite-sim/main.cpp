// nbsuite-sim: a stand-in for one of the suite's server programs on the suite bus, for the demo
// and the tests. See README.md ("Stand-in suite servers") and docs/suite-bus.md.

#include "SimController.h"
#include "SimNetwork.h"
#include "SimServer.h"
#include "suite/SuiteApps.h"
#include "suite/SuiteHome.h"
#include "suite/TSuiteBus.h"
#include "suite/dbus/INBCalcDataCOMAdaptor.h"
#include "suite/dbus/INBCalcDataCOMEventsAdaptor.h"
#include "suite/dbus/INBDDSCOMAdaptor.h"
#include "suite/dbus/INBDDSCOMEventsAdaptor.h"
#include "suite/dbus/INBDapsCOMAdaptor.h"
#include "suite/dbus/INBDapsCOMEventsAdaptor.h"
#include "suite/dbus/INBDataStoreCOMAdaptor.h"
#include "suite/dbus/INBDataStoreCOMEventsAdaptor.h"
#include "suite/dbus/INBDecodeComAdaptor.h"
#include "suite/dbus/INBDecodeComEventsAdaptor.h"
#include "suite/dbus/INBIMuxCOMAdaptor.h"
#include "suite/dbus/INBIMuxCOMEventsAdaptor.h"
#include "suite/dbus/INBMBRTUDataCOMAdaptor.h"
#include "suite/dbus/INBMBRTUDataCOMEventsAdaptor.h"
#include "suite/dbus/INBMDecodeComAdaptor.h"
#include "suite/dbus/INBMuxCOMAdaptor.h"
#include "suite/dbus/INBMuxCOMEventsAdaptor.h"
#include "suite/dbus/INBRtuDataCOMAdaptor.h"
#include "suite/dbus/INBRtuDataCOMEventsAdaptor.h"
#include "suite/dbus/INBSetupComAdaptor.h"
#include "suite/dbus/INBSetupComEventsAdaptor.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <unistd.h>

namespace {

// The adaptors of the application's interface and events interface, owned by server.
void attachAdaptors(SuiteApp app, SimServer *server)
{
    // Each application gets its own interface adaptor and events adaptor; NBMDecode pairs its own
    // interface with the NBDecode events adaptor. The adaptors are QObject children of server and
    // are destroyed with it, and an application not listed here gets none.
    switch (app) {
    case SuiteApp::NBSetup:
        new INBSetupComAdaptor(server);
        new INBSetupComEventsAdaptor(server);
        break;
    case SuiteApp::NBDecode:
        new INBDecodeComAdaptor(server);
        new INBDecodeComEventsAdaptor(server);
        break;
    case SuiteApp::NBMDecode:
        new INBMDecodeComAdaptor(server);
        new INBDecodeComEventsAdaptor(server);
        break;
    case SuiteApp::NBRtu:
        new INBRtuDataCOMAdaptor(server);
        new INBRtuDataCOMEventsAdaptor(server);
        break;
    case SuiteApp::NBMBRtu:
        new INBMBRTUDataCOMAdaptor(server);
        new INBMBRTUDataCOMEventsAdaptor(server);
        break;
    case SuiteApp::NBDataStore:
        new INBDataStoreCOMAdaptor(server);
        new INBDataStoreCOMEventsAdaptor(server);
        break;
    case SuiteApp::NBCalc:
        new INBCalcDataCOMAdaptor(server);
        new INBCalcDataCOMEventsAdaptor(server);
        break;
    case SuiteApp::NBMux:
        new INBMuxCOMAdaptor(server);
        new INBMuxCOMEventsAdaptor(server);
        break;
    case SuiteApp::NBIMux:
        new INBIMuxCOMAdaptor(server);
        new INBIMuxCOMEventsAdaptor(server);
        break;
    case SuiteApp::NBDaps:
        new INBDapsCOMAdaptor(server);
        new INBDapsCOMEventsAdaptor(server);
        break;
    case SuiteApp::NBDDS:
        new INBDDSCOMAdaptor(server);
        new INBDDSCOMEventsAdaptor(server);
        break;
    }
}

// Returns 1 so that main can return fail(...) directly as its exit code.
int fail(const QString &text)
{
    QTextStream(stderr) << "nbsuite-sim: " << text << Qt::endl;
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(NB_VERSION));
    QCoreApplication::setApplicationName(QStringLiteral("nbsuite-sim"));

    QCommandLineParser parser;
    // The controller's command list is appended so that --help also documents the stdin and bus
    // commands.
    parser.setApplicationDescription(
        QStringLiteral("Stand-in for a suite server on the suite bus. APP is one of NBSetup, "
                       "NBDecode, NBMDecode, NBRtu, NBMBRtu, NBDataStore, NBCalc, NBMux, NBIMux, "
                       "NBDaps, NBDDS; it may be left out when the program runs under the "
                       "application's executable name (bin/nbsetup, bin/nbdecode, ...).\n\n")
        + SimController::commandHelp());
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("APP"), QStringLiteral("the application to stand in for"));
    const QCommandLineOption config(QStringLiteral("config"),
        QStringLiteral("network configuration (default: $NBSUITE_SIM_CONF, else "
                       "<home>/nbsuite-sim.conf)"),
        QStringLiteral("file"));
    const QCommandLineOption bus(QStringLiteral("bus"),
        QStringLiteral("suite bus address (default: the suite configuration's)"),
        QStringLiteral("address"));
    const QCommandLineOption appId(QStringLiteral("app-id"),
        QStringLiteral("sender identity of events (default: the application's)"),
        QStringLiteral("id"));
    const QCommandLineOption heartbeat(QStringLiteral("heartbeat"),
        QStringLiteral("seconds between heartbeats, 0 for none (default 10)"),
        QStringLiteral("seconds"), QStringLiteral("10"));
    const QCommandLineOption loadDelay(QStringLiteral("load-delay"),
        QStringLiteral("setup server: answer \"SetupLoad\" with OK only after this time"),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption misbehave(QStringLiteral("misbehave"),
        QStringLiteral("setup server: spoil the answers (short types empty huge signature silent "
                       "error)"),
        QStringLiteral("mode"));
    const QCommandLineOption script(QStringLiteral("script"),
        QStringLiteral("run the commands of a script file"), QStringLiteral("file"));
    const QCommandLineOption loop(QStringLiteral("loop"), QStringLiteral("repeat the script"));
    const QCommandLineOption random(QStringLiteral("random"),
        QStringLiteral("random-walk notices for the sensors with a Walk entry, every period"),
        QStringLiteral("seconds"));
    const QCommandLineOption seed(QStringLiteral("seed"),
        QStringLiteral("seed of the random walk (default 1)"), QStringLiteral("n"),
        QStringLiteral("1"));
    const QCommandLineOption stations(QStringLiteral("stations"),
        QStringLiteral("stations of the random walk, comma-separated (default: all)"),
        QStringLiteral("list"));
    parser.addOptions({ config, bus, appId, heartbeat, loadDelay, misbehave, script, loop, random,
        seed, stations });
    // process() handles --help, --version and unknown options itself and exits the program in
    // those cases.
    parser.process(application);

    // The executable's own name is tried first, so a copy or link named like an application needs
    // no APP argument; a positional APP replaces that guess, and an unknown name leaves app empty
    // and ends in the error below.
    std::optional<SuiteApp> app
        = AppFromName(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName());
    if (!parser.positionalArguments().isEmpty())
        app = AppFromName(parser.positionalArguments().constFirst());
    if (!app)
        return fail(QStringLiteral("which application? (see --help)"));
    // info supplies the object path, service name and default heartbeat identity used below.
    const SuiteAppInfo &info = AppInfo(*app);

    if (parser.isSet(bus))
        qputenv("NIMBREL_BUS_ADDRESS", parser.value(bus).toLocal8Bit());

    // The configuration file is looked up in this order: --config, then NBSUITE_SIM_CONF, then
    // nbsuite-sim.conf in the suite home if it exists. When none of these applies, no file is
    // loaded.
    QString configFile = parser.value(config);
    if (configFile.isEmpty())
        configFile = qEnvironmentVariable("NBSUITE_SIM_CONF");
    if (configFile.isEmpty()
        && QFileInfo::exists(GetHomeDir() + QStringLiteral("nbsuite-sim.conf")))
        configFile = HomeDir() + QStringLiteral("nbsuite-sim.conf");
    SimNetwork network;
    QString error;
    // A named file that does not exist or fails to load ends the program with exit code 1.
    if (!configFile.isEmpty() && !network.load(configFile, &error))
        return fail(error);

    // The network, the server and the controller have no parent and live on main's stack, so they
    // stay alive through application.exec(). Both the server and the controller hold references to
    // network, which is declared before them.
    SimServer server(
        *app, parser.isSet(appId) ? parser.value(appId) : info.HeartbeatId, network, nullptr);
    server.setLoadDelay(parser.value(loadDelay).toInt());
    // Only the mode is set here; the filter stays empty, so the misbehaviour spoils every answer.
    if (parser.isSet(misbehave) && !server.setMisbehave(parser.value(misbehave)))
        return fail(QStringLiteral("unknown misbehaviour %1").arg(parser.value(misbehave)));
    // The adaptors are attached before registerObject, because the server is registered with the
    // default options and the bus sees only the interfaces of its adaptors.
    attachAdaptors(*app, &server);
    SimController controller(server, network, nullptr);

    QDBusConnection connection = TSuiteBus::Connect({}, &error);
    if (!connection.isConnected())
        return fail(error);
    // The controller is exported with all its slots, so Command can be called directly at
    // /SuiteSim.
    if (!connection.registerObject(info.ObjectPath, &server)
        || !connection.registerObject(
            QStringLiteral("/SuiteSim"), &controller, QDBusConnection::ExportAllSlots))
        return fail(QStringLiteral("cannot register the objects"));
    // The service name is claimed only after both objects are in place, so a client that sees the
    // name can call at once; if this fails, another process already holds the name.
    if (!connection.registerService(info.ServiceName))
        return fail(QStringLiteral("%1 is already running on this bus").arg(info.Name));
    // An empty bus address is reported as the session bus.
    QTextStream(stdout) << info.Name << ": running as " << info.ServiceName << " on "
                        << (TSuiteBus::Address({}).isEmpty() ? QStringLiteral("the session bus")
                                                             : TSuiteBus::Address({}))
                        << Qt::endl;

    // A stand-in whose bus went away has nobody left to serve.
    QTimer watchdog;
    // The watchdog checks the connection once a second and exits with code 2, which tells a lost
    // bus apart from start-up failures, which return 1.
    QObject::connect(&watchdog, &QTimer::timeout, &application, [&connection] {
        if (!connection.isConnected())
            QCoreApplication::exit(2);
    });
    watchdog.start(1000);

    // --heartbeat defaults to 10, and text that is not a number converts to 0.
    controller.startHeartbeat(parser.value(heartbeat).toInt());
    if (parser.isSet(random))
        controller.startRandomWalk(parser.value(random).toDouble(), parser.value(seed).toUInt(),
            parser.value(stations).split(QLatin1Char(','), Qt::SkipEmptyParts));
    // --loop has an effect only together with --script; a script that cannot be started ends the
    // program with exit code 1.
    if (parser.isSet(script)
        && !controller.startScript(parser.value(script), parser.isSet(loop), &error))
        return fail(error);

    // Commands from stdin, one a line; the end of stdin only stops reading.
    QFile input;
    // The QFile opens the existing descriptor 0 with the default handle flags, so it does not
    // close stdin.
    input.open(STDIN_FILENO, QIODevice::ReadOnly | QIODevice::Unbuffered);
    // The notifier fires whenever stdin has data to read or has reached its end.
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &application, [&] {
        // One line is read per activation; readLine keeps the newline, and trimmed() removes it
        // before the command runs.
        const QByteArray line = input.readLine();
        // A blank line still holds its newline, so an empty read means end of input; the notifier
        // is then disabled so it stops firing, and the program keeps serving the bus.
        if (line.isEmpty()) {
            notifier.setEnabled(false);
            return;
        }
        // Each answer ("OK", a result, or "ERROR: ...") is printed on its own line and flushed by
        // Qt::endl.
        QTextStream(stdout) << controller.Command(QString::fromUtf8(line).trimmed()) << Qt::endl;
    });

    // exec() returns 0 on a normal quit, or 2 when the watchdog finds the bus gone.
    return application.exec();
}
