// The operator's interface org.nimbrel.NBAlarmOperator on the automation class object, on a
// private bus with a client connection of its own: acknowledgement by id with a comment (the
// caller's user recorded, the audit line written, the alarm moved, kept across a restart),
// refusals as bus errors, the lists, and the introspection the interface announces.

#include "StoreTestSupport.h"
#include "core/SystemUser.h"
#include "links/TNBAlarmDatabase.h"
#include "links/automation/TNBAlarmCOMServer.h"
#include "links/automation/TNBAlarmOperator.h"
#include "support/MockClock.h"
#include "support/OperatorDeskFixture.h"
#include "support/PrivateBus.h"
#include "support/TempHome.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QTest>
#include <memory>

namespace {

// Upper bound in milliseconds on each blocking bus call the tests make; 20000 ms is 20 seconds.
constexpr int Timeout = 20000;
// The fixed moment the clock reports throughout; alarm times, shelf ends and the audit line's time
// stamp are all checked against it.
const QDateTime Start(QDate(2026, 5, 4), QTime(10, 0, 0));

// Shelf commands kept in memory; the desk reaches them only when Served is built with shelves, and
// the shelves they accept are read back through ListShelved.
struct Shelves final : TShelfCommands
{
    // Refuses a duration under one minute with the exact text the refusals test expects as the bus
    // error message. Otherwise it records a shelf running from Start for the given minutes, so 90
    // minutes ends 5400 seconds after Start.
    Outcome Shelve(const QString &target, int minutes, const QString &reason,
        const QString &operatorName) override
    {
        if (minutes < 1)
            return { false, QStringLiteral("A shelf lasts 1 minute or more"), 0 };
        list.append({ target, Start, Start.addSecs(60 * minutes), operatorName, reason });
        return { true, {}, 1 };
    }
    // Accepts any target and leaves the list as it is.
    Outcome Unshelve(const QString &, const QString &) override { return { true, {}, 1 }; }
    QList<Shelf> Shelved() const override { return list; }
    QList<Shelf> list;
};

// The console's side: the desk over real lists and journal, and the class served on its own
// connection to the bus.
struct Served
{
    // Opens a connection of its own, named "served", to the private bus, so the server answers on
    // a different connection from the test's "client" one. Members are built in declaration order:
    // dde exists before items receives its address, and server comes last, over items.
    Served(const QString &address, const QString &folder, bool withShelves)
        : bus(QDBusConnection::connectToBus(address, QStringLiteral("served")))
        , items(&dde)
        , desk(folder)
        , server(
              items, [](const QString &) {}, [] {})
    {
        // Without shelves the desk has no shelf commands, which shelvesAndNoKeeper relies on for
        // its "Shelving is not available" refusal.
        if (withShelves)
            desk.Desk.SetShelves(&shelves);
        // The acknowledge test still expects SystemUser::name() as the recorded operator, not the
        // fixed name returned here.
        server.SetOperator({ &desk.Desk, [this] { return desk.Desk.Waiting(); },
            [] { return QStringLiteral("suite-user"); } });
    }
    // The server is withdrawn before its connection closes. The connection is dropped by name so
    // that the next Served can connect as "served" again.
    ~Served()
    {
        server.Withdraw();
        QDBusConnection::disconnectFromBus(QStringLiteral("served"));
    }

    // Declared first, so it is built before the server and destroyed after it.
    QDBusConnection bus;
    RecordingAdviseTarget dde;
    TNBAlarmDatabase items;
    OperatorDeskFixture desk;
    Shelves shelves;
    TNBAlarmCOMServer server;
};

} // namespace

class TestAutomationOperator final : public QObject
{
    Q_OBJECT

private:
    // Made once for the whole case, so every Served sees Start as the current time.
    std::unique_ptr<MockClock> m_clock;
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<Served> m_served;

    // Qt returns the existing connection when the name is already in use, so every call shares one
    // "client" connection, opened in initTestCase and dropped in cleanupTestCase.
    QDBusConnection client() const
    {
        return QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("client"));
    }
    // BlockWithGui keeps this thread's events running while the reply is awaited; the server was
    // published from this same thread.
    QDBusMessage call(const QString &member, const QVariantList &arguments) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(TNBAlarmCOMServer::Service,
            TNBAlarmCOMServer::ClassPath, TNBAlarmOperator::Interface, member);
        message.setArguments(arguments);
        return client().call(message, QDBus::BlockWithGui, Timeout);
    }

