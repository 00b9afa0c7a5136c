// Setup server access on a private suite bus, against the stand-in setup server.

#include "suite/SuiteApps.h"
#include "suite/SuiteHome.h"
#include "suite/TDAPSSetup.h"
#include "suite/TDDSSetup.h"
#include "suite/TDataServerSetup.h"
#include "suite/TDataStoreGroupSetup.h"
#include "suite/TDecoderSetup.h"
#include "suite/TGeneralSetup.h"
#include "suite/TMuxSetup.h"
#include "suite/TRTUServerSetup.h"
#include "suite/TSensorSetup.h"
#include "suite/TSetupServer.h"
#include "suite/dbus/INBSetupComEventsProxy.h"
#include "support/GeneratedNetwork.h"
#include "support/PrivateBus.h"
#include "support/SuiteFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <memory>

namespace {

// The configuration every server start loads: two stations, all eight General flags, one
// application name per setup, an extra mux named NORTH, a data store PG and one sensor with
// limits, alarms and a text value. LAKE1 is disabled. FLOW is listed at RIVER1 but has no Sensor
// section of its own, which recordsComeThrough relies on.
const QByteArray network = R"(
[General]
Stations=RIVER1,LAKE1
UseRTU=1
UseDecoder=0
UseMux=1
UseDAPS=0
UseDDS=1
ExcludeMux=1
UseEUMETSATDecoder=0
UseMBRTU=1
[RTUServer]
AppName=NBCalc
[DataServer]
DataStores=1,PG
[Decoder]
AppName=NBMux
[Mux]
AppName=NBIMux
[Mux:NORTH]
AppName=NBCalc
[DAPS]
AppName=NBDaps
[DDS]
AppName=NBDDS
[DataStore:PG]
GroupNumber=2
Enabled=YES
StoreType=10
DatabaseName=NIMBREL_PG
UserName=nimbrel
OutputFolder=/data/log/
[Station:RIVER1]
Enable=YES
Sensors=STAGE,FLOW
[Station:LAKE1]
Enable=NO
[Sensor:RIVER1:STAGE]
Enabled=YES
TAGNAME=R1_STAGE
UNITS=m
HIGH_HIGH_LIMIT=4.5
HIGH_HIGH_ALARM=ABOVE
LOW_LIMIT=0.8
LOW_ALARM=BELOW
ROC_ALARM=1
ROC_INTERVAL=3
DATA_TABLE=NB_DATA7
TEXT_LIMIT=ON
)";

// The record defaults as the caller must see them after a failed query.
void verifyDefaults(TSetupServer &setup, bool settingFails = true)
{
    // Each record is first given values that differ from its defaults. The check then shows a
    // failed query resetting the record instead of leaving what was there.
    TGeneralSetup general;
    general.Stations = QStringLiteral("stale");
    general.UseRTU = true;
    QVERIFY(!setup.GetGeneralSetup(general));
    QCOMPARE(general, TGeneralSetup::Defaults());

    // The application-name records start with "stale" and must come back with an empty name.
    TRTUServerSetup rtu { QStringLiteral("stale") };
    TDataServerSetup data { QStringLiteral("stale") };
    TDecoderSetup decoder { QStringLiteral("stale") };
    TMuxSetup mux { QStringLiteral("stale") };
    TDAPSSetup daps { QStringLiteral("stale") };
    TDDSSetup dds { QStringLiteral("stale") };
    QVERIFY(!setup.GetRTUServerSetup(rtu));
    QVERIFY(!setup.GetDataServerSetup(data));
    QVERIFY(!setup.GetDecoderSetup(decoder));
    QVERIFY(!setup.GetMuxSetup({}, mux));
    QVERIFY(!setup.GetDAPSSetup(daps));
    QVERIFY(!setup.GetDDSSetup(dds));
    QCOMPARE(rtu.AppName, QString());
    QCOMPARE(data.DataStores, QString());
    QCOMPARE(decoder.AppName, QString());
    QCOMPARE(mux.AppName, QString());
    QCOMPARE(daps.AppName, QString());
    QCOMPARE(dds.AppName, QString());

    // A failed sensor query still writes the requested station and sensor names into StationName
    // and TAGNAME. It resets DATA_TABLE and the alarm fields, and it keeps ENABLED.
    TSensorSetup sensor;
    sensor.ENABLED = true;
    sensor.HIGH_ALARM = TSensorSetup::ABOVE;
    sensor.DATA_TABLE = QStringLiteral("stale");
    QVERIFY(!setup.GetSensorSetup(QStringLiteral("RIVER1"), QStringLiteral("STAGE"), sensor));
    QCOMPARE(sensor.StationName, QStringLiteral("RIVER1"));
    QCOMPARE(sensor.TAGNAME, QStringLiteral("STAGE"));
    QCOMPARE(sensor.DATA_TABLE, QStringLiteral("NB_DATA1"));
    QCOMPARE(sensor.HIGH_ALARM, quint8(0));
    QCOMPARE(sensor.ROC_ALARM, quint8(0));
    QVERIFY(sensor.ENABLED); // a failed query leaves ENABLED as it was

    // A failed data store query keeps the requested group id, clears Enabled and sets the output
    // folder to LOG/ under the home, as Defaults does.
    TDataStoreGroupSetup store;
    store.Enabled = true;
    QVERIFY(!setup.GetDataStoreGroupSetup(QStringLiteral("PG"), store));
    QCOMPARE(store.GroupId, QStringLiteral("PG"));
    QVERIFY(!store.Enabled);
    QCOMPARE(store.OutputFolder, HomeDir() + QStringLiteral("LOG/"));

    // Some bad-answer modes spoil only the record queries while settings are still answered. The
    // setting check is therefore made only when the caller says settings fail too.
    if (settingFails) {
        QString value = QStringLiteral("stale");
        QVERIFY(!setup.GetSetting(QStringLiteral("General,Stations"), value));
        QCOMPARE(value, QString());
    }
}

} // namespace

