// nbdde: talks to a DDE service of the suite from the command line.
//
//   nbdde [options] request ITEM          prints the item's value
//   nbdde [options] poke ITEM VALUE       writes the value
//   nbdde [options] advise ITEM...        prints "ITEM<tab>VALUE" for every change until
//                                         interrupted (values with \, tab, CR, LF escaped)
//   nbdde [options] execute COMMAND       sends an execute command
//
// A TCP share asks for the shared secret: --secret-file names a file (mode 0600) that holds it.
//
// Exit status: 0 done, 1 the server refused or did not handle the transaction, 2 no
// conversation (cannot connect, refused, timed out, ended by the server), 64 wrong usage.

#include "links/dde/TDdeClient.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// main returns one of these as the process status, and fail() hands the code back unchanged, so
// every exit path goes through this list.
enum Exit
{
    Done = 0,
    Refused = 1,
    NoConversation = 2,
    Usage = 64
};

// Both ends of the socket pair that advise() makes. onSignal writes a byte into index 0, and a
// notifier on index 1 wakes the event loop, because a signal handler cannot call into Qt itself.
// Both stay -1 until advise sets them up.
int signalPipe[2] = { -1, -1 };

// Runs in signal context, so it only does one write(2) of a single byte. The result is dropped
// because the handler can do nothing about a short write.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &c, 1);
}