private Q_SLOTS:
    // The row types must be registered before any reply is cast, so qdbus_cast can read the
    // a(sxssss) and a(sxxss) lists.
    void initTestCase()
    {
        qDBusRegisterMetaType<TNBAlarmOperator::AlarmRow>();
        qDBusRegisterMetaType<QList<TNBAlarmOperator::AlarmRow>>();
        qDBusRegisterMetaType<TNBAlarmOperator::ShelfRow>();
        qDBusRegisterMetaType<QList<TNBAlarmOperator::ShelfRow>>();
        m_clock = std::make_unique<MockClock>(Start);
        m_bus = std::make_unique<PrivateBus>();
        QVERIFY2(m_bus->isValid(), qPrintable(m_bus->errorString()));
        QVERIFY(client().isConnected());
    }
    // Each test gets a fresh home folder and a freshly published server, so alarms, journal and
    // audit lines never carry over.
    void init()
    {
        m_home = std::make_unique<TempHome>();
        m_served = std::make_unique<Served>(m_bus->address(), m_home->path(), true);
        QVERIFY(m_served->server.Publish(m_served->bus));
    }
    // The server goes before the home folder it was built over.
    void cleanup()
    {
        m_served.reset();
        m_home.reset();
    }
    void cleanupTestCase() { QDBusConnection::disconnectFromBus(QStringLiteral("client")); }

    void acknowledgeById()
    {
        // Raise returns ids in raising order, so ids[1] belongs to RIV2.
        const QList<qint64> ids = m_served->desk.Raise({ "RIV1.HH High", "RIV2.HH High" });
        // The list as the bus gives it, newest first.
        QDBusMessage reply = call(QStringLiteral("ListAlarms"), {});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(reply.signature(), QStringLiteral("a(sxssss)"));
        const auto rows = qdbus_cast<QList<TNBAlarmOperator::AlarmRow>>(reply.arguments().value(0));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].Id, QString::number(ids[1]));
        QCOMPARE(rows[0].Station, "RIV2");
        QCOMPARE(rows[0].Sensor, "HH");
        QCOMPARE(rows[0].Text, "RIV2.HH High");
        QCOMPARE(rows[0].Time, Start.toMSecsSinceEpoch());

        // Two ids are sent with a comment; a reply count of 1 shows that only the waiting alarm
        // was counted.
        reply = call(QStringLiteral("Acknowledge"),
            { QStringList { rows[1].Id, QStringLiteral("777777") }, QStringLiteral("on site") });
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(reply.arguments().value(0).toInt(), 1);
        // The caller's own user, as the bus daemon knows it.
        const QString me = SystemUser::name();
        OperatorDeskFixture &desk = m_served->desk;
        // The acknowledged alarm has left the alarm list for the acknowledged list.
        QCOMPARE(desk.Alarms.Lines(), QStringList { "RIV2.HH High" });
        QCOMPARE(desk.Acked.Lines(), QStringList { "RIV1.HH High" });
        QCOMPARE(desk.Acked.At(0).AckOperator, me);
        // One tab-separated line: time, user, action, alarm id and comment.
        QCOMPARE(desk.AuditLines(Start.date()),
            QStringList { QStringLiteral("2026-05-04 10:00:00\t%1\tacknowledge\t%2\ton site")
                              .arg(me)
                              .arg(ids[0]) });

        // After a restart only the other alarm comes back.
        m_served.reset();
        // A fresh fixture over the same home folder reads back what the first desk journalled.
        OperatorDeskFixture again(m_home->path());
        const QList<TConsoleLineList::Entry> restored = again.Journal.RestoreAlarms();
        QCOMPARE(restored.size(), 1);
        QCOMPARE(restored[0].Id, ids[1]);
    }

    // Each row names a member, its arguments, the error name and the error text; an empty text
    // leaves the message unchecked.
    void refusals_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("text");
        // No alarm has been raised, so id 5 is not waiting.
        QTest::newRow("no alarm waiting")
            << "Acknowledge" << QVariantList { QStringList { "5" }, QString() }
            << "org.nimbrel.Error.Refused"
            << "None of these alarms is waiting for acknowledgement";
        // One id that is not a number refuses the whole call, although the other id is a number.
        QTest::newRow("an id that is no number")
            << "Acknowledge" << QVariantList { QStringList { "5", "five" }, QString() }
            << "org.freedesktop.DBus.Error.InvalidArgs"
            << "An alarm id is a whole number other than 0, not \"five\"";
        // 0u travels as the interface's unsigned minutes and reaches Shelves::Shelve, whose
        // refusal text comes back as the error message.
        QTest::newRow("a shelf of no time")
            << "Shelve" << QVariantList { QStringLiteral("RIV1"), 0u, QStringLiteral("works") }
            << "org.nimbrel.Error.Refused"
            << "A shelf lasts 1 minute or more";
        // A single argument matches no method signature, so the call is refused before any
        // operator code runs.
        QTest::newRow("wrong arguments") << "Shelve" << QVariantList { QStringLiteral("RIV1") }
                                         << "org.freedesktop.DBus.Error.UnknownMethod"
                                         << "";
    }
    void refusals()
    {
        QFETCH(QString, member);
        QFETCH(QVariantList, arguments);
        QFETCH(QString, error);
        QFETCH(QString, text);
        const QDBusMessage reply = call(member, arguments);
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), error);
        if (!text.isEmpty())
            QCOMPARE(reply.errorMessage(), text);
        QCOMPARE(m_served->desk.AuditLines(Start.date()), QStringList());
    }

    void shelvesAndNoKeeper()
    {
        // 90 minutes from Start gives the Until value expected below.
        QDBusMessage reply = call(QStringLiteral("Shelve"),
            { QStringLiteral("RIV1.HH"), 90u, QStringLiteral("sensor replaced") });
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        reply = call(QStringLiteral("ListShelved"), {});
        QCOMPARE(reply.signature(), QStringLiteral("a(sxxss)"));
        const auto rows = qdbus_cast<QList<TNBAlarmOperator::ShelfRow>>(reply.arguments().value(0));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].Target, "RIV1.HH");
        QCOMPARE(rows[0].Until, Start.addSecs(90 * 60).toMSecsSinceEpoch());
        QCOMPARE(rows[0].Operator, SystemUser::name());
        QCOMPARE(rows[0].Reason, "sensor replaced");

        // The old server is reset before the new one is made, so the "served" connection name and
        // the service are free when the new one connects and publishes.
        m_served.reset();
        m_served = std::make_unique<Served>(m_bus->address(), m_home->path(), false);
        QVERIFY(m_served->server.Publish(m_served->bus));
        reply = call(QStringLiteral("Unshelve"), { QStringLiteral("RIV1.HH") });
        QCOMPARE(reply.errorName(), TNBAlarmOperator::RefusedError);
        QCOMPARE(reply.errorMessage(), "Shelving is not available");
    }

    // The class object announces the new interface beside its others, as the XML says.
    void introspection()
    {
        // Calls the standard introspection interface on the same object, through the client
        // connection.
        const QDBusMessage reply = client().call(
            QDBusMessage::createMethodCall(TNBAlarmCOMServer::Service, TNBAlarmCOMServer::ClassPath,
                QStringLiteral("org.freedesktop.DBus.Introspectable"),
                QStringLiteral("Introspect")),
            QDBus::BlockWithGui, Timeout);
        const QString xml = reply.arguments().value(0).toString();
        for (const char *iface : { "org.nimbrel.NBAlarmOperator", "org.nimbrel.NBAlarmCOM",
                 "org.nimbrel.INBAlarmDataCOM" })
            QVERIFY2(xml.contains(QStringLiteral("<interface name=\"%1\">").arg(iface)), iface);
        // Each argument element is matched as an exact string, so its name, type and direction
        // must all agree.
        for (const char *arg : { R"x(<arg name="Ids" type="as" direction="in"/>)x",
                 R"x(<arg name="Count" type="i" direction="out"/>)x",
                 R"x(<arg name="Minutes" type="u" direction="in"/>)x",
                 R"x(<arg name="Alarms" type="a(sxssss)" direction="out"/>)x",
                 R"x(<arg name="Shelves" type="a(sxxss)" direction="out"/>)x" })
            QVERIFY2(xml.contains(QLatin1String(arg)), arg);
    }
};

QTEST_GUILESS_MAIN(TestAutomationOperator)
#include "tst_automation_operator.moc"
