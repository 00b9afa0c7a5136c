// The automation object on a private suite bus, driven by separate client processes (nbcom):
// members and properties over the item store, linked items raising OnItemChange on the active
// object, the shutdown broadcast to every live object, object life and client departure, the
// second running copy, and calls with wrong arguments.

#include "StoreTestSupport.h"
#include "links/TNBAlarmDatabase.h"
#include "links/automation/TNBAlarmCOM.h"
#include "links/automation/TNBAlarmCOMServer.h"
#include "suite/OwnAppID.h"
#include "support/ComClient.h"
#include "support/MockClock.h"
#include "support/PinnedLocale.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <memory>
#include <thread>

namespace {

// Milliseconds allowed for each wait in this file: blocking bus calls, starting and stopping
// dbus-monitor, the polled marks, and every QTRY_..._WITH_TIMEOUT check.
constexpr int Timeout = 20000;

// The served side: a store like the console's, recorders for its status lines and the
// acknowledge command, and the server on its own connection to the private bus.
struct Served
{
    // Members are built in declaration order, so bus, dde, items, statusLines and acks all exist
    // before server is built from them, and server, being last, is destroyed first. The two
    // lambdas capture this: the first collects each status line the server reports, the second
    // counts acknowledge commands.
    explicit Served(const QString &address, const QString &connectionName)
        : bus(QDBusConnection::connectToBus(address, connectionName))
        , items(&dde)
        , server(
              items, [this](const QString &line) { statusLines << line; }, [this] { ++acks; })
    {
        // Sets the store up as the console does: advise topic DATA, and auto-add on with an empty
        // default value. getSingleItemNeverCreatesAnItem checks that AutoAdd() and DefaultValue()
        // are still exactly these after lookups.
        items.SetAdviseTopic(QStringLiteral("DATA"));
        items.SetAutoAdd(true, QString());
        // The three items behind the named properties exist from the start, each with an empty
        // value, which is why the first read of a property gives an empty string.
        for (const char *item : { "$LASTUPDATE", "$LASTALARM", "$DBSTATUS" })
            items.AddItem(QString::fromLatin1(item));
    }

    // A connection of its own under the name given by the caller; init() passes a fresh name each
    // round, because QDBusConnection keeps named connections in a process-wide registry.
    QDBusConnection bus;
    // Receives the store's advise posts, so tests can count them and check which item and value
    // each one carried.
    RecordingAdviseTarget dde;
    TNBAlarmDatabase items;
    // Filled by the server's status callback; the shutdown broadcast test expects it to stay
    // empty.
    QStringList statusLines;
    // Incremented once per AckAll, whether the call went to an object or not.
    int acks = 0;
    TNBAlarmCOMServer server;
};

// The method calls one connection makes on the bus, as dbus-monitor sees them. mark() makes a
// recognisable call of its own and waits until the monitor has shown it, so everything the
// connection called before the mark is in the output by then.
class BusCallMonitor final
{
public:
    BusCallMonitor(const QString &address, const QString &caller)
    {
        // stderr is merged into stdout, so anything the monitor prints lands in the same buffer
        // that mark() searches.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // The match rule keeps only method calls whose sender is the given unique name, so calls
        // made by other connections never show up in the output.
        m_process.start(QStringLiteral("dbus-monitor"),
            { QStringLiteral("--address"), address,
                QStringLiteral("type='method_call',sender='%1'").arg(caller) });
    }
    // Kills the monitor and waits for it to end, so no dbus-monitor process outlives the test that
    // started it.
    ~BusCallMonitor()
    {
        m_process.kill();
        m_process.waitForFinished(Timeout);
    }

    // Waits until the monitor is watching.
    bool start(const QDBusConnection &bus)
    {
        // waitForStarted alone does not show that the monitor's match rule is active yet. The
        // marker name only appears in the output once a call is actually being seen. callsBefore()
        // then counts from the last occurrence of this marker.
        return m_process.waitForStarted(Timeout) && mark(bus, QStringLiteral("monitor.ready"));
    }

    bool mark(const QDBusConnection &bus, const QString &name)
    {
        // Each poll makes a fresh marked call and appends whatever output is new. Calls made
        // before the monitor was watching are simply missed, and the loop keeps asking until one
        // shows up. It returns false if none appears within Timeout.
        return QTest::qWaitFor(
            [&] {
                ask(bus, name);
                m_output += m_process.readAll();
                return m_output.contains(name.toUtf8());
            },
            Timeout);
    }

    // The members the connection called between the start and the given mark.
    QStringList callsBefore(const QString &name) const
    {
        // m_output holds everything printed since the monitor started, including every repeated
        // marker call, so the span has to be cut out of it.
        const QString output = QString::fromUtf8(m_output);
        // The span starts inside the argument line of the last ready call. That call's own "method
        // call" line comes before this point, so it is not counted.
        const qsizetype start = output.lastIndexOf(QStringLiteral("\"monitor.ready\""));
        // The span ends at the first argument line of the given mark. The header line of that
        // first mark call lies inside the span and is counted.
        const qsizetype end = output.indexOf(QLatin1Char('"') + name + QLatin1Char('"'));
        QStringList calls;
        // Example: if nothing else was called, the span holds just one "method call" line, the
        // mark's NameHasOwner. That leaves ["NameHasOwner"], and removeLast turns it into an empty
        // list. Each extra call the connection made adds the text after member= on its header
        // line.
        for (const QString &line : output.mid(start, end - start).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("method call")))
                calls << line.section(QLatin1String("member="), 1);
        }
        if (!calls.isEmpty())
            calls.removeLast(); // the mark's own call, whose argument ends the span
        return calls;
    }

