// The data store list: loading from the setup server's records, connecting and disconnecting
// every store with the texts the console shows, copying for the worker, and the store kinds.

#include "datastore/DataStoreTestSupport.h"
#include "datastore/StoreTypes.h"
#include "datastore/TDataStoreGroups.h"
#include "datastore/TDbServer.h"
#include "datastore/TExcelServer.h"
#include "datastore/TFileServer.h"
#include "datastore/THDBSvr.h"
#include "datastore/TInSQLSvr.h"
#include "datastore/TLOGServer.h"
#include "datastore/TXMLServer.h"

#include <QMap>
#include <QTest>
#include <memory>
#include <stdexcept>

namespace {

// How a fake store answers, chosen by its GroupId's first word: "open" connects, "refuse" fails
// with an error text, "hollow" connects without being connected afterwards, "throw" raises an
// error from Connect.
class FakeServer final : public TGenServer
{
public:
    // Holds a reference to the test's call log, so the log must outlive every fake. Each call
    // appends "verb GroupId" in the order the list drives the fakes.
    FakeServer(const TDataStoreGroupSetup &definition, QStringList &calls)
        : TGenServer(definition)
        , m_calls(calls)
    { }
    // Logging "free <GroupId>" on destruction is how tests see whether and when the list deleted a
    // server it owned.
    ~FakeServer() override { m_calls.append(QStringLiteral("free ") + m_definition.GroupId); }

    bool IsConnected() override { return m_connected; }
    void SetConnectionParams() override { m_calls.append(QStringLiteral("params ") + id()); }
    bool Connect(const QString &appName, QString &errorText) override
    {
        m_calls.append(QStringLiteral("connect ") + id() + QLatin1Char(' ') + appName);
        // The first space-separated word of GroupId picks the behaviour; for example, "refuse R"
        // gives "refuse".
        const QString how = m_definition.GroupId.section(QLatin1Char(' '), 0, 0);
        if (how == QLatin1String("throw"))
            throw std::runtime_error("session table full");
        if (how == QLatin1String("refuse")) {
            errorText = QStringLiteral("Error 504: Unable to connect to Nimbrel data storage "
                                       "option - ")
                + id();
            return false;
        }
        // Both "open" and "hollow" return true, but only "open" is connected afterwards. This lets
        // the list tell a Connect that returned true from one that really connected.
        m_connected = how == QLatin1String("open");
        return true;
    }
    bool Close() override
    {
        m_calls.append(QStringLiteral("close ") + id());
        m_connected = false;
        return true;
    }

private:
    QString id() const { return m_definition.GroupId; }

    QStringList &m_calls;
    bool m_connected = false;
};

// A definition for the fakes: GroupId says how it answers.
TDataStoreGroupSetup Fake(
    const QString &groupId, int type, const QString &databaseName, bool enabled = true)
{
    // DayFilePath and OutputFolder get fixed values, so file-based kinds produce labels ending in
    // these paths.
    TDataStoreGroupSetup setup;
    setup.GroupId = groupId;
    setup.StoreType = quint8(type);
    setup.DatabaseName = databaseName;
    setup.DayFilePath = QStringLiteral("/data/day/");
    setup.OutputFolder = QStringLiteral("/data/log/");
    setup.Enabled = enabled;
    return setup;
}

using Definitions = QList<TDataStoreGroupSetup>;

// The server class the factory made.
QString ServerKind(TGenServer *server)
{
    // Answers the first class in this order that the server is an instance of. A null server gives
    // an empty string, and a server of none of these classes gives TGenServer.
    if (dynamic_cast<THDBSvr *>(server))
        return QStringLiteral("THDBSvr");
    if (dynamic_cast<TInSQLSvr *>(server))
        return QStringLiteral("TInSQLSvr");
    if (dynamic_cast<TDbServer *>(server))
        return QStringLiteral("TDbServer");
    if (dynamic_cast<TFileServer *>(server))
        return QStringLiteral("TFileServer");
    if (dynamic_cast<TLOGServer *>(server))
        return QStringLiteral("TLOGServer");
    if (dynamic_cast<TExcelServer *>(server))
        return QStringLiteral("TExcelServer");
    if (dynamic_cast<TXMLServer *>(server))
        return QStringLiteral("TXMLServer");
    return server ? QStringLiteral("TGenServer") : QString();
}

} // namespace

