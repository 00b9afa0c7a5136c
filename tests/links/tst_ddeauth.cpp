// Who may hold a conversation: TCP peers must give the shared secret, and the local socket, TCP
// and each TCP peer have limits of their own, so that no peer can lock out the owner or others;
// connections that never greet, or are refused by the thousand, lock out nobody and do not flood
// the status log.

#include "DdeTestSupport.h"
#include "support/MockClock.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Builds a HELLO line whose fields after the fixed four come from afterClientId. The tests put the
// secret there, so an empty list sends no secret field and { "" } sends an empty one.
QByteArray greeting(const QStringList &afterClientId = {})
{
    return DdeProtocol::makeLine(
        "HELLO", QStringList { "1", "NBSetup", "DATA", "peer" } + afterClientId);
}

// A TCP peer that speaks raw lines from a loopback address of its own choosing.
struct TcpPeer
{
    QTcpSocket socket;
    bool connectFrom(const QString &source, quint16 port)
    {
        if (!socket.bind(QHostAddress(source)))
            return false;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        return socket.waitForConnected(5000);
    }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        // Writes at once instead of waiting for the event loop to turn.
        socket.flush();
    }
    QString name() const
    {
        return socket.localAddress().toString() + QLatin1Char(':')
            + QString::number(socket.localPort());
    }
};

// A server with TCP on 127.0.0.1 (no allow-list) and every topic shared.
struct TcpFixture : DdeFixture
{
    // Limits are set before listening, and one share covers every NBSETUP topic.
    explicit TcpFixture(const TDdeServer::Limits &limits = {})
    {
        server.setLimits(limits);
        listened = listenTcp();
        server.addShare(
            QStringLiteral("NBSETUP|*"), QStringLiteral("NBSETUP"), QStringLiteral("*"));
    }
    // Kept so the test can check it with QVERIFY, which cannot end a test from inside a
    // constructor.
    bool listened = false;
};

// The owner's programs still get through the local socket.
bool ownerServed(DdeFixture &f)
{
    // True only if a local conversation opens and a poke succeeds; tests end with it to show the
    // owner was not locked out.
    TDdeClient owner;
    return f.open(owner) && owner.poke(QStringLiteral("$OWNER"), QStringLiteral("served"));
}

// Connections a flood opens and holds without a word: non-blocking descriptors that no event
// loop serves, each from a loopback source address of its own choosing.
class RawConnections
{
public:
    ~RawConnections() { closeOldest(int(m_fds.size())); }
    Q_DISABLE_COPY_MOVE(RawConnections)
    RawConnections() = default;

    bool open(const QString &source, quint16 port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, qPrintable(source), &address.sin_addr);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        address.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            && errno != EINPROGRESS) {
            ::close(fd);
            return false;
        }
        m_fds.push_back(fd);
        return true;
    }
    // Closes up to count descriptors, the first opened first, and stops early when none are left.
    void closeOldest(int count)
    {
        for (; count > 0 && !m_fds.empty(); --count) {
            ::close(m_fds.front());
            m_fds.pop_front();
        }
    }

private:
    std::deque<int> m_fds;
};

QString loopback(int index)
{
    return QStringLiteral("127.0.0.%1").arg(1 + index);
}

