/*
 * Tests the limits of a line-based conversation server: malformed or overlong lines, clients that
 * never read advise data, connections that never greet, the number of conversations and the TCP
 * allow-list. Each test builds a fresh DdeFixture and drives its server through a TDdeClient or
 * through raw sockets that send bytes a TDdeClient never would. Results are read back from the
 * fixture's handler, which records errors, calls, poked values, advise stops and disconnects, and
 * from the server's conversation count and queued bytes. Most checks use QTRY_ macros because the
 * server handles input on the event loop, so its effects show only after the loop has run.
 */
#include "DdeTestSupport.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A client that speaks raw bytes, for what a well-behaved client never sends.
struct RawPeer
{
    // A Qt socket buffers incoming bytes as the event loop runs, so the server's last reply can
    // still be read with readAll after the server has closed it.
    QLocalSocket socket;
    bool connectTo(const QString &path)
    {
        socket.connectToServer(path);
        // Blocks for up to five seconds; false means the server socket could not be reached, and
        // the calling QVERIFY stops the test.
        return socket.waitForConnected(5000);
    }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        // flush writes the bytes at once instead of on a later loop pass, so a test that aborts or
        // disconnects right after still gets them onto the wire.
        socket.flush();
    }
    // Only UnconnectedState counts; a socket that is still closing is not yet closed, which is why
    // callers poll this with QTRY_VERIFY.
    bool closed() const { return socket.state() == QLocalSocket::UnconnectedState; }
};

// The smallest valid greeting; rows prepend it to reach states past the handshake, and "greeting
// twice" sends it two times.
const QByteArray hello = "HELLO 1 NBSetup DATA test\n";

// A client that advises $LASTALARM and never reads: a plain descriptor that no event loop
// drains. -1 when it cannot connect.
int lazyAdviser(const TDdeServer &server)
{
    // A raw POSIX socket, not QLocalSocket: no notifier is attached, so nothing in the process
    // ever reads it, the kernel buffers fill, and the server must queue advise data on its own
    // side.
    const int lazy = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(server.socketPath(QStringLiteral("NBSetup")));
    // No terminator is copied; the zero-initialised sockaddr_un supplies it, provided the path is
    // shorter than sun_path.
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    // The greeting and the advise request go out in one write, so the loop starts without the test
    // waiting for any reply.
    const QByteArray greeting = hello + "ADVSTART 1 $LASTALARM\n";
    // A short write also counts as failure, since a partial greeting would leave the server
    // waiting for the rest.
    if (::connect(lazy, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::write(lazy, greeting.constData(), size_t(greeting.size()))
            != ssize_t(greeting.size())) {
        ::close(lazy);
        // The descriptor is already closed here, so on failure the caller has nothing to release.
        return -1;
    }
    return lazy;
}

} // namespace

