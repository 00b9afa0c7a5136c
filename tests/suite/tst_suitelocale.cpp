/*
 * Checks SuiteLocale::formatPattern against one fixed moment, 2024-03-05 07:08:09, using a pinned
 * test locale whose date separator is set to "-". It also checks that a MockClock in scope decides
 * what Clock::currentDateTime returns and moves it on with advanceSecs.
 */
#include "support/MockClock.h"
#include "support/PinnedLocale.h"

#include <QTest>

class TestSuiteLocale : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formatPattern_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("expected");
        // In each row "/" prints as "-". Doubled letters pad to two digits and single ones do not,
        // so "m" gives 3. "yyy" still prints 2024, "zzz" gives the milliseconds, and quoted text
        // is copied without its quotes.
        QTest::newRow("bracketed stamp") << "[yyyy/mm/dd hh:nn:ss] "
                                         << "[2024-03-05 07:08:09] ";
        QTest::newRow("us stamp") << "[mm/dd/yyyy hh:nn:ss] "
                                  << "[03-05-2024 07:08:09] ";
        QTest::newRow("short parts") << "d/m/yy h:n:s"
                                     << "5-3-24 7:8:9";
        QTest::newRow("quoted text") << "'at' hh\"h\""
                                     << "at 07h";
        QTest::newRow("milliseconds, year in full") << "ss.zzz yyy"
                                                    << "09.000 2024";
    }
    void formatPattern()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, expected);
        SuiteLocale l = pinnedTestLocale();
        l.dateSeparator = QLatin1Char('-'); // the pattern's "/" must print the locale's separator
        const QDateTime when(QDate(2024, 3, 5), QTime(7, 8, 9));
        QCOMPARE(l.formatPattern(pattern, when), expected);
    }

    void mockClockDrivesNow()
    {
        MockClock clock(QDateTime(QDate(2020, 1, 1), QTime(0, 0)));
        QCOMPARE(Clock::currentDateTime(), QDateTime(QDate(2020, 1, 1), QTime(0, 0)));
        clock.advanceSecs(90);
        QCOMPARE(Clock::currentDateTime().time(), QTime(0, 1, 30));
    }
};

QTEST_GUILESS_MAIN(TestSuiteLocale)
#include "tst_suitelocale.moc"