// Flushes after every write, so a reader on a pipe sees each advise line as it is printed rather
// than when the buffer fills.
void print(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

// Backslash is doubled first. Otherwise the backslashes added for tab, CR and LF would be doubled
// as well. A real tab becomes backslash-t, while an original backslash-t pair becomes
// backslash-backslash-t, so the two stay distinct.
QString escapeForLine(QString value)
{
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    value.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    value.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return value;
}

// False when nothing answers at the local socket: no such file, or one left by a program that
// has gone.
bool someoneListensAt(const QString &path, int timeoutMs)
{
    // Used only after connectToService has failed. Any outcome other than "not found" or
    // "refused", a timeout for example, counts as someone listening, and the caller then reports
    // the client's own error instead.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(timeoutMs))
        return true;
    return probe.error() != QLocalSocket::ServerNotFoundError
        && probe.error() != QLocalSocket::ConnectionRefusedError;
}

// Adds the "nbdde: " prefix and returns the code, so callers can write return fail(...) or
// exitCode = fail(...).
int fail(int code, const QString &message)
{
    print(stderr, QStringLiteral("nbdde: ") + message + QLatin1Char('\n'));
    return code;
}

// Runs until a signal arrives or the conversation ends. It returns Done after a signal,
// NoConversation after a disconnect, and Refused when an adviseStart is refused while still
// connected.
int advise(TDdeClient &client, const QStringList &items)
{
    // SIGINT and SIGTERM end the loops cleanly through the event loop.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return fail(NoConversation, QStringLiteral("cannot set up signal handling"));
    // Read end of the signal pipe. Its activation quits the loop that exec below runs.
    QSocketNotifier notifier(signalPipe[1], QSocketNotifier::Read);
    // Stays Done unless the disconnected handler sets it.
    int exitCode = Done;
    QObject::connect(&notifier, &QSocketNotifier::activated, qApp, [] { qApp->quit(); });
    // Installed only after the socket pair exists, so onSignal never writes to -1.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // One line per update: the item as given, a tab, then the value escaped so it cannot break the
    // line format.
    QObject::connect(
        &client, &TDdeClient::adviseData, [](const QString &item, const QString &value) {
            print(stdout, item + QLatin1Char('\t') + escapeForLine(value) + QLatin1Char('\n'));
        });
    // Captures exitCode and client by reference. Both live until advise returns, after exec has
    // finished.
    QObject::connect(&client, &TDdeClient::disconnected, qApp, [&] {
        exitCode = fail(NoConversation,
            QStringLiteral("the conversation ended: ")
                + (client.errorString().isEmpty() ? QStringLiteral("closed by the server")
                                                  : client.errorString()));
        qApp->quit();
    });
    // The first refused item ends the command. When the connection is gone, exitCode is returned
    // as it stands: Done, unless the disconnected handler has already run.
    for (const QString &item : items)
        if (!client.adviseStart(item)) {
            if (!client.isConnected())
                return exitCode;
            return fail(Refused,
                QStringLiteral("advise on %1 refused: %2").arg(item, client.errorString()));
        }
    // Blocks until qApp->quit() is called from the signal notifier or the disconnected handler.
    QCoreApplication::exec();
    // When the loop ended on a signal rather than a disconnect, each advise is stopped before the
    // conversation is closed.
    if (client.isConnected()) {
        for (const QString &item : items)
            client.adviseStop(item);
        client.disconnectFromService();
    }
    return exitCode;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(NB_VERSION));
    QCoreApplication::setApplicationName(QStringLiteral("nbdde"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Talks to a DDE service of the suite."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption serviceOption({ "s", "service" },
        QStringLiteral("Service name (default NBSetup)."), QStringLiteral("name"),
        QStringLiteral("NBSetup"));
    const QCommandLineOption topicOption({ "t", "topic" },
        QStringLiteral("Topic name (default DATA)."), QStringLiteral("name"),
        QStringLiteral("DATA"));
    const QCommandLineOption socketOption(QStringLiteral("socket"),
        QStringLiteral("Local socket of the server (default: the service's socket in the user's "
                       "runtime folder: $XDG_RUNTIME_DIR, else /tmp/runtime-<user>)."),
        QStringLiteral("path"));
    const QCommandLineOption tcpOption(QStringLiteral("tcp"),
        QStringLiteral("TCP address of the server, for network shares."),
        QStringLiteral("host:port"));
    const QCommandLineOption secretFileOption(QStringLiteral("secret-file"),
        QStringLiteral("File (mode 0600) whose first line is the secret of the server's TCP "
                       "shares; goes with --tcp."),
        QStringLiteral("path"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
        QStringLiteral("Seconds a connect or transaction may take (default 10)."),
        QStringLiteral("seconds"), QStringLiteral("10"));
    parser.addOptions(
        { serviceOption, topicOption, socketOption, tcpOption, secretFileOption, timeoutOption });
    parser.addPositionalArgument(QStringLiteral("command"),
        QStringLiteral("request ITEM | poke ITEM VALUE | advise ITEM... | execute COMMAND"));
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    // The command is matched case-insensitively, while ITEM, VALUE and COMMAND arguments keep
    // their case.
    const QString command = args.value(0).toLower();
    // Number of positional arguments, the command included: poke 3, request and execute 2, advise
    // at least 2 (marked -1), unknown 0. "advise A B" has size 3 and passes; "poke X" has size 2,
    // not 3, and gets the help text.
    const qsizetype wanted = command == QLatin1String("poke")                          ? 3
        : command == QLatin1String("advise")                                           ? -1
        : (command == QLatin1String("request") || command == QLatin1String("execute")) ? 2
                                                                                       : 0;
    if (wanted == 0 || (wanted > 0 && args.size() != wanted) || (wanted < 0 && args.size() < 2)) {
        print(stderr, parser.helpText());
        return Usage;
    }

    bool ok = false;
    // Fractional seconds are accepted: 0.5 gives 500 ms for both connect and transactions below.
    const double seconds = parser.value(timeoutOption).toDouble(&ok);
    if (!ok || seconds <= 0)
        return fail(Usage, QStringLiteral("--timeout needs a positive number of seconds"));

    const QString service = parser.value(serviceOption);
    TDdeAddress address;
    QString secret;
    // Checked before the TCP branch, so a --secret-file without --tcp is a usage error rather than
    // being silently ignored.
    if (parser.isSet(secretFileOption) && !parser.isSet(tcpOption))
        return fail(
            Usage, QStringLiteral("--secret-file goes with --tcp: a local socket needs no secret"));
    if (parser.isSet(tcpOption)) {
        const QString hostPort = parser.value(tcpOption);
        // lastIndexOf splits at the port even when the host holds colons. "[::1]:7000" gives colon
        // 5, port 7000 and host "[::1]", then stripped to "::1". colon <= 0 rejects a missing
        // colon (-1) or an empty host (":7000").
        const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
        const uint port = hostPort.mid(colon + 1).toUInt(&ok);
        if (colon <= 0 || !ok || port == 0 || port > 65535)
            return fail(Usage, QStringLiteral("--tcp needs HOST:PORT"));
        QString host = hostPort.left(colon);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        address = TDdeAddress::tcp(host, quint16(port));
        if (parser.isSet(secretFileOption)) {
            QString problem;
            const std::optional<QString> read
                = DdeProtocol::readSecretFile(parser.value(secretFileOption), &problem);
            if (!read)
                return fail(Usage, problem);
            secret = *read;
        }
    } else if (parser.isSet(socketOption)) {
        address = TDdeAddress::local(parser.value(socketOption));
    } else {
        // The runtime folder the console picks the same way (its fallback without
        // XDG_RUNTIME_DIR included).
        address = TDdeAddress::forService(service);
    }

    TDdeClient client;
    // The same millisecond value bounds the connect and every transaction.
    client.setTimeout(int(seconds * 1000));
    // Empty unless a secret file was read above.
    client.setSecret(secret);
    if (!client.connectToService(address, service, parser.value(topicOption))) {
        // Local sockets only. The probe tells an absent or dead console apart from one that
        // answered and refused, so each case gets its own message.
        if (!address.isTcp() && !someoneListensAt(address.socketPath, int(seconds * 1000)))
            return fail(NoConversation,
                QStringLiteral("no NB Alarm console is listening at %1 (is it running? is "
                               "XDG_RUNTIME_DIR the console's?)")
                    .arg(address.socketPath));
        // The hint is added only for a TCP address used without a secret.
        const QString hint = address.isTcp() && secret.isEmpty()
            ? QStringLiteral(" (a TCP share needs --secret-file)")
            : QString();
        return fail(NoConversation,
            QStringLiteral("no conversation with %1|%2 at %3: %4%5")
                .arg(service, parser.value(topicOption), address.toString(), client.errorString(),
                    hint));
    }

    int exitCode = Done;
    if (command == QLatin1String("advise")) {
        // advise receives only the items, the command word stripped.
        exitCode = advise(client, args.mid(1));
    } else {
        TDdeClient::Result result;
        if (command == QLatin1String("request"))
            result = client.waitFor(client.beginRequest(args[1]));
        else if (command == QLatin1String("poke"))
            result = client.waitFor(client.beginPoke(args[1], args[2]));
        else
            result = client.waitFor(client.beginExecute(args[1]));
        // Only request prints a value; poke and execute succeed silently.
        if (result.ok && command == QLatin1String("request"))
            print(stdout, result.data + QLatin1Char('\n'));
        // A timeout or a lost connection counts as no conversation (2); an error while still
        // connected counts as refused (1).
        if (!result.ok)
            exitCode = fail(client.isConnected() && result.error != QLatin1String("timed out")
                    ? Refused
                    : NoConversation,
                QStringLiteral("%1 failed: %2").arg(command, result.error));
        client.disconnectFromService();
    }
    return exitCode;
}