class TestDataStoreGroups final : public QObject
{
    Q_OBJECT

private:
    // Shared by every FakeServer made through fakeFactory, and cleared by init before each test.
    QStringList m_calls;

    // The lambda captures this, so every fake logs into m_calls. Every store the list builds
    // through it is a FakeServer, whatever its StoreType.
    TDataStoreGroups::ServerFactory fakeFactory()
    {
        return [this](const TDataStoreGroupSetup &setup) {
            return std::make_unique<FakeServer>(setup, m_calls);
        };
    }

    // A list with the given definitions, loaded as the console loads it: ids 1, 2, ... answered
    // from the definitions.
    void load(TDataStoreGroups &list, const Definitions &definitions)
    {
        // The ids are "1", "2", ... joined by commas. The callback maps each id back to
        // definitions[id - 1], and an id out of range leaves the setup at its defaults.
        QStringList ids;
        for (int i = 0; i < definitions.size(); ++i)
            ids.append(QString::number(i + 1));
        list.LoadFromSetup(
            ids.join(QLatin1Char(',')), [&](const QString &id, TDataStoreGroupSetup &setup) {
                const int index = id.toInt() - 1;
                if (index >= 0 && index < definitions.size())
                    setup = definitions.at(index);
            });
    }

private slots:
    // QTest runs init before every row of a data-driven test, so each row starts with an empty
    // call log.
    void init() { m_calls.clear(); }

    void loadFromSetup_data()
    {
        QTest::addColumn<QString>("ids");
        QTest::addColumn<QStringList>("loaded"); // GroupIds in list order

        // Ids may be split by commas or by CRLF or LF line breaks. List order follows the id text:
        // "A\r\nC\nB" gives A, C, B.
        QTest::newRow("commas") << QStringLiteral("A,B,C")
                                << QStringList({ QStringLiteral("A"), QStringLiteral("B"),
                                       QStringLiteral("C") });
        QTest::newRow("line breaks")
            << QStringLiteral("A\r\nC\nB")
            << QStringList({ QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("B") });
        // OFF is read with Enabled false, and GONE keeps the default, not-enabled setup; neither
        // becomes an item.
        QTest::newRow("disabled store never enters") << QStringLiteral(
            "A,OFF,B") << QStringList({ QStringLiteral("A"), QStringLiteral("B") });
        QTest::newRow("store the setup server does not know")
            << QStringLiteral("GONE,A") << QStringList { QStringLiteral("A") };
    }

    void loadFromSetup()
    {
        QFETCH(QString, ids);
        QFETCH(QStringList, loaded);

        // Only enabled definitions become items. Each item owns a server made by the factory from
        // its own setup.
        TDataStoreGroups list(5, fakeFactory());
        list.LoadFromSetup(ids, [](const QString &id, TDataStoreGroupSetup &setup) {
            if (id == QLatin1String("GONE"))
                return; // the defaults: not enabled
            setup = Fake(id, 10, id + QStringLiteral("DB"), id != QLatin1String("OFF"));
        });
        QStringList groupIds;
        for (int i = 0; i < list.Count(); ++i) {
            groupIds.append(list.Item(i).Setup.GroupId);
            QVERIFY(list.Item(i).OwnsServer());
            QCOMPARE(list.Item(i).Server()->Definition(), list.Item(i).Setup);
        }
        QCOMPARE(groupIds, loaded);
    }

    // A status item is published only when its part before the dot matches an enabled store's
    // DatabaseName, ignoring case, and that store's type has a check. Types 10 and 8 have a check;
    // type 3 does not.
    void publishesStatus_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("published");