private:
    // The reply to NameHasOwner is ignored; only the call's appearance in the monitor output
    // matters. The argument carries the name so the call can be found there.
    static void ask(const QDBusConnection &bus, const QString &name)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("NameHasOwner"));
        call << name;
        // A blocking call, so the message has been sent and answered before the output is read.
        bus.call(call, QDBus::Block, Timeout);
        // Gives the monitor time to print and this process time to receive it before the next
        // readAll.
        QTest::qWait(50);
    }

    // The dbus-monitor child process. The destructor kills it.
    QProcess m_process;
    // Grows with every read and is never trimmed, so callsBefore() can search back to the ready
    // marker.
    QByteArray m_output;
};

} // namespace

// Every test runs against a new private bus and a new Served, built by init() and torn down by
// cleanup().
class TestAutomation final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<Served> m_served;
    // Holds each client through unique_ptr, so references returned by client() stay valid when the
    // vector grows.
    std::vector<std::unique_ptr<ComClient>> m_clients;
    // Counts rounds so each test's server connection gets a name not used before.
    int m_round = 0;

    ComClient &client()
    {
        // Each call starts a new nbcom client on the current private bus; it lives until cleanup()
        // clears the list.
        m_clients.push_back(std::make_unique<ComClient>(m_bus->address()));
        return *m_clients.back();
    }