class TestSetupServer : public QObject
{
    Q_OBJECT

private:
    // Owns the private bus, home directory and environment for the whole run. It is created in
    // initTestCase and released in cleanupTestCase, after which no test may use it.
    std::unique_ptr<SuiteFixture> m_suite;
    // Path of the written network configuration, given with --config to every server start.
    QString m_network;

    // The stand-in on a generated network of 200 stations of two sensors, all with a setup.
    std::unique_ptr<SuiteSimProcess> startGenerated()
    {
        const QString file = m_suite->home().writeFile(
            QStringLiteral("generated.conf"), GeneratedNetwork(200, 2, 200).text());
        // The generated file is passed as a second --config, after the network file that
        // startSetup always passes.
        return startSetup({ QStringLiteral("--config"), file });
    }

    // Runs the queries one after the other, then all in flight, and compares what each gave
    // (and LastError after each run): the pipelined way must give exactly the single way's.
    static QStringList settingsAlone(TSetupServer &setup, const QStringList &keys)
    {
        QStringList answers;
        for (const QString &key : keys) {
            // Starting from "stale" shows whether a failed lookup clears the value. arg takes the
            // bool as an integer, so a row reads "1 YES", or "0 " with an empty value for a miss.
            QString value = QStringLiteral("stale");
            const bool found = setup.GetSetting(key, value);
            answers << QStringLiteral("%1 %2").arg(found).arg(value);
        }
        return answers;
    }
    // GetSettings calls the first callback before each key's answer, where a test may run code
    // such as a disconnect, and calls the second callback with the answer. Both must see every
    // index once, in the keys' order. Otherwise a marker line is put first, so the comparison with
    // settingsAlone fails.
    static QStringList settingsInFlight(TSetupServer &setup, const QStringList &keys,
        const std::function<void(qsizetype)> &before = {})
    {
        QStringList answers;
        QList<qsizetype> befores, order;
        setup.GetSettings(
            keys,
            [&](qsizetype index) {
                befores << index;
                if (before)
                    before(index);
            },
            [&](qsizetype index, bool found, const QString &value) {
                order << index;
                answers << QStringLiteral("%1 %2").arg(found).arg(value);
            });
        QList<qsizetype> expected;
        for (qsizetype i = 0; i < keys.size(); ++i)
            expected << i;
        if (befores != expected || order != expected)
            answers.prepend(QStringLiteral("answers out of order"));
        return answers;
    }

    std::unique_ptr<SuiteSimProcess> startSetup(const QStringList &extra = {})
    {
        // Each start uses the suite bus and the network file, followed by any extra arguments.
        auto sim = std::make_unique<SuiteSimProcess>(SuiteApp::NBSetup, m_suite->busAddress(),
            QStringList { QStringLiteral("--config"), m_network, QStringLiteral("--heartbeat"),
                QStringLiteral("0") }
                + extra);
        // A failed start only logs the process output; the test then fails at its first query.
        if (!sim->start())
            qWarning() << "stand-in did not start:" << sim->output();
        return sim;
    }

private Q_SLOTS:
    // The fixture must be valid before anything else. The network file is written once for all
    // tests, and the home the library resolves must be the fixture's, since later checks build
    // paths from it.
    void initTestCase()
    {
        m_suite = std::make_unique<SuiteFixture>();
        QVERIFY2(m_suite->isValid(), qPrintable(m_suite->errorString()));
        m_network = m_suite->writeNetwork(network);
        QCOMPARE(GetHomeDir(), m_suite->home().path());
    }

    void cleanupTestCase() { m_suite.reset(); }

