/*
 * Tests TGenServer, the base store with no back-end, through a FakeSettingSource that answers keys
 * from Answers, records every key read in Asked, and fails for keys placed in Throwing. Connection
 * and base operations succeed and clear their out-texts. DataKindCode and DataKindGroup turn a
 * kind text into a code letter and a timed or random group. ShouldStore combines that group with
 * the include lists taken at construction and the sensor's Enable, RoundOffTime and
 * DataStoreInterval settings, and rewrites the time tag in place. Setting reads fall back to fixed
 * values when the source is absent, fails or returns unreadable text.
 */
#include "datastore/TGenServer.h"
#include "groups/FakeSettingSource.h"
#include "support/PinnedLocale.h"

#include <QTest>

using Settings = QHash<QString, QString>;
// Registers the enum with Qt's meta-type system, which QTest::addColumn and QFETCH need before
// they can carry a KindGroup through the data rows.
Q_DECLARE_METATYPE(TGenServer::KindGroup)

namespace {

// A store of no back-end with the include lists taken from its definition, as Connect of the
// file and SQL stores takes them.
class IncludeListServer final : public TGenServer
{
public:
    // The definition carries only the two include lists. TakeIncludeLists must run here because
    // this store has no Connect step of its own that would read them, so without it ShouldStore
    // would see no lists.
    IncludeListServer(const QString &timed, const QString &random)
        : TGenServer(definition(timed, random))
    {
        TakeIncludeLists();
    }

private:
    static TDataStoreGroupSetup definition(const QString &timed, const QString &random)
    {
        TDataStoreGroupSetup d;
        d.TimedInclude = timed;
        d.RandomInclude = random;
        return d;
    }
};

// Builds the full setting key that ShouldStore reads for station ST2; for example,
// sensorKey("Enable") gives "Sensor:ST2:RAIN,Enable".
QString sensorKey(const QString &name)
{
    return QStringLiteral("Sensor:ST2:RAIN,") + name;
}

} // namespace

class TestGenServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before any test slot, so that date-time texts such as "03/05/2024 10:07:29" in the
    // tables below are read under the pinned locale rather than the machine's.
    void initTestCase() { pinTestLocale(); }

    // StoreType 0 selects no back-end: the server reports connected both before Connect and after
    // Close, and each call succeeds.
    void storeOfNoTypeOpensAndListsNothing()
    {
        TDataStoreGroupSetup definition;
        definition.StoreType = 0;
        definition.Enabled = true;
        TGenServer server(definition);

        QVERIFY(server.IsConnected());
        server.SetConnectionParams();
        // The preset texts show that Connect and GetStationList empty their out-parameters rather
        // than leave or append to what the caller passed.
        QString error = QStringLiteral("stale");
        QVERIFY(server.Connect(QStringLiteral("nbalarm"), error));
        QVERIFY(error.isEmpty());
        QStringList stations { QStringLiteral("left over") };
        error = QStringLiteral("stale");
        QVERIFY(server.GetStationList(false, stations, error));
        QVERIFY(stations.isEmpty());
        QVERIFY(error.isEmpty());
        QVERIFY(server.Close());
        QVERIFY(server.IsConnected());
    }

    // Each base operation succeeds with neutral results: DeleteSite and AddStation return 1,
    // GetShift returns 0.0 and GetMaxDecodeSeq returns 0. StoreValue, PurgeOlderThan and
    // DeleteSite also clear both stale texts.
    void baseOperationsClearTheirOutTexts()
    {
        TGenServer server(TDataStoreGroupSetup {});
        QString message = QStringLiteral("stale"), error = QStringLiteral("stale");
        QVERIFY(server.StoreValue(QStringLiteral("$GOESTIMED"), QStringLiteral("ST1"),
            QStringLiteral("WL"), QStringLiteral("03/05/2024 10:00:00"), QStringLiteral("1"),
            message, error));
        QVERIFY(message.isEmpty() && error.isEmpty());
        message = error = QStringLiteral("stale");
        QVERIFY(server.PurgeOlderThan(message, error));
        QVERIFY(message.isEmpty() && error.isEmpty());
        message = error = QStringLiteral("stale");
        QCOMPARE(server.DeleteSite(7, message, error), 1);
        QVERIFY(message.isEmpty() && error.isEmpty());
        QCOMPARE(server.AddStation(QStringLiteral("ST1"), QString(), true), 1);
        QCOMPARE(server.GetShift(), 0.0);
        QCOMPARE(server.GetMaxDecodeSeq(QStringLiteral("TOPIC")), 0);
    }

    // In these rows, the code letter ignores the leading $ and letter case, so "GOESTIMED" still
    // gives 'S'. The group needs the $, except for RTURT and RTUTT. "X" matches only in upper
    // case, and empty or unknown kinds give '?' with no group.
    void dataKinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QChar>("code");
        QTest::addColumn<TGenServer::KindGroup>("group");
        using G = TGenServer::KindGroup;
        // Takes Latin-1 literals so that each row fits on one line; the row name doubles as a
        // description of the case.
        const auto row = [](const char *name, const char *kind, char code, G group) {
            QTest::newRow(name) << QString::fromLatin1(kind) << QChar::fromLatin1(code) << group;
        };
        row("$GOESTIMED", "$GOESTIMED", 'S', G::Timed);
        row("$intltimed any case", "$intltimed", 'S', G::Timed);
        row("$ARGOS", "$ARGOS", 'S', G::Timed);
        row("GOESTIMED without $", "GOESTIMED", 'S', G::None);
        row("INTLTIMED without $", "IntlTimed", 'S', G::None);
        row("$GOESRANDOM", "$GOESRANDOM", 'R', G::Random);
        row("$INTLRANDOM", "$INTLRANDOM", 'R', G::Random);
        row("GOESRANDOM without $", "GOESRANDOM", 'R', G::None);
        row("$REALTIME", "$REALTIME", 'C', G::Random);
        row("$CURRENT", "$current", 'C', G::Random);
        row("RTURT", "RTURT", 'C', G::Random);
        row("$TIMETAG", "$TIMETAG", 'T', G::Timed);
        row("RTUTT", "rtutt", 'T', G::Timed);
        row("$ALARM", "$ALARM", 'A', G::Random);
        row("X exact", "X", 'X', G::None);
        row("x lower case is unknown", "x", '?', G::None);
        row("unknown", "$SOMETHING", '?', G::None);
        row("empty", "", '?', G::None);
    }

    void dataKinds()
    {
        QFETCH(QString, kind);
        QFETCH(QChar, code);
        QFETCH(TGenServer::KindGroup, group);
        QCOMPARE(TGenServer::DataKindCode(kind), code);
        QCOMPARE(TGenServer::DataKindGroup(kind), group);
    }

    void shouldStore_data()
    {
        QTest::addColumn<QString>("timedList");
        QTest::addColumn<QString>("randomList");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("sensor");
        QTest::addColumn<Settings>("settings"); // keys after "Sensor:ST2:RAIN,"
        QTest::addColumn<QString>("timeTag");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("timeTagAfter");

        // At 10:07:29, with a 15-minute round-off, the tag lies one second before the 7.5-minute
        // midpoint, so this row and the 10:07:30 row below show rounding down and rounding up.
        const QString t = QStringLiteral("03/05/2024 10:07:29");
        // Enable=YES is the baseline that lets a row pass; with() copies it and adds one more
        // setting for that row.
        const Settings on { { QStringLiteral("Enable"), QStringLiteral("YES") } };
        const auto with = [&](const QString &name, const QString &value) {
            Settings s = on;
            s.insert(name, value);
            return s;
        };
        const QString all = QStringLiteral("*");
        const QString twoEntries = QStringLiteral("ST1.WL,ST2.RAIN");

        // A "*" list selects only kinds in its own group, so a kind with no group is refused even
        // when both lists are "*". An explicit station.sensor entry selects the sensor in either
        // list, whatever its kind.
        QTest::newRow("all, timed kind without $ is in no group")
            << all << all << "GOESTIMED"
            << "RAIN" << on << t << false << t;
        QTest::newRow("all, $GOESTIMED is timed") << all << all << "$GOESTIMED"
                                                  << "RAIN" << on << t << true << t;
        QTest::newRow("timed only: random kind not selected") << all << ""
                                                              << "$ALARM"
                                                              << "RAIN" << on << t << false << t;
        QTest::newRow("random only: random kind selected") << "" << all << "$ALARM"
                                                           << "RAIN" << on << t << true << t;
        QTest::newRow("listed sensor, kind of no group") << "" << twoEntries << "GOESTIMED"
                                                         << "RAIN" << on << t << true << t;
        QTest::newRow("listed sensor, timed kind in the random list")
            << "" << twoEntries << "$GOESTIMED"
            << "RAIN" << on << t << true << t;
        QTest::newRow("listed sensor, unknown kind") << "" << twoEntries << "X"
                                                     << "RAIN" << on << t << true << t;
        QTest::newRow("entries ignore letter case") << "st2.rain"
                                                    << ""
                                                    << "X"
                                                    << "RAIN" << on << t << true << t;
        QTest::newRow("sensor not listed") << "" << twoEntries << "$GOESTIMED"
                                           << "WL" << on << t << false << t;
        // Enable refuses when missing, NO or unreadable, but accepts "true" here, unlike the
        // Enabled setting checked in enabledSettings.
        QTest::newRow("Enable missing") << all << all << "$GOESTIMED"
                                        << "RAIN" << Settings {} << t << false << t;
        QTest::newRow("Enable NO") << all << all << "$GOESTIMED"
                                   << "RAIN" << Settings { { "Enable", "NO" } } << t << false << t;
        QTest::newRow("Enable unreadable")
            << all << all << "$GOESTIMED"
            << "RAIN" << Settings { { "Enable", "maybe" } } << t << false << t;
        QTest::newRow("Enable true")
            << all << all << "$GOESTIMED"
            << "RAIN" << Settings { { "Enable", "true" } } << t << true << t;

        // A 15-minute round-off takes 10:07:29 down to 10:00:00 and 10:07:30 up to 10:15:00. A
        // one-hour round-off takes 23:30 to 00:00 and rolls the date from 03/05 to 03/06. An
        // unreadable round-off or time tag leaves the tag unchanged and still stores.
        QTest::newRow("round off 15 min, 10:07:29 down")
            << all << all << "$GOESTIMED"
            << "RAIN" << with("RoundOffTime", "00:15:00") << t << true << "03/05/2024 10:00:00";
        QTest::newRow("round off 15 min, 10:07:30 up")
            << all << all << "$GOESTIMED"
            << "RAIN" << with("RoundOffTime", "00:15:00") << "03/05/2024 10:07:30" << true
            << "03/05/2024 10:15:00";
        QTest::newRow("round off across midnight")
            << all << all << "$GOESTIMED"
            << "RAIN" << with("RoundOffTime", "01:00:00") << "03/05/2024 23:30:00" << true
            << "03/06/2024 00:00:00";
        QTest::newRow("round off unreadable leaves the time tag")
            << all << all << "$GOESTIMED"
            << "RAIN" << with("RoundOffTime", "soon") << t << true << t;
        QTest::newRow("round off of an unreadable time tag")
            << all << all << "$GOESTIMED"
            << "RAIN" << with("RoundOffTime", "00:15:00") << "yesterday" << true << "yesterday";

        // With an interval, a value is due only when its time tag, after rounding, lies on a
        // multiple of the interval. For example, 10:13 rounded to 5 minutes becomes 10:15, a
        // multiple of 15, so it is stored. An unreadable interval is never due, and being due does
        // not override selection.
        QTest::newRow("interval: on a multiple")
            << all << all << "$GOESTIMED"
            << "RAIN" << with("DataStoreInterval", "00:15:00") << "03/05/2024 10:15:00" << true
            << "03/05/2024 10:15:00";
        QTest::newRow("interval: between multiples")
            << all << all << "$GOESTIMED"
            << "RAIN" << with("DataStoreInterval", "00:15:00") << t << false << t;
        Settings roundedOnto = with("DataStoreInterval", "00:15:00");
        roundedOnto.insert(QStringLiteral("RoundOffTime"), QStringLiteral("00:05:00"));
        QTest::newRow("interval: rounded onto a multiple")
            << all << all << "$GOESTIMED"
            << "RAIN" << roundedOnto << "03/05/2024 10:13:00" << true << "03/05/2024 10:15:00";
        QTest::newRow("interval unreadable: not due")
            << all << all << "$GOESTIMED"
            << "RAIN" << with("DataStoreInterval", "often") << "03/05/2024 10:15:00" << false
            << "03/05/2024 10:15:00";
        QTest::newRow("interval due but not selected")
            << all << all << "GOESTIMED"
            << "RAIN" << with("DataStoreInterval", "00:15:00") << "03/05/2024 10:15:00" << false
            << "03/05/2024 10:15:00";
    }

    void shouldStore()
    {
        QFETCH(QString, timedList);
        QFETCH(QString, randomList);
        QFETCH(QString, kind);
        QFETCH(QString, sensor);
        QFETCH(Settings, settings);
        QFETCH(QString, timeTag);
        QFETCH(bool, stored);
        QFETCH(QString, timeTagAfter);

        // The settings are filed under the row's own sensor, so in the "sensor not listed" row WL
        // is still enabled and only the include list refuses it.
        FakeSettingSource source;
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            source.Answers.insert(
                QStringLiteral("Sensor:ST2:") + sensor + QLatin1Char(',') + it.key(), it.value());
        // The lists are read in the constructor; the setting source can be attached afterwards
        // because settings are read only when ShouldStore is called.
        IncludeListServer server(timedList, randomList);
        server.SetSettingSource(&source);

        QCOMPARE(server.ShouldStore(kind, QStringLiteral("ST2"), timeTag, sensor), stored);
        // ShouldStore takes the time tag by reference, and rounding rewrites it even when the
        // value is stored.
        QCOMPARE(timeTag, timeTagAfter);
    }

    void emptyStationOrSensorReadsNoSetting_data()
    {
        QTest::addColumn<QString>("station");
        QTest::addColumn<QString>("sensor");
        QTest::newRow("empty sensor") << "ST2"
                                      << "";
        QTest::newRow("empty station") << ""
                                       << "RAIN";
    }

    // An empty station or sensor is refused before any setting is read, so Asked stays empty even
    // though Enable=YES is available.
    void emptyStationOrSensorReadsNoSetting()
    {
        QFETCH(QString, station);
        QFETCH(QString, sensor);
        FakeSettingSource source;
        source.Answers.insert(sensorKey(QStringLiteral("Enable")), QStringLiteral("YES"));
        IncludeListServer server(QStringLiteral("*"), QStringLiteral("*"));
        server.SetSettingSource(&source);
        QString timeTag = QStringLiteral("03/05/2024 10:07:29");
        QVERIFY(!server.ShouldStore(QStringLiteral("$GOESTIMED"), station, timeTag, sensor));
        QVERIFY(source.Asked.isEmpty());
    }

    // $TIMETAG is timed, so the "*" timed list selects it. The keys are then read in a fixed
    // order: Enable, RoundOffTime, DataStoreInterval.
    void shouldStoreAsksTheSensorsSettings()
    {
        FakeSettingSource source;
        source.Answers.insert(sensorKey(QStringLiteral("Enable")), QStringLiteral("YES"));
        IncludeListServer server(QStringLiteral("*"), QString());
        server.SetSettingSource(&source);
        QString timeTag = QStringLiteral("03/05/2024 10:07:29");
        QVERIFY(server.ShouldStore(
            QStringLiteral("$TIMETAG"), QStringLiteral("ST2"), timeTag, QStringLiteral("RAIN")));
        QCOMPARE(source.Asked,
            QStringList(
                { sensorKey(QStringLiteral("Enable")), sensorKey(QStringLiteral("RoundOffTime")),
                    sensorKey(QStringLiteral("DataStoreInterval")) }));
    }

    // With no source, Enable is unreadable and refused, RightDigits falls back to 2, and the
    // station counts as disabled.
    void settingsFallBackWithoutSourceOrOnFailure()
    {
        IncludeListServer server(QStringLiteral("*"), QStringLiteral("*"));
        QString timeTag = QStringLiteral("03/05/2024 10:07:29");
        // No source: Enable cannot be read.
        QVERIFY(!server.ShouldStore(
            QStringLiteral("$GOESTIMED"), QStringLiteral("ST2"), timeTag, QStringLiteral("RAIN")));
        QCOMPARE(server.GetRightDigits(QStringLiteral("ST2"), QStringLiteral("RAIN")), 2);
        QVERIFY(!server.IsStationEnabled(QStringLiteral("ST2")));

        // A source that fails mid-query counts as a missing setting.
        FakeSettingSource source;
        // An Enable read that fails is treated like a missing one, so the same call is refused
        // again.
        source.Throwing.insert(sensorKey(QStringLiteral("Enable")));
        server.SetSettingSource(&source);
        QVERIFY(!server.ShouldStore(
            QStringLiteral("$GOESTIMED"), QStringLiteral("ST2"), timeTag, QStringLiteral("RAIN")));
    }

    // RightDigits accepts a number with blanks around it, including 0; a missing, empty or
    // non-numeric answer gives the default of 2.
    void rightDigits_data()
    {
        QTest::addColumn<QString>("answer"); // "(missing)" for no setting
        QTest::addColumn<int>("digits");
        QTest::newRow("missing") << "(missing)" << 2;
        QTest::newRow("three") << "3" << 3;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("blanks around") << " 4 " << 4;
        QTest::newRow("not a number") << "two" << 2;
        QTest::newRow("empty") << "" << 2;
    }

    void rightDigits()
    {
        QFETCH(QString, answer);
        QFETCH(int, digits);
        FakeSettingSource source;
        if (answer != QLatin1String("(missing)"))
            source.Answers.insert(sensorKey(QStringLiteral("RightDigits")), answer);
        TGenServer server(TDataStoreGroupSetup {});
        server.SetSettingSource(&source);
        QCOMPARE(server.GetRightDigits(QStringLiteral("ST2"), QStringLiteral("RAIN")), digits);
        // Exactly one key is read for each GetRightDigits call.
        QCOMPARE(source.Asked, QStringList { sensorKey(QStringLiteral("RightDigits")) });
    }

    // Enabled accepts YES in any letter case and nothing else, so TRUE counts as disabled, and a
    // missing setting also means disabled.
    void enabledSettings_data()
    {
        QTest::addColumn<QString>("answer"); // "(missing)" for no setting
        QTest::addColumn<bool>("enabled");
        QTest::newRow("YES") << "YES" << true;
        QTest::newRow("yes") << "yes" << true;
        QTest::newRow("NO") << "NO" << false;
        QTest::newRow("TRUE is not YES") << "TRUE" << false;
        QTest::newRow("missing") << "(missing)" << false;
    }

    void enabledSettings()
    {
        QFETCH(QString, answer);
        QFETCH(bool, enabled);
        // The station key uses a different layout ("STATION:ST2,Enabled") from the sensor keys
        // ("Sensor:ST2:RAIN,Enabled"). The final comparison also fixes the order: the station is
        // read first, then the sensor.
        const QString stationKey = QStringLiteral("STATION:ST2,Enabled");
        const QString sensorEnabledKey = sensorKey(QStringLiteral("Enabled"));
        FakeSettingSource source;
        if (answer != QLatin1String("(missing)")) {
            source.Answers.insert(stationKey, answer);
            source.Answers.insert(sensorEnabledKey, answer);
        }
        TGenServer server(TDataStoreGroupSetup {});
        server.SetSettingSource(&source);
        QCOMPARE(server.IsStationEnabled(QStringLiteral("ST2")), enabled);
        QCOMPARE(server.IsSensorEnabled(QStringLiteral("ST2"), QStringLiteral("RAIN")), enabled);
        QCOMPARE(source.Asked, QStringList({ stationKey, sensorEnabledKey }));
    }
};

// Runs the tests with a QCoreApplication only, so no display is needed.
QTEST_GUILESS_MAIN(TestGenServer)
#include "tst_genserver.moc"
