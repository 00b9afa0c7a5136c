/*
 * Runs the built nbdde tool as a child process against the in-process server of a DdeFixture, then
 * checks its exit code, standard output and standard error. run() starts the tool and waits up to
 * 20 seconds through a QTRY macro, which keeps this process's event loop turning so the fixture's
 * server can answer while the tool blocks. at() puts the fixture's NBSetup socket in front of a
 * command's arguments. Across the rows the expected exit codes are 0 for success, 1 for a refused
 * or unhandled transaction, 2 for a failed, timed-out or ended connection and 64 for a usage
 * error. Each test builds its own fixture or server, so rows share no state.
 */
#include "DdeTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QTest>
#include <cstring>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// NB_TOOLS_DIR is a compile-time macro joined to the literal, and initTestCase stops the whole run
// early if no executable is at this path.
const QString tool = QStringLiteral(NB_TOOLS_DIR "/nbdde/nbdde");

// Outcome of one tool run. exitCode stays -1 unless the process exited normally, so a crash can
// never match an expected code.
struct Run
{
    int exitCode = -1;
    QString out, err;
};

} // namespace

// The nbdde tool as a separate process against a server of the test (whose event loop keeps
// running while the tool works).
class TestNbddeTool : public QObject
{
    Q_OBJECT

private:
    Run run(const QStringList &args)
    {
        QProcess process;
        process.start(tool, args);
        // QTRY_COMPARE returns from its enclosing function on failure, which only compiles in a
        // void function. The lambda gives it one, and on a timeout the failure is recorded while
        // run still returns what was read.
        [&] { QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 20000); }();
        return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError()) };
    }
    // Example: at(f, {"request", "$X"}) gives {"--socket", <fixture's NBSetup socket path>,
    // "request", "$X"}, so the options always come before the command.
    static QStringList at(const DdeFixture &f, QStringList args)
    {
        return QStringList { QStringLiteral("--socket"),
            f.server.socketPath(QStringLiteral("NBSetup")) }
        + args;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(tool).isExecutable(), "build the nbdde target first");
    }

    void transactions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("errContains");
        // transactions() stores the value under "$LASTALARM", so this lowercase request expects
        // the lookup to ignore case. The output is the value followed by one newline.
        QTest::newRow("request") << QStringList { "request", "$lastalarm" } << 0
                                 << "[03/05/2024 12:00:00] ,a b\n"
                                 << "";
        // "$NEW" is not seeded, yet the expected result is success with just a newline, an empty
        // value. The unseeded "BAD" in the next row is expected to fail with exit 1.
        QTest::newRow("request of a new item") << QStringList { "request", "$NEW" } << 0 << "\n"
                                               << "";
        QTest::newRow("request not handled") << QStringList { "request", "BAD" } << 1 << ""
                                             << "not handled";
        QTest::newRow("poke") << QStringList { "poke", "$ALARM", "gate 3 open" } << 0 << ""
                              << "";
        // "--" ends option parsing, so "-5" is taken as the poke value. The check after the run
        // then expects "$ALARM" to hold "-5".
        QTest::newRow("poke, value like an option")
            << QStringList { "poke", "--", "$ALARM", "-5" } << 0 << ""
            << "";
        QTest::newRow("execute known") << QStringList { "execute", "UPDATE" } << 0 << ""
                                       << "";
        QTest::newRow("execute unknown") << QStringList { "execute", "REBOOT" } << 1 << ""
                                         << "refused";
        QTest::newRow("system topic")
            << QStringList { "--topic", "SYSTEM", "request", "Topics" } << 0 << "SYSTEM\tDATA\n"
            << "";
        // -t is the short form of --topic. A refused connection exits 2, unlike a refused
        // transaction, which exits 1.
        QTest::newRow("topic refused") << QStringList { "-t", "Excel", "request", "x" } << 2 << ""
                                       << "connection refused: refused";
        QTest::newRow("unknown service")
            << QStringList { "--service", "Other", "request", "x" } << 2 << ""
            << "unknown service";
        // Usage errors exit 64 with nothing on standard output. An empty errContains matches any
        // error text.
        QTest::newRow("no command") << QStringList {} << 64 << ""
                                    << "";
        QTest::newRow("poke without value") << QStringList { "poke", "$A" } << 64 << ""
                                            << "";
        QTest::newRow("unknown command") << QStringList { "fetch", "$A" } << 64 << ""
                                         << "";
        QTest::newRow("bad time-out")
            << QStringList { "--timeout", "soon", "request", "$A" } << 64 << ""
            << "--timeout";
    }
    void transactions()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, errContains);
        DdeFixture f;
        // Seeded in every row, though only the "request" row reads it.
        f.handler.values.insert(
            QStringLiteral("$LASTALARM"), QStringLiteral("[03/05/2024 12:00:00] ,a b"));
        const Run r = run(at(f, args));
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(r.out, out);
        QVERIFY2(r.err.contains(errContains), qPrintable(r.err));
        // For a successful poke, args.last() is the value, and the handler must now hold it under
        // "$ALARM".
        if (args.value(0) == QLatin1String("poke") && exitCode == 0)
            QCOMPARE(f.handler.values.value(QStringLiteral("$ALARM")), args.last());
    }

    // The tool is another program: a server that refuses its own program still serves it.
    void otherProcessIsNotTheServersOwn()
    {
        DdeFixture f;
        // The server refuses clients from its own process. The tool runs in another process, so
        // the request must still succeed.
        f.server.setRefuseSelfConnections(true);
        f.handler.values.insert(QStringLiteral("$X"), QStringLiteral("x"));
        const Run r = run(at(f, { "request", "$X" }));
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QStringLiteral("x\n"));
    }

    // Nothing answers at the socket: no such file, or one left behind by a console that has
    // gone. The tool says where it looked, not a socket error.
    void noConsole_data()
    {
        QTest::addColumn<bool>("leftBehind");
        QTest::newRow("no socket") << false;
        QTest::newRow("socket left behind") << true;
    }
    void noConsole()
    {
        QFETCH(bool, leftBehind);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("nbdde-nbsetup"));
        if (leftBehind) {
            // Bound but never listened on: connecting is refused, as at a crashed server's.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(fd >= 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            // address was zero-initialised and at most size-1 bytes are copied, so the last byte
            // of sun_path always stays as a terminator.
            std::strncpy(
                address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path - 1);
            // bind creates the socket file. Closing the descriptor without listen() leaves a file
            // where every connect is refused.
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            ::close(fd);
            QVERIFY(QFileInfo::exists(path));
        }
        const Run r = run({ "--socket", path, "request", "$X" });
        QCOMPARE(r.exitCode, 2);
        // The message is compared exactly, so no socket error text may be added to it.
        QCOMPARE(r.err,
            QStringLiteral("nbdde: no NB Alarm console is listening at %1 (is it running? is "
                           "XDG_RUNTIME_DIR the console's?)\n")
                .arg(path));
    }

    void timeOut()
    {
        QTemporaryDir dir;
        // Listens and accepts but never replies, so only the 0.3-second --timeout can end the
        // request.
        QLocalServer silent; // accepts and never answers
        QVERIFY(silent.listen(dir.filePath(QStringLiteral("silent"))));
        const Run r
            = run({ "--socket", silent.fullServerName(), "--timeout", "0.3", "request", "$X" });
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(QStringLiteral("timed out")), qPrintable(r.err));
    }

    // A TCP share wants the secret; --secret-file gives it from a file only its owner reads.
    void overTcp_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<bool>("secretFile");
        QTest::addColumn<QByteArray>("fileContent"); // null: no file at the path
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("errContains");
        // The trailing newline is expected to be stripped: the "empty secret file" row with just
        // "\n" must count as holding no secret.
        const QByteArray right = TestSecret.toUtf8() + "\n";
        QTest::newRow("right secret") << true << true << right << 0600 << 0 << "remote\n"
                                      << "";
        QTest::newRow("owner may only read it") << true << true << right << 0400 << 0 << "remote\n"
                                                << "";
        // Null content means no file is written and fileMode is ignored.
        QTest::newRow("no secret") << true << false << QByteArray() << 0 << 2 << ""
                                   << "connection refused: authentication failed (a TCP share "
                                      "needs --secret-file)";
        QTest::newRow("wrong secret") << true << true << QByteArray("guess\n") << 0600 << 2 << ""
                                      << "connection refused: authentication failed";
        // 0644 and 0640 are rejected as usage errors before any connection is made, while 0400 and
        // 0600 pass.
        QTest::newRow("secret file others may read") << true << true << right << 0644 << 64 << ""
                                                     << "is open to its group or others";
        QTest::newRow("secret file its group may read") << true << true << right << 0640 << 64 << ""
                                                        << "(mode 0640): make it 0600";
        // secretFile is set but the content is null, so the path given to the tool does not exist.
        QTest::newRow("no such secret file") << true << true << QByteArray() << 0 << 64 << ""
                                             << "cannot be read";
        QTest::newRow("empty secret file") << true << true << QByteArray("\n") << 0600 << 64 << ""
                                           << "holds no secret";
        // Using --secret-file with the local socket instead of --tcp is a usage error.
        QTest::newRow("secret file without --tcp") << false << true << right << 0600 << 64 << ""
                                                   << "--secret-file goes with --tcp";
    }
    void overTcp()
    {
        QFETCH(bool, tcp);
        QFETCH(bool, secretFile);
        QFETCH(QByteArray, fileContent);
        QFETCH(int, fileMode);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, errContains);
        DdeFixture f;
        QVERIFY(f.listenTcp());
        f.server.addShare(
            QStringLiteral("NBSETUP|DATA"), QStringLiteral("NBSETUP"), QStringLiteral("DATA"));
        f.handler.values.insert(QStringLiteral("$X"), QStringLiteral("remote"));
        const QString path = f.dir.filePath(QStringLiteral("secret"));
        if (!fileContent.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(fileContent);
            file.close();
            // chmod runs after the write, because QFile creates the file with the umask's mode and
            // not fileMode.
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(fileMode)) == 0);
        }
        QStringList args;
        if (tcp)
            args << "--tcp" << QStringLiteral("127.0.0.1:%1").arg(f.server.tcpPort());
        else
            args << "--socket" << f.server.socketPath(QStringLiteral("NBSetup"));
        if (secretFile)
            args << "--secret-file" << path;
        const Run r = run(args << "request"
                               << "$X");
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(r.out, out);
        QVERIFY2(r.err.contains(errContains), qPrintable(r.err));
        // Neither the tool's error output nor any error recorded by the handler may contain the
        // right secret or the wrong one ("guess").
        QVERIFY(!r.err.contains(TestSecret));
        for (const QString &error : std::as_const(f.handler.errors))
            QVERIFY2(!error.contains(TestSecret) && !error.contains(QStringLiteral("guess")),
                qPrintable(error));
    }

    // Without --socket the tool looks in the runtime folder the console uses: without a usable
    // XDG_RUNTIME_DIR that is the fallback in the temporary folder, which the tool names.
    void runtimeFolderFallback_data()
    {
        QTest::addColumn<QString>("value"); // null: not set
        QTest::newRow("not set") << QString();
        QTest::newRow("relative") << "run/user/1000";
    }
    void runtimeFolderFallback()
    {
        QFETCH(QString, value);
        QTemporaryDir temp;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The variable is removed first, so the "not set" row is unset even when the test runner
        // has it.
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        if (!value.isNull())
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), value);
        // The fallback folder is placed under TMPDIR, so pointing TMPDIR at the temporary folder
        // keeps the expected path known and isolated.
        environment.insert(QStringLiteral("TMPDIR"), temp.path());
        QProcess process;
        process.setProcessEnvironment(environment);
        // If the relative value were used as a folder, it would be created under temp, and the
        // empty-folder check at the end would fail.
        process.setWorkingDirectory(temp.path()); // where a relative folder would land
        process.start(tool, { "request", "$X" });
        QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 20000);
        QCOMPARE(process.exitCode(), 2);
        // Expected path: <TMPDIR>/runtime-<name of the effective user>/nbdde-nbsetup. For a user
        // named u under /tmp/x this is /tmp/x/runtime-u/nbdde-nbsetup.
        const QString socket = temp.path() + QStringLiteral("/runtime-")
            + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name)
            + QStringLiteral("/nbdde-nbsetup");
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
            QStringLiteral("nbdde: no NB Alarm console is listening at %1 (is it running? is "
                           "XDG_RUNTIME_DIR the console's?)\n")
                .arg(socket));
        // A client makes nothing there.
        QVERIFY(QDir(temp.path()).isEmpty());
    }

    void tcpNeedsHostAndPort()
    {
        // A --tcp value without a ":port" is a usage error.
        QCOMPARE(run({ "--tcp", "127.0.0.1", "request", "$X" }).exitCode, 64);
    }

    void adviseUntilInterrupted()
    {
        DdeFixture f;
        QProcess process;
        process.start(tool, at(f, { "advise", "$A", "st1.$lastupdate" }));
        // Waits until the handler has seen one advstart for each of the two items, because posts
        // sent before the loops start could be missed.
        QTRY_COMPARE_WITH_TIMEOUT(
            f.handler.calls.filter(QStringLiteral("advstart")).size(), 2, 20000);
        auto post = [&](const QString &item, const QString &value) {
            f.server.postAdvise(QStringLiteral("NBSetup"), QStringLiteral("DATA"), item, value);
        };
        post(QStringLiteral("$A"), QStringLiteral("one"));
        // The item is posted in uppercase, yet the tool is expected to print the name as it was
        // asked for, "st1.$lastupdate".
        post(QStringLiteral("ST1.$LASTUPDATE"), QStringLiteral("2024/03/05 12:00:00"));
        post(QStringLiteral("$A"), QStringLiteral("line\nbreak\\"));
        QByteArray out;
        // Standard output is read in pieces until three lines have arrived. Each line is item,
        // tab, value, with a newline in the value written as \n and a backslash as \\:
        // "line<LF>break\" becomes line\nbreak\\.
        QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).count('\n') == 3, 20000);
        QCOMPARE(out,
            QByteArray("$A\tone\nst1.$lastupdate\t2024/03/05 12:00:00\n$A\tline\\nbreak\\\\\n"));

        // On SIGTERM the tool is expected to exit normally with code 0, after stopping both advise
        // loops and disconnecting once, as checked below.
        process.terminate(); // SIGTERM, as an operator's Ctrl+C or a service manager would
        QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 20000);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QTRY_COMPARE(f.handler.disconnects, 1);
        QCOMPARE(f.handler.adviseStops, 2);
    }

    void adviseEndsWithTheServer()
    {
        DdeFixture f;
        QProcess process;
        process.start(tool, at(f, { "advise", "$A" }));
        QTRY_COMPARE_WITH_TIMEOUT(
            f.handler.calls.filter(QStringLiteral("advstart")).size(), 1, 20000);
        // The conversation ends from the server side, so the tool must leave its advise loop by
        // itself with exit code 2.
        f.server.shutdown();
        QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 20000);
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().contains("the conversation ended"));
    }

    void adviseRefused()
    {
        DdeFixture f;
        // Advise on the SYSTEM topic's Status is expected to be refused as a transaction, exit 1,
        // and not as a connection failure.
        const Run r = run(at(f, { "--topic", "SYSTEM", "advise", "Status" }));
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains(QStringLiteral("advise on Status refused")));
    }
};

// The main() it makes creates a QCoreApplication without a GUI, whose event loop the fixture's
// server and QProcess rely on.
QTEST_GUILESS_MAIN(TestNbddeTool)
#include "tst_nbdde_tool.moc"