    void recordsComeThrough()
    {
        auto sim = startSetup();
        TSetupServer setup;
        // An empty node connects on this computer's bus; the message of a failed connect is shown
        // in the report.
        QVERIFY2(setup.ConnectSetup({}), qPrintable(setup.LastError()));
        QVERIFY(setup.IsConnected());

        TGeneralSetup general;
        QVERIFY(setup.GetGeneralSetup(general));
        QCOMPARE(general.Stations, QStringLiteral("RIVER1,LAKE1"));
        QVERIFY(general.UseRTU && !general.UseDecoder && general.UseMux && !general.UseDAPS);
        QVERIFY(general.UseDDS && general.ExcludeMux && !general.UseEUMETSATDecoder);
        QVERIFY(general.UseMBRTU);

        TRTUServerSetup rtu;
        TDataServerSetup data;
        TDecoderSetup decoder;
        TMuxSetup mux, north, unknownMux;
        TDAPSSetup daps;
        TDDSSetup dds;
        QVERIFY(setup.GetRTUServerSetup(rtu));
        QVERIFY(setup.GetDataServerSetup(data));
        QVERIFY(setup.GetDecoderSetup(decoder));
        QVERIFY(setup.GetMuxSetup({}, mux));
        QVERIFY(setup.GetMuxSetup(QStringLiteral("NORTH"), north));
        // A mux name with no section in the configuration is refused.
        QVERIFY(!setup.GetMuxSetup(QStringLiteral("SOUTH"), unknownMux));
        QVERIFY(setup.GetDAPSSetup(daps));
        QVERIFY(setup.GetDDSSetup(dds));
        QCOMPARE(rtu.AppName, QStringLiteral("NBCalc"));
        QCOMPARE(data.DataStores, QStringLiteral("1,PG"));
        QCOMPARE(decoder.AppName, QStringLiteral("NBMux"));
        QCOMPARE(mux.AppName, QStringLiteral("NBIMux"));
        QCOMPARE(north.AppName, QStringLiteral("NBCalc"));
        QCOMPARE(daps.AppName, QStringLiteral("NBDaps"));
        QCOMPARE(dds.AppName, QStringLiteral("NBDDS"));

        TSensorSetup stage;
        // Station and sensor names match in any case: lower case finds RIVER1 and STAGE.
        QVERIFY(setup.GetSensorSetup(QStringLiteral("river1"), QStringLiteral("stage"), stage));
        QCOMPARE(stage.TAGNAME, QStringLiteral("R1_STAGE"));
        QCOMPARE(stage.UNITS, QStringLiteral("m"));
        QCOMPARE(stage.HIGH_HIGH_LIMIT, 4.5f);
        QCOMPARE(stage.HIGH_HIGH_ALARM, quint8(TSensorSetup::ABOVE));
        QCOMPARE(stage.LOW_LIMIT, 0.8f);
        QCOMPARE(stage.LOW_ALARM, quint8(TSensorSetup::BELOW));
        QCOMPARE(stage.ROC_ALARM, quint8(1));
        QCOMPARE(stage.ROC_INTERVAL, 3);
        QCOMPARE(stage.DATA_TABLE, QStringLiteral("NB_DATA7"));
        QCOMPARE(stage.TEXT_LIMIT, QStringLiteral("ON")); // a text stays a text
        QVERIFY(stage.ENABLED);

        TSensorSetup flow; // listed at its station, no setup of its own: the defaults, enabled
        QVERIFY(setup.GetSensorSetup(QStringLiteral("RIVER1"), QStringLiteral("FLOW"), flow));
        QCOMPARE(flow.TAGNAME, QStringLiteral("FLOW"));
        TSensorSetup none;
        // A sensor not listed at its station is refused, yet its name still goes into TAGNAME.
        QVERIFY(!setup.GetSensorSetup(QStringLiteral("RIVER1"), QStringLiteral("PH"), none));
        QCOMPARE(none.TAGNAME, QStringLiteral("PH"));

        TDataStoreGroupSetup store;
        QVERIFY(setup.GetDataStoreGroupSetup(QStringLiteral("PG"), store));
        QCOMPARE(store.GroupNumber, qint16(2));
        QVERIFY(store.Enabled);
        QCOMPARE(store.StoreType, quint8(10));
        QCOMPARE(store.DatabaseName, QStringLiteral("NIMBREL_PG"));
        QCOMPARE(store.OutputFolder, QStringLiteral("/data/log/"));
        // TimedInclude is not in the configuration, so it keeps the default "*".
        QCOMPARE(store.TimedInclude, QStringLiteral("*"));
    }

