/*
 * Tests TSensorSetup's defaults, its reset, and its conversion to and from a flat QVariantList of
 * FieldCount elements, each field at a fixed index. Defaults and ResetToDefaults fill a record
 * from a station and a sensor name. ToVariantList writes the fields by index; Decode reads them
 * back. Decode accepts bus-wrapped elements and narrower integer forms, but refuses an element
 * that does not fit its field, and then leaves its target as it was. FieldNames names each index.
 */
#include "suite/TSensorSetup.h"

#include <QDBusVariant>
#include <QTest>

class TestSensorSetup : public QObject
{
    Q_OBJECT

private slots:
    void defaultsForAbsentServer()
    {
        const TSensorSetup s = TSensorSetup::Defaults(QStringLiteral("STN1"), QStringLiteral("HG"));
        QCOMPARE(s.StationName, QStringLiteral("STN1"));
        QCOMPARE(s.SensorName, QStringLiteral("HG"));
        QCOMPARE(s.TAGNAME, QStringLiteral("HG"));
        QCOMPARE(s.DATA_TABLE, QStringLiteral("NB_DATA1"));
        QCOMPARE(s.RIGHT_DIGIT, qint16(2));
        QCOMPARE(s.LEFT_DIGIT, qint16(1));
        QCOMPARE(s.ALERT_TYPE, quint8(1));
        QCOMPARE(s.MBBASE_REGISTER, 1);
        QCOMPARE(s.MBREGISTER_TYPE, quint8(4));
        QCOMPARE(s.MBTAG_TYPE, quint8(5));
        QCOMPARE(s.MBMSW, quint8(1));
        for (quint8 sw : { s.HIGH_HIGH_ALARM, s.HIGH_ALARM, s.LOW_ALARM, s.LOW_LOW_ALARM,
                 s.ROC_ALARM, s.NO_CHANGE_ALARM, s.TEXT_ALARM, s.STD_DEV_ALARM, s.AVG_ALARM })
            QCOMPARE(sw, quint8(0));
        QVERIFY(!s.IS_TEXT);
    }

    // ResetToDefaults puts limits such as HIGH_LIMIT back to zero but leaves ENABLED as it was
    // set.
    void resetKeepsEnabled()
    {
        TSensorSetup s;
        s.ENABLED = true;
        s.HIGH_LIMIT = 5;
        s.ResetToDefaults(QStringLiteral("A"), QStringLiteral("B"));
        QVERIFY(s.ENABLED);
        QCOMPARE(s.HIGH_LIMIT, 0.0f);
    }

    // A record moved away from its defaults, Unnamed66 included, must come back equal after
    // ToVariantList and Decode; indices 30 and 44 pin where HIGH_HIGH_LIMIT and TEXT_LIMIT sit in
    // the list.
    void roundTrip()
    {
        TSensorSetup s = TSensorSetup::Defaults(QStringLiteral("STN1"), QStringLiteral("HG"));
        s.ENABLED = true;
        s.HIGH_HIGH_LIMIT = 10.5f;
        s.HIGH_HIGH_ALARM = TSensorSetup::ABOVE;
        s.TEXT_LIMIT = QStringLiteral("FAIL");
        s.REJECT_LOW_LIMIT = -3.25f;
        s.Unnamed66 = 7;
        const QVariantList list = s.ToVariantList();
        QCOMPARE(list.size(), TSensorSetup::FieldCount);
        QCOMPARE(list.at(30).toDouble(), 10.5);
        QCOMPARE(list.at(44).toString(), QStringLiteral("FAIL"));
        TSensorSetup back;
        QVERIFY(TSensorSetup::Decode(list, back));
        // Compares every field through TSensorSetup's operator==, so any field lost in the round
        // trip fails here.
        QCOMPARE(back, s);
        QCOMPARE(TSensorSetup::FieldNames().size(), TSensorSetup::FieldCount);
        QCOMPARE(TSensorSetup::FieldNames().at(30), QStringLiteral("HIGH_HIGH_LIMIT"));
    }

