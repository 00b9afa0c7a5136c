// The program's DDE service "NBSetup" over a real item store, reached by real clients over the
// local socket: an in-process client (with the own-program refusal lifted) and the nbdde tool.

#include "core/TConsoleServices.h"
#include "links/TDdeService.h"
#include "links/TNBAlarmDatabase.h"
#include "links/dde/TDdeClient.h"
#include "support/ConsoleServicesStub.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString tool = QStringLiteral(NB_TOOLS_DIR "/nbdde/nbdde");

// The console's part: status lines written down, published items stored and announced.
class RecordingConsole final : public ConsoleServicesStub
{
public:
    TNBAlarmDatabase *store = nullptr;
    QStringList lines;
    QMutex lock;

    void AddStatusLine(const QString &text) override
    {
        QMutexLocker locker(&lock);
        lines.append(text);
    }
    void SetPublishedItem(const QString &item, const QString &value) override
    {
        store->SetItemValue(item, value);
        store->ItemChanged(item);
    }

    QString last()
    {
        QMutexLocker locker(&lock);
        return lines.isEmpty() ? QString() : lines.last();
    }
    int count()
    {
        QMutexLocker locker(&lock);
        return int(lines.size());
    }
};

// An environment variable set (or unset, with a null value) for the fixture's life.
class ScopedVariable final
{
public:
    ScopedVariable(const char *name, const QByteArray &value)
        : m_name(name)
        , m_was(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (m_was)
            qputenv(m_name, *m_was);
        else
            qunsetenv(m_name);
    }
    Q_DISABLE_COPY_MOVE(ScopedVariable)

private:
    const char *m_name;
    std::optional<QByteArray> m_was;
};

// A suite configuration of the test's own, with the given mode, that the service reads.
struct SuiteConfigFile
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("nimbrel.conf"));
    ScopedVariable conf { "NIMBREL_CONF", QFile::encodeName(path) };

    SuiteConfigFile(const QByteArray &ddeSection, int mode)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("[DDE]\nPort=0\n" + ddeSection);
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
    }
    // A file beside the configuration, for SecretFile.
    void writeBeside(const QString &name, const QByteArray &content, int mode)
    {
        const QString filePath = dir.filePath(name);
        QFile file(filePath);
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
        file.close();
        ::chmod(QFile::encodeName(filePath).constData(), mode_t(mode));
    }
};

// The console's start-up order: service, then the store bound to it, then the topics and items.
struct ServiceFixture
{
    QTemporaryDir dir;
    RecordingConsole console;
    TDdeService service;
    TNBAlarmDatabase store { &service.Server() };

    // With network shares, as the suite configuration says.
    explicit ServiceFixture(bool networkShares = false)
        : service(console, options(dir.path(), networkShares))
    {
        console.store = &store;
        service.SetStore(&store);
        store.SetAdviseTopic(TDdeService::DataTopic);
        service.AddTopics();
        store.SetAutoAdd(true, QString());
        store.AddItem(QStringLiteral("$LASTALARM"));
    }
    static TDdeService::Options options(const QString &directory, bool networkShares)
    {
        TDdeService::Options o;
        o.SocketDirectory = directory;
        o.NetworkShares = networkShares;
        return o;
    }
    TDdeAddress address() const
    {
        return TDdeAddress::forService(TDdeService::ServiceName, dir.path());
    }
    // An in-process client: the service refuses the program's own conversations, so tests
    // that talk to it from this process lift that refusal first.
    bool open(TDdeClient &client, const QString &topic = QStringLiteral("DATA"))
    {
        service.Server().setRefuseSelfConnections(false);
        return client.connectToService(address(), TDdeService::ServiceName, topic);
    }
};

const QString Secret = QStringLiteral("s3cret-of-the-shares");

} // namespace