    void settings_data()
    {
        // A key is a section, optionally followed by colon-joined names, then a comma and a
        // setting name. A missing station, a missing setting name and a key with no setting name
        // all give false and an empty value.
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("value");
        QTest::newRow("setup loaded") << "SetupLoad" << true << "OK";
        QTest::newRow("station list") << "General,Stations" << true << "RIVER1,LAKE1";
        QTest::newRow("station enabled") << "Station:RIVER1,Enable" << true << "YES";
        QTest::newRow("station disabled") << "Station:LAKE1,Enable" << true << "NO";
        QTest::newRow("names ignore case") << "station:river1,sensors" << true << "STAGE,FLOW";
        QTest::newRow("sensor setting") << "Sensor:RIVER1:STAGE,Enabled" << true << "YES";
        QTest::newRow("ERROR is missing") << "Station:NOWHERE,Enable" << false << "";
        QTest::newRow("missing name") << "General,Nothing" << false << "";
        QTest::newRow("no name at all") << "General" << false << "";
    }
    void settings()
    {
        QFETCH(QString, key);
        QFETCH(bool, found);
        QFETCH(QString, value);
        // Each row starts its own server and makes a new connection to it.
        auto sim = startSetup();
        TSetupServer setup;
        QVERIFY(setup.ConnectSetup({}));
        QString answer = QStringLiteral("stale");
        QCOMPARE(setup.GetSetting(key, answer), found);
        QCOMPARE(answer, value);
    }

    void settingKeys()
    {
        // SettingKey joins the section and up to two names with colons, then appends the setting
        // name after a comma. A section alone, with no setting name, is returned as given.
        QCOMPARE(
            TSetupServer::SettingKey(QStringLiteral("SetupLoad")), QStringLiteral("SetupLoad"));
        QCOMPARE(
            TSetupServer::SettingKey(QStringLiteral("General"), {}, {}, QStringLiteral("Stations")),
            QStringLiteral("General,Stations"));
        QCOMPARE(TSetupServer::SettingKey(QStringLiteral("Station"), QStringLiteral("RIVER1"), {},
                     QStringLiteral("Enable")),
            QStringLiteral("Station:RIVER1,Enable"));
        QCOMPARE(TSetupServer::SettingKey(QStringLiteral("Sensor"), QStringLiteral("RIVER1"),
                     QStringLiteral("STAGE"), QStringLiteral("RightDigits")),
            QStringLiteral("Sensor:RIVER1:STAGE,RightDigits"));
    }

    void setupLoadAnswersOkAfterTheDelay()
    {
        // With a load delay, the server first answers SetupLoad as found but with LOADING. Polling
        // with QTRY must then see OK within 15000 ms.
        auto sim = startSetup({ QStringLiteral("--load-delay"), QStringLiteral("1500") });
        TSetupServer setup;
        QVERIFY(setup.ConnectSetup({}));
        QString answer;
        QVERIFY(setup.GetSetting(QStringLiteral("SetupLoad"), answer));
        QCOMPARE(answer, QStringLiteral("LOADING"));
        QTRY_VERIFY_WITH_TIMEOUT(
            setup.GetSetting(QStringLiteral("SetupLoad"), answer) && answer == "OK", 15000);
    }

    void serverAbsentGivesDefaults()
    {
        TSetupServer setup;
        // Passing false only checks for the server and must not start it. With nothing on the bus,
        // the connect fails and its error names the server as not running.
        QVERIFY(!setup.IsSetupRunning(false));
        QVERIFY(!setup.ConnectSetup({}));
        QVERIFY2(setup.LastError().contains(QStringLiteral("not running")),
            qPrintable(setup.LastError()));
        // Every query without a connection must give the defaults.
        verifyDefaults(setup);
    }

    void serverKilledAndRestarted()
    {
        auto sim = startSetup();
        TSetupServer setup;
        QVERIFY(setup.ConnectSetup({}));
        TGeneralSetup general;
        QVERIFY(setup.GetGeneralSetup(general));

        // The server is killed, and its bus name must be gone before the checks, so each query
        // meets a missing server.
        sim->kill();
        QVERIFY(
            WaitForBusName(m_suite->busAddress(), AppInfo(SuiteApp::NBSetup).ServiceName, false));
        QElapsedTimer elapsed;
        elapsed.start();
        verifyDefaults(setup);
        // All the failed queries together must finish within 10 s, so a missing server is not
        // waited for.
        QVERIFY(elapsed.elapsed() < 10000);

        // No new ConnectSetup is made: the existing TSetupServer object must reach the restarted
        // server on its own.
        sim = startSetup(); // the same connection reaches the new server
        QVERIFY(setup.GetGeneralSetup(general));
        QCOMPARE(general.Stations, QStringLiteral("RIVER1,LAKE1"));
    }