    void decodeAcceptsBusForms()
    {
        // Elements of a bus "av" arrive wrapped; small integers may come as bytes or shorts,
        // booleans as integers.
        QVariantList list
            = TSensorSetup::Defaults(QStringLiteral("S"), QStringLiteral("T")).ToVariantList();
        for (QVariant &v : list)
            v = QVariant::fromValue(QDBusVariant(v));
        // Index 6 is read into ENABLED from an integer 1, index 31 into HIGH_HIGH_ALARM from a
        // wrapped byte, and index 7 into RIGHT_DIGIT from an unwrapped short: wrapped and plain
        // elements both decode.
        list[6] = QVariant::fromValue(QDBusVariant(QVariant(int(1))));
        list[31] = QVariant::fromValue(QDBusVariant(QVariant::fromValue(uchar(2))));
        list[7] = QVariant::fromValue(short(3));
        TSensorSetup out;
        QVERIFY(TSensorSetup::Decode(list, out));
        QVERIFY(out.ENABLED);
        QCOMPARE(out.HIGH_HIGH_ALARM, quint8(2));
        QCOMPARE(out.RIGHT_DIGIT, qint16(3));
    }

    // Each row spoils one element of an otherwise valid default list, or drops its last element,
    // and Decode must refuse the whole list.
    void decodeRefuses_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("truncate");

        QTest::newRow("too few elements") << 0 << QVariant() << true;
        QTest::newRow("invalid element") << 30 << QVariant() << false;
        QTest::newRow("null element") << 3 << QVariant::fromValue(nullptr) << false;
        QTest::newRow("text for single") << 30 << QVariant(QStringLiteral("ten")) << false;
        // 300 is above a byte's largest value of 255.
        QTest::newRow("byte out of range") << 31 << QVariant(300) << false;
        // 70000 is above a signed short's largest value of 32767.
        QTest::newRow("short out of range") << 7 << QVariant(70000) << false;
        QTest::newRow("fraction for integer") << 40 << QVariant(1.5) << false;
        QTest::newRow("list for text") << 2 << QVariant(QVariantList { 1, 2 }) << false;
        QTest::newRow("text for bool") << 6 << QVariant(QStringLiteral("yes")) << false;
        // A limit that is not a number would silently never raise its alarm.
        QTest::newRow("nan text for single") << 30 << QVariant(QStringLiteral("nan")) << false;
        QTest::newRow("infinite single") << 30 << QVariant(qInf()) << false;
        // Found by fuzzing: these became an infinite limit, and the record's own list then
        // failed to decode.
        QTest::newRow("double beyond a single") << 30 << QVariant(1e39) << false;
        QTest::newRow("text beyond a single") << 30 << QVariant(QStringLiteral("-1e39")) << false;
        // 2^63 is a whole number that no 64-bit integer holds.
        QTest::newRow("flag of 2^63") << 6 << QVariant(9223372036854775808.0) << false;
    }

    void decodeRefuses()
    {
        QFETCH(int, index);
        QFETCH(QVariant, value);
        QFETCH(bool, truncate);

        QVariantList list
            = TSensorSetup::Defaults(QStringLiteral("S"), QStringLiteral("T")).ToVariantList();
        if (truncate)
            list.removeLast();
        else
            list[index] = value;
        TSensorSetup out;
        // Non-default values go in first, so the comparison with before proves a refused Decode
        // wrote nothing into its target, not even partly.
        out.HIGH_LIMIT = 42;
        out.StationName = QStringLiteral("kept");
        const TSensorSetup before = out;
        QVERIFY(!TSensorSetup::Decode(list, out));
        QCOMPARE(out, before);
    }
};

QTEST_GUILESS_MAIN(TestSensorSetup)
#include "tst_sensorsetup.moc"