class TestDdeBounds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all tests; thousandConversations keeps a thousand clients and their server
    // ends open in this one process.
    void initTestCase() { raiseDescriptorLimit(); }

    // The reason column is matched against the tail of the logged error and, once escaped, against
    // the ERROR line the peer receives. Rows without the greeting test the handshake; rows after
    // it isolate a fault in a later line.
    void garbageClosesTheConversation_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        const QByteArray greeted = hello;
        QTest::newRow("request before greeting") << QByteArray("REQUEST 1 x\n") << "expected HELLO";
        // The explicit length of 5 keeps the leading NUL byte, which the constructor taking a bare
        // C string would read as the end of the data.
        QTest::newRow("binary junk") << QByteArray("\x00\x01\x02\xff\n", 5) << "garbled line";
        // Lines that cannot be split into fields report "garbled line"; lines that split but carry
        // a wrong verb, a non-numeric id or too few fields report "unexpected <verb> message".
        QTest::newRow("unknown verb") << greeted + "FETCH 1 x\n"
                                      << "unexpected FETCH message";
        QTest::newRow("bad escape") << greeted + "REQUEST 1 a\\qb\n"
                                    << "garbled line";
        QTest::newRow("truncated hex escape") << greeted + "REQUEST 1 a\\x4\n"
                                              << "garbled line";
        QTest::newRow("raw tab in a field") << greeted + "REQUEST 1 a\tb\n"
                                            << "garbled line";
        QTest::newRow("not utf-8") << greeted + "REQUEST 1 \xc3\x28\n"
                                   << "garbled line";
        QTest::newRow("id not a number") << greeted + "REQUEST x1 a\n"
                                         << "unexpected REQUEST message";
        QTest::newRow("missing fields") << greeted + "POKE 1 a\n"
                                        << "unexpected POKE message";
        // Two blanks leave an empty field between separators, which counts as garbled rather than
        // as an empty argument.
        QTest::newRow("double blank") << greeted + "REQUEST 1  a\n"
                                      << "garbled line";
        QTest::newRow("greeting twice") << greeted + greeted << "unexpected HELLO message";
        QTest::newRow("empty line") << greeted + "\n"
                                    << "garbled line";
    }
    void garbageClosesTheConversation()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        DdeFixture f;
        RawPeer peer;
        QVERIFY(peer.connectTo(f.server.socketPath(QStringLiteral("NBSetup"))));
        peer.send(bytes);
        // Exactly one error: the close is logged once, whatever bytes follow it.
        QTRY_COMPARE(f.handler.errors.size(), 1);
        QVERIFY2(f.handler.errors[0].endsWith(QStringLiteral("closed: ") + reason),
            qPrintable(f.handler.errors[0]));
        QTRY_VERIFY(peer.closed());
        QTRY_COMPARE(f.server.conversationCount(), 0);
        // The client was told why.
        const QByteArray answer = peer.socket.readAll();
        // The reason goes through DdeProtocol::escape because it travels to the peer as a protocol
        // field.
        QVERIFY2(answer.contains("ERROR " + DdeProtocol::escape(reason)), answer.constData());

        // The server goes on serving others.
        TDdeClient client;
        // A new client on the same fixture shows that one bad peer did not stop the server from
        // serving others.
        QVERIFY(f.open(client));
        QVERIFY(client.poke(QStringLiteral("$X"), QStringLiteral("fine")));
    }

    // An overlong line is tested before and after the greeting, with and without its newline; the
    // unended row shows the server cuts the line off by its length alone instead of waiting for
    // its end.
    void megabyteLines_data()
    {
        QTest::addColumn<bool>("greetFirst");
        QTest::addColumn<bool>("withLineEnd");
        QTest::newRow("before the greeting") << false << false;
        QTest::newRow("a poke, never ended") << true << false;
        QTest::newRow("a poke, ended") << true << true;
    }
    void megabyteLines()
    {
        QFETCH(bool, greetFirst);
        QFETCH(bool, withLineEnd);
        DdeFixture f;
        RawPeer peer;
        QVERIFY(peer.connectTo(f.server.socketPath(QStringLiteral("NBSetup"))));
        if (greetFirst)
            peer.send(hello);
        // 1 MiB of payload plus the 10-byte "POKE 1 $X " prefix makes 1,048,586 bytes, over
        // sixteen times the 65536-byte bound named in the expected error.
        QByteArray line = "POKE 1 $X " + QByteArray(1024 * 1024, 'x');
        if (withLineEnd)
            line += '\n';
        peer.send(line);
        QTRY_COMPARE(f.handler.errors.size(), 1);
        QVERIFY2(
            f.handler.errors[0].endsWith(QStringLiteral("closed: line longer than 65536 bytes")),
            qPrintable(f.handler.errors[0]));
        QTRY_COMPARE(f.server.conversationCount(), 0);
        // The line is dropped, not truncated and handled, so $X never receives a value.
        QVERIFY(!f.handler.values.contains(QStringLiteral("$X")));
        if (greetFirst)
            QCOMPARE(f.handler.disconnects, 1);
    }

    void nonReadingAdviserIsDropped()
    {
        DdeFixture f;
        TDdeServer::Limits limits;
        // A 64 KiB per-conversation queue bound, small enough that the posts below overflow it
        // quickly for a client that never reads.
        limits.maxQueuedBytes = 64 * 1024;
        f.server.setLimits(limits);

        const int lazy = lazyAdviser(f.server);
        QVERIFY(lazy >= 0);
        TDdeClient reader;
        QVERIFY(f.open(reader));
        int received = 0;
        connect(&reader, &TDdeClient::adviseData, this, [&] { ++received; });
        QVERIFY(reader.adviseStart(QStringLiteral("$LASTALARM")));
        // Two advstart calls, one from the raw lazy client and one from the reader, so both loops
        // exist before any change is posted.
        QTRY_COMPARE(f.handler.calls.count(QStringLiteral("advstart $LASTALARM")), 2);

        // Far more than the socket buffers and the limit hold together.
        const QString value(1000, QLatin1Char('v'));
        // 20,000 values of 1000 characters come to at least 20,000,000 bytes, several hundred
        // times the 64 KiB bound.
        constexpr int Changes = 20000;
        for (int i = 0; i < Changes; ++i) {
            f.server.postAdvise(QStringLiteral("NBSetup"), QStringLiteral("DATA"),
                QStringLiteral("$LASTALARM"), value);
            // Running the loop every 100 posts lets the reader drain its socket while the lazy
            // client's queue keeps growing; without it every post would pile up before any write.
            if (i % 100 == 0)
                QCoreApplication::processEvents();
        }
        QTRY_COMPARE(f.handler.errors.size(), 1);
        QVERIFY2(f.handler.errors[0].contains(QStringLiteral("does not read its data")),
            qPrintable(f.handler.errors[0]));
        // One conversation remains, the reader's; the lazy one has been dropped.
        QTRY_COMPARE(f.server.conversationCount(), 1);
        QCOMPARE(f.handler.adviseStops, 1); // its loop ended with it
        QCOMPARE(f.handler.disconnects, 1);
        // The long time-out leaves the reader room to receive the whole stream after the posting
        // loop ends.
        QTRY_COMPARE_WITH_TIMEOUT(received, Changes, 30000); // the reader lost nothing
        ::close(lazy);
    }

    // Many clients that advise and never read, each within its own bound: what waits for them
    // all stays within the bound for all clients together, the slowest are dropped one by one,
    // and the client that reads goes on being served without a loss.
    void nonReadingAdvisersTogetherStayBounded()
    {
        DdeFixture f;
        TDdeServer::Limits limits;
        // 256 KiB per client and 512 KiB for all clients together, so eight lazy clients can each
        // stay under their own bound while their sum crosses the total, which is the case under
        // test.
        limits.maxQueuedBytes = 256 * 1024;
        limits.maxQueuedBytesTotal = 512 * 1024;
        f.server.setLimits(limits);
        constexpr int Lazy = 8;
        std::vector<int> lazy;
        for (int i = 0; i < Lazy; ++i) {
            lazy.push_back(lazyAdviser(f.server));
            QVERIFY(lazy.back() >= 0);
        }
        TDdeClient reader;
        QVERIFY(f.open(reader));
        QStringList received;
        connect(&reader, &TDdeClient::adviseData, this,
            [&](const QString &, const QString &value) { received.append(value.right(5)); });
        QVERIFY(reader.adviseStart(QStringLiteral("$LASTALARM")));
        // Lazy + 1 = 9 loops: the eight raw advisers and the reader.
        QTRY_COMPARE(f.handler.calls.count(QStringLiteral("advstart $LASTALARM")), Lazy + 1);

        // 60 KB values, as large as a client may poke; each client's bound alone would let the
        // lazy ones hold four times the total bound.
        const QString value(60 * 1024, QLatin1Char('v'));
        constexpr int Changes = 1000;
        QStringList sent;
        qint64 most = 0;
        for (int i = 0; i < Changes; ++i) {
            // A zero-padded five-digit tag, e.g. i = 42 gives "00042"; it is appended to the value
            // so that the reader's right(5) recovers it and the order can be compared.
            sent.append(QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0')));
            f.server.postAdvise(QStringLiteral("NBSetup"), QStringLiteral("DATA"),
                QStringLiteral("$LASTALARM"), value + sent.last());
            // Sampled right after each post, before the loop runs and writes, so the peak of the
            // shared queue is caught.
            most = qMax(most, f.server.queuedBytes());
            QCoreApplication::processEvents();
        }
        QVERIFY2(most <= limits.maxQueuedBytesTotal, qPrintable(QString::number(most)));
        QTRY_COMPARE(f.server.conversationCount(), 1);
        // Every lazy client is dropped; the filter below requires at least one of them to be
        // dropped by the combined bound.
        QCOMPARE(f.handler.errors.size(), Lazy);
        QVERIFY2(!f.handler.errors.filter(QStringLiteral("together do not read")).isEmpty(),
            qPrintable(f.handler.errors.join(QLatin1Char('\n'))));
        QCOMPARE(f.handler.adviseStops, Lazy);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), Changes, 30000);
        // right(5) of each received value equals the tag that was sent, so this compares both
        // completeness and order.
        QCOMPARE(received, sent); // every value, in order
        for (const int fd : lazy)
            ::close(fd);
        // Once the raw descriptors are closed and the reader has caught up, nothing is left
        // queued.
        QTRY_COMPARE(f.server.queuedBytes(), 0);
    }

    // Two peers that never finish the handshake: one sends nothing, the other stops in the middle
    // of its HELLO line.
    void halfOpenConnections_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("silent") << QByteArray();
        QTest::newRow("half a greeting") << QByteArray("HELLO 1 NBSe");
    }
    void halfOpenConnections()
    {
        QFETCH(QByteArray, sent);
        DdeFixture f;
        TDdeServer::Limits limits;
        // A 200 ms greeting time-out keeps the test short; the expected error quotes the same
        // number.
        limits.greetingTimeoutMs = 200;
        f.server.setLimits(limits);
        RawPeer peer;
        QVERIFY(peer.connectTo(f.server.socketPath(QStringLiteral("NBSetup"))));
        peer.send(sent);
        QTRY_VERIFY(peer.closed());
        QCOMPARE(f.handler.errors.size(), 1);
        QVERIFY(f.handler.errors[0].endsWith(QStringLiteral("closed: no greeting within 200 ms")));
        QCOMPARE(f.server.conversationCount(), 0);
        // The handler is never called, because no conversation started.
        QVERIFY(f.handler.calls.isEmpty());
    }

    // A client that stops half-way through a line and vanishes ends its conversation cleanly.
    void clientVanishesMidLine()
    {
        DdeFixture f;
        RawPeer peer;
        QVERIFY(peer.connectTo(f.server.socketPath(QStringLiteral("NBSetup"))));
        // The ADVSTART line is complete and handled; the POKE line has no newline, so it is still
        // unparsed when the peer aborts.
        peer.send(hello + "ADVSTART 1 $A\nPOKE 2 $A half");
        QTRY_COMPARE(f.handler.calls.count(QStringLiteral("advstart $A")), 1);
        // abort drops the connection at once, with no orderly close.
        peer.socket.abort();
        QTRY_COMPARE(f.handler.disconnects, 1);
        QCOMPARE(f.handler.adviseStops, 1);
        // Vanishing is an ordinary end, not a protocol error: the loop is stopped and the
        // disconnect reported, but no error is logged.
        QVERIFY(f.handler.errors.isEmpty());
        // The half line is discarded, so $A never takes the value "half".
        QVERIFY(!f.handler.values.contains(QStringLiteral("$A")));
    }

    // A poke followed at once by the client closing still counts.
    void pokeThenClose()
    {
        DdeFixture f;
        RawPeer peer;
        QVERIFY(peer.connectTo(f.server.socketPath(QStringLiteral("NBSetup"))));
        // The poke and BYE share one write and the close follows at once, so the server may reach
        // end of stream right after reading them; the poke must still be applied.
        peer.send(hello + "POKE 1 $A done\nBYE\n");
        peer.socket.disconnectFromServer();
        QTRY_COMPARE(f.handler.disconnects, 1);
        QCOMPARE(f.handler.values.value(QStringLiteral("$A")), QStringLiteral("done"));
    }

    void thousandConversations()
    {
        DdeFixture f;
        constexpr int Count = 1000;
        std::vector<std::unique_ptr<TDdeClient>> clients;
        int connected = 0, received = 0;
        for (int i = 0; i < Count; ++i) {
            auto client = std::make_unique<TDdeClient>();
            // Fully asynchronous: each client starts its advise only when its own connected signal
            // fires, so the thousand handshakes overlap instead of running one after another.
            connect(client.get(), &TDdeClient::connected, this, [&, c = client.get()] {
                ++connected;
                c->beginAdviseStart(QStringLiteral("$LASTUPDATE"));
            });
            connect(client.get(), &TDdeClient::adviseData, this, [&] { ++received; });
            client->beginConnect(f.address(), QStringLiteral("NBSetup"), QStringLiteral("DATA"));
            clients.push_back(std::move(client));
            // Every 50 clients the loop runs, so earlier handshakes make progress while later
            // clients are still being created.
            if (i % 50 == 0)
                QCoreApplication::processEvents();
        }
        QTRY_COMPARE_WITH_TIMEOUT(connected, Count, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(
            f.handler.calls.count(QStringLiteral("advstart $LASTUPDATE")), Count, 30000);
        // The exact count shows the server holds all thousand conversations at once under its
        // default limits.
        QCOMPARE(f.server.conversationCount(), Count);
        f.server.postAdvise(QStringLiteral("NBSetup"), QStringLiteral("DATA"),
            QStringLiteral("$LASTUPDATE"), QStringLiteral("2024/03/05 12:00:00"));
        QTRY_COMPARE_WITH_TIMEOUT(received, Count, 30000);
        // A blocking poke on a client in the middle checks that the server still answers with a
        // thousand conversations open.
        QVERIFY(clients[Count / 2]->poke(QStringLiteral("$X"), QStringLiteral("still quick")));
        // Destroying the clients ends each conversation; each end must be reported as a disconnect
        // and none as an error.
        clients.clear();
        QTRY_COMPARE_WITH_TIMEOUT(f.server.conversationCount(), 0, 30000);
        QCOMPARE(f.handler.disconnects, Count);
        QVERIFY(f.handler.errors.isEmpty());
    }

    void tooManyConversations()
    {
        DdeFixture f;
        TDdeServer::Limits limits;
        // A limit of two local conversations; the third open is refused during the connect and
        // logs one error.
        limits.maxLocalConversations = 2;
        f.server.setLimits(limits);
        TDdeClient a, b, c;
        QVERIFY(f.open(a));
        QVERIFY(f.open(b));
        QVERIFY(!f.open(c));
        QCOMPARE(c.errorString(), QStringLiteral("connection refused: too many conversations"));
        QCOMPARE(f.handler.errors.size(), 1);
        a.disconnectFromService();
        QTRY_COMPARE(f.server.conversationCount(), 1);
        // Once a slot is free, the client refused before is admitted.
        QVERIFY(f.open(c));
    }

    void tcpAllowList_data()
    {
        QTest::addColumn<QStringList>("allowed");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("listed address") << QStringList { "127.0.0.2" } << "127.0.0.2" << true;
        QTest::newRow("unlisted address") << QStringList { "127.0.0.2" } << "127.0.0.1" << false;
        QTest::newRow("subnet") << QStringList { "10.0.0.0/8", "127.0.0.0/30" } << "127.0.0.3"
                                << true;
        QTest::newRow("outside the subnet")
            << QStringList { "127.0.0.0/30" } << "127.0.0.9" << false;
        QTest::newRow("empty list admits nobody") << QStringList {} << "127.0.0.1" << false;
    }
    void tcpAllowList()
    {
        QFETCH(QStringList, allowed);
        QFETCH(QString, source);
        QFETCH(bool, admitted);
        DdeFixture f;
        f.server.addShare(
            QStringLiteral("NBSETUP|DATA"), QStringLiteral("NBSETUP"), QStringLiteral("DATA"));
        QVERIFY2(f.listenTcp({ QHostAddress(QStringLiteral("127.0.0.1")) }, allowed),
            qPrintable(f.server.errorString()));

        QTcpSocket socket;
        QVERIFY(socket.bind(QHostAddress(source)));
        socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), f.server.tcpPort());
        QVERIFY(socket.waitForConnected(5000));
        // The TCP greeting carries one field more than the local one, the shared secret.
        socket.write(
            DdeProtocol::makeLine("HELLO", { "1", "NBSetup", "DATA", "test", TestSecret }));
        if (admitted) {
            QTRY_VERIFY(socket.canReadLine());
            QCOMPARE(socket.readLine(), QByteArray("WELCOME 1 NBSetup DATA\n"));
            QVERIFY(f.handler.errors.isEmpty());
        } else {
            // A host that is not allowed is closed before any reply: it reads no bytes, and the
            // handler is never called.
            QTRY_COMPARE(socket.state(), QAbstractSocket::UnconnectedState);
            QCOMPARE(socket.readAll(), QByteArray());
            QCOMPARE(f.handler.errors,
                QStringList { QStringLiteral("Connection from %1 refused: the host is not allowed")
                                  .arg(source) });
            QVERIFY(f.handler.calls.isEmpty());
        }
    }

    void tcpDefaultsToLoopback()
    {
        DdeFixture f;
        // With no arguments the server listens on its defaults; the share with topic "*" admits
        // any topic of the service.
        QVERIFY(f.listenTcp());
        f.server.addShare(
            QStringLiteral("NBSETUP|*"), QStringLiteral("NBSETUP"), QStringLiteral("*"));
        TDdeClient client; // no allow-list on loopback
        client.setSecret(TestSecret);
        QVERIFY(client.connectToService(
            f.tcpAddress(), QStringLiteral("NBSetup"), QStringLiteral("DATA")));
        // Not reachable on another local address.
        QTcpSocket other;
        other.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), f.server.tcpPort());
        QVERIFY(!other.waitForConnected(2000));

        TDdeServer bad;
        // A malformed allow-list entry makes listenTcp fail, and the error names that entry.
        QVERIFY(!bad.listenTcp({ 0, { QHostAddress(QStringLiteral("127.0.0.1")) },
            { "not-an-address" }, TestSecret }));
        QVERIFY(bad.errorString().contains(QStringLiteral("not-an-address")));
    }
};

QTEST_GUILESS_MAIN(TestDdeBounds)
#include "tst_ddebounds.moc"
