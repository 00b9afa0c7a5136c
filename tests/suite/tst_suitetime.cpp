/*
 * Tests the suite's calendar arithmetic. DayNumber counts days with 1984-12-31 as day 0, and a
 * SuiteTime counts seconds from that day's midnight; decodeSuiteTime checks this both ways. The
 * results are compared with QDate, with the fractional-day form whose day 0 is 1899-12-30, and
 * with the texts and RelativeTime results that follow the current SuiteLocale. initTestCase pins
 * that locale, and each test that changes its separators pins it again at its end, so the other
 * tests keep the pinned form.
 */
#include "suite/SuiteTime.h"
#include "support/MockClock.h"
#include "support/PinnedLocale.h"

#include <QTest>
#include <cmath>
#include <limits>

// 2024-03-06 is a Wednesday (weekday 3).
static SuiteTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    // Builds the SuiteTime of a calendar moment. Most expected values below are written with it,
    // so these tests also rest on EncodeSuiteTime agreeing with DayNumber and DecodeSuiteTime.
    return EncodeSuiteTime(y, mo, d, h, mi, s);
}

class TestSuiteTime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { pinTestLocale(); }

    void dayNumber_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("expected");
        QTest::newRow("first suite day") << 1985 << 1 << 1 << 1;
        QTest::newRow("day zero") << 1984 << 12 << 31 << 0;
        // DayNumber clamps: any date before day 0, including 1970 and the all-zero date, gives 0
        // rather than a negative count.
        QTest::newRow("before the epoch is 0") << 1970 << 6 << 15 << 0;
        QTest::newRow("all zero") << 0 << 0 << 0 << 0;
        QTest::newRow("end of 1985") << 1985 << 12 << 31 << 365;
        // 1985, 1986 and 1987 have 365 days each and 1988 has 366, so 1989-01-01 lies 4 * 365 + 1
        // days after day 1.
        QTest::newRow("1988 is leap") << 1989 << 1 << 1 << 4 * 365 + 1 + 1;
        // 2000-03-01 comes 29 February later than 2000-02-28 + 1.
        QTest::newRow("2000-02-28") << 2000 << 2 << 28 << 5537;
        QTest::newRow("2000-03-01") << 2000 << 3 << 1 << 5539;
        // Months and days outside their range roll over. Month 13 of 1999 and month 25 of 1998 are
        // both 2000-01-01, day 5479. Month 0 of 2000 is 1999-12-01, 31 days earlier at 5448, and
        // day 0 of January 2000 is 1999-12-31, day 5478.
        QTest::newRow("month 13 is January next year") << 1999 << 13 << 1 << 5479;
        QTest::newRow("month 25 two years on") << 1998 << 25 << 1 << 5479;
        QTest::newRow("month 0 is December before") << 2000 << 0 << 1 << 5448;
        QTest::newRow("day 0 is the last of the month before") << 2000 << 1 << 0 << 5478;
    }
    void dayNumber()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(int, expected);
        QCOMPARE(DayNumber(year, month, day), expected);
    }

    void dayNumberAgreesWithCalendar()
    {
        // Every 13th day from 1985 to past 2100 (a century that is not leap), both ways.
        const QDate epoch(1984, 12, 31);
        // QDate's count of days from day 0 is the reference for DayNumber, and DecodeDay must give
        // the same date back from that number.
        for (QDate d(1985, 1, 1); d.year() <= 2102; d = d.addDays(13)) {
            const int n = DayNumber(d.year(), d.month(), d.day());
            QCOMPARE(n, epoch.daysTo(d));
            int y, m, dd;
            DecodeDay(n, y, m, dd);
            QCOMPARE(QDate(y, m, dd), d);
        }
    }

    void decodeSuiteTime()
    {
        int y, mo, d, h, mi, s;
        DecodeSuiteTime(qint64(DayNumber(2024, 3, 5)) * 86400 + 3723, y, mo, d, h, mi, s);
        QCOMPARE(QList<int>({ y, mo, d, h, mi, s }), QList<int>({ 2024, 3, 5, 1, 2, 3 }));
        // Midnight belongs to the day that begins at it.
        DecodeSuiteTime(at(2024, 3, 6), y, mo, d, h, mi, s);
        QCOMPARE(QList<int>({ y, mo, d, h, mi, s }), QList<int>({ 2024, 3, 6, 0, 0, 0 }));
        DecodeSuiteTime(at(2024, 3, 6) - 1, y, mo, d, h, mi, s);
        QCOMPARE(QList<int>({ y, mo, d, h, mi, s }), QList<int>({ 2024, 3, 5, 23, 59, 59 }));
        // A time before the epoch still has a time of day within 0..86399.
        DecodeSuiteTime(-1, y, mo, d, h, mi, s);
        // -1 decodes to the last second of 1984-12-30, the day before day 0, so the split into day
        // and time of day floors rather than truncating toward zero.
        QCOMPARE(QList<int>({ y, mo, d, h, mi, s }), QList<int>({ 1984, 12, 30, 23, 59, 59 }));
        // Extreme values decode without overflow.
        DecodeSuiteTime(std::numeric_limits<qint64>::max(), y, mo, d, h, mi, s);
        DecodeSuiteTime(std::numeric_limits<qint64>::min(), y, mo, d, h, mi, s);
        QVERIFY(h >= 0 && h < 24);
    }

    void nowFollowsTheClock()
    {
        MockClock clock(QDateTime(QDate(2024, 3, 5), QTime(12, 0, 0)));
        QCOMPARE(SuiteNow(), at(2024, 3, 5, 12));
        clock.advanceSecs(61);
        QCOMPARE(SuiteNow(), at(2024, 3, 5, 12, 1, 1));
        QCOMPARE(DateTimeNow(), SuiteToDateTime(at(2024, 3, 5, 12, 1, 1)));
    }

    void dateTimeConversions()
    {
        // Day 0 is day 31047 of the fractional form. 86400 + 43200 seconds is noon of the
        // following day, which gives 31048.5.
        QCOMPARE(SuiteToDateTime(0), 31047.0);
        QCOMPARE(SuiteToDateTime(86400 + 43200), 31048.5);
        QCOMPARE(DateTimeToSuite(31048.5), SuiteTime(86400 + 43200));
        // The nearest whole second.
        QCOMPARE(DateTimeToSuite(31047.0 + 0.4 / 86400), SuiteTime(0));
        QCOMPARE(DateTimeToSuite(31047.0 + 0.6 / 86400), SuiteTime(1));
        // -0.6 s gives -1, so rounding goes to the nearest second on both sides of zero; NaN and
        // infinity give 0.
        QCOMPARE(DateTimeToSuite(31047.0 - 0.6 / 86400), SuiteTime(-1));
        QCOMPARE(DateTimeToSuite(std::nan("")), SuiteTime(0));
        QCOMPARE(DateTimeToSuite(std::numeric_limits<double>::infinity()), SuiteTime(0));

        QCOMPARE(QDateTimeToDateTime(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), 0.0);
        QCOMPARE(QDateTimeToDateTime(QDateTime(QDate(2024, 3, 5), QTime(18, 0))), 45356.75);
        QCOMPARE(DateTimeToQDateTime(45356.75), QDateTime(QDate(2024, 3, 5), QTime(18, 0)));
        // Before the base date the fraction still counts forward from midnight.
        QCOMPARE(QDateTimeToDateTime(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);
        // The reverse conversion reads -1.25 the same way, as day -1 plus a quarter day (06:00),
        // not as day -2 plus 0.75. A NaN gives an invalid QDateTime.
        QCOMPARE(DateTimeToQDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
        QVERIFY(!DateTimeToQDateTime(std::nan("")).isValid());

        const QDateTime when(QDate(2031, 7, 9), QTime(23, 59, 58));
        QCOMPARE(QDateTimeToSuite(when), at(2031, 7, 9, 23, 59, 58));
        QCOMPARE(SuiteToQDateTime(QDateTimeToSuite(when)), when);
        QCOMPARE(DateTimeToSuite(QDateTimeToDateTime(when)), QDateTimeToSuite(when));
    }

    void texts()
    {
        // SuiteDateText takes a day number. SuiteTimeOfDayText takes seconds that may be negative
        // or exceed a day: -3723 keeps its sign, and 90000 seconds shows as 25 hours instead of
        // wrapping.
        QCOMPARE(SuiteDateText(DayNumber(2024, 3, 5)), QStringLiteral("03/05/2024"));
        QCOMPARE(SuiteTimeOfDayText(3723), QStringLiteral("01:02:03"));
        QCOMPARE(SuiteTimeOfDayText(-3723), QStringLiteral("-01:02:03"));
        QCOMPARE(SuiteTimeOfDayText(90000), QStringLiteral("25:00:00"));
        QCOMPARE(SuiteDateTimeText(at(2024, 3, 5, 7, 8, 9)), QStringLiteral("03/05/2024 07:08:09"));
        SuiteLocale l = pinnedTestLocale();
        l.dateSeparator = QLatin1Char('.');
        l.timeSeparator = QLatin1Char('-');
        // Making the changed locale current changes the separators the text functions print, for
        // both the date and the time.
        SuiteLocale::setCurrent(l);
        QCOMPARE(SuiteDateTimeText(at(2024, 3, 5, 7, 8, 9)), QStringLiteral("03.05.2024 07-08-09"));
        pinTestLocale();
    }

    void relativeTime_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<qint64>("base");
        QTest::addColumn<qint64>("expected");
        const qint64 wed = at(2024, 3, 6, 14, 35, 20);
        QTest::newRow("NOW") << "NOW" << wed << wed;
        QTest::newRow("TODAY") << "TODAY" << wed << at(2024, 3, 6);
        QTest::newRow("lower case, blanks") << "   today  " << wed << at(2024, 3, 6);
        QTest::newRow("YESTERDAY") << "YESTERDAY" << wed << at(2024, 3, 5);
        // LAST n DAYS counts back whole days from the start of today: two days before 03-06 is
        // 03-04, and five days before is 03-01.
        QTest::newRow("LAST 2 DAYS") << "LAST 2 DAYS" << wed << at(2024, 3, 4);
        QTest::newRow("LAST 3 DAYS") << "LAST 3 DAYS" << wed << at(2024, 3, 3);
        QTest::newRow("LAST 5 DAYS") << "LAST 5 DAYS" << wed << at(2024, 3, 1);
        QTest::newRow("TOMORROW") << "TOMORROW" << wed << at(2024, 3, 7);
        // LAST n HOURS counts from the start of the current hour, 14:00, not from the base itself.
        // From a base of 05:10, twelve hours back is 17:00 the day before.
        QTest::newRow("LAST HOUR") << "LAST HOUR" << wed << at(2024, 3, 6, 13);
        QTest::newRow("LAST 2 HOURS") << "LAST 2 HOURS" << wed << at(2024, 3, 6, 12);
        QTest::newRow("LAST 3 HOURS") << "LAST 3 HOURS" << wed << at(2024, 3, 6, 11);
        QTest::newRow("LAST 6 HOURS") << "LAST 6 HOURS" << wed << at(2024, 3, 6, 8);
        QTest::newRow("LAST 12 HOURS") << "LAST 12 HOURS" << wed << at(2024, 3, 6, 2);
        QTest::newRow("LAST 12 HOURS over midnight")
            << "LAST 12 HOURS" << at(2024, 3, 6, 5, 10) << at(2024, 3, 5, 17);
        QTest::newRow("NEXT HOUR") << "NEXT HOUR" << wed << at(2024, 3, 6, 15);
        // THIS WEEK gives the Sunday before the Monday of the base's week. That is 03-03 both for
        // Wednesday 03-06 and for Sunday 03-10; LAST WEEK and NEXT WEEK move the result by seven
        // days.
        QTest::newRow("THIS WEEK") << "THIS WEEK" << wed << at(2024, 3, 3);
        QTest::newRow("LAST WEEK") << "LAST WEEK" << wed << at(2024, 2, 25);
        QTest::newRow("NEXT WEEK") << "NEXT WEEK" << wed << at(2024, 3, 10);
        QTest::newRow("THIS WEEK on a Sunday")
            << "THIS WEEK" << at(2024, 3, 10, 9) << at(2024, 3, 3);
        QTest::newRow("THIS MONTH") << "THIS MONTH" << wed << at(2024, 3, 1);
        QTest::newRow("LAST MONTH") << "LAST MONTH" << wed << at(2024, 2, 1);
        QTest::newRow("LAST MONTH in January")
            << "LAST MONTH" << at(2024, 1, 20) << at(2023, 12, 1);
        QTest::newRow("NEXT MONTH") << "NEXT MONTH" << wed << at(2024, 4, 1);
        QTest::newRow("NEXT MONTH in December")
            << "NEXT MONTH" << at(2024, 12, 20) << at(2025, 1, 1);
        QTest::newRow("THIS YEAR") << "THIS YEAR" << wed << at(2024, 1, 1);
        QTest::newRow("LAST YEAR") << "LAST YEAR" << wed << at(2023, 1, 1);
        QTest::newRow("NEXT YEAR") << "NEXT YEAR" << wed << at(2025, 1, 1);
        QTest::newRow("other word: start of hour") << "SOMETIME" << wed << at(2024, 3, 6, 14);
        QTest::newRow("empty: start of hour") << "" << wed << at(2024, 3, 6, 14);
        QTest::newRow("date and time")
            << "03/05/2024 10:20:30" << wed << at(2024, 3, 5, 10, 20, 30);
        QTest::newRow("date only") << "12/25/2023" << wed << at(2023, 12, 25);
        // An offset follows a "+" or "-" and is written as months/days/years and h:m:s; a lone
        // number counts hours. For example, 0/2/1 1:00:00 added to 03-05 10:00 gives 2025-03-07
        // 11:00, and months carry across years in both directions.
        QTest::newRow("plus time") << "TODAY + 6:30:00" << wed << at(2024, 3, 6, 6, 30);
        QTest::newRow("minus time") << "NOW-0:0:20" << wed << at(2024, 3, 6, 14, 35);
        QTest::newRow("minus hours only") << "NOW - 2" << wed << at(2024, 3, 6, 12, 35, 20);
        QTest::newRow("minus a month") << "TODAY - 1/0/0 0:00:00" << wed << at(2024, 2, 6);
        QTest::newRow("months carry into years")
            << "THIS MONTH + 11/0/0 0:0:0" << wed << at(2025, 2, 1);
        QTest::newRow("months carry back") << "THIS MONTH - 3/0/0 0:0:0" << wed << at(2023, 12, 1);
        QTest::newRow("days and years")
            << "03/05/2024 10:00:00 + 0/2/1 1:00:00" << wed << at(2025, 3, 7, 11);
        QTest::newRow("days cross a month") << "TODAY + 0/30/0 0:0:0" << wed << at(2024, 4, 5);
        // The "+" is taken as the sign even though a "-" comes earlier. That leaves the word
        // LAST-HOUR, which is not recognised, so the base falls back to 14:00 and one hour later
        // is 15:00.
        QTest::newRow("plus wins over minus") << "LAST-HOUR + 1:00:00" << wed << at(2024, 3, 6, 15);
        QTest::newRow("garbage offset") << "TODAY + x/y" << wed << at(2024, 3, 6);
        QTest::newRow("huge offset is bounded")
            << "TODAY + 99999999999999999999/99999999999/999999 99999999:9:9" << wed << qint64(-1);
    }
    void relativeTimeAtTheEnds()
    {
        // Bases outside the calendar are taken as its ends; no word overflows.
        const QStringList words = { "NOW", "TODAY", "LAST 12 HOURS", "NEXT WEEK", "NEXT YEAR",
            "LAST MONTH - 99/99/99 99:99:99", "TOMORROW + 99/99/99 99:99:99" };
        // Both ends of qint64 serve as the base for words that move backward and forward; the test
        // passes if every call returns.
        for (const qint64 base :
            { std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max() })
            for (const QString &w : words)
                RelativeTime(w, base);
        QVERIFY(!SuiteDateTimeText(std::numeric_limits<qint64>::min()).isEmpty());
    }

    void relativeTime()
    {
        QFETCH(QString, expression);
        QFETCH(qint64, base);
        QFETCH(qint64, expected);
        const SuiteTime result = RelativeTime(expression, base);
        // An expected value of -1 marks a row where only the return matters: huge fields must be
        // handled without overflow, whatever result they produce.
        if (expected != -1)
            QCOMPARE(result, expected);
    }

    void relativeTimeUsesTheLocaleSeparators()
    {
        SuiteLocale l = pinnedTestLocale();
        l.dateSeparator = QLatin1Char('-');
        l.timeSeparator = QLatin1Char('.');
        SuiteLocale::setCurrent(l);
        const qint64 wed = at(2024, 3, 6, 14, 35, 20);
        // A "-" inside the leading date is not taken for the sign of an offset.
        QCOMPARE(RelativeTime("03-05-2024 10.20.30", wed), at(2024, 3, 5, 10, 20, 30));
        // 03-05 10:20:30 minus 0 months, 1 day, 0 years and one hour gives 03-04 09:20:30, with
        // "-" serving as both separator and sign in the same text.
        QCOMPARE(RelativeTime("03-05-2024 10.20.30 - 0-1-0 1.0.0", wed), at(2024, 3, 4, 9, 20, 30));
        QCOMPARE(RelativeTime("TODAY - 1-0-0 0.0.0", wed), at(2024, 2, 6));
        pinTestLocale();
    }
};

QTEST_GUILESS_MAIN(TestSuiteTime)
#include "tst_suitetime.moc"