// Returns the descriptor, or -1 when connect fails. A non-blocking connect to a Unix stream socket
// fails at once when the listener's backlog is full, instead of waiting, and burstOfLocalClients
// counts on that.
int connectLocal(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

class TestDdeAuth : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before every test; the burst and flood tests below hold hundreds to a thousand
    // descriptors at once.
    void initTestCase() { raiseDescriptorLimit(); }

    // A peer without the secret learns nothing and changes nothing, not even with a poke sent
    // right behind its greeting; the status line names the peer, never a secret.
    void authentication_data()
    {
        QTest::addColumn<QStringList>("secretField");
        QTest::addColumn<QString>("refusal"); // empty: admitted
        QTest::newRow("right secret") << QStringList { TestSecret } << "";
        QTest::newRow("no secret") << QStringList {} << "no secret given";
        // An empty field is refused with the same reason as no field at all.
        QTest::newRow("empty secret") << QStringList { "" } << "no secret given";
        QTest::newRow("wrong secret") << QStringList { "guess" } << "wrong secret";
        // Near misses all count as wrong: another letter case, one character short and one extra,
        // so only the exact secret admits a peer.
        QTest::newRow("other letter case")
            << QStringList { TestSecret.toUpper() } << "wrong secret";
        QTest::newRow("all but its last character")
            << QStringList { TestSecret.chopped(1) } << "wrong secret";
        QTest::newRow("more after it") << QStringList { TestSecret + "x" } << "wrong secret";
    }
    void authentication()
    {
        QFETCH(QStringList, secretField);
        QFETCH(QString, refusal);
        TcpFixture f;
        QVERIFY(f.listened);
        TcpPeer peer;
        QVERIFY(peer.connectFrom(QStringLiteral("127.0.0.1"), f.server.tcpPort()));
        const QString peerName = peer.name();
        // The poke goes out in the same write as the greeting, so it is already in the server's
        // buffer when the greeting is judged; a refused peer must not have it applied.
        peer.send(greeting(secretField) + "POKE 1 $LASTALARM forged\n");
        if (refusal.isEmpty()) {
            // An admitted peer gets WELCOME and then ACK 1 for the poke.
            QTRY_VERIFY(peer.socket.bytesAvailable() > 0 && peer.socket.canReadLine());
            QCOMPARE(peer.socket.readLine(), QByteArray("WELCOME 1 NBSetup DATA\n"));
            QTRY_VERIFY(peer.socket.canReadLine());
            QCOMPARE(peer.socket.readLine(), QByteArray("ACK 1\n"));
            QCOMPARE(
                f.handler.values.value(QStringLiteral("$LASTALARM")), QStringLiteral("forged"));
            QVERIFY(f.handler.errors.isEmpty());
            return;
        }
        // A refused peer is disconnected after one refusal line, with its spaces written as \s.
        QTRY_COMPARE(peer.socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(peer.socket.readAll(), QByteArray("REFUSED authentication\\sfailed\n"));
        QVERIFY(f.handler.calls.isEmpty()); // the service never heard of it
        QVERIFY(!f.handler.values.contains(QStringLiteral("$LASTALARM")));
        // Exactly one status line, naming the peer by address and port and giving the reason.
        QCOMPARE(f.handler.errors,
            QStringList {
                QStringLiteral("Connection from %1 refused: %2").arg(peerName, refusal) });
        // The refused conversation leaves the count, and the local owner still gets through.
        QTRY_COMPARE(f.server.conversationCount(), 0);
        QVERIFY(ownerServed(f));
    }

    void tcpNeedsASecret()
    {
        DdeFixture f;
        // These settings carry no secret, so the listen fails and no TCP port is left open;
        // tcpPort reads 0.
        QVERIFY(!f.server.listenTcp({ 0, {}, {}, {} }));
        QCOMPARE(f.server.errorString(), QStringLiteral("TCP conversations need a shared secret"));
        QCOMPARE(f.server.tcpPort(), quint16(0));
    }

    // The secret is for TCP shares: a client never hands it to whatever holds a local socket.
    void secretNeverSentToALocalSocket()
    {
        QTemporaryDir dir;
        // A plain local server takes the DDE server's place, so the test reads the greeting bytes
        // exactly as the client sent them.
        QLocalServer listener;
        QVERIFY(listener.listen(dir.filePath(QStringLiteral("listener"))));
        QLocalSocket *peer = nullptr;
        connect(&listener, &QLocalServer::newConnection, this,
            [&] { peer = listener.nextPendingConnection(); });
        TDdeClient client;
        client.setSecret(TestSecret);
        // The client has a secret but connects to a local address.
        client.beginConnect(TDdeAddress::local(listener.fullServerName()),
            QStringLiteral("NBSetup"), QStringLiteral("DATA"));
        QTRY_VERIFY(peer && peer->canReadLine());
        // chopped(1) drops the line end; the check below shows that parseLine gave a value.
        const auto fields = DdeProtocol::parseLine(peer->readLine().chopped(1));
        QVERIFY(fields);
        // Five fields, none of them the secret.
        QCOMPARE(fields->size(), 5);
        QVERIFY(!fields->contains(TestSecret));
    }

    // Conversations that gave the secret and are held; a newcomer with the secret too.
    void tcpLimits_data()
    {
        QTest::addColumn<int>("perPeer");
        QTest::addColumn<int>("tcpTotal");
        QTest::addColumn<QStringList>("holders");
        QTest::addColumn<QString>("newcomer");
        QTest::addColumn<QString>("limit"); // empty: admitted
        const TDdeServer::Limits defaults;
        const int perPeer = defaults.maxConversationsPerPeer;
        const QStringList oneAtItsMaximum(perPeer, QStringLiteral("127.0.0.2"));
        QTest::newRow("a peer at its maximum, again")
            << perPeer << defaults.maxTcpConversations << oneAtItsMaximum << "127.0.0.2"
            << QStringLiteral("%1 conversations from 127.0.0.2").arg(perPeer);
        QTest::newRow("a peer at its maximum, another peer")
            << perPeer << defaults.maxTcpConversations << oneAtItsMaximum << "127.0.0.3"
            << "";
        // Per peer 3, total 4: three conversations from .2 and one from .3 fill the total, so .4
        // is refused on the TCP limit although it holds none.
        QTest::newRow("all TCP conversations taken")
            << 3 << 4 << QStringList { "127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3" }
            << "127.0.0.4"
            << "4 TCP conversations";
    }
    void tcpLimits()
    {
        QFETCH(int, perPeer);
        QFETCH(int, tcpTotal);
        QFETCH(QStringList, holders);
        QFETCH(QString, newcomer);
        QFETCH(QString, limit);
        TDdeServer::Limits limits;
        limits.maxConversationsPerPeer = perPeer;
        limits.maxTcpConversations = tcpTotal;
        TcpFixture f(limits);
        QVERIFY(f.listened);
        // Held through unique_ptr so each socket keeps its address and stays open to the end of
        // the test.
        std::vector<std::unique_ptr<TcpPeer>> held;
        for (const QString &source : holders) {
            TcpPeer &holder = *held.emplace_back(std::make_unique<TcpPeer>());
            QVERIFY(holder.connectFrom(source, f.server.tcpPort()));
            holder.send(greeting({ TestSecret }));
            QTRY_VERIFY(holder.socket.canReadLine());
            QCOMPARE(holder.socket.readLine(), QByteArray("WELCOME 1 NBSetup DATA\n"));
        }
        QCOMPARE(f.server.conversationCount(), holders.size());

        // Newcomers are kept too, so an admitted one keeps its place for the count below.
        std::vector<std::unique_ptr<TcpPeer>> newcomers;
        // Returns the first line the server sends, or "cannot connect" when no connection forms.
        auto tryNewcomer = [&] {
            TcpPeer &peer = *newcomers.emplace_back(std::make_unique<TcpPeer>());
            if (!peer.connectFrom(newcomer, f.server.tcpPort()))
                return QByteArray("cannot connect");
            peer.send(greeting({ TestSecret }));
            // On failure QTRY_VERIFY returns from the function it is in, which needs a function
            // returning void, hence the inner lambda.
            [&] { QTRY_VERIFY(peer.socket.canReadLine()); }();
            return peer.socket.readLine();
        };
        if (limit.isEmpty()) {
            QCOMPARE(tryNewcomer(), QByteArray("WELCOME 1 NBSetup DATA\n"));
        } else {
            // The peer gets the refusal line, and the one status line starts with its address and
            // a colon (the port follows) and ends with the limit text.
            QCOMPARE(tryNewcomer(), QByteArray("REFUSED too\\smany\\sconversations\n"));
            QCOMPARE(f.handler.errors.size(), 1);
            QVERIFY2(f.handler.errors[0].endsWith(
                         QStringLiteral("refused: too many conversations (%1)").arg(limit)),
                qPrintable(f.handler.errors[0]));
            QVERIFY(f.handler.errors[0].startsWith(
                QStringLiteral("Connection from %1:").arg(newcomer)));
        }
        QVERIFY(ownerServed(f));

        // A holder that goes gives its place back.
        held.front()->socket.abort();
        // The count is the holders less one, plus the newcomer if it was admitted; in the "all TCP
        // conversations taken" row that is 4 - 1 + 0 = 3.
        QTRY_COMPARE(f.server.conversationCount(), holders.size() - 1 + (limit.isEmpty() ? 1 : 0));
        // Every row expects a further newcomer to be welcomed once a holder has gone.
        QCOMPARE(tryNewcomer(), QByteArray("WELCOME 1 NBSetup DATA\n"));
    }

    // Connections that never greet, held open or made again and again, from the client's own
    // address or from many: a client with the secret is served every time, at once, and the
    // connections still to greet stay within their pool.
    void floodsDoNotKeepOutTheSecret_data()
    {
        QTest::addColumn<int>("addresses"); // the flood comes from 127.0.0.1 onwards
        QTest::addColumn<bool>("reconnecting");
        QTest::newRow("idle, from the client's own address") << 1 << false;
        QTest::newRow("idle, from 125 addresses") << 125 << false;
        QTest::newRow("reconnecting, from the client's own address") << 1 << true;
        QTest::newRow("reconnecting, from 125 addresses") << 125 << true;
    }
    void floodsDoNotKeepOutTheSecret()
    {
        QFETCH(int, addresses);
        QFETCH(bool, reconnecting);
        TcpFixture f;
        QVERIFY(f.listened);
        const TDdeServer::Limits limits = f.server.limits();
        const quint16 port = f.server.tcpPort();
        RawConnections flood;
        int opened = 0;
        auto openMore = [&](int count) {
            for (int i = 0; i < count; ++i)
                if (flood.open(loopback(opened++ % addresses), port))
                    continue;
                else
                    return false;
            return true;
        };
        // Opens 400 idle connections in 20 batches of 20, letting the server's events run between
        // batches so it accepts them as they come.
        for (int i = 0; i < 400 / 20; ++i) {
            QVERIFY(openMore(20));
            QCoreApplication::processEvents();
        }
        // With 400 open, the server still holds exactly its pool of connections waiting to greet,
        // no more.
        QTRY_COMPARE(f.server.tcpGreetingCount(), limits.maxTcpGreetings);

        // The flood goes on while the client connects and is served.
        QTimer again;
        int mostWaiting = 0;
        // Each firing records the greeting count, closes the 50 oldest connections and opens 50
        // new ones.
        connect(&again, &QTimer::timeout, this, [&] {
            mostWaiting = std::max(mostWaiting, f.server.tcpGreetingCount());
            flood.closeOldest(50);
            openMore(50);
        });
        // A 0 ms timer fires whenever the event loop is free, including while the clients below
        // wait for their answers.
        if (reconnecting)
            again.start(0);

        // Each of the 20 clients must connect and poke within its own 5000 ms bounds.
        constexpr int Clients = 20;
        int served = 0;
        for (int i = 0; i < Clients; ++i) {
            TDdeClient client;
            client.setSecret(TestSecret);
            client.setTimeout(5000); // the bound on every wait
            if (client.connectToService(
                    f.tcpAddress(), QStringLiteral("NBSetup"), QStringLiteral("DATA"))
                && client.poke(QStringLiteral("$X"), QString::number(i)))
                ++served;
            else
                qWarning() << "not served:" << client.errorString();
        }
        again.stop();
        QCOMPARE(served, Clients);
        QVERIFY2(mostWaiting <= limits.maxTcpGreetings, qPrintable(QString::number(mostWaiting)));
        // More than 1000 connections opened shows that the churn ran alongside the clients.
        if (reconnecting)
            QVERIFY2(opened > 1000, qPrintable(QString::number(opened)));
        // One line for each address and way of refusal; the rest is counted.
        QVERIFY2(f.handler.errors.size() <= 2 * addresses,
            qPrintable(f.handler.errors.join(QLatin1Char('\n'))));
        QVERIFY(ownerServed(f));
    }

    // Refusals by the thousand from one peer: the first has its line, the others are counted
    // and told once a minute.
    void refusalFloodsAreCounted_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QStringList>("allowed"); // empty: no allow-list
        QTest::addColumn<QString>("firstLine"); // "%1": the peer
        QTest::addColumn<QString>("reason");
        // Refusals at connection time and closings of a conversation already started use different
        // prefixes.
        const QString refused = QStringLiteral("Connection from %1 refused: ");
        const QString closed = QStringLiteral("Conversation %1 closed: ");
        const QStringList none;
        QTest::newRow("host not allowed")
            << QByteArray() << QStringList { "127.0.0.2" } << refused << "the host is not allowed";
        QTest::newRow("wrong secret") << greeting({ "guess" }) << none << refused << "wrong secret";
        QTest::newRow("no secret") << greeting() << none << refused << "no secret given";
        // Nothing is sent, so the 100 ms greeting timeout closes each conversation.
        QTest::newRow("no greeting")
            << QByteArray() << none << closed << "no greeting within 100 ms";
        // Bytes that are not a HELLO line close the conversation.
        QTest::newRow("an HTTP request")
            << QByteArray("GET / HTTP/1.0\r\n\r\n") << none << closed << "expected HELLO";
        QTest::newRow("too many conversations")
            << greeting({ TestSecret }) << none << refused
            << "too many conversations (1 conversations from 127.0.0.1)";
    }
    void refusalFloodsAreCounted()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QStringList, allowed);
        QFETCH(QString, firstLine);
        QFETCH(QString, reason);
        // The clock is moved by hand, so the minute's summary arrives without a real minute's
        // wait.
        MockClock clock;
        DdeFixture f;
        TDdeServer::Limits limits;
        // A 100 ms greeting timeout keeps the "no greeting" row short; with one conversation per
        // peer, the holder alone fills the limit.
        limits.tcpGreetingTimeoutMs = 100;
        limits.maxConversationsPerPeer = 1;
        f.server.setLimits(limits);
        f.server.addShare(
            QStringLiteral("NBSETUP|*"), QStringLiteral("NBSETUP"), QStringLiteral("*"));
        QVERIFY(allowed.isEmpty()
                ? f.listenTcp()
                : f.listenTcp({ QHostAddress(QHostAddress::LocalHost) }, allowed));
        TcpPeer holder; // the one conversation 127.0.0.1 may have
        if (allowed.isEmpty()) {
            QVERIFY(holder.connectFrom(QStringLiteral("127.0.0.1"), f.server.tcpPort()));
            holder.send(greeting({ TestSecret }));
            QTRY_VERIFY(holder.socket.canReadLine());
        }

        constexpr int Refused = 30;
        std::vector<std::unique_ptr<TcpPeer>> peers;
        QStringList names;
        for (int i = 0; i < Refused; ++i) {
            TcpPeer &peer = *peers.emplace_back(std::make_unique<TcpPeer>());
            QVERIFY(peer.connectFrom(QStringLiteral("127.0.0.1"), f.server.tcpPort()));
            names.append(peer.name());
            peer.send(sent);
            // The server handles each connection before the next one opens.
            QCoreApplication::processEvents();
        }
        for (const auto &peer : peers)
            QTRY_COMPARE(peer->socket.state(), QAbstractSocket::UnconnectedState);
        // Thirty refusals give one line.
        QCOMPARE(f.handler.errors.size(), 1);
        // A host refusal names the address alone; the other reasons name the first peer by address
        // and port.
        const QString peerName
            = reason.contains(QStringLiteral("host")) ? QStringLiteral("127.0.0.1") : names.front();
        QCOMPARE(f.handler.errors[0], firstLine.arg(peerName) + reason);

        // A minute later the remaining refusals are summed in one line: 30 - 1 = 29.
        clock.advanceSecs(60);
        QTRY_COMPARE(f.handler.errors.size(), 2);
        QCOMPARE(f.handler.errors[1],
            QStringLiteral("%1 connections refused from 127.0.0.1 in the last minute: %2")
                .arg(Refused - 1)
                .arg(reason));
        QVERIFY(ownerServed(f));
    }

    // The owner's programs fill only the local limit: TCP peers are still served, and the other
    // way round (tcpLimits).
    void localLimitIsSeparate()
    {
        TDdeServer::Limits limits;
        limits.maxLocalConversations = 2;
        TcpFixture f(limits);
        QVERIFY(f.listened);
        TDdeClient a, b, c;
        QVERIFY(f.open(a));
        QVERIFY(f.open(b));
        // The third local client is refused, with one status line naming the local limit.
        QVERIFY(!f.open(c));
        QCOMPARE(c.errorString(), QStringLiteral("connection refused: too many conversations"));
        QCOMPARE(f.handler.errors,
            QStringList { "Connection from local client refused: too many conversations (2 local "
                          "conversations)" });
        // TCP is still served although the local pool is full.
        TDdeClient remote;
        remote.setSecret(TestSecret);
        QVERIFY(remote.connectToService(
            f.tcpAddress(), QStringLiteral("NBSetup"), QStringLiteral("DATA")));
        QVERIFY(remote.poke(QStringLiteral("$X"), QStringLiteral("over tcp")));
    }

    // Clients that connect all at once, before the server's event loop turns, wait in the
    // socket's backlog instead of being turned away by the kernel.
    void burstOfLocalClients()
    {
        constexpr int Burst = 1000;
        // The kernel caps each listen backlog at somaxconn, so a smaller value could not hold the
        // burst; if the file cannot be read, the test runs anyway.
        QFile somaxconn(QStringLiteral("/proc/sys/net/core/somaxconn"));
        if (somaxconn.open(QIODevice::ReadOnly) && somaxconn.readAll().trimmed().toInt() < Burst)
            QSKIP("the kernel caps listen backlogs below the burst");
        DdeFixture f;
        std::vector<int> clients;
        // All thousand connect before the server's event loop runs; the loop stops at the first
        // failed connect, so the count below shows how many fit.
        for (int i = 0; i < Burst; ++i) {
            const int fd = connectLocal(f.server.socketPath(QStringLiteral("NBSetup")));
            if (fd < 0)
                break;
            clients.push_back(fd);
        }
        QCOMPARE(int(clients.size()), Burst);
        // The server works through the whole backlog without writing a status line.
        QTRY_COMPARE_WITH_TIMEOUT(f.server.conversationCount(), Burst, 30000);
        QVERIFY(f.handler.errors.isEmpty());
        QVERIFY(ownerServed(f));
        for (const int fd : clients)
            ::close(fd);
        QTRY_COMPARE_WITH_TIMEOUT(f.server.conversationCount(), 0, 30000);
    }

    // Only a file its owner alone may read or write holds a secret.
    void secretFile_data()
    {
        // A null array writes no file, while an empty array that is not null writes an empty file.
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("secret"); // null: refused
        QTest::addColumn<QString>("problem");
        QTest::newRow("owner reads and writes") << QByteArray("s3cret\n") << 0600 << "s3cret"
                                                << "";
        QTest::newRow("owner only reads") << QByteArray("s3cret\n") << 0400 << "s3cret"
                                          << "";
        QTest::newRow("no line end") << QByteArray("s3cret") << 0600 << "s3cret"
                                     << "";
        // Only the first line counts, with the blanks and tab around it dropped and the inner
        // space kept.
        QTest::newRow("first line, blanks dropped")
            << QByteArray("  two words \t\nsecond line\n") << 0600 << "two words"
            << "";
        // A read or write bit for group or others refuses the file, and the message shows the mode
        // in octal.
        QTest::newRow("group may read") << QByteArray("s3cret\n") << 0640 << QString()
                                        << "is open to its group or others (mode 0640)";
        QTest::newRow("others may read") << QByteArray("s3cret\n") << 0604 << QString()
                                         << "is open to its group or others (mode 0604)";
        QTest::newRow("group may write") << QByteArray("s3cret\n") << 0620 << QString()
                                         << "is open to its group or others (mode 0620)";
        QTest::newRow("empty") << QByteArray("") << 0600 << QString() << "holds no secret";
        QTest::newRow("blank first line")
            << QByteArray(" \nsecond\n") << 0600 << QString() << "holds no secret";
        // 5000 bytes is over the 4096-byte limit.
        QTest::newRow("too long") << QByteArray(5000, 'x') << 0600 << QString()
                                  << "is longer than 4096 bytes";
        // No file is written, so the mode is never applied.
        QTest::newRow("missing") << QByteArray() << 0 << QString() << "cannot be read";
    }
    void secretFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(QString, secret);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("secret"));
        if (!content.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
            file.close();
            // chmod sets the exact mode, whatever the umask was when the file was created.
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        }
        QString error;
        const std::optional<QString> read = DdeProtocol::readSecretFile(path, &error);
        if (!secret.isNull()) {
            QCOMPARE(read, secret);
            return;
        }
        QVERIFY(!read);
        // The message starts with the path and the problem; startsWith leaves room for more text
        // after them.
        QVERIFY2(error.startsWith(QStringLiteral("the secret file %1 %2").arg(path, problem)),
            qPrintable(error));
        // The error never quotes the file's content.
        QVERIFY(!error.contains(QStringLiteral("s3cret")));
    }
};

QTEST_GUILESS_MAIN(TestDdeAuth)
#include "tst_ddeauth.moc"
