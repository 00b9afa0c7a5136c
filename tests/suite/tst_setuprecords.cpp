// Element positions of the setup records as the setup server sends them, and the decoding rules
// for bad answers.

#include "suite/SuiteHome.h"
#include "suite/SuiteTime.h"
#include "suite/TDAPSSetup.h"
#include "suite/TDDSSetup.h"
#include "suite/TDataServerSetup.h"
#include "suite/TDataStoreGroupSetup.h"
#include "suite/TDecoderSetup.h"
#include "suite/TGeneralSetup.h"
#include "suite/TMuxSetup.h"
#include "suite/TRTUServerSetup.h"
#include "support/MockClock.h"

#include <QDBusVariant>
#include <QTest>

namespace {

// Builds an answer of count elements that are all empty text, so a test changes only the positions
// it checks and every other element still decodes as text.
QVariantList blank(int count)
{
    return QVariantList(count, QVariant(QString()));
}

// Collects the names of the eight flags that are true, in a fixed order. Comparing the result with
// a one-name list proves that exactly the expected flag came out set, and no neighbour.
QStringList flagsSet(const TGeneralSetup &g)
{
    QStringList on;
    const std::pair<const char *, bool> flags[]
        = { { "UseRTU", g.UseRTU }, { "UseDecoder", g.UseDecoder }, { "UseMux", g.UseMux },
              { "UseDAPS", g.UseDAPS }, { "UseDDS", g.UseDDS }, { "ExcludeMux", g.ExcludeMux },
              { "UseEUMETSATDecoder", g.UseEUMETSATDecoder }, { "UseMBRTU", g.UseMBRTU } };
    for (const auto &[name, value] : flags) {
        if (value)
            on.append(QLatin1String(name));
    }
    return on;
}

} // namespace

class TestSetupRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row places a true value at one wire element and names the single flag it must set. The
    // integer 1, a byte of 255 and -1 are all expected to read as true.
    void generalSetupFlagPositions_data()
    {
        QTest::addColumn<int>("element");
        QTest::addColumn<QVariant>("wireValue");
        QTest::addColumn<QString>("flag");
        QTest::newRow("14 RTU poller") << 14 << QVariant(true) << "UseRTU";
        QTest::newRow("15 decoder") << 15 << QVariant(true) << "UseDecoder";
        QTest::newRow("16 mux, as small integer") << 16 << QVariant(1) << "UseMux";
        QTest::newRow("17 DAPS") << 17 << QVariant(true) << "UseDAPS";
        QTest::newRow("18 DDS, as byte") << 18 << QVariant::fromValue<uchar>(255) << "UseDDS";
        QTest::newRow("30 mux excluded") << 30 << QVariant(true) << "ExcludeMux";
        QTest::newRow("31 EUMETSAT decoder") << 31 << QVariant(-1) << "UseEUMETSATDecoder";
        QTest::newRow("32 second RTU poller") << 32 << QVariant(true) << "UseMBRTU";
    }
    void generalSetupFlagPositions()
    {
        QFETCH(int, element);
        QFETCH(QVariant, wireValue);
        QFETCH(QString, flag);
        QVariantList fields = blank(TGeneralSetup::FieldCount);
        // Every flag position starts false, so only the row's element can turn a flag on, and a
        // position mix-up shows as a wrong or extra name.
        for (int i : { 14, 15, 16, 17, 18, 30, 31, 32 })
            fields[i] = false;
        fields[element] = wireValue;
        // Element 6 is the station list; the empty item between the commas must come through
        // unchanged.
        fields[6] = QStringLiteral("RIVER1,RIVER2,,LAKE1");
        TGeneralSetup g;
        QVERIFY(TGeneralSetup::Decode(fields, g));
        QCOMPARE(flagsSet(g), QStringList { flag });
        QCOMPARE(g.Stations, QStringLiteral("RIVER1,RIVER2,,LAKE1"));
        // and back to the same positions
        TGeneralSetup again;
        // Encoding must put each field back at its decoded position. Decoding the encoded list
        // again gives an equal record, FieldCount elements and a true value at the row's element.
        QVERIFY(TGeneralSetup::Decode(g.ToVariantList(), again));
        QCOMPARE(again, g);
        QCOMPARE(g.ToVariantList().size(), TGeneralSetup::FieldCount);
        QCOMPARE(g.ToVariantList().at(element).toBool(), true);
    }

    void applicationNamePositions()
    {
        // The RTU server record takes its application name from element 5. Element 4 holds a
        // different text so that a shift by one is caught.
        QVariantList rtu = blank(TRTUServerSetup::FieldCount);
        rtu[4] = QStringLiteral("not this");
        rtu[5] = QStringLiteral("NBCalc");
        TRTUServerSetup r;
        QVERIFY(TRTUServerSetup::Decode(rtu, r));
        QCOMPARE(r.AppName, QStringLiteral("NBCalc"));

        TMuxSetup m;
        // The mux record's application name is its second element. The decoder, DAPS and DDS
        // records take theirs from element 0, and the data server's store list is its only
        // element.
        QVERIFY(TMuxSetup::Decode({ QStringLiteral("MUX1"), QStringLiteral("NBIMux") }, m));
        QCOMPARE(m.AppName, QStringLiteral("NBIMux"));

        TDecoderSetup d;
        TDAPSSetup p;
        TDDSSetup s;
        TDataServerSetup ds;
        QVERIFY(TDecoderSetup::Decode({ QStringLiteral("NBMux"), 7 }, d));
        QVERIFY(TDAPSSetup::Decode({ QStringLiteral("NBDaps") }, p));
        QVERIFY(TDDSSetup::Decode({ QStringLiteral("NBDDS") }, s));
        QVERIFY(TDataServerSetup::Decode({ QStringLiteral("1,DB2") }, ds));
        QCOMPARE(d.AppName, QStringLiteral("NBMux"));
        QCOMPARE(p.AppName, QStringLiteral("NBDaps"));
        QCOMPARE(s.AppName, QStringLiteral("NBDDS"));
        QCOMPARE(ds.DataStores, QStringLiteral("1,DB2"));
    }

    void dataStoreGroupPositions()
    {
        // Each position gets a value distinct enough to show where it lands. Elements 4 and 15
        // stay empty text, and elements 1 and 11 are set but not compared.
        QVariantList fields = blank(TDataStoreGroupSetup::FieldCount);
        fields[0] = 12;
        fields[1] = QStringLiteral("12");
        fields[2] = true;
        fields[3] = QStringLiteral("/data/day");
        fields[5] = 10;
        fields[6] = QStringLiteral("NIMBREL_PG");
        fields[7] = QStringLiteral("nimbrel");
        fields[8] = QStringLiteral("c2VjcmV0");
        fields[9] = 30;
        fields[10] = QStringLiteral("RIVER1.STAGE");
        fields[11] = QStringLiteral("*");
        fields[12] = QStringLiteral("/data/log/");
        fields[13] = QStringLiteral("yyyymmdd.csv");
        fields[14] = 3;
        fields[16] = false;
        fields[17] = true;
        fields[18] = 1234567;
        TDataStoreGroupSetup s;
        QVERIFY(TDataStoreGroupSetup::Decode(fields, s));
        QCOMPARE(s.GroupNumber, qint16(12));
        QVERIFY(s.Enabled);
        QCOMPARE(s.DayFilePath, QStringLiteral("/data/day"));
        QCOMPARE(s.StoreType, quint8(10));
        QCOMPARE(s.DatabaseName, QStringLiteral("NIMBREL_PG"));
        QCOMPARE(s.UserName, QStringLiteral("nimbrel"));
        // The password element is compared exactly as sent, so decoding leaves it as it is.
        QCOMPARE(s.Password, QStringLiteral("c2VjcmV0"));
        QCOMPARE(s.KeepDays, 30);
        QCOMPARE(s.TimedInclude, QStringLiteral("RIVER1.STAGE"));
        QCOMPARE(s.OutputFolder, QStringLiteral("/data/log/"));
        QCOMPARE(s.FileNamePattern, QStringLiteral("yyyymmdd.csv"));
        QCOMPARE(s.Unnamed14, quint8(3));
        QVERIFY(s.Unnamed17);
        QCOMPARE(s.Unnamed18, 1234567);
        // Encoding gives back FieldCount elements, with the database name again at element 6.
        QCOMPARE(s.ToVariantList().size(), TDataStoreGroupSetup::FieldCount);
        QCOMPARE(s.ToVariantList().at(6).toString(), QStringLiteral("NIMBREL_PG"));
    }

    void dataStoreGroupDefaults()
    {
        // Defaults reads the clock, so the clock is fixed here. The expected Unnamed18 value
        // further down follows from this time and changes with it.
        MockClock clock(QDateTime(QDate(1985, 1, 2), QTime(0, 0, 10)));
        const TDataStoreGroupSetup s = TDataStoreGroupSetup::Defaults(QStringLiteral("7"));
        // A numeric group id also gives the group number: "7" gives 7, while the non-numeric "DB2"
        // at the end gives 0.
        QCOMPARE(s.GroupNumber, qint16(7));
        QCOMPARE(s.GroupId, QStringLiteral("7"));
        QVERIFY(!s.Enabled);
        QCOMPARE(s.StoreType, quint8(0));
        QCOMPARE(s.TimedInclude, QStringLiteral("*"));
        QCOMPARE(s.RandomInclude, QStringLiteral("*"));
        // The default output folder is LOG/ appended to HomeDir().
        QCOMPARE(s.OutputFolder, HomeDir() + QStringLiteral("LOG/"));
        QCOMPARE(s.FileNamePattern, QStringLiteral("yyyymmdd.log"));
        QCOMPARE(s.Unnamed18, 2 * 86400 + 10);
        QCOMPARE(TDataStoreGroupSetup::Defaults(QStringLiteral("DB2")).GroupNumber, qint16(0));
    }

    // Bad answers leave the caller's record as it was.
    void badAnswersAreRefused_data()
    {
        QTest::addColumn<QVariantList>("fields");
        QTest::addColumn<bool>("accepted");
        // The accepted answer is the defaults for group "3" with Enabled and StoreType changed,
        // then encoded. Every other row is this list with at most one change.
        const QVariantList good = [] {
            TDataStoreGroupSetup s = TDataStoreGroupSetup::Defaults(QStringLiteral("3"));
            s.Enabled = true;
            s.StoreType = 2;
            return s.ToVariantList();
        }();
        // Copies the good answer and replaces element i, so each refused row differs from it in
        // one place only.
        auto with = [&](int i, const QVariant &v) {
            QVariantList f = good;
            f[i] = v;
            return f;
        };
        QTest::newRow("good") << good << true;
        // Elements past FieldCount are ignored rather than refused.
        QTest::newRow("extra elements ignored") << (good + QVariantList { 1, 2 }) << true;
        // Text with surrounding spaces is accepted where element 5, a byte, expects a number.
        QTest::newRow("numeric text for a number") << with(5, QStringLiteral(" 4 ")) << true;
        // Each element is wrapped in a QDBusVariant, as variant answers arrive over D-Bus, and
        // must be unwrapped before decoding.
        QTest::newRow("wrapped elements") << [&] {
            QVariantList f;
            for (const QVariant &v : good)
                f.append(QVariant::fromValue(QDBusVariant(v)));
            return f;
        }() << true;
        QTest::newRow("empty answer") << QVariantList() << false;
        QTest::newRow("one element short") << good.mid(0, good.size() - 1) << false;
        QTest::newRow("null element") << with(6, QVariant()) << false;
        QTest::newRow("array for a text") << with(6, QVariant(QVariantList { 1 })) << false;
        // Element 9 is KeepDays, an int, so 2.5 is refused rather than truncated.
        QTest::newRow("fraction for a whole number") << with(9, 2.5) << false;
        // Element 5 is the quint8 StoreType, so 300 does not fit. Element 0 is the qint16
        // GroupNumber, so 70000 does not fit either.
        QTest::newRow("byte out of range") << with(5, 300) << false;
        QTest::newRow("short out of range") << with(0, 70000) << false;
        QTest::newRow("word for a flag") << with(2, QStringLiteral("maybe")) << false;
        QTest::newRow("text for a number") << with(9, QStringLiteral("thirty")) << false;
    }
    // The starting record has the group id "untouched". An accepted answer shows by its id "3" and
    // by Enabled. A refused one must leave every field equal to the copy taken before Decode.
    void badAnswersAreRefused()
    {
        QFETCH(QVariantList, fields);
        QFETCH(bool, accepted);
        TDataStoreGroupSetup record = TDataStoreGroupSetup::Defaults(QStringLiteral("untouched"));
        const TDataStoreGroupSetup before = record;
        QCOMPARE(TDataStoreGroupSetup::Decode(fields, record), accepted);
        if (accepted)
            QVERIFY(record.Enabled && record.GroupId == QStringLiteral("3"));
        else
            QCOMPARE(record, before);
    }

    // FieldNames has one entry per wire element. Positions without a known field get a generic
    // name, as element 7 does.
    void fieldNamesNameEveryPosition()
    {
        QCOMPARE(TGeneralSetup::FieldNames().size(), TGeneralSetup::FieldCount);
        QCOMPARE(TGeneralSetup::FieldNames().at(6), QStringLiteral("Stations"));
        QCOMPARE(TGeneralSetup::FieldNames().at(7), QStringLiteral("Field7"));
        QCOMPARE(TDataStoreGroupSetup::FieldNames().at(13), QStringLiteral("FileNamePattern"));
    }
};

// Runs the test class under a core application only, with no GUI.
QTEST_GUILESS_MAIN(TestSetupRecords)
#include "tst_setuprecords.moc"