    void badAnswers_data()
    {
        // Each mode is sent to the server process as a misbehave command.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("settingFails"); // else settings are answered (empty is an answer)
        QTest::newRow("too few elements") << "short" << false;
        QTest::newRow("wrong types") << "types" << true;
        QTest::newRow("empty answer") << "empty" << false;
        QTest::newRow("a huge text") << "huge" << true;
        QTest::newRow("wrong signature") << "signature" << true;
        QTest::newRow("error reply") << "error" << true;
        QTest::newRow("never answers") << "silent" << true;
    }
    void badAnswers()
    {
        QFETCH(QString, mode);
        QFETCH(bool, settingFails);
        auto sim = startSetup();
        TSetupServer setup;
        QVERIFY(setup.ConnectSetup({}));
        // The short time-out bounds the silent mode, where no answer ever comes.
        setup.SetCallTimeout(400);
        // The server confirms each command with OK before the queries run.
        QCOMPARE(sim->command(QStringLiteral("misbehave ") + mode), QStringLiteral("OK"));

        QElapsedTimer elapsed;
        elapsed.start();
        verifyDefaults(setup, settingFails);
        // Every mode must leave a non-empty LastError.
        QVERIFY(!setup.LastError().isEmpty());
        QVERIFY2(elapsed.elapsed() < 15000, "every query is bounded by the call time-out");

        // After misbehave none, the same connection must work again and the server must still be
        // running, so neither side is left broken by a bad answer.
        QCOMPARE(sim->command(QStringLiteral("misbehave none")), QStringLiteral("OK"));
        TGeneralSetup general;
        QVERIFY(setup.GetGeneralSetup(general));
        QVERIFY(sim->isRunning());
    }

