/*
 * Checks the text builders that turn alarm values and suite times into display lines. It covers
 * the number form across fractions, rounding noise, the switch to an exponent and non-finite
 * values. It checks that the current suite locale's decimal, date and time separators are used,
 * and the full line produced for each alarm kind. Tests that change a separator start from the
 * pinned locale and make the changed copy current.
 */
#include "model/AlarmTexts.h"
#include "model/TAlarmItem.h"
#include "suite/SuiteTime.h"
#include "support/PinnedLocale.h"

#include <QTest>
#include <limits>

class TestAlarmTexts : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs init before every test function, so each test starts from the pinned locale even
    // when an earlier test made a changed copy current.
    void init() { pinTestLocale(); }

    // Each row pairs a double with its expected text. Values are written to fifteen significant
    // digits with trailing zeros dropped, so 0.1 + 0.2 and 8.000000000000002 lose their noise,
    // while a float widened to double keeps its error in the digits. The form turns to a capital-E
    // exponent for 0.000015 while 0.0001 stays fixed, and for 1e15 while a fifteen-digit whole
    // number stays fixed.
    void numberForm_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 10.0 << QStringLiteral("10");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0");
        // Negative zero must come out without a sign.
        QTest::newRow("negative zero") << -0.0 << QStringLiteral("0");
        QTest::newRow("fraction") << 10.6 << QStringLiteral("10.6");
        QTest::newRow("negative") << -2.25 << QStringLiteral("-2.25");
        QTest::newRow("one and a half") << 1.5 << QStringLiteral("1.5");
        QTest::newRow("rounding noise") << 8.000000000000002 << QStringLiteral("8");
        QTest::newRow("fifteen digits") << 0.1 + 0.2 << QStringLiteral("0.3");
        QTest::newRow("widened single") << double(10.6f) << QStringLiteral("10.6000003814697");
        QTest::newRow("small, fixed") << 0.0001 << QStringLiteral("0.0001");
        QTest::newRow("smaller, exponent") << 0.000015 << QStringLiteral("1.5E-5");
        QTest::newRow("large, fixed") << 123456789012345.0 << QStringLiteral("123456789012345");
        QTest::newRow("larger, exponent") << 1e15 << QStringLiteral("1E15");
        QTest::newRow("huge") << -2.5e300 << QStringLiteral("-2.5E300");
        // The value this row names a no-value mark still prints as a plain whole number.
        QTest::newRow("no-value mark") << 1999999.0 << QStringLiteral("1999999");
        // Non-finite values print as capital words, with the sign kept for negative infinity.
        QTest::newRow("not a number")
            << std::numeric_limits<double>::quiet_NaN() << QStringLiteral("NAN");
        QTest::newRow("infinite") << -std::numeric_limits<double>::infinity()
                                  << QStringLiteral("-INF");
    }
    void numberForm()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(FormatAlarmNumber(value), text);
    }

    // Only the decimal separator changes here, and the exponent form picks it up as well, so
    // 1.5e-7 gives 1,5E-7.
    void numberUsesDecimalSeparator()
    {
        SuiteLocale l = pinnedTestLocale();
        l.decimalSeparator = QLatin1Char(',');
        SuiteLocale::setCurrent(l);
        QCOMPARE(FormatAlarmNumber(1.5), QStringLiteral("1,5"));
        QCOMPARE(FormatAlarmNumber(1.5e-7), QStringLiteral("1,5E-7"));
    }

    // With '-' as date separator and '.' as time separator, the head of 2024-03-05 06:07:08 reads
    // [2024-03-05 06.07.08].
    void separatorsComeFromLocale()
    {
        SuiteLocale l = pinnedTestLocale();
        l.dateSeparator = QLatin1Char('-');
        l.timeSeparator = QLatin1Char('.');
        SuiteLocale::setCurrent(l);
        const double when = QDateTimeToDateTime(QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8)));
        QCOMPARE(AlarmLineHead(when), QStringLiteral("[2024-03-05 06.07.08] "));
        // Every ":" of the pattern is a time separator, the one before the value as well.
        QCOMPARE(AlarmDataPart(when), QStringLiteral(" @ 2024-03-05 06.07.08 . "));
    }

    // A fixed alarm time of 14:07:09 gives every text the same head, and a data time of 14:00
    // gives the three sensor kinds the same tail. The no-data case passes 8.0 / 24 of a day as the
    // silence and a last-data time eight hours before 14:00, so the text reads 8 hour(s) and
    // 06:00:00.
    void textsOfEveryKind()
    {
        const double now = QDateTimeToDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
        const double data = QDateTimeToDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 0)));
        const QString head = QStringLiteral("[2024/03/05 14:07:09] ");
        const QString tail = QStringLiteral(" @ 2024/03/05 14:00:00 :  x");
        const QString st = QStringLiteral("ST"), se = QStringLiteral("SE"), x = QStringLiteral("x");
        QCOMPARE(SensorAlarmText(now, AlarmKind::ROC, st, se, data, x),
            head + QStringLiteral("ROCAlarm for ST.SE") + tail);
        QCOMPARE(SensorAlarmText(now, AlarmKind::StandardDeviation, st, se, data, x),
            head + QStringLiteral("StandardDeviationAlarm for ST.SE") + tail);
        QCOMPARE(SensorAlarmText(now, AlarmKind::Average, st, se, data, x),
            head + QStringLiteral("AverageAlarm for ST.SE") + tail);
        // For the arguments -3, 2 and -2.5, the limit text reads -3 below limit -2.5.
        QCOMPARE(LimitAlarmText(now, AlarmKind::LowLow, st, se, data, -3, 2, -2.5),
            head
                + QStringLiteral("LowLowAlarm for ST.SE @ 2024/03/05 14:00:00 : -3 below "
                                 "limit -2.5"));
        QCOMPARE(NoDataAlarmText(now, QStringLiteral("RIVER1"), 8.0 / 24, data - 8.0 / 24),
            head
                + QStringLiteral("No Data Alarm - No data for RIVER1 for 8 hour(s).  Last "
                                 "Data - [2024/03/05 06:00:00] "));
        QCOMPARE(AppAlarmText(now, QStringLiteral("NBDecode")),
            head + QStringLiteral("App Alarm - NBDecode is not running."));
        QCOMPARE(DirectionWord(3), QStringLiteral("both"));
    }
};

// QTEST_GUILESS_MAIN builds a main that runs every private slot as a test without a GUI
// application object.
QTEST_GUILESS_MAIN(TestAlarmTexts)
#include "tst_alarmtexts.moc"