private slots:
    void initTestCase()
    {
        // Pins the suite locale before any test builds expected text from it.
        pinTestLocale();
        // Every test drives nbcom, so a missing binary stops the whole run here with a clear
        // message.
        QVERIFY2(QFile::exists(ComClient::program()), "build the nbcom tool first");
    }

    void init()
    {
        // The order matters: the bus comes first, then a server connected to its address, and the
        // server must have published and be serving before a test starts.
        m_bus = std::make_unique<PrivateBus>();
        QVERIFY2(m_bus->isValid(), qPrintable(m_bus->errorString()));
        m_served = std::make_unique<Served>(
            m_bus->address(), QStringLiteral("served-%1").arg(++m_round));
        QVERIFY(m_served->bus.isConnected());
        QVERIFY(m_served->server.Publish(m_served->bus));
        QVERIFY(m_served->server.IsServing());
    }

    void cleanup()
    {
        // Clients go first, so their processes have ended before the server they talk to is
        // destroyed.
        m_clients.clear();
        // The connection's name is read while Served still exists. The named connection stays in
        // Qt's registry until disconnectFromBus is called, even after the QDBusConnection object
        // is gone.
        const QString name = m_served->bus.name();
        m_served.reset();
        QDBusConnection::disconnectFromBus(name);
        m_bus.reset();
        // Puts the pinned locale back, since a test may have made another SuiteLocale current.
        pinTestLocale();
    }

    void isAliveGivesLocalTimeWithTheSystemSeparators_data()
    {
        // Each row gives a fixed clock time, the separators to make current, and the exact text
        // IsAlive must return.
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QChar>("dateSeparator");
        QTest::addColumn<QChar>("timeSeparator");
        QTest::addColumn<QString>("expected");
        const QDateTime morning(QDate(2024, 2, 3), QTime(7, 5, 9));
        QTest::newRow("slash and colon")
            << morning << QChar('/') << QChar(':') << QStringLiteral("2024/02/03 07:05:09");
        // For 2024-02-03 07:05:09 with '.' and '-', the result is "2024.02.03 07-05-09": year,
        // month and day zero-padded and joined by the date separator, a space, then hours, minutes
        // and seconds joined by the time separator.
        QTest::newRow("dot and dash")
            << morning << QChar('.') << QChar('-') << QStringLiteral("2024.02.03 07-05-09");
        // 23:59:58 must come out as 23, not 11, and the day before New Year checks the year and
        // month fields as well.
        QTest::newRow("24-hour clock")
            << QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58)) << QChar('/') << QChar(':')
            << QStringLiteral("2023/12/31 23:59:58");
    }

    void isAliveGivesLocalTimeWithTheSystemSeparators()
    {
        QFETCH(QDateTime, now);
        QFETCH(QChar, dateSeparator);
        QFETCH(QChar, timeSeparator);
        QFETCH(QString, expected);
        // MockClock fixes the current time for the server's IsAlive. The pinned locale is copied,
        // only its two separators are changed, and then it is made current.
        MockClock clock(now);
        SuiteLocale locale = pinnedTestLocale();
        locale.dateSeparator = dateSeparator;
        locale.timeSeparator = timeSeparator;
        SuiteLocale::setCurrent(locale);

        // IsAlive is called first before the client has an object and then after create(); both
        // must give the same text.
        ComClient &c = client();
        QVERIFY(c.isValid());
        QCOMPARE(c.ok({ "call", "IsAlive" }), QStringList { expected });
        // The same on an object of the client's own.
        QVERIFY(!c.create().isEmpty());
        QCOMPARE(c.ok({ "call", "IsAlive" }), QStringList { expected });
    }

    void namedPropertiesReadAndWriteTheirItems_data()
    {
        // Maps each automation property name to the store item it reads and writes.
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("item");
        QTest::newRow("LASTUPDATE") << "LASTUPDATE"
                                    << "$LASTUPDATE";
        QTest::newRow("LASTALARM") << "LASTALARM"
                                   << "$LASTALARM";
        QTest::newRow("DBSTATUS") << "DBSTATUS"
                                  << "$DBSTATUS";
    }

    void namedPropertiesReadAndWriteTheirItems()
    {
        QFETCH(QString, property);
        QFETCH(QString, item);
        Served &s = *m_served;
        // Starts an advise loop on the item, so that a put to it produces a post that can be
        // counted.
        QVERIFY(s.items.AdviseStart(item));
        ComClient &c = client();
        QVERIFY(!c.create().isEmpty());

        // The item was added with an empty value in Served, so the first read is empty.
        QCOMPARE(c.ok({ "get", property }), QStringList { QString() });
        const QString text = QStringLiteral("2024/02/03 07:05:09 Station 7 HighHigh");
        // Setting a property returns no output lines.
        QCOMPARE(c.ok({ "set", property, text }), QStringList {});
        QString stored;
        // The value set by the client must be stored under the item name, and not under the
        // property name.
        QVERIFY(s.items.GetItemValue(item, stored));
        QCOMPARE(stored, text);
        QCOMPARE(c.ok({ "get", property }), QStringList { text });
        // GetSINGLEITEM on the item reads the same value as the property.
        QCOMPARE(c.ok({ "call", "GetSINGLEITEM", item }), QStringList { text });
        // The put announces the change: one post to the item's advise loops.
        QCOMPARE(s.dde.count(), 1);
        QCOMPARE(s.dde.posts().constFirst().item, item);
        QCOMPARE(s.dde.posts().constFirst().value, text);
    }

    void putSingleItemChangesTheValueSilently()
    {
        // A link and a sink are set up so that any announced change would be seen both as an
        // advise post and as an OnItemChange event.
        Served &s = *m_served;
        QVERIFY(s.items.AdviseStart(QStringLiteral("$LASTALARM")));
        ComClient &c = client();
        QVERIFY(!c.create().isEmpty());
        QVERIFY(!c.ok({ "advise" }).isEmpty());
        QCOMPARE(c.ok({ "call", "SetItemLink", "{CLIENT}", "$LASTALARM" }), QStringList {});

        // PutSINGLEITEM stores the value, yet makes no advise post and raises no event.
        QCOMPARE(c.ok({ "call", "PutSINGLEITEM", "$LASTALARM", "quiet" }), QStringList {});
        QCOMPARE(c.ok({ "get", "LASTALARM" }), QStringList { "quiet" });
        QCOMPARE(s.dde.count(), 0);
        // Events arrive in order: the only one is that of the announced put after it.
        QCOMPARE(c.ok({ "set", "LASTALARM", "loud" }), QStringList {});
        // Waits for the event caused by setting the property, then waits a further 200 ms so that
        // a late event from the silent put would also have arrived before the count is checked.
        QVERIFY(c.waitForEvents(1));
        QTest::qWait(200);
        QCOMPARE(c.events().size(), 1);
        // mid(2) drops the event name and the object path, leaving the id, the item and the value.
        QCOMPARE(
            c.events().constFirst().mid(2), (QStringList { OwnAppID(), "$LASTALARM", "loud" }));
        QCOMPARE(s.dde.count(), 1);
    }

    void getSingleItemNeverCreatesAnItem_data()
    {
        // Columns: the name looked up, the text GetSINGLEITEM must return, and whether ItemExists
        // reports the item afterwards.
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("exists");
        // An unknown name gives "ERROR" and, although AutoAdd is on, is not created.
        QTest::newRow("unknown name") << "NOSUCH.$LASTUPDATE"
                                      << "ERROR" << false;
        QTest::newRow("known, empty") << "$DBSTATUS"
                                      << "" << true;
        // The lower-case name finds the value stored as "$LASTALARM", and ItemExists reports it
        // too.
        QTest::newRow("known, other letter case") << "$lastalarm"
                                                  << "12:00 alarm" << true;
    }

    void getSingleItemNeverCreatesAnItem()
    {
        QFETCH(QString, item);
        QFETCH(QString, expected);
        QFETCH(bool, exists);
        Served &s = *m_served;
        QVERIFY(s.items.SetItemValue(QStringLiteral("$LASTALARM"), QStringLiteral("12:00 alarm")));
        // The item count before the call; it must be the same afterwards, so no item was added.
        const int count = s.items.ItemCount();
        ComClient &c = client();
        QCOMPARE(c.ok({ "call", "GetSINGLEITEM", item }), QStringList { expected });
        QCOMPARE(s.items.ItemExists(item), exists);
        QCOMPARE(s.items.ItemCount(), count);
        QVERIFY(s.items.AutoAdd());
        QCOMPARE(s.items.DefaultValue(), QString());
    }

    // The worker's lookups name a new item each time, so they succeed only by being created
    // through AutoAdd; any failure is counted in missed. The main thread keeps calling
    // GetSINGLEITEM on an unknown name at the same time.
    void getSingleItemKeepsAutoAddOnForOtherThreads()
    {
        // A worker creating items by lookup must never find AutoAdd off, whatever the object
        // does meanwhile.
        Served &s = *m_served;
        s.server.CreateObject(QString());
        TNBAlarmCOM &object = *s.server.ActiveObject();
        // Both threads touch these counters, so they are atomic; stop ends the worker loop.
        std::atomic<bool> stop { false };
        std::atomic<int> lookups { 0 };
        std::atomic<int> missed { 0 };
        std::thread worker([&] {
            for (int i = 0; !stop; ++i) {
                QString value;
                if (!s.items.GetItemValue(QStringLiteral("W%1.$LASTUPDATE").arg(i), value))
                    ++missed;
                ++lookups;
            }
        });
        // Both sides busy at the same time for a good while.
        QElapsedTimer running;
        running.start();
        int asked = 0;
        // Runs until both sides have done 20000 operations or 20 seconds have passed. It breaks
        // out early if a lookup of the unknown name stops answering "ERROR".
        while ((lookups < 20000 || asked < 20000) && running.elapsed() < 20000) {
            if (object.GetSINGLEITEM(QStringLiteral("NOSUCH")) != QLatin1String("ERROR"))
                break;
            ++asked;
        }
        stop = true;
        // Joined before the counters are checked, so the worker has made its last lookup by then.
        worker.join();
        // Shows that the object side really did its share of the work while the worker was
        // running.
        QVERIFY(asked >= 20000);
        QCOMPARE(missed.load(), 0);
    }

    void linkedItemRaisesOnItemChangeOnTheActiveObject()
    {
        Served &s = *m_served;
        ComClient &linked = client();
        ComClient &other = client();
        // The first object created is the active object, and asking from the other client gives
        // the same path.
        const QString active = linked.create();
        const QString second = other.create();
        QVERIFY(!active.isEmpty() && !second.isEmpty());
        QCOMPARE(other.ok({ "active" }), QStringList { active });
        QVERIFY(!linked.ok({ "advise" }).isEmpty());
        QVERIFY(!other.ok({ "advise" }).isEmpty());
        QCOMPARE(linked.ok({ "call", "SetItemLink", "{LINKER}", "$DBSTATUS" }), QStringList {});

        // A put of DBSTATUS by another client reaches the sink of the active object.
        QCOMPARE(other.ok({ "set", "DBSTATUS", "FAIL" }), QStringList {});
        QVERIFY(linked.waitForEvents(1));
        // The event carries OwnAppID(), not the "{LINKER}" passed to SetItemLink, after the event
        // name, the object path and the item.
        QCOMPARE(linked.events().constFirst(),
            (QStringList { "OnItemChange", active, OwnAppID(), "$DBSTATUS", "FAIL" }));

        // So does a change the intake worker publishes on its own thread.
        std::thread worker([&] {
            s.items.SetItemValue(QStringLiteral("$DBSTATUS"), QStringLiteral("OK"));
            s.items.ItemChanged(QStringLiteral("$DBSTATUS"));
        });
        worker.join();
        QVERIFY(linked.waitForEvents(2));
        QCOMPARE(linked.events().at(1).mid(2), (QStringList { OwnAppID(), "$DBSTATUS", "OK" }));
        // Waits long enough for a duplicate event to show up before checking that there are
        // exactly two.
        QTest::qWait(200);
        QCOMPARE(linked.events().size(), 2);
        QVERIFY(other.events().isEmpty()); // not the active object's sink

        // An unknown item is created empty by the link.
        QCOMPARE(
            linked.ok({ "call", "SetItemLink", "{LINKER}", "HYDRO1.$DBSTATUS" }), QStringList {});
        // Linking to an unknown name creates that item in the store.
        QVERIFY(s.items.ItemExists(QStringLiteral("HYDRO1.$DBSTATUS")));

        // When the active object goes, the next oldest stands for the class.
        QCOMPARE(linked.ok({ "release" }), QStringList {});
        QCOMPARE(other.ok({ "active" }), QStringList { second });
        QCOMPARE(other.ok({ "set", "DBSTATUS", "FAIL again" }), QStringList {});
        QVERIFY(other.waitForEvents(1));
        QCOMPARE(other.events().constFirst(),
            (QStringList { "OnItemChange", second, OwnAppID(), "$DBSTATUS", "FAIL again" }));
    }

    void linkWithoutLiveObjectsIsHarmless()
    {
        Served &s = *m_served;
        ComClient &c = client();
        // A link with no live objects still succeeds. There is no active object, so the active
        // query fails with NoActiveObjectError.
        QCOMPARE(c.ok({ "call", "SetItemLink", "{X}", "$LASTUPDATE" }), QStringList {});
        QCOMPARE(c.send({ "active" }).mid(0, 2),
            (QStringList { "error", TNBAlarmCOMServer::NoActiveObjectError }));
        QCOMPARE(c.ok({ "set", "LASTUPDATE", "now" }), QStringList {});
        // ItemChanged returns false when there is no object to raise the event on.
        QVERIFY(!s.items.ItemChanged(QStringLiteral("$LASTUPDATE"))); // nobody to raise it on
    }

    void setItemChangeRaisesOnlyOnTheCalledObject()
    {
        ComClient &a = client();
        ComClient &b = client();
        const QString objectA = a.create();
        QVERIFY(!objectA.isEmpty() && !b.create().isEmpty());
        // Without sinks: nothing to raise, and still a success.
        QCOMPARE(a.ok({ "call", "SetItemChange", "{APP}", "ITEM", "DATA" }), QStringList {});
        QVERIFY(!a.ok({ "advise" }).isEmpty());
        QVERIFY(!a.ok({ "advise" }).isEmpty()); // a second sink of the same client
        QVERIFY(!b.ok({ "advise" }).isEmpty());

        // Unlike a link, the event carries the id the caller passed ("{APP}"). It reaches both of
        // a's sinks but no sink on b's object.
        QCOMPARE(
            a.ok({ "call", "SetItemChange", "{APP}", "ST1.$LASTUPDATE", "x y" }), QStringList {});
        QVERIFY(a.waitForEvents(2));
        for (const QStringList &event : a.events())
            QCOMPARE(event,
                (QStringList { "OnItemChange", objectA, "{APP}", "ST1.$LASTUPDATE", "x y" }));
        QTest::qWait(200);
        QCOMPARE(a.events().size(), 2);
        QVERIFY(b.events().isEmpty());
        // SetItemChange only raises events; it never writes to the store, so there are no advise
        // posts.
        QVERIFY(m_served->dde.posts().isEmpty()); // the store is not touched
    }

    void appShutdownReachesTheSinksOfEveryLiveObject()
    {
        ComClient &a = client();
        ComClient &b = client();
        ComClient &caller = client();
        const QString objectA = a.create();
        const QString objectB = b.create();
        QVERIFY(!objectA.isEmpty() && !objectB.isEmpty());
        QVERIFY(!a.ok({ "advise" }).isEmpty());
        QVERIFY(!b.ok({ "advise" }).isEmpty());
        QVERIFY(!caller.create().isEmpty()); // an object without sinks

        // Any client may start the broadcast. Each object's sinks receive their own object's path
        // together with OwnAppID(), whatever id was passed in.
        QCOMPARE(caller.ok({ "call", "AppShutdown", "{ANY-ID}" }), QStringList {});
        QVERIFY(a.waitForEvents(1));
        QVERIFY(b.waitForEvents(1));
        QCOMPARE(a.events().constFirst(), (QStringList { "OnAppShutdown", objectA, OwnAppID() }));
        QCOMPARE(b.events().constFirst(), (QStringList { "OnAppShutdown", objectB, OwnAppID() }));
        QVERIFY(caller.events().isEmpty());
        // The broadcast writes no status lines.
        QVERIFY(m_served->statusLines.isEmpty());
    }

    void appShutdownReachesTheLiveSinksWithoutAskingTheBus()
    {
        // Many sinks on several objects, a third of them of clients that die just before the
        // broadcast: the live ones hear of it, the dead ones are dropped, and the broadcast
        // itself makes no call on the bus (no question per sink).
        constexpr int SinksEach = 300;
        Served &s = *m_served;
        QList<ComClient *> alive;
        QList<ComClient *> dying;
        QStringList objects;
        for (int i = 0; i < 3; ++i) {
            ComClient &owner = client();
            objects << owner.create();
            QVERIFY(!objects.constLast().isEmpty());
            QVERIFY(!owner.ok({ "advise", QString::number(SinksEach) }).isEmpty());
            alive << &owner;
        }
        for (int i = 0; i < 3; ++i) {
            ComClient &doomed = client();
            QCOMPARE(doomed.ok({ "use", objects.at(i) }), QStringList {}); // another's object
            QVERIFY(!doomed.ok({ "advise", QString::number(SinksEach) }).isEmpty());
            QVERIFY(!doomed.create().isEmpty()); // and one of its own, advised too
            QVERIFY(!doomed.ok({ "advise" }).isEmpty());
            dying << &doomed;
        }

        // The monitor watches calls sent by the server's own connection, identified by its unique
        // name.
        BusCallMonitor calls(m_bus->address(), s.bus.baseService());
        QVERIFY2(calls.start(s.bus), "dbus-monitor does not start");
        // The doomed clients are killed right before the broadcast. The server may not have
        // noticed yet that they left, so their sinks can still be listed when it runs.
        for (ComClient *doomed : std::as_const(dying))
            doomed->kill();
        s.server.AppShutdown();
        QVERIFY(calls.mark(s.bus, QStringLiteral("after.broadcast")));
        // Between the ready marker and the mark, the server's connection made no method calls at
        // all.
        QCOMPARE(calls.callsBefore(QStringLiteral("after.broadcast")), QStringList {});

        for (int i = 0; i < alive.size(); ++i) {
            // Each live owner receives one event per sink on its object, each naming that object.
            QVERIFY(alive.at(i)->waitForEvents(SinksEach));
            for (const QStringList &event : alive.at(i)->events())
                QCOMPARE(event, (QStringList { "OnAppShutdown", objects.at(i), OwnAppID() }));
        }
        // Polled until the doomed clients' own objects are gone. What remains is one object per
        // owner, holding only the owner's 300 sinks; the 300 added by the doomed client have been
        // dropped.
        QTRY_COMPARE_WITH_TIMEOUT(s.server.LiveObjects().size(), alive.size(), Timeout);
        for (const TNBAlarmCOM *object : s.server.LiveObjects())
            QCOMPARE(object->Sinks().size(), SinksEach);
        QStringList living;
        for (const ComClient *owner : std::as_const(alive))
            living << owner->name();
        // Only live owners are still listed as clients; the order is not fixed, so both lists are
        // sorted before comparing.
        QStringList clients = s.server.Clients();
        clients.sort();
        living.sort();
        QCOMPARE(clients, living);
    }

    void objectsLiveUntilReleasedOrTheirClientLeaves()
    {
        Served &s = *m_served;
        // Counts emissions of lastObjectReleased; it must fire only once the last live object has
        // gone.
        QSignalSpy lastReleased(&s.server, &TNBAlarmCOMServer::lastObjectReleased);
        ComClient &a = client();
        ComClient &b = client();
        const QString first = a.create();
        const QString second = a.create();
        const QString third = b.create();
        QCOMPARE(s.server.LiveObjects().size(), 3);
        // The oldest object is the active one.
        QCOMPARE(s.server.ActiveObject()->Path(), first);

        // Only the creator releases; cookies belong to the client that advised.
        QCOMPARE(b.ok({ "use", first }), QStringList {});
        QCOMPARE(b.send({ "release" }).mid(0, 2),
            (QStringList { "error", TNBAlarmCOMServer::NotOwnerError }));
        // Advise works on the client's current object, which after two creates is second. The
        // cookie is the first output line.
        const QString cookie = a.ok({ "advise" }).value(0); // on second, a's current object
        QCOMPARE(b.ok({ "use", second }), QStringList {});
        // A cookie only counts for the client that advised it, and a second unadvise of the same
        // cookie is refused too.
        QCOMPARE(b.send({ "unadvise", cookie }).mid(0, 2),
            (QStringList { "error", TNBAlarmCOMServer::NoSuchSinkError }));
        QCOMPARE(a.ok({ "unadvise", cookie }), QStringList {});
        QCOMPARE(a.send({ "unadvise", cookie }).mid(0, 2),
            (QStringList { "error", TNBAlarmCOMServer::NoSuchSinkError }));

        QCOMPARE(a.ok({ "release" }), QStringList {}); // second
        QCOMPARE(s.server.LiveObjects().size(), 2);
        // A released object no longer answers calls.
        QCOMPARE(a.send({ "call", "IsAlive" }).value(0), QStringLiteral("error")); // gone
        QCOMPARE(lastReleased.size(), 0);

        // A client that leaves the bus takes its objects along.
        a.kill();
        // Killing a takes first with it, so third, the only one left, becomes active, and the
        // signal has still not fired.
        QTRY_COMPARE_WITH_TIMEOUT(s.server.LiveObjects().size(), 1, Timeout);
        QCOMPARE(s.server.ActiveObject()->Path(), third);
        QCOMPARE(lastReleased.size(), 0);
        b.kill();
        // When b leaves with the last object, the signal fires once and there is no active object.
        QTRY_COMPARE_WITH_TIMEOUT(lastReleased.size(), 1, Timeout);
        QVERIFY(s.server.LiveObjects().isEmpty());
        QVERIFY(s.server.ActiveObject() == nullptr);
    }

    void aClientHoldsAtMostTheObjectLimit()
    {
        Served &s = *m_served;
        const QString limit = QString::number(TNBAlarmCOMServer::ObjectLimit);
        ComClient &greedy = client();
        ComClient &other = client();
        // Creating limit objects in one command returns the path of the last one.
        const QString last = greedy.ok({ "create", limit }).value(0);
        QVERIFY(!last.isEmpty());
        QCOMPARE(s.server.LiveObjects().size(), TNBAlarmCOMServer::ObjectLimit);
        const QStringList refused = greedy.send({ "create" });
        QCOMPARE(refused.mid(0, 2), (QStringList { "error", TNBAlarmCOMServer::LimitError }));
        // The refusal's third line, the message, names the limit.
        QVERIFY2(refused.value(2).contains(limit), qPrintable(refused.value(2)));
        QCOMPARE(s.server.LiveObjects().size(), TNBAlarmCOMServer::ObjectLimit);

        // Its objects keep working, and another client is served as usual.
        QCOMPARE(greedy.ok({ "use", last }), QStringList {});
        QVERIFY(!greedy.ok({ "advise" }).isEmpty());
        QCOMPARE(greedy.ok({ "call", "SetItemChange", "{APP}", "ITEM", "full" }), QStringList {});
        QVERIFY(greedy.waitForEvents(1));
        // The limit applies per client: another client can still create an object.
        QVERIFY(!other.create().isEmpty());
        QVERIFY(!other.ok({ "call", "IsAlive" }).isEmpty());

        // A released object gives its place back, and leaves nothing behind.
        const QPointer<TNBAlarmCOM> released = s.server.LiveObjects().at(1);
        const QString releasedPath = released->Path();
        QCOMPARE(greedy.ok({ "use", releasedPath }), QStringList {});
        QCOMPARE(greedy.ok({ "release" }), QStringList {});
        QVERIFY(s.bus.objectRegisteredAt(releasedPath) == nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(released.isNull(), Timeout);
        // One release makes room for exactly one more object.
        QVERIFY(!greedy.create().isEmpty());
        QCOMPARE(greedy.send({ "create" }).value(1), TNBAlarmCOMServer::LimitError);

        // So do all of them when the client leaves the bus.
        const QPointer<TNBAlarmCOM> first = s.server.ActiveObject();
        const QString firstPath = first->Path();
        greedy.kill();
        // When the greedy client leaves, all its objects are unregistered and destroyed. Only the
        // other client's object remains, and a new client can create as usual.
        QTRY_COMPARE_WITH_TIMEOUT(s.server.LiveObjects().size(), 1, Timeout);
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), Timeout);
        QVERIFY(s.bus.objectRegisteredAt(firstPath) == nullptr);
        QCOMPARE(s.server.Clients(), QStringList { other.name() });
        QVERIFY(!client().create().isEmpty());
    }

    void aClientHoldsAtMostTheSinkLimit()
    {
        Served &s = *m_served;
        const QString limit = QString::number(TNBAlarmCOMServer::SinkLimit);
        // Half of the limit on each of two objects. The counting is across objects, so the
        // client's total reaches the limit and one more advise is refused.
        const int half = TNBAlarmCOMServer::SinkLimit / 2;
        ComClient &greedy = client();
        ComClient &other = client();
        // The limit counts the client's sinks on all objects together.
        const QString first = greedy.create();
        QVERIFY(!greedy.ok({ "advise", QString::number(half) }).isEmpty());
        const QString second = greedy.create();
        const QString lastCookie = greedy.ok({ "advise", QString::number(half) }).value(0);
        QVERIFY(!lastCookie.isEmpty());
        const QStringList refused = greedy.send({ "advise" });
        QCOMPARE(refused.mid(0, 2), (QStringList { "error", TNBAlarmCOMServer::LimitError }));
        QVERIFY2(refused.value(2).contains(limit), qPrintable(refused.value(2)));

        // Another client may still advise the same object; an unadvised sink frees a place.
        QCOMPARE(other.ok({ "use", second }), QStringList {});
        QVERIFY(!other.ok({ "advise" }).isEmpty());
        // Unadvising one cookie frees exactly one place: the next advise works and the one after
        // it is refused.
        QCOMPARE(greedy.ok({ "unadvise", lastCookie }), QStringList {});
        QVERIFY(!greedy.ok({ "advise" }).isEmpty());
        QCOMPARE(greedy.send({ "advise" }).value(1), TNBAlarmCOMServer::LimitError);

        // A released object gives back every sink on it, the other client's too.
        QCOMPARE(greedy.ok({ "release" }), QStringList {}); // second
        QCOMPARE(s.server.Clients(), QStringList { greedy.name() });
        QCOMPARE(greedy.ok({ "use", first }), QStringList {});
        // With second's sinks gone, half can be advised again on first before it is released.
        QVERIFY(!greedy.ok({ "advise", QString::number(half) }).isEmpty());
        QCOMPARE(greedy.ok({ "release" }), QStringList {});
        QVERIFY(s.server.LiveObjects().isEmpty());
        QCOMPARE(s.server.Clients(), QStringList {}); // nothing held, nobody watched
    }

    void ackAllRunsTheConsoleCommand()
    {
        ComClient &c = client();
        // AckAll runs the console's acknowledge callback both before and after the client has an
        // object, so the count ends at 2.
        QCOMPARE(c.ok({ "call", "AckAll" }), QStringList {});
        QVERIFY(!c.create().isEmpty());
        QCOMPARE(c.ok({ "call", "AckAll" }), QStringList {});
        QCOMPARE(m_served->acks, 2);
    }

    void secondCopyServesNoObjects()
    {
        // A per-round connection name for the second server. It is disconnected after the scope
        // ends, once the second server has been destroyed.
        const QString name = QStringLiteral("second-copy-%1").arg(m_round);
        {
            Served second(m_bus->address(), name);
            QVERIFY(second.bus.isConnected());
            // Publish fails while the first server is serving, and the second copy does not serve.
            QVERIFY(!second.server.Publish(second.bus));
            QVERIFY(!second.server.IsServing());

            ComClient &c = client();
            QVERIFY(!c.create().isEmpty());
            // The client's object lands on the first server; the second holds none.
            QCOMPARE(m_served->server.LiveObjects().size(), 1);
            QVERIFY(second.server.LiveObjects().isEmpty());
            // With no objects, SetItemChange on the second copy returns false.
            QVERIFY(!second.server.SetItemChange(QStringLiteral("$LASTALARM"), QString()));
        }
        QDBusConnection::disconnectFromBus(name);
    }

    void wrongArgumentsGetAnErrorReply_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("args");
        // Interface names and the path of the first object, which the test creates before sending
        // each call.
        const QString data = QStringLiteral("org.nimbrel.INBAlarmDataCOM");
        const QString props = QStringLiteral("org.freedesktop.DBus.Properties");
        const QString object = QStringLiteral("/NBAlarmCOM/1");
        // Each row is a malformed call: wrong argument types, too few or too many arguments, an
        // unknown member or property, a cookie given as text, or a path where no object was
        // created.
        QTest::newRow("SetItemChange with a number")
            << object << data << "SetItemChange" << QVariantList { 1, "b", "c" };
        QTest::newRow("SetItemChange short")
            << object << data << "SetItemChange" << QVariantList { "a" };
        QTest::newRow("GetSINGLEITEM without name")
            << object << data << "GetSINGLEITEM" << QVariantList {};
        QTest::newRow("PutSINGLEITEM with a list")
            << object << data << "PutSINGLEITEM"
            << QVariantList { "$LASTALARM", QStringList { "x" } };
        QTest::newRow("IsAlive with an argument")
            << object << data << "IsAlive" << QVariantList { 5 };
        QTest::newRow("unknown member") << object << data << "Explode" << QVariantList {};
        // (A value with a text form of its own, such as a number, is taken as that text.)
        QTest::newRow("property set with a list")
            << object << props << "Set"
            << QVariantList { data, "LASTALARM",
                   QVariant::fromValue(QDBusVariant(QStringList { "x", "y" })) };
        QTest::newRow("property set with a map")
            << object << props << "Set"
            << QVariantList { data, "DBSTATUS",
                   QVariant::fromValue(QDBusVariant(QVariantMap { { "a", 1 } })) };
        QTest::newRow("property set without value")
            << object << props << "Set" << QVariantList { data, "LASTALARM" };
        QTest::newRow("unknown property")
            << object << props << "Get" << QVariantList { data, "NOSUCH" };
        QTest::newRow("Unadvise with text") << object << "org.nimbrel.NBAlarmCOMObject"
                                            << "Unadvise" << QVariantList { "1" };
        QTest::newRow("CreateObject with an argument") << "/NBAlarmCOM"
                                                       << "org.nimbrel.NBAlarmCOM"
                                                       << "CreateObject" << QVariantList { "x" };
        QTest::newRow("object never created")
            << "/NBAlarmCOM/99" << data << "IsAlive" << QVariantList {};
    }

    void wrongArgumentsGetAnErrorReply()
    {
        QFETCH(QString, path);
        QFETCH(QString, interface);
        QFETCH(QString, method);
        QFETCH(QVariantList, args);
        Served &s = *m_served;
        // Creates the object at the path the rows name, and sets both properties so that a later
        // read can show they were left alone.
        QVERIFY(s.server.CreateObject(QString()) != nullptr); // /NBAlarmCOM/1
        for (const char *item : { "$LASTALARM", "$DBSTATUS" })
            QVERIFY(s.items.SetItemValue(QString::fromLatin1(item), QStringLiteral("kept")));
        const QString name = QStringLiteral("bad-client-%1").arg(m_round);
        // A raw connection with no client library, so the arguments reach the server exactly as
        // the row gives them.
        QDBusConnection bad = QDBusConnection::connectToBus(m_bus->address(), name);
        QVERIFY(bad.isConnected());
        QDBusMessage call
            = QDBusMessage::createMethodCall(TNBAlarmCOMServer::Service, path, interface, method);
        call.setArguments(args);
        // Sent asynchronously, and the reply is polled so the test's event loop keeps running
        // while it waits.
        QDBusPendingCallWatcher reply(bad.asyncCall(call, Timeout));
        QTRY_VERIFY_WITH_TIMEOUT(reply.isFinished(), Timeout);
        QVERIFY(reply.isError());
        // The call fails with a named D-Bus error rather than no reply at all.
        QVERIFY(!reply.error().name().isEmpty());

        // The server carries on and nothing changed.
        ComClient &c = client();
        // Afterwards a normal client still gets the stored values and the object count is
        // unchanged.
        QCOMPARE(c.ok({ "get", "LASTALARM" }), QStringList { "kept" });
        QCOMPARE(c.ok({ "get", "DBSTATUS" }), QStringList { "kept" });
        QCOMPARE(s.server.LiveObjects().size(), 1);
        QDBusConnection::disconnectFromBus(name);
    }
};

// A QCoreApplication with no GUI; its event loop runs while the qWait and QTRY checks wait, which
// is when D-Bus messages are delivered.
QTEST_GUILESS_MAIN(TestAutomation)
#include "tst_automation.moc"