class TestDdeService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void connectRequests_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("line");
        QTest::newRow("DATA") << "DATA" << true << "DDE Connect request received with NBSetup|DATA";
        QTest::newRow("data in lower case")
            << "data" << true << "DDE Connect request received with NBSetup|data";
        QTest::newRow("SYSTEM") << "System" << true
                                << "DDE Connect request received with NBSetup|System";
        QTest::newRow("other topic")
            << "ALARMS" << false << "DDE Connect request refused with NBSetup|ALARMS";
    }
    void connectRequests()
    {
        QFETCH(QString, topic);
        QFETCH(bool, allowed);
        QFETCH(QString, line);
        ServiceFixture f;
        TDdeClient client;
        QCOMPARE(f.open(client, topic), allowed);
        QVERIFY(f.console.lines.contains(line));
    }

    void ownProgramIsRefused()
    {
        ServiceFixture f;
        TDdeClient client;
        QVERIFY(!client.connectToService(f.address(), TDdeService::ServiceName, "DATA"));
        QVERIFY(f.console.lines.isEmpty()); // refused before the service hears of it
    }

    void requests()
    {
        ServiceFixture f;
        TDdeClient client;
        QVERIFY(f.open(client));

        // Before any alarm: empty.
        QCOMPARE(client.request("$LASTALARM"), std::optional<QString>(QString()));
        QCOMPARE(f.console.last(), "DDE Request received for $LASTALARM - ");

        // Never registered: created empty, answered empty.
        QVERIFY(!f.store.ItemExists("ST9.$ALARM"));
        QCOMPARE(client.request("ST9.$ALARM"), std::optional<QString>(QString()));
        QCOMPARE(f.console.last(), "DDE Request received for ST9.$ALARM - ");
        QVERIFY(f.store.ItemExists("ST9.$ALARM"));

        f.store.SetItemValue("$LASTUPDATE", "03/05/2024 12:00:00");
        QCOMPARE(client.request("$lastupdate"), std::optional<QString>("03/05/2024 12:00:00"));
        QCOMPARE(f.console.last(), "DDE Request received for $lastupdate - 03/05/2024 12:00:00");
    }

    void systemTopic()
    {
        ServiceFixture f;
        TDdeClient client;
        QVERIFY(f.open(client, "SYSTEM"));
        const auto topics = client.request("Topics");
        QVERIFY(topics);
        QVERIFY(topics->contains("DATA"));
        QVERIFY(topics->contains("SYSTEM"));

        // Store items are not served on SYSTEM.
        QVERIFY(!client.request("$LASTALARM"));
        QCOMPARE(f.console.last(), "Error 182: Error in DDE Request received. Invalid item - ");
        QVERIFY(!f.store.ItemExists("Nothing") && !client.request("Nothing"));

        // Pokes on SYSTEM are refused without a word.
        const int before = f.console.count();
        QVERIFY(!client.poke("$LASTALARM", "x"));
        QCOMPARE(f.console.count(), before);
        QString value;
        QVERIFY(f.store.GetItemValue("$LASTALARM", value) && value.isEmpty());
    }

    void pokes()
    {
        ServiceFixture f;
        TDdeClient client;
        QVERIFY(f.open(client));
        QVERIFY(client.poke("$LASTALARM", "[03/05/2024 12:00:00] ,Station ST1 HighHigh"));
        QCOMPARE(f.console.last(),
            "DDE Poke received for: $LASTALARM - [03/05/2024 12:00:00] ,Station ST1 HighHigh");
        QCOMPARE(client.request("$LASTALARM"),
            std::optional<QString>("[03/05/2024 12:00:00] ,Station ST1 HighHigh"));

        // A poke creates an unknown item.
        QVERIFY(client.poke("ST1.$ALARM", "1"));
        QVERIFY(f.store.ItemExists("ST1.$ALARM"));

        // Empty pokes are refused by the layer.
        QVERIFY(!client.poke("$LASTALARM", ""));
        QCOMPARE(client.request("$LASTALARM"),
            std::optional<QString>("[03/05/2024 12:00:00] ,Station ST1 HighHigh"));
    }

    // A client's value or item name shows at most its first 256 characters, then "...":
    // counted in characters, so a character of two UTF-16 units is never split. Control and
    // invisible characters show written out: a client cannot forge a second status line, paint
    // the terminal of the journal, or hide part of a line.
    void longTextsAreCutInStatusLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString a255(255, QLatin1Char('a'));
        const QString smiley = QStringLiteral("\U0001F600"); // two UTF-16 units
        QTest::newRow("255") << a255 << a255;
        QTest::newRow("256") << a255 + "b" << a255 + "b";
        QTest::newRow("257") << a255 + "bc" << a255 + "b...";
        QTest::newRow("60 KB") << a255 + QString(60 * 1024, 'x') << a255 + "x...";
        QTest::newRow("2-byte UTF-8 as the 256th") << a255 + "é" << a255 + "é";
        QTest::newRow("2-byte UTF-8 then more") << a255 + "éz" << a255 + "é...";
        QTest::newRow("surrogate pair as the 256th") << a255 + smiley << a255 + smiley;
        QTest::newRow("surrogate pair then more") << a255 + smiley + "z" << a255 + smiley + "...";
        QTest::newRow("surrogate pair as the 257th") << a255 + "b" + smiley << a255 + "b...";
        QTest::newRow("a forged line") << "x\r\nError 180: DDE Error - forged"
                                       << "x\\x0D\\x0AError 180: DDE Error - forged";
        QTest::newRow("escape sequence and reversed text") << "\x1B[2J\u202Eevil"
                                                           << "\\x1B[2J\\u202Eevil";
    }
    void longTextsAreCutInStatusLines()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        ServiceFixture f;
        TDdeClient client;
        QVERIFY(f.open(client));

        // A value: poked, then requested; the client still gets all of it.
        QVERIFY(client.poke("$LASTALARM", text));
        QCOMPARE(f.console.last(), "DDE Poke received for: $LASTALARM - " + shown);
        QCOMPARE(client.request("$LASTALARM"), std::optional<QString>(text));
        QCOMPARE(f.console.last(), "DDE Request received for $LASTALARM - " + shown);

        // An item name: in every line that names it.
        QVERIFY(client.poke(text, "v"));
        QCOMPARE(f.console.last(), "DDE Poke received for: " + shown + " - v");
        QCOMPARE(client.request(text), std::optional<QString>("v"));
        QCOMPARE(f.console.last(), "DDE Request received for " + shown + " - v");
        QVERIFY(client.adviseStart(text));
        QCOMPARE(f.console.last(), "DDE Advise request for " + shown);
        QVERIFY(client.adviseStop(text));
        QCOMPARE(f.console.last(), "DDE Advise Stopped with " + shown);

        // A topic name.
        TDdeClient other;
        QVERIFY(!f.open(other, text));
        QCOMPARE(f.console.last(), "DDE Connect request refused with NBSetup|" + shown);
    }

    void executeCommands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ADD") << "ADD" << true;
        QTest::newRow("del") << "del" << true;
        QTest::newRow("DELALL") << "DELALL" << true;
        QTest::newRow("UPDATE") << "UPDATE" << true;
        QTest::newRow("unknown") << "FORMAT C:" << false;
    }
    void executeCommands()
    {
        QFETCH(QString, command);
        QFETCH(bool, accepted);
        ServiceFixture f;
        TDdeClient client;
        QVERIFY(f.open(client));
        QCOMPARE(client.execute(command), accepted);
    }

    // Changes made on the window thread and on a worker thread reach the advise loop in the
    // order they were made.
    void adviseFromBothThreads()
    {
        ServiceFixture f;
        TDdeClient client;
        QVERIFY(f.open(client));
        QSignalSpy data(&client, &TDdeClient::adviseData);
        QVERIFY(client.adviseStart("$lastalarm"));
        QCOMPARE(f.console.last(), "DDE Advise request for $lastalarm");
        QVERIFY(f.store.IsAdvised("$LASTALARM"));

        f.console.SetPublishedItem("$LASTALARM", "a");
        std::unique_ptr<QThread> worker(QThread::create([&f] {
            f.console.SetPublishedItem("$LASTALARM", "b");
            f.console.SetPublishedItem("$LASTALARM", "c");
        }));
        worker->start();
        QVERIFY(worker->wait(10000));
        f.console.SetPublishedItem("$LASTALARM", "d"); // after the worker's, still queued
        QTRY_COMPARE_WITH_TIMEOUT(data.count(), 4, 10000);
        QStringList values;
        for (const auto &args : data)
            values.append(args.at(1).toString());
        // "b" and "c" were still queued when "d" was announced: they go out before it.
        QCOMPARE(values, QStringList({ "a", "b", "c", "d" }));

        QVERIFY(client.adviseStop("$LASTALARM"));
        QCOMPARE(f.console.last(), "DDE Advise Stopped with $lastalarm"); // as the client wrote it
        QVERIFY(!f.store.IsAdvised("$LASTALARM"));
    }

    void adviseRefusedOnSystem()
    {
        ServiceFixture f;
        TDdeClient client;
        QVERIFY(f.open(client, "SYSTEM"));
        QVERIFY(!client.adviseStart("$LASTALARM"));
        QCOMPARE(f.console.last(), "DDE Advise request refused for $LASTALARM");
    }

    void disconnectAndErrors()
    {
        ServiceFixture f;
        {
            TDdeClient client;
            QVERIFY(f.open(client));
            QVERIFY(client.adviseStart("$LASTALARM"));
            client.disconnectFromService();
        }
        QTRY_VERIFY(f.console.lines.contains("DDE disconnect from NBSetup"));
        // The loop ended with its conversation.
        QVERIFY(f.console.lines.contains("DDE Advise Stopped with $LASTALARM"));
        QVERIFY(!f.store.IsAdvised("$LASTALARM"));

        // Garbage on the socket: the layer closes the conversation and reports it.
        QLocalSocket raw;
        raw.connectToServer(f.address().socketPath);
        QVERIFY(raw.waitForConnected(5000));
        raw.write(QByteArray("\x01\x02 not a greeting\n"));
        raw.flush();
        QTRY_VERIFY(!f.console.lines.filter("Error 180: DDE Error - ").isEmpty());
    }

    // A separate program (the command-line client) is served: the own-program refusal does not
    // reach other processes.
    void otherProgram()
    {
        QVERIFY2(QFileInfo(tool).isExecutable(), "build the nbdde target first");
        ServiceFixture f;
        f.console.SetPublishedItem("$LASTALARM", "[03/05/2024 12:00:00] ,Station ST1 HighHigh");
        QProcess process;
        process.start(tool,
            { "--socket", f.service.Server().socketPath(TDdeService::ServiceName), "request",
                "$LASTALARM" });
        QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 20000);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
            "[03/05/2024 12:00:00] ,Station ST1 HighHigh\n");
        QVERIFY(f.console.lines.contains(
            "DDE Request received for $LASTALARM - [03/05/2024 12:00:00] ,Station ST1 HighHigh"));
    }

    // The network shares listen only where the configuration names addresses and a secret that
    // only its owner can read; otherwise only the owner's local socket exists, and an error line
    // says what is missing.
    void networkShares_data()
    {
        QTest::addColumn<QByteArray>("dde"); // the [DDE] section, after Port=0
        QTest::addColumn<int>("confMode");
        QTest::addColumn<QByteArray>("secretFile"); // "secret" beside it; null: no such file
        QTest::addColumn<int>("secretFileMode");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QString>("problem"); // what the error line says; empty: no line
        const QByteArray tcp = "Addresses=127.0.0.1\nAllowedHosts=127.0.0.1\n";
        const QByteArray secret = "Secret=" + Secret.toUtf8() + "\n";
        const QByteArray secretFile = "SecretFile=secret\n";
        const QByteArray fileContent = Secret.toUtf8() + "\n";
        QTest::newRow("no addresses") << secret << 0600 << fileContent << 0600 << false << "";
        QTest::newRow("secret file, no addresses")
            << secretFile << 0600 << fileContent << 0600 << false << "";
        QTest::newRow("addresses, no secret")
            << tcp << 0600 << QByteArray() << 0 << false
            << "[DDE] Addresses is set but neither Secret nor SecretFile is";
        QTest::newRow("secret in a private configuration")
            << tcp + secret << 0600 << QByteArray() << 0 << true << "";
        QTest::newRow("secret in a configuration others read")
            << tcp + secret << 0644 << QByteArray() << 0 << false
            << "[DDE] Secret is in a file others may read: ";
        QTest::newRow("secret file beside a configuration others read")
            << tcp + secretFile << 0644 << fileContent << 0600 << true << "";
        QTest::newRow("secret file others may read")
            << tcp + secretFile << 0600 << fileContent << 0644 << false
            << "is open to its group or others (mode 0644): make it 0600";
        QTest::newRow("secret file missing")
            << tcp + secretFile << 0600 << QByteArray() << 0 << false << "cannot be read";
    }
    void networkShares()
    {
        QFETCH(QByteArray, dde);
        QFETCH(int, confMode);
        QFETCH(QByteArray, secretFile);
        QFETCH(int, secretFileMode);
        QFETCH(bool, listening);
        QFETCH(QString, problem);
        SuiteConfigFile config(dde, confMode);
        if (!secretFile.isNull())
            config.writeBeside(QStringLiteral("secret"), secretFile, secretFileMode);
        ServiceFixture f(true);
        const quint16 port = f.service.Server().tcpPort();
        const QStringList errors = f.console.lines.filter("Error 180: ");
        if (!listening) {
            QCOMPARE(port, quint16(0));
            if (problem.isEmpty()) {
                QVERIFY(errors.isEmpty());
            } else {
                QCOMPARE(errors.size(), 1);
                QVERIFY2(errors[0].startsWith(
                             "Error 180: DDE Error - The network shares do not listen: ")
                        && errors[0].contains(problem),
                    qPrintable(errors[0]));
            }
            TDdeClient owner; // the local socket serves all the same
            QVERIFY(f.open(owner));
        } else {
            QVERIFY(port != 0);
            QVERIFY(errors.isEmpty());
            f.console.SetPublishedItem("$LASTALARM", "[03/05/2024 12:00:00] ,Station ST1 HighHigh");
            f.service.Server().setRefuseSelfConnections(false);
            const TDdeAddress address = TDdeAddress::tcp(QStringLiteral("127.0.0.1"), port);

            // Another user's program, without the secret, cannot forge the last alarm.
            QTcpSocket stranger;
            stranger.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
            QVERIFY(stranger.waitForConnected(5000));
            const quint16 strangerPort = stranger.localPort();
            stranger.write("HELLO 1 NBSetup DATA stranger\nPOKE 1 $LASTALARM forged\n");
            QTRY_COMPARE(stranger.state(), QAbstractSocket::UnconnectedState);
            QCOMPARE(stranger.readAll(), QByteArray("REFUSED authentication\\sfailed\n"));
            QVERIFY(f.console.lines.contains(
                QStringLiteral("Error 180: DDE Error - Connection from 127.0.0.1:%1 refused: no "
                               "secret given")
                    .arg(strangerPort)));
            TDdeClient guesser;
            guesser.setSecret(QStringLiteral("guess"));
            QVERIFY(!guesser.connectToService(address, TDdeService::ServiceName, "DATA"));
            QCOMPARE(guesser.errorString(), "connection refused: authentication failed");
            QTRY_VERIFY(
                !f.console.lines
                     .filter(QRegularExpression("^Error 180: DDE Error - Connection from "
                                                "127\\.0\\.0\\.1:\\d+ refused: wrong secret$"))
                     .isEmpty());

            TDdeClient remote; // with the secret, served
            remote.setSecret(Secret);
            QVERIFY(remote.connectToService(address, TDdeService::ServiceName, "DATA"));
            QCOMPARE(remote.request("$LASTALARM"),
                QStringLiteral("[03/05/2024 12:00:00] ,Station ST1 HighHigh"));
        }
        for (const QString &line : std::as_const(f.console.lines))
            QVERIFY2(!line.contains(Secret), qPrintable(line));
    }

    // The local socket goes into the user's runtime folder: XDG_RUNTIME_DIR, or without a usable
    // one the fallback in the temporary folder, made 0700. A folder that others may enter or that
    // is another user's is refused, and the operator is told why.
    void localSocketInTheRuntimeFolder_data()
    {
        QTest::addColumn<QString>("runtime"); // "-": not set; relative to the test's folder
        QTest::addColumn<int>("mode"); // of an existing folder; 0: none made by the test
        QTest::addColumn<bool>("othersFolder");
        QTest::addColumn<QString>("refusal"); // empty: the socket is made

        QTest::newRow("not set: the fallback") << "-" << 0 << false << "";
        QTest::newRow("relative: the fallback") << "run/user/1000" << 0 << false << "";
        QTest::newRow("missing: made") << "/made/here" << 0 << false << "";
        QTest::newRow("own, 0700") << "/own" << 0700 << false << "";
        QTest::newRow("open to others")
            << "/open" << 0755 << false << "has mode 0755: others may enter it (it must be 0700)";
        QTest::newRow("open to the group") << "/group" << 0710 << false << "has mode 0710";
        QTest::newRow("another user's")
            << "/theirs" << 0700 << true << "belongs to another user (uid 65534)";
    }
    void localSocketInTheRuntimeFolder()
    {
        QFETCH(QString, runtime);
        QFETCH(int, mode);
        QFETCH(bool, othersFolder);
        QFETCH(QString, refusal);
        if (othersFolder && ::geteuid() != 0)
            QSKIP("only root can give a folder to another user");

        QTemporaryDir temp;
        const QString folder
            = runtime.startsWith(QLatin1Char('/')) ? temp.path() + runtime : QString();
        if (mode != 0) {
            QVERIFY(QDir().mkpath(folder));
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)), 0);
            if (othersFolder)
                QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        }
        ScopedVariable runtimeVariable("XDG_RUNTIME_DIR",
            runtime == QLatin1String("-") ? QByteArray()
                : folder.isEmpty()        ? runtime.toUtf8()
                                          : QFile::encodeName(folder));
        ScopedVariable tempVariable("TMPDIR", QFile::encodeName(temp.path()));
        const QString wasCurrent = QDir::currentPath();
        QVERIFY(QDir::setCurrent(temp.path())); // where a relative folder would land
        const QString expected = folder.isEmpty() ? temp.path() + QStringLiteral("/runtime-")
                + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name)
                                                  : folder;
        RecordingConsole console;
        {
            TDdeService::Options options;
            options.NetworkShares = false;
            TDdeService service(console, options);
            const QString socket = expected + QStringLiteral("/nbdde-nbsetup");
            if (refusal.isEmpty()) {
                QCOMPARE(console.lines, QStringList {});
                QCOMPARE(service.LocalSocket(), socket);
                QVERIFY(QFileInfo(socket).exists());
                QCOMPARE(QFileInfo(expected).permissions() & 0x7777,
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                        | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
            } else {
                QCOMPARE(console.lines.size(), 1);
                QVERIFY2(console.lines.front().startsWith(
                             "Error 180: DDE Error - The local socket of NBSetup is not created: "
                             "The runtime folder "
                             + expected + " ")
                        && console.lines.front().contains(refusal),
                    qPrintable(console.lines.front()));
                QCOMPARE(service.LocalSocket(), QString());
                QVERIFY(!QFileInfo::exists(socket));
            }
        }
        QDir::setCurrent(wasCurrent);
        QVERIFY(!QFileInfo::exists(temp.filePath(QStringLiteral("run"))));
    }
};

QTEST_GUILESS_MAIN(TestDdeService)
#include "tst_ddeservice.moc"