        QTest::newRow("checked store") << QStringLiteral("RIVERDB.$DBSTATUS") << true;
        QTest::newRow("letter case ignored") << QStringLiteral("riverdb.$dbstatus") << true;
        QTest::newRow("historian") << QStringLiteral("HISTDB.$DBSTATUS") << true;
        QTest::newRow("disabled store") << QStringLiteral("OFFDB.$DBSTATUS") << false;
        QTest::newRow("definition not read") << QStringLiteral("GONEDB.$DBSTATUS") << false;
        QTest::newRow("store without a check") << QStringLiteral("LOGDB.$DBSTATUS") << false;
        QTest::newRow("another item of the store")
            << QStringLiteral("RIVERDB.$LASTUPDATE") << false;
    }

    // The status items that a check of this list keeps up to date, and the stale others that the
    // console sets to FAIL.
    void publishesStatus()
    {
        QFETCH(QString, item);
        QFETCH(bool, published);

        // RIVER and OFF are type 10, HIST is type 8 and LOG is type 3. Each DatabaseName is the id
        // plus "DB", so "RIVERDB.$DBSTATUS" is RIVER's status item.
        TDataStoreGroups list(5, fakeFactory());
        list.LoadFromSetup(QStringLiteral("RIVER,HIST,OFF,GONE,LOG"),
            [](const QString &id, TDataStoreGroupSetup &setup) {
                if (id == QLatin1String("GONE"))
                    return; // the defaults: not enabled
                const int type = id == QLatin1String("HIST") ? 8
                    : id == QLatin1String("LOG")             ? 3
                                                             : 10;
                setup = Fake(id, type, id + QStringLiteral("DB"), id != QLatin1String("OFF"));
            });
        QCOMPARE(list.PublishesStatus(item), published);
        // IsStatusItem only looks at the suffix, ignoring case, not at whether any store is known.
        // A bare "$DBSTATUS", with nothing before it, does not count.
        QCOMPARE(TDataStoreGroups::IsStatusItem(item),
            item.endsWith(QLatin1String("$DBSTATUS"), Qt::CaseInsensitive));
        QVERIFY(!TDataStoreGroups::IsStatusItem(QStringLiteral("$DBSTATUS")));

        // Stale: a status item nobody keeps up to date that still says something other than FAIL.
        const bool unchecked = TDataStoreGroups::IsStatusItem(item) && !published;
        const QStringList names { item, QStringLiteral("$DBSTATUS") };
        // saying(v) builds a reader that answers v for every item name, standing in for the
        // console's value lookup.
        const auto saying
            = [](const QString &value) { return [value](const QString &) { return value; }; };
        // Reading "OK", only an item that is a status item but published by no store is stale; the
        // bare "$DBSTATUS" never is.
        QCOMPARE(list.StaleStatusItems(names, saying(QStringLiteral("OK"))),
            unchecked ? QStringList { item } : QStringList {});
        // An item already reading StatusFail, or reading nothing, is never reported stale.
        QVERIFY(list.StaleStatusItems(names, saying(TDataStoreGroups::StatusFail)).isEmpty());
        QVERIFY(list.StaleStatusItems(names, saying(QString())).isEmpty());
    }

    // An empty id list at a re-initialisation keeps the stores loaded before; a new list
    // replaces them and frees their servers.
    void emptyIdListKeepsTheStores()
    {
        TDataStoreGroups list(5, fakeFactory());
        load(list, { Fake(QStringLiteral("open A"), 2, QStringLiteral("A")) });
        TGenServer *server = list.Item(0).Server();
        // The callback fails the test if it is ever called, showing that an empty id list fetches
        // nothing and leaves the old server in place.
        list.LoadFromSetup(
            QString(), [](const QString &, TDataStoreGroupSetup &) { QFAIL("nothing to fetch"); });
        QCOMPARE(list.Count(), 1);
        QCOMPARE(list.Item(0).Server(), server);
        QVERIFY(m_calls.isEmpty());

        // A non-empty list replaces the old items: A's server is destroyed, and B's is built
        // without any connect call.
        load(list, { Fake(QStringLiteral("open B"), 2, QStringLiteral("B")) });
        QCOMPARE(list.Count(), 1);
        QCOMPARE(list.Item(0).Setup.GroupId, QStringLiteral("open B"));
        QCOMPARE(m_calls, QStringList { QStringLiteral("free open A") });
    }

    void connectAll_data()
    {
        QTest::addColumn<Definitions>("stores");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("connected");
        QTest::addColumn<QString>("errors");

        const TDataStoreGroupSetup sqlA
            = Fake(QStringLiteral("open A"), 2, QStringLiteral("RIVERDB"));
        const TDataStoreGroupSetup sqlB
            = Fake(QStringLiteral("open B"), 8, QStringLiteral("HISTDB"));
        const TDataStoreGroupSetup dayFiles = Fake(QStringLiteral("open D"), 1, QString());

        // In these rows the result is true only where a type 1 or type 3 store connected and no
        // exception ended the pass. SQL stores alone give false, even when all of them connect.
        QTest::newRow("no stores") << Definitions {} << false << QString() << QString();
        // Every line but the last ends in two dots, and the lines are joined by CRLF. The texts
        // are compared exactly as the console shows them.
        QTest::newRow("only SQL stores, all open")
            << Definitions { sqlA, sqlB } << false
            << QStringLiteral("Connected to database ODBC - RIVERDB..\r\nConnected to database "
                              "ODBC - HISTDB.")
            << QString();
        // Type 10 has an empty label, so nothing stands between "database" and the dot.
        QTest::newRow("type 10 has no label")
            << Definitions { Fake(QStringLiteral("open P"), 10, QStringLiteral("PGDB")) } << false
            << QStringLiteral("Connected to database .") << QString();
        QTest::newRow("a day-file store that opens")
            << Definitions { sqlA, dayFiles } << true
            << QStringLiteral("Connected to database ODBC - RIVERDB..\r\nConnected to database "
                              "KELDAR2 - /data/day/.")
            << QString();
        QTest::newRow("log store: file-based, no database name")
            << Definitions { Fake(QStringLiteral("open L"), 3, QString()) } << true
            << QStringLiteral("Connected to database LOGGER - /data/log/.") << QString();
        // Two stores with the same DatabaseName give two lines; nothing is merged.
        QTest::newRow("two stores share a database name")
            << Definitions { sqlA, Fake(QStringLiteral("open A2"), 7, QStringLiteral("RIVERDB")) }
            << false
            << QStringLiteral("Connected to database ODBC - RIVERDB..\r\nConnected to database "
                              "ODBC - RIVERDB.")
            << QString();
        // A refused store adds its own error text. A hollow one, whose Connect returned true
        // without connecting, adds Error 1200. The stores after them are still tried.
        QTest::newRow("refused and hollow stores")
            << Definitions { Fake(QStringLiteral("refuse R"), 2, QStringLiteral("R")), sqlA,
                   Fake(QStringLiteral("hollow H"), 4, QStringLiteral("H")) }
            << false << QStringLiteral("Connected to database ODBC - RIVERDB.")
            << QStringLiteral("Error 504: Unable to connect to Nimbrel data storage option - "
                              "refuse R.\r\nError 1200: Unable to connect to database.");
        // The exception's message becomes the whole error text and the pass stops. The SQL store
        // after it is never prepared, and the result is false.
        QTest::newRow("an error ends the pass at its store")
            << Definitions { dayFiles, Fake(QStringLiteral("throw T"), 2, QStringLiteral("T")),
                   sqlA }
            << false << QStringLiteral("Connected to database KELDAR2 - /data/day/.")
            << QStringLiteral("session table full");
    }

    void connectAll()
    {
        QFETCH(Definitions, stores);
        QFETCH(bool, result);
        QFETCH(QString, connected);
        QFETCH(QString, errors);

        TDataStoreGroups list(5, fakeFactory());
        load(list, stores);
        QCOMPARE(list.PrimaryName, QString());
        // Both out-texts start as "old" to show that ConnectAll overwrites them rather than
        // appending.
        QString connectedText = QStringLiteral("old"), errorText = QStringLiteral("old");
        QCOMPARE(list.ConnectAll(QStringLiteral("nbalarm"), connectedText, errorText), result);
        QCOMPARE(connectedText, connected);
        QCOMPARE(errorText, errors);
        if (QTest::currentDataTag() == QByteArray("an error ends the pass at its store"))
            QVERIFY(!m_calls.contains(QStringLiteral("params open A")));
    }

    void connectAllSkipsDisabledItems()
    {
        TDataStoreGroups list(5, fakeFactory());
        const TDataStoreGroupSetup off
            = Fake(QStringLiteral("open OFF"), 2, QStringLiteral("OFF"), false);
        // Append bypasses the filter in LoadFromSetup, so a disabled item can sit in the list.
        // ConnectAll must skip it without a params or connect call.
        list.Append(
            std::make_unique<TDataStoreGroupItem>(off, std::make_unique<FakeServer>(off, m_calls)));
        QString connected, errors;
        QVERIFY(!list.ConnectAll(QStringLiteral("nbalarm"), connected, errors));
        QVERIFY(connected.isEmpty());
        QCOMPARE(m_calls, QStringList());
    }

    void disconnectAll()
    {
        TDataStoreGroups list(5, fakeFactory());
        load(list,
            { Fake(QStringLiteral("open A"), 2, QStringLiteral("RIVERDB")),
                Fake(QStringLiteral("refuse R"), 2, QStringLiteral("R")),
                Fake(QStringLiteral("open D"), 1, QString()) });
        QString connected, errors;
        // After connecting, A and D are connected and R is refused. The log is then cleared so
        // only DisconnectAll's calls remain.
        list.ConnectAll(QStringLiteral("nbalarm"), connected, errors);
        m_calls.clear();

        QString disconnected = QStringLiteral("old");
        QVERIFY(list.DisconnectAll(disconnected, errors));
        // Only connected stores are closed and reported, so R is skipped. Each line names the
        // DatabaseName, so the day-file store, which has none, gives "database ..". Here every
        // line ends in CRLF, including the last.
        QCOMPARE(disconnected,
            QStringLiteral(
                "Disconnected from database RIVERDB..\r\nDisconnected from database ..\r\n"));
        QVERIFY(errors.isEmpty());
        QCOMPARE(m_calls,
            QStringList({ QStringLiteral("close open A"), QStringLiteral("close open D") }));
        // A second pass finds nothing connected, sets an empty text and still returns true.
        QVERIFY(list.DisconnectAll(disconnected, errors));
        QVERIFY(disconnected.isEmpty());
    }

    // The worker's copy shares the console's servers and never frees them.
    void copySharesTheServers()
    {
        TDataStoreGroups console(5, fakeFactory());
        load(console,
            { Fake(QStringLiteral("open A"), 2, QStringLiteral("A")),
                Fake(QStringLiteral("open B"), 9, QStringLiteral("B")) });
        {
            TDataStoreGroups worker;
            load(worker, { Fake(QStringLiteral("open OLD"), 0, QString()) }); // a real TGenServer
            // CopyFrom replaces the worker's own item with items that point at the console's
            // servers without owning them.
            worker.CopyFrom(console);
            QCOMPARE(worker.Count(), 2);
            for (int i = 0; i < 2; ++i) {
                QCOMPARE(worker.Item(i).Setup, console.Item(i).Setup);
                QCOMPARE(worker.Item(i).Server(), console.Item(i).Server());
                QVERIFY(!worker.Item(i).OwnsServer());
            }
        }
        // Leaving the scope destroyed the worker, yet no fake was freed, because its copied items
        // did not own their servers.
        QVERIFY(m_calls.isEmpty()); // nothing of the console's was freed
        // Clear frees the owned servers from the last item to the first: B, then A.
        console.Clear();
        QCOMPARE(
            m_calls, QStringList({ QStringLiteral("free open B"), QStringLiteral("free open A") }));
    }

    // For each StoreType: its name, the class CreateServer makes, the label built from the setup,
    // and whether it has a status check. SQL kinds label "ODBC - <DatabaseName>"; type 1 uses
    // DayFilePath; types 3, 5 and 6 use OutputFolder. Types 0, 11 and 255 get a plain TGenServer.
    void storeKinds_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("checked");

        QTest::newRow("0") << 0 << "None"
                           << "TGenServer"
                           << "" << false;
        QTest::newRow("1") << 1 << "KELDAR"
                           << "TFileServer"
                           << "KELDAR2 - /data/day/" << false;
        QTest::newRow("2") << 2 << "ORACLE"
                           << "TDbServer"
                           << "ODBC - RIVERDB" << true;
        QTest::newRow("3") << 3 << "LOGGER"
                           << "TLOGServer"
                           << "LOGGER - /data/log/" << false;
        QTest::newRow("4") << 4 << "ACCESS"
                           << "TDbServer"
                           << "ODBC - RIVERDB" << true;
        QTest::newRow("5") << 5 << "EXCEL"
                           << "TExcelServer"
                           << "EXCEL - /data/log/" << false;
        QTest::newRow("6") << 6 << "XML"
                           << "TXMLServer"
                           << "XML - /data/log/" << false;
        QTest::newRow("7") << 7 << "SQLSERVER"
                           << "TDbServer"
                           << "ODBC - RIVERDB" << true;
        QTest::newRow("8") << 8 << "HDB"
                           << "THDBSvr"
                           << "ODBC - RIVERDB" << true;
        QTest::newRow("9") << 9 << "INSQL"
                           << "TInSQLSvr"
                           << "ODBC - RIVERDB" << true;
        QTest::newRow("10") << 10 << "POSTGRES"
                            << "TDbServer"
                            << "" << true;
        QTest::newRow("11") << 11 << ""
                            << "TGenServer"
                            << "" << false;
        QTest::newRow("255") << 255 << ""
                             << "TGenServer"
                             << "" << false;
    }

    void storeKinds()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        QFETCH(QString, server);
        QFETCH(QString, label);
        QFETCH(bool, checked);

        const TDataStoreGroupSetup setup
            = Fake(QStringLiteral("S"), type, QStringLiteral("RIVERDB"));
        QCOMPARE(StoreTypes::Name(type), name);
        QCOMPARE(StoreTypes::Label(setup), label);
        QCOMPARE(StoreTypes::IsChecked(type), checked);
        // This uses the real factory, not the fakes. Every type, known or not, yields a server
        // that holds the same setup.
        std::unique_ptr<TGenServer> made = StoreTypes::CreateServer(setup);
        QCOMPARE(ServerKind(made.get()), server);
        QCOMPARE(made->Definition(), setup);
    }

    // A store without a back-end answers every check without touching anything.
    void storeWithoutBackEnd()
    {
        // A type-0 server built directly. Connect empties the "old" error text, and GetStationList
        // succeeds with no stations.
        TGenServer none(Fake(QStringLiteral("S"), 0, QString()));
        QString error = QStringLiteral("old");
        QStringList stations;
        QVERIFY(none.IsConnected());
        QVERIFY(none.Connect(QStringLiteral("nbalarm"), error));
        QVERIFY(error.isEmpty());
        QVERIFY(none.GetStationList(false, stations, error));
        QVERIFY(stations.isEmpty());
        QVERIFY(none.Close());
    }
};

QTEST_GUILESS_MAIN(TestDataStoreGroups)
#include "tst_datastoregroups.moc"
