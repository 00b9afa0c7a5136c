/*
 * Tests whole conversations between TDdeClient and TDdeServer: service and topic matching,
 * request, poke and execute, the SYSTEM topic's own items, advise loops and their order,
 * disconnects and shutdown, refusals, the socket file, client time-outs, TCP shares, and a
 * TNBAlarmDatabase that feeds advise loops from a worker thread. Most tests use the DdeFixture's
 * server and its recording handler; the time-out test instead sets up plain QLocalServer instances
 * that act as servers that misbehave. Blocking client calls such as request and poke wait for
 * their answer, while posts from the server arrive through the event loop, hence the QTRY_ checks.
 */
#include "DdeTestSupport.h"
#include "StoreTestSupport.h"
#include "links/TNBAlarmDatabase.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct Update
{
    // The item name as the client spelled it and the value that came with it.
    QString item, value;
};

// Collects a client's advise data.
struct AdviseLog
{
    QList<Update> updates;
    // The connection has no context object, so the log must outlive every adviseData its client
    // emits.
    explicit AdviseLog(TDdeClient &client)
    {
        QObject::connect(
            &client, &TDdeClient::adviseData, [this](const QString &item, const QString &value) {
                updates.append({ item, value });
            });
    }
};

} // namespace

class TestDdeConversation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The service matches in any case and the handler sees the registered spelling "NBSetup",
    // while the topic reaches the handler as the client wrote it. An unknown service is refused
    // before the handler is asked, so its expected call is empty.
    void connectRequest_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("handlerCall");
        QTest::newRow("data in lower case") << "NBSetup"
                                            << "data" << true << "connect NBSetup|data";
        QTest::newRow("system") << "NBSetup"
                                << "SYSTEM" << true << "connect NBSetup|SYSTEM";
        QTest::newRow("service in other case") << "nbsetup"
                                               << "DATA" << true << "connect NBSetup|DATA";
        QTest::newRow("other topic refused") << "NBSetup"
                                             << "Excel" << false << "connect NBSetup|Excel";
        QTest::newRow("unknown service, handler not asked") << "Other"
                                                            << "DATA" << false << "";
    }
    void connectRequest()
    {
        QFETCH(QString, service);
        QFETCH(QString, topic);
        QFETCH(bool, allowed);
        QFETCH(QString, handlerCall);
        DdeFixture f;
        TDdeClient client;
        QCOMPARE(client.connectToService(f.address(), service, topic), allowed);
        // The handler is asked exactly once, or not at all for an unknown service.
        QCOMPARE(
            f.handler.calls, handlerCall.isEmpty() ? QStringList() : QStringList { handlerCall });
        if (!allowed) {
            QVERIFY(client.errorString().startsWith(QStringLiteral("connection refused: ")));
            QTRY_COMPARE(f.server.conversationCount(), 0);
            QCOMPARE(f.handler.disconnects, 0); // a refused conversation never began
        }
    }

    void requestPokeExecute()
    {
        DdeFixture f;
        TDdeClient client;
        QVERIFY(f.open(client));
        QVERIFY(f.server.isOwnService(QStringLiteral("NBSETUP")));
        // An unset item yields an empty string, which is a handled answer; nullopt, as for "BAD"
        // below, means the handler refused.
        QCOMPARE(client.request(QStringLiteral("$LASTALARM")), QString()); // empty, handled

        QVERIFY(
            client.poke(QStringLiteral("$LASTALARM"), QStringLiteral("[03/05/2024 12:00:00] ,x")));
        // Item lookup ignores case: the value poked under $LASTALARM comes back under $lastalarm.
        QCOMPARE(client.request(QStringLiteral("$lastalarm")),
            QStringLiteral("[03/05/2024 12:00:00] ,x"));

        QCOMPARE(client.request(QStringLiteral("BAD")), std::nullopt);
        QCOMPARE(client.errorString(), QStringLiteral("not handled"));
        QVERIFY(client.isConnected()); // a refusal does not end the conversation

        // The fixture's handler accepts the first two commands and refuses the third, for which
        // execute returns false.
        QVERIFY(client.execute(QStringLiteral("UPDATE")));
        QVERIFY(client.execute(QStringLiteral("del st1")));
        QVERIFY(!client.execute(QStringLiteral("FORMAT C:")));

        // Only text is offered: other formats get no data.
        const auto result = client.waitFor(
            client.beginRequest(QStringLiteral("$LASTALARM"), QStringLiteral("XlTable")));
        QVERIFY(!result.ok);
        QCOMPARE(result.error, QStringLiteral("format not supported"));
        // Format names ignore case: "text" is accepted although SYSTEM lists the format as "TEXT".
        QVERIFY(
            client
                .waitFor(client.beginRequest(QStringLiteral("$LASTALARM"), QStringLiteral("text")))
                .ok);
    }

    // Values that would break a naive line protocol: blanks, line ends and tabs, backslash
    // sequences that look like escapes, control characters including NUL, characters outside the
    // BMP, and 60,000 characters that still fit below the 65536-byte line bound because 'x' needs
    // no escaping.
    void valuesTravelExactly_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks") << QStringLiteral("  two  blanks  ");
        QTest::newRow("line breaks and tabs") << QStringLiteral("a\r\nb\tc\n");
        QTest::newRow("escape look-alikes") << QStringLiteral("\\e \\s \\\\ \\x41 \\");
        QTest::newRow("control characters") << QStringLiteral("\x01\x1f\x7f") + QChar(0);
        QTest::newRow("non-ascii") << QStringLiteral("Gr\u00fc\u00dfe \u4e2d\u6587 \U0001F600");
        QTest::newRow("long") << QString(60000, QLatin1Char('x'));
    }
    void valuesTravelExactly()
    {
        QFETCH(QString, value);
        DdeFixture f;
        TDdeClient client;
        QVERIFY(f.open(client));
        // The item name itself holds a blank, a dot, a dollar sign and a backslash, so names must
        // survive the same escaping as values.
        const QString item = QStringLiteral("st 1.$odd\\name");
        QVERIFY(client.poke(item, value));
        // The fixture's handler stores items upper-cased, hence the toUpper key.
        QCOMPARE(f.handler.values.value(item.toUpper()), value);
        QCOMPARE(client.request(item), value);
    }

    // Items the server answers itself on SYSTEM, matched in any case; lists come back
    // tab-separated.
    void systemItems_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Topics") << "Topics"
                                << "SYSTEM\tDATA";
        QTest::newRow("topics, other case") << "topics"
                                            << "SYSTEM\tDATA";
        QTest::newRow("Formats") << "Formats"
                                 << "TEXT";
        QTest::newRow("Status") << "Status"
                                << "Ready";
        QTest::newRow("SysItems") << "SysItems"
                                  << "SysItems\tTopics\tFormats\tStatus";
    }
    void systemItems()
    {
        QFETCH(QString, item);
        QFETCH(QString, expected);
        DdeFixture f;
        TDdeClient client;
        // "System" in mixed case opens the SYSTEM topic.
        QVERIFY(f.open(client, QStringLiteral("System")));
        QCOMPARE(client.request(item), expected);
        QVERIFY(!f.handler.calls.contains(QStringLiteral("request ") + item)); // the layer answers
        // Other items of SYSTEM go to the handler, which refuses them.
        QCOMPARE(client.request(QStringLiteral("$LASTALARM")), std::nullopt);
        // On DATA the same name is an ordinary item.
        TDdeClient data;
        QVERIFY(f.open(data));
        // On DATA the fixture's handler answers the same name like any unset item, with an empty
        // string.
        QCOMPARE(data.request(item), QString());
    }

    void adviseLoops()
    {
        DdeFixture f;
        TDdeClient a, b;
        QVERIFY(f.open(a));
        QVERIFY(f.open(b));
        // The logs are attached after both opens and before any loop starts.
        AdviseLog logA(a), logB(b);
        QVERIFY(a.adviseStart(QStringLiteral("$lastAlarm")));
        QVERIFY(a.adviseStart(QStringLiteral("$LASTALARM"))); // the same loop: asked once
        QCOMPARE(f.handler.calls.count(QStringLiteral("advstart $lastAlarm")), 1);
        // Only one advstart, of any spelling, reached the handler.
        QCOMPARE(f.handler.calls.filter(QStringLiteral("advstart")).size(), 1);

        TDdeClient system;
        QVERIFY(f.open(system, QStringLiteral("SYSTEM")));
        QVERIFY(!system.adviseStart(QStringLiteral("Status"))); // the handler refuses

        f.server.postAdvise(QStringLiteral("NBSetup"), QStringLiteral("DATA"),
            QStringLiteral("$LASTALARM"), QStringLiteral("one"));
        // Service and topic in a post also match in any case, so this second value reaches the
        // same loop.
        f.server.postAdvise(QStringLiteral("nbsetup"), QStringLiteral("data"),
            QStringLiteral("$LASTALARM"), QStringLiteral("two"));
        // No client advised $LASTUPDATE, so this post is dropped.
        f.server.postAdvise(QStringLiteral("NBSetup"), QStringLiteral("DATA"),
            QStringLiteral("$LASTUPDATE"), QStringLiteral("not advised"));
        QTRY_COMPARE(logA.updates.size(), 2);
        QCOMPARE(logA.updates[0].item, QStringLiteral("$lastAlarm")); // the client's spelling
        QCOMPARE(logA.updates[0].value, QStringLiteral("one"));
        QCOMPARE(logA.updates[1].value, QStringLiteral("two"));

        QVERIFY(a.adviseStop(QStringLiteral("$LASTALARM")));
        // The stop reaches the handler under the spelling the loop was started with, not the one
        // passed to adviseStop.
        QVERIFY(f.handler.calls.contains(QStringLiteral("advstop $lastAlarm")));
        // A second stop finds no loop and fails.
        QVERIFY(!a.adviseStop(QStringLiteral("$LASTALARM")));
        QCOMPARE(a.errorString(), QStringLiteral("no advise loop"));
        // Posted after the stop; the request below makes a full round trip over the same
        // connection before the count is checked.
        f.server.postAdvise(QStringLiteral("NBSetup"), QStringLiteral("DATA"),
            QStringLiteral("$LASTALARM"), QStringLiteral("three"));
        QVERIFY(a.request(QStringLiteral("$LASTALARM")).has_value()); // a round trip later...
        QCOMPARE(logA.updates.size(), 2); // ...nothing more arrived
        // b never started a loop, so none of the posts reached it.
        QVERIFY(logB.updates.isEmpty());
    }

    // A slot of adviseData may make a blocking transaction on the same conversation.
    void blockingCallFromAdviseSlot()
    {
        DdeFixture f;
        TDdeClient client;
        QVERIFY(f.open(client));
        // $OTHER is set first so that the nested request has a value to return.
        QVERIFY(client.poke(QStringLiteral("$OTHER"), QStringLiteral("other")));
        QVERIFY(client.adviseStart(QStringLiteral("$A")));
        QStringList seen;
        // Each slot issues a blocking request while advise data is being delivered; the expected
        // "i/other" sequence shows that the nested wait neither deadlocks nor loses or reorders
        // the later advises.
        connect(&client, &TDdeClient::adviseData, this, [&](const QString &, const QString &value) {
            seen.append(value + QLatin1Char('/')
                + client.request(QStringLiteral("$OTHER")).value_or(QStringLiteral("none")));
        });
        for (int i = 0; i < 3; ++i)
            f.server.postAdvise(QStringLiteral("NBSetup"), QStringLiteral("DATA"),
                QStringLiteral("$A"), QString::number(i));
        QTRY_COMPARE(seen.size(), 3);
        QCOMPARE(seen, (QStringList { "0/other", "1/other", "2/other" }));
    }

    void adviseOrderAcrossManyChanges()
    {
        DdeFixture f;
        constexpr int Clients = 3;
        // 5000 changes to three advisers, with the loop run every 500 posts, ten times in all, so
        // the clients read in mid-stream while the server queues the rest; each log must hold 0 to
        // 4999 in order.
        constexpr int Changes = 5000;
        std::vector<std::unique_ptr<TDdeClient>> clients;
        std::vector<std::unique_ptr<AdviseLog>> logs;
        for (int i = 0; i < Clients; ++i) {
            clients.push_back(std::make_unique<TDdeClient>());
            QVERIFY(f.open(*clients.back()));
            logs.push_back(std::make_unique<AdviseLog>(*clients.back()));
            QVERIFY(clients.back()->adviseStart(QStringLiteral("$LASTUPDATE")));
        }
        for (int i = 0; i < Changes; ++i) {
            f.server.postAdvise(QStringLiteral("NBSetup"), QStringLiteral("DATA"),
                QStringLiteral("$LASTUPDATE"), QString::number(i));
            if (i % 500 == 0)
                QCoreApplication::processEvents(); // let the clients read now and then
        }
        for (auto &log : logs) {
            QTRY_COMPARE(log->updates.size(), Changes);
            for (int i = 0; i < Changes; ++i)
                QCOMPARE(log->updates[i].value, QString::number(i));
        }
    }

    void disconnectEndsTheLoops()
    {
        DdeFixture f;
        TDdeClient client;
        QVERIFY(f.open(client));
        QVERIFY(client.adviseStart(QStringLiteral("$A")));
        QVERIFY(client.adviseStart(QStringLiteral("$B")));
        // The spy is created before the disconnect so that its signal cannot be missed.
        QSignalSpy gone(&client, &TDdeClient::disconnected);
        client.disconnectFromService();
        QTRY_COMPARE(f.handler.disconnects, 1);
        // Both loops are stopped on disconnect, and the disconnect call comes after them as the
        // handler's last call.
        QCOMPARE(f.handler.adviseStops, 2);
        QVERIFY(f.handler.calls.endsWith(QStringLiteral("disconnect NBSetup|DATA")));
        QTRY_COMPARE(gone.size(), 1);
        QCOMPARE(f.server.conversationCount(), 0);
        // A later post finds nobody.
        f.server.postAdvise(QStringLiteral("NBSetup"), QStringLiteral("DATA"), QStringLiteral("$A"),
            QStringLiteral("x"));

        // A client that just goes away ends its conversation too.
        auto brief = std::make_unique<TDdeClient>();
        QVERIFY(f.open(*brief));
        QVERIFY(brief->adviseStart(QStringLiteral("$A")));
        // Destroying the client without disconnectFromService also ends the conversation: the loop
        // is stopped and the totals rise to 2 disconnects and 3 stops.
        brief.reset();
        QTRY_COMPARE(f.handler.disconnects, 2);
        QCOMPARE(f.handler.adviseStops, 3);
    }

    void serverShutdownTellsTheClients()
    {
        DdeFixture f;
        // The path is read before shutdown; the socket file is expected to vanish with it.
        const QString path = f.server.socketPath(QStringLiteral("NBSetup"));
        QVERIFY(QFileInfo::exists(path));
        TDdeClient client;
        QVERIFY(f.open(client));
        QSignalSpy gone(&client, &TDdeClient::disconnected);
        // A request still in flight at shutdown; afterwards it must be finished or dropped, never
        // left pending.
        const quint64 pending = client.beginRequest(QStringLiteral("$X"));
        QSignalSpy finished(&client, &TDdeClient::transactionFinished);
        f.server.shutdown();
        QTRY_COMPARE(gone.size(), 1);
        QVERIFY(!client.isConnected());
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(f.server.conversationCount(), 0);
        QCOMPARE(f.handler.disconnects, 0); // no callbacks after shutdown
        if (!finished.isEmpty()) // answered before the goodbye, or failed with it
            QCOMPARE(finished.first().at(0).toULongLong(), pending);
        QCOMPARE(client.pendingTransactions(), 0);
    }

    void ownConnectionsAndEmptyPokesRefused()
    {
        DdeFixture f;
        // The test client runs in the server's own process, so with this flag set the open is
        // refused before the handler is asked.
        f.server.setRefuseSelfConnections(true);
        TDdeClient self;
        QVERIFY(!f.open(self));
        QCOMPARE(self.errorString(), QStringLiteral("connection refused: own program"));
        QVERIFY(f.handler.calls.isEmpty());

        f.server.setRefuseSelfConnections(false);
        TDdeClient client;
        QVERIFY(f.open(client));
        QVERIFY(client.poke(QStringLiteral("$ALARM"), QString())); // allowed unless refused
        // With this flag the server itself refuses empty pokes with "empty data"; clearing the
        // calls first shows that the handler never sees them.
        f.server.setRefuseEmptyPokes(true);
        f.handler.calls.clear();
        QVERIFY(!client.poke(QStringLiteral("$ALARM"), QString()));
        QCOMPARE(client.errorString(), QStringLiteral("empty data"));
        QVERIFY(f.handler.calls.isEmpty());
        // A single blank is not empty, so this poke passes.
        QVERIFY(client.poke(QStringLiteral("$ALARM"), QStringLiteral(" ")));
    }

    void socketIsPrivate()
    {
        DdeFixture f;
        struct stat st
        {
        };
        QCOMPARE(
            ::stat(
                QFile::encodeName(f.server.socketPath(QStringLiteral("NBSetup"))).constData(), &st),
            0);
        QVERIFY(S_ISSOCK(st.st_mode));
        // The file must be a socket, and once the type bits are masked off its mode is 0600: read
        // and write for the owner only.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }

    void secondServerAndLeftoverSocket()
    {
        DdeFixture f;
        TDdeServer second;
        second.setSocketDirectory(f.dir.path());
        // Service names ignore case, so "NBSETUP" clashes with the fixture's "NBSetup" in the same
        // directory; the second server fails while the first keeps serving.
        QVERIFY(!second.addService(QStringLiteral("NBSETUP"))); // served already
        QVERIFY(second.errorString().contains(QStringLiteral("already served")));
        TDdeClient client;
        QVERIFY(f.open(client)); // the first keeps serving

        // A socket file left by a crashed server is replaced.
        QTemporaryDir dir;
        const QByteArray path
            = QFile::encodeName(DdeProtocol::socketPath(dir.path(), QStringLiteral("NBSetup")));
        // A socket that is bound but never listens, then closed at once, leaves a socket file that
        // no server answers on, as a crashed server would.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ::close(fd);
        QVERIFY(QFileInfo::exists(QFile::decodeName(path)));
        TDdeServer third;
        third.setSocketDirectory(dir.path());
        // The third server must replace the stale file rather than fail on it.
        QVERIFY2(third.addService(QStringLiteral("NBSetup")), qPrintable(third.errorString()));
        TDdeClient other;
        // Connecting through that file path shows the new socket is the one now listening.
        QVERIFY(other.connectToService(TDdeAddress::local(QFile::decodeName(path)),
            QStringLiteral("NBSetup"), QStringLiteral("DATA")));
    }

    // The client gives up after its time-out; a late answer is ignored.
    void clientTimeOut()
    {
        QTemporaryDir dir;
        QLocalServer silent;
        // silent accepts connections but never reads or writes, so the client's connect can only
        // time out.
        QVERIFY(silent.listen(dir.filePath(QStringLiteral("silent"))));
        connect(
            &silent, &QLocalServer::newConnection, this, [&] { silent.nextPendingConnection(); });

        TDdeClient client;
        // 300 ms makes the connect fail quickly with "timed out".
        client.setTimeout(300);
        QVERIFY(!client.connectToService(TDdeAddress::local(silent.fullServerName()),
            QStringLiteral("NBSetup"), QStringLiteral("DATA")));
        QCOMPARE(client.errorString(), QStringLiteral("timed out"));

        // A second server that greets but never answers.
        QLocalServer mute;
        QVERIFY(mute.listen(dir.filePath(QStringLiteral("mute"))));
        QLocalSocket *peer = nullptr;
        connect(&mute, &QLocalServer::newConnection, this,
            [&] { peer = mute.nextPendingConnection(); });
        client.beginConnect(TDdeAddress::local(mute.fullServerName()), QStringLiteral("NBSetup"),
            QStringLiteral("DATA"));
        // The test acts as the server by hand: it reads the client's HELLO and answers with
        // WELCOME.
        QTRY_VERIFY(peer && peer->canReadLine());
        QVERIFY(peer->readLine().startsWith("HELLO 1 NBSetup DATA "));
        peer->write("WELCOME 1 NBSetup DATA\n");
        QTRY_VERIFY(client.isConnected());
        const auto result = client.waitFor(client.beginRequest(QStringLiteral("$X")));
        QVERIFY(!result.ok);
        QCOMPARE(result.error, QStringLiteral("timed out"));
        // A timed-out request leaves the conversation open.
        QVERIFY(client.isConnected());
        QSignalSpy finished(&client, &TDdeClient::transactionFinished);
        // The number after DATA is the transaction id: the timed-out request was 1, so "DATA 1
        // late" must be ignored; the next request is 2, and only "DATA 2 right" finishes it.
        peer->write("DATA 1 late\n");
        const quint64 next = client.beginRequest(QStringLiteral("$Y"));
        // Waits until the second request is on the wire, so the reply comes after it.
        QTRY_VERIFY(peer->bytesAvailable() > 0);
        peer->write("DATA 2 right\n");
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).toULongLong(), next);
        QCOMPARE(finished.first().at(1).value<TDdeClient::Result>().data, QStringLiteral("right"));
    }

    // Over TCP only shared service and topic pairs are served: none at first, then DATA alone,
    // then every topic through "*".
    void tcpNeedsAShare()
    {
        DdeFixture f;
        QVERIFY(f.listenTcp());
        const auto address = f.tcpAddress();
        TDdeClient client;
        client.setSecret(TestSecret);
        QVERIFY(
            !client.connectToService(address, QStringLiteral("NBSetup"), QStringLiteral("DATA")));
        QCOMPARE(client.errorString(), QStringLiteral("connection refused: not shared"));

        f.server.addShare(
            QStringLiteral("NBSETUP|DATA"), QStringLiteral("NBSETUP"), QStringLiteral("DATA"));
        // The share matches the topic in any case: "data" is admitted by "NBSETUP|DATA".
        QVERIFY(
            client.connectToService(address, QStringLiteral("NBSetup"), QStringLiteral("data")));
        QVERIFY(client.poke(QStringLiteral("$X"), QStringLiteral("over tcp")));
        QCOMPARE(client.request(QStringLiteral("$X")), QStringLiteral("over tcp"));
        TDdeClient system;
        system.setSecret(TestSecret);
        // A share for DATA alone does not cover SYSTEM.
        QVERIFY(
            !system.connectToService(address, QStringLiteral("NBSetup"), QStringLiteral("SYSTEM")));

        f.server.addShare(
            QStringLiteral("NBSETUP|*"), QStringLiteral("NBSETUP"), QStringLiteral("*"));
        QVERIFY(
            system.connectToService(address, QStringLiteral("NBSetup"), QStringLiteral("SYSTEM")));
        QCOMPARE(system.request(QStringLiteral("Status")), QStringLiteral("Ready"));
    }

    // The item store, the server and a client over a real socket: changes made by a worker
    // thread reach the adviser in order.
    void storeChangesReachAdvisers()
    {
        DdeFixture f;
        TNBAlarmDatabase store(&f.server);
        store.SetAdviseTopic(QStringLiteral("DATA"));
        store.SetAutoAdd(true, QString());
        // AdviseService is expected to give the service name as "NBSetup".
        QCOMPARE(store.AdviseService(), QStringLiteral("NBSetup"));

        // The service's handler in miniature: advise loops counted by the store.
        struct StoreHandler final : TDdeServerHandler
        {
            // Refers to the store declared above, which outlives this handler.
            TNBAlarmDatabase &store;
            explicit StoreHandler(TNBAlarmDatabase &s)
                : store(s)
            { }
            std::optional<QString> request(
                const QString &, const QString &, const QString &item) override
            {
                QString value;
                // An item the store does not know is refused with nullopt; a known item returns
                // its value.
                return store.GetItemValue(item, value) ? std::optional(value) : std::nullopt;
            }
            bool adviseStart(const QString &, const QString &, const QString &item) override
            {
                // The store keeps its own count of loops, so IsAdvised below follows the client's
                // advise start.
                return store.AdviseStart(item);
            }
            void adviseStop(const QString &, const QString &, const QString &item) override
            {
                store.AdviseStop(item);
            }
        } handler(store);
        f.server.setHandler(&handler);

        TDdeClient client;
        QVERIFY(f.open(client));
        AdviseLog log(client);
        QVERIFY(client.adviseStart(QStringLiteral("st1.$dbstatus")));
        // Item names ignore case: the client's "st1.$dbstatus" is advised as "ST1.$DBSTATUS".
        QVERIFY(store.IsAdvised(QStringLiteral("ST1.$DBSTATUS")));

        constexpr int Changes = 500;
        // The worker changes the item from another thread; each ItemChanged follows its
        // SetItemValue, so the advise carries the value just set.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            for (int i = 0; i < Changes; ++i) {
                store.SetItemValue(QStringLiteral("ST1.$DBSTATUS"),
                    i % 2 ? QStringLiteral("OK") + QString::number(i)
                          : QStringLiteral("FAIL") + QString::number(i));
                store.ItemChanged(QStringLiteral("ST1.$DBSTATUS"));
            }
        }));
        worker->start();
        // All 500 updates must arrive before the worker is joined.
        QTRY_COMPARE(log.updates.size(), Changes);
        QVERIFY(worker->wait(5000));
        // The suffix check confirms each update arrived in the order the worker made it.
        for (int i = 0; i < Changes; ++i)
            QVERIFY(log.updates[i].value.endsWith(QString::number(i)));
        // The current value equals the last update, so no later change was lost.
        QCOMPARE(client.request(QStringLiteral("ST1.$DBSTATUS")), log.updates.last().value);

        client.disconnectFromService();
        // Disconnecting stops the loop through the handler's adviseStop, after which the store no
        // longer counts the item as advised.
        QTRY_VERIFY(!store.IsAdvised(QStringLiteral("ST1.$DBSTATUS")));
    }
};

QTEST_GUILESS_MAIN(TestDdeConversation)
#include "tst_ddeconversation.moc"