    // Many settings in flight at once, with the answer to one key beyond the first window spoilt:
    // late (the answers after it come first), an error, too long, or none at all (time-out).
    // Every answer, its order and LastError are what one question after the other gives.
    void settingsInFlight_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("all answered") << "none";
        QTest::newRow("one late") << "late";
        QTest::newRow("one error") << "error";
        QTest::newRow("one too long") << "huge";
        QTest::newRow("one never answered") << "silent";
    }
    void settingsInFlight()
    {
        QFETCH(QString, mode);
        // Uses the generated network so that 200 keys are in flight at once.
        auto sim = startGenerated();
        TSetupServer setup;
        QVERIFY(setup.ConnectSetup({}));
        // Bounds the wait in the silent mode.
        setup.SetCallTimeout(500);
        QStringList keys;
        for (int n = 1; n <= 200; ++n)
            keys << QStringLiteral("Station:%1,Enable").arg(GeneratedNetwork::station(n));
        // A key for a missing station goes in at index 50. From index 51 on, index n holds station
        // n, so keys[130] is station 130 and keys[131] is station 131.
        keys.insert(50, QStringLiteral("Station:NOWHERE,Enable"));
        const QString spoilt = keys[130];
        // The server spoils only its answer to that one key, in the row's way.
        QCOMPARE(sim->command(QStringLiteral("misbehave %1 %2").arg(mode, spoilt)),
            QStringLiteral("OK"));

        const QStringList alone = settingsAlone(setup, keys);
        const QString aloneError = setup.LastError();
        QString ignored;
        // A different failure between the two runs changes LastError. The in-flight run must
        // therefore set LastError itself to match the single run.
        setup.GetSetting(QStringLiteral("General,Nothing"), ignored); // another LastError
        const QStringList together = settingsInFlight(setup, keys);
        QCOMPARE(together, alone);
        QCOMPARE(setup.LastError(), aloneError);
        // The missing station gives "0 ", and the key after the spoilt one is answered normally.
        // The spoilt key is found only when its answer is unspoilt or just late.
        QCOMPARE(alone[50], QStringLiteral("0 "));
        QCOMPARE(alone[131], QStringLiteral("1 YES"));
        QCOMPARE(alone[130].startsWith(QLatin1String("1 ")), mode == "none" || mode == "late");
    }

    // A connection dropped while questions are in flight (by what runs before an answer) gives
    // no more answers: each is what a single question without a connection gives, until a new
    // connection, on which the rest are asked again.
    void settingsInFlightAcrossAReconnection()
    {
        auto sim = startGenerated();
        TSetupServer setup;
        QVERIFY(setup.ConnectSetup({}));
        QStringList keys;
        for (int n = 1; n <= 200; ++n)
            keys << QStringLiteral("Station:%1,Enable").arg(GeneratedNetwork::station(n));
        // The connection is dropped before index 70 and a new one is made before index 140.
        // Answers 70 to 139 therefore get no connection, and the rest are answered.
        const QStringList together = settingsInFlight(setup, keys, [&](qsizetype index) {
            if (index == 70)
                setup.DisconnectSetup();
            else if (index == 140)
                QVERIFY(setup.ConnectSetup({}));
        });
        QCOMPARE(together.size(), 200);
        for (int i = 0; i < 200; ++i) {
            const bool connected = i < 70 || i >= 140;
            // Index i holds station i + 1, since keys start at station 1;
            // GeneratedNetwork::enabled tells YES from NO.
            const QString expected = !connected    ? QStringLiteral("0 ")
                : GeneratedNetwork::enabled(i + 1) ? QStringLiteral("1 YES")
                                                   : QStringLiteral("1 NO");
            QCOMPARE(together[i], expected);
        }
        // The last failure was one without a connection.
        QString value;
        // A single query without a connection records the no-connection error to compare against.
        setup.DisconnectSetup();
        setup.GetSetting(keys[0], value);
        const QString noConnection = setup.LastError();
        QVERIFY(setup.ConnectSetup({}));
        // Dropping the connection before the last index must leave that same error as LastError at
        // the end of the in-flight run.
        settingsInFlight(setup, keys, [&](qsizetype index) {
            if (index == 199)
                setup.DisconnectSetup();
        });
        QCOMPARE(setup.LastError(), noConnection);
    }

    // Sensor setups in flight, on the console's thread and on a worker's: in the requests'
    // order, each as FetchSensorSetup gives it (record, no record, no answer, and the record's
    // fields), with one spoilt in the middle.
    void sensorSetupsInFlight_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("onWorker");
        // Each mode runs once on the test's thread and once on a worker thread.
        for (const char *mode : { "none", "late", "error", "short", "silent" }) {
            QTest::addRow("%s", mode) << QString::fromLatin1(mode) << false;
            QTest::addRow("%s on a worker", mode) << QString::fromLatin1(mode) << true;
        }
    }
    void sensorSetupsInFlight()
    {
        QFETCH(QString, mode);
        QFETCH(bool, onWorker);
        auto sim = startGenerated();
        TSetupServer setup;
        QVERIFY(setup.ConnectSetup({}));
        setup.SetCallTimeout(500);
        std::vector<SensorSetupSource::Request> requests;
        // Two sensors at each of 80 stations make 160 requests.
        for (int n = 1; n <= 80; ++n) {
            for (int s = 1; s <= 2; ++s)
                requests.push_back({ GeneratedNetwork::station(n), GeneratedNetwork::sensor(s) });
        }
        // A request for a sensor with no record goes in at index 30, so alone[30] must be
        // NoRecord. requests[120] is taken after this insert, and requests does not change
        // afterwards, so the reference stays valid.
        requests.insert(requests.begin() + 30, { QStringLiteral("ST00003"), QStringLiteral("PH") });
        const SensorSetupSource::Request &spoilt = requests[120];
        QCOMPARE(sim->command(
                     QStringLiteral("misbehave %1 %2.%3").arg(mode, spoilt.Station, spoilt.Sensor)),
            QStringLiteral("OK"));

        // Puts the fetch result, as an integer, beside the tag name, high limit and enabled state,
        // so a difference in any of them shows.
        auto describe = [](SensorSetupSource::Fetch fetch, const TSensorSetup &record) {
            return QStringLiteral("%1 %2 %3 %4")
                .arg(int(fetch))
                .arg(record.TAGNAME)
                .arg(record.HIGH_LIMIT)
                .arg(record.ENABLED);
        };
        QStringList alone, together;
        QString aloneError, togetherError;
        auto run = [&] {
            for (const auto &request : requests) {
                TSensorSetup record;
                const auto fetch = setup.FetchSensorSetup(request.Station, request.Sensor, record);
                alone << describe(fetch, record);
            }
            aloneError = setup.LastError();
            TSensorSetup ignored;
            // An unrelated failing fetch changes LastError between the two runs, as in
            // settingsInFlight.
            setup.FetchSensorSetup(QStringLiteral("NOWHERE"), QStringLiteral("X"), ignored);
            size_t next = 0;
            setup.FetchSensorSetups(requests,
                [&](size_t index, SensorSetupSource::Fetch fetch, const TSensorSetup &record) {
                    // next counts the calls, so a callback with any other index records "out of
                    // order" instead of the answer.
                    together << (index == next++ ? describe(fetch, record)
                                                 : QStringLiteral("out of order"));
                });
            togetherError = setup.LastError();
        };
        if (onWorker) {
            // QThread::create runs the same lambda on a new thread; the wait of 60 s bounds it.
            std::unique_ptr<QThread> worker(QThread::create(run));
            worker->start();
            QVERIFY(worker->wait(60000));
        } else {
            run();
        }
        QCOMPARE(together, alone);
        QCOMPARE(togetherError, aloneError);
        QCOMPARE(alone[30].left(1), QString::number(int(SensorSetupSource::Fetch::NoRecord)));
        // The first request gives a record (Fetch value 0) with tag name S01, high limit 90 and
        // enabled set. A spoilt request therefore starts with "0 " only in the none and late
        // modes.
        QCOMPARE(alone[0], QStringLiteral("0 S01 90 1"));
        const bool spoiltIsRecord = mode == "none" || mode == "late";
        QCOMPARE(alone[120].startsWith(QLatin1String("0 ")), spoiltIsRecord);
    }

    void startsTheServerFromTheHome()
    {
        // A temporary home gets a bin folder holding a link named nbsetup to the server program.
        // The environment points at that home and the suite bus, and NBSUITE_SIM_CONF names the
        // configuration the linked program loads.
        TempHome home;
        const QString bin = home.path() + QStringLiteral("bin");
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(QFile::link(SuiteSimProcess::program(), bin + QStringLiteral("/nbsetup")));
        SuiteEnvironment environment(home.path(), m_suite->busAddress());
        environment.setVariable("NBSUITE_SIM_CONF", m_network.toLocal8Bit());
        GetHomeDir();

        // A stand-in of an earlier test may still be on its way out on a busy machine.
        QVERIFY(
            WaitForBusName(m_suite->busAddress(), AppInfo(SuiteApp::NBSetup).ServiceName, false));
        TSetupServer setup;
        // Passing false only checks. Passing true starts bin/nbsetup from the home, after which
        // the server is running and can be connected to.
        QVERIFY(!setup.IsSetupRunning(false));
        QVERIFY2(setup.IsSetupRunning(true), qPrintable(setup.LastError()));
        QVERIFY(setup.IsSetupRunning(false));
        QVERIFY(setup.ConnectSetup({}));
        QString stations;
        QVERIFY(setup.GetSetting(QStringLiteral("General,Stations"), stations));
        QCOMPARE(stations, QStringLiteral("RIVER1,LAKE1"));

        // A SuiteSimProcess that is never started is used only to send quit to the running server.
        // The server's bus name must then go away before the next test.
        SuiteSimProcess(SuiteApp::NBSetup, m_suite->busAddress()).command(QStringLiteral("quit"));
        QVERIFY(
            WaitForBusName(m_suite->busAddress(), AppInfo(SuiteApp::NBSetup).ServiceName, false));
        GetHomeDir();
    }

    void startWithoutExecutableFails()
    {
        // The temporary home has no bin folder, so starting the server must fail within 2 s with
        // an error naming the expected program path.
        TempHome home;
        SuiteEnvironment environment(home.path(), m_suite->busAddress());
        GetHomeDir();
        TSetupServer setup;
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(!setup.IsSetupRunning(true));
        QVERIFY(elapsed.elapsed() < 2000);
        QVERIFY2(setup.LastError().contains(home.path() + QStringLiteral("bin/nbsetup")),
            qPrintable(setup.LastError()));
        // Writes the suite's own home and bus back into the environment so later tests use them.
        environment.write(m_suite->home().path(), m_suite->busAddress());
        GetHomeDir();
    }

    // A worker thread reaches the server through a connection of its own, closed with the thread.
    void workerThreadUsesItsOwnConnection()
    {
        auto sim = startSetup();
        TSetupServer setup;
        QVERIFY(setup.ConnectSetup({}));
        TSensorSetup onMain;
        QVERIFY(setup.GetSensorSetup(QStringLiteral("RIVER1"), QStringLiteral("STAGE"), onMain));

        TSensorSetup onWorker;
        bool workerOk = false;
        QString workerSetting;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            workerOk
                = setup.GetSensorSetup(QStringLiteral("RIVER1"), QStringLiteral("STAGE"), onWorker)
                && setup.GetSetting(QStringLiteral("General,Stations"), workerSetting);
        }));
        worker->start();
        QVERIFY(worker->wait(20000));
        QVERIFY2(workerOk, qPrintable(setup.LastError()));
        QCOMPARE(onWorker, onMain);
        QCOMPARE(workerSetting, QStringLiteral("RIVER1,LAKE1"));

        // The server lists the unique bus names that called it: the main connection's and a second
        // one for the worker.
        const QStringList callers
            = sim->command(QStringLiteral("callers")).split(QLatin1Char('\n'));
        QCOMPARE(callers.size(), 2);
        QCOMPARE(callers.first(), setup.Connection().baseService());
        QVERIFY(callers.last() != callers.first());
        // the worker's connection ended with its thread
        QVERIFY(WaitForBusName(m_suite->busAddress(), callers.last(), false));
    }

    // Without a server, the worker's sensor query fails, so the setting query runs too. Both must
    // fail and leave defaults: DATA_TABLE NB_DATA1 and an empty value.
    void workerWithoutServerGetsDefaults()
    {
        TSetupServer setup;
        bool ok = true;
        TSensorSetup sensor;
        QString value = QStringLiteral("stale");
        std::unique_ptr<QThread> worker(QThread::create([&] {
            ok = setup.GetSensorSetup(QStringLiteral("RIVER1"), QStringLiteral("STAGE"), sensor)
                || setup.GetSetting(QStringLiteral("General,Stations"), value);
        }));
        worker->start();
        QVERIFY(worker->wait(20000));
        QVERIFY(!ok);
        QCOMPARE(sensor.DATA_TABLE, QStringLiteral("NB_DATA1"));
        QCOMPARE(value, QString());
    }

    void reportUserAndResetAll()
    {
        auto sim = startSetup();
        TSetupServer setup;
        QVERIFY(setup.ConnectSetup({}));
        const SuiteAppInfo &app = AppInfo(SuiteApp::NBSetup);
        // A proxy for the server's event signals on the same connection, so the spies see what the
        // server broadcasts.
        INBSetupComEventsProxy events(app.ServiceName, app.ObjectPath, setup.Connection());
        QSignalSpy resets(&events, &INBSetupComEventsProxy::OnResetAll);
        QSignalSpy refreshes(&events, &INBSetupComEventsProxy::OnRefresh);

        const QString me = QStringLiteral("{E163F816-7BFE-4E59-9E36-2BC6F9FB3429}");
        // ReportUser registers the id with the other two arguments; the server's users command
        // lists the reported fields joined by commas.
        QVERIFY(setup.ReportUser(me, QStringLiteral("NONE"), QString()));
        QCOMPARE(sim->command(QStringLiteral("users")), me + QStringLiteral(",NONE,"));

        // ResetAll must make the server emit OnResetAll with the same id.
        QVERIFY(setup.ResetAll(me));
        QTRY_COMPARE_WITH_TIMEOUT(resets.size(), 1, 10000);
        QCOMPARE(resets.first().first().toString(), me);

        // A refresh command makes the server emit OnRefresh carrying the application's
        // HeartbeatId.
        QCOMPARE(sim->command(QStringLiteral("refresh")), QStringLiteral("OK"));
        QTRY_COMPARE_WITH_TIMEOUT(refreshes.size(), 1, 10000);
        QCOMPARE(refreshes.first().first().toString(), app.HeartbeatId);
    }

    // A remote node's setup server on its own bus, reached over TCP.
    void remoteNode()
    {
        PrivateBus remote(PrivateBus::Transport::Tcp);
        QVERIFY2(remote.isValid(), qPrintable(remote.errorString()));
        // The environment gets the remote bus's TCP port, which a connect to a named node uses.
        m_suite->environment().write(m_suite->home().path(), m_suite->busAddress(), remote.port());
        SuiteSimProcess sim(SuiteApp::NBSetup, remote.address(),
            { QStringLiteral("--config"), m_network, QStringLiteral("--heartbeat"),
                QStringLiteral("0") });
        QVERIFY(sim.start());

        TSetupServer setup;
        // No node means the local suite bus, where no setup server runs.
        QVERIFY(!setup.ConnectSetup({})); // nothing on this computer's bus
        QVERIFY2(setup.ConnectSetup(QStringLiteral("localhost")), qPrintable(setup.LastError()));
        // The node name is kept as given.
        QCOMPARE(setup.Node(), QStringLiteral("localhost"));
        TGeneralSetup general;
        QVERIFY(setup.GetGeneralSetup(general));
        QCOMPARE(general.Stations, QStringLiteral("RIVER1,LAKE1"));

        // the worker asks the node the console is connected to
        TSensorSetup sensor;
        bool workerOk = false;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            workerOk
                = setup.GetSensorSetup(QStringLiteral("RIVER1"), QStringLiteral("STAGE"), sensor);
        }));
        worker->start();
        QVERIFY(worker->wait(20000));
        QVERIFY2(workerOk, qPrintable(setup.LastError()));
        // The worker's record carries the limit from the configuration, so it was read from the
        // remote node's server.
        QCOMPARE(sensor.HIGH_HIGH_LIMIT, 4.5f);

        // A name that cannot be resolved fails with a message naming it and leaves no connection.
        QVERIFY(!setup.ConnectSetup(QStringLiteral("no-such-node.invalid")));
        QVERIFY2(setup.LastError().contains(
                     QStringLiteral("Unable to resolve remote node \"no-such-node.invalid\"")),
            qPrintable(setup.LastError()));
        QVERIFY(!setup.IsConnected());

        // The port is set to one above the remote bus's, and a connect to the loopback address
        // must then fail with "Unable to reach".
        m_suite->environment().write(
            m_suite->home().path(), m_suite->busAddress(), quint16(remote.port() + 1));
        QVERIFY(!setup.ConnectSetup(QStringLiteral("127.0.0.1")));
        QVERIFY2(setup.LastError().contains(QStringLiteral("Unable to reach")),
            qPrintable(setup.LastError()));
        // Writes the environment back without a remote port, for later tests.
        m_suite->environment().write(m_suite->home().path(), m_suite->busAddress());
    }
};

// Runs the test class under a core application only, with no GUI.
QTEST_GUILESS_MAIN(TestSetupServer)
#include "tst_setupserver.moc"
