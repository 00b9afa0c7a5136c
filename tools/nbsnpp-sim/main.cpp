// nbsnpp-sim: a small SNPP server for the demo and for trying the pager channel by hand.
//
//   nbsnpp-sim [--port N] [--refuse ID]... [--greeting LINE] [--silent] [--drop-on COMMAND]
//
// Listens on 127.0.0.1 (port 0 picks a free one), prints "listening on 127.0.0.1:PORT" once it
// does, then one line "PAGE <id>: <message>" for every page it accepts, until interrupted.
//
// Exit status: 0 after SIGINT/SIGTERM, 1 cannot listen, 64 wrong usage.

#include "SnppSimServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = { -1, -1 };

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &c, 1);
}

void print(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nbsnpp-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NB_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A small SNPP server on 127.0.0.1 that prints every page it receives."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("TCP port to listen on (0: any free port)."), QStringLiteral("N"),
        QStringLiteral("0"));
    const QCommandLineOption refuseOption(QStringLiteral("refuse"),
        QStringLiteral("Refuse this pager id (550); may be repeated."), QStringLiteral("ID"));
    const QCommandLineOption greetingOption(QStringLiteral("greeting"),
        QStringLiteral("Greeting line; one not starting with 220 closes the connection."),
        QStringLiteral("LINE"));
    const QCommandLineOption silentOption(
        QStringLiteral("silent"), QStringLiteral("Accept connections but never answer."));
    const QCommandLineOption dropOption(QStringLiteral("drop-on"),
        QStringLiteral("Close the connection when this command arrives (e.g. MESS)."),
        QStringLiteral("COMMAND"));
    parser.addOptions({ portOption, refuseOption, greetingOption, silentOption, dropOption });
    if (!parser.parse(app.arguments())) {
        print(stderr, parser.errorText());
        return 64;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        print(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        print(stdout, QStringLiteral("nbsnpp-sim ") + QCoreApplication::applicationVersion());
        return 0;
    }
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        print(stderr, QStringLiteral("nbsnpp-sim: bad port ") + parser.value(portOption));
        return 64;
    }

    SnppSimServer server;
    for (const QString &id : parser.values(refuseOption))
        server.RefuseId(id);
    if (parser.isSet(greetingOption))
        server.SetGreeting(parser.value(greetingOption).toUtf8());
    server.SetSilent(parser.isSet(silentOption));
    if (parser.isSet(dropOption))
        server.SetDropOn(parser.value(dropOption).toUtf8());
    if (!server.Listen(QHostAddress::LocalHost, quint16(port))) {
        print(stderr, QStringLiteral("nbsnpp-sim: cannot listen: ") + server.ErrorString());
        return 1;
    }
    QObject::connect(
        &server, &SnppSimServer::pageSent, &app, [](const QString &id, const QString &message) {
            print(stdout, QStringLiteral("PAGE %1: %2").arg(id, message));
        });

    // SIGINT and SIGTERM end the event loop through a socket pair (no Qt call in the handler).
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    print(stdout, QStringLiteral("listening on 127.0.0.1:%1").arg(server.Port()));
    return app.exec();
}
