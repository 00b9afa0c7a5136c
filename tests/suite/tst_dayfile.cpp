/*
 * Checks how TDayFile turns a name template, an extension and a directory into a file name, and
 * fills its yyyy, yy, mm, dd, hh and mi fields from a SuiteTime. A #NN marker sets the step of the
 * smallest field: the time is rounded down to that step and the marker is removed from the name.
 * Period is the step in seconds, but fields of a day or longer count in days, so yyyymm#03 gives 3
 * × 86400. NameFor fills Name and records LastTime, and PeriodChanged compares a new time against
 * that LastTime.
 */
#include "suite/TDayFile.h"

#include <QTest>

// The time of day defaults to midnight.
static SuiteTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return EncodeSuiteTime(y, mo, d, h, mi, s);
}

class TestDayFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dailyAlarmFile()
    {
        // Before any NameFor, Name shows the template unfilled.
        TDayFile file("yyyymmdd", ".ALM", "/home/op/nimbrel/Alarms");
        QCOMPARE(file.Name(), QStringLiteral("/home/op/nimbrel/Alarms/yyyymmdd.ALM"));
        QVERIFY(file.HasDateFields());
        QCOMPARE(file.Period(), 86400);
        // Any time of 5 March 2024 names the same file.
        for (const SuiteTime t :
            { at(2024, 3, 5), at(2024, 3, 5, 13, 45, 1), at(2024, 3, 5, 23, 59, 59) }) {
            file.NameFor(t);
            QCOMPARE(file.Name(), QStringLiteral("/home/op/nimbrel/Alarms/20240305.ALM"));
        }
        file.NameFor(at(2024, 3, 6));
        QCOMPARE(file.Name(), QStringLiteral("/home/op/nimbrel/Alarms/20240306.ALM"));
    }

    void names_data()
    {
        // The filled column is the result of NameAt for 2024-03-05 07:08:09.
        QTest::addColumn<QString>("templ");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("name"); // as built
        QTest::addColumn<QString>("filled"); // for 2024-03-05 07:08:09
        QTest::addColumn<int>("period");
        QTest::newRow("directory with slash") << "yyyymmdd"
                                              << ".ALM"
                                              << "/data/"
                                              << "/data/yyyymmdd.ALM"
                                              << "/data/20240305.ALM" << 86400;
        // Letter pairs in the directory are not date fields.
        QTest::newRow("directory letters kept") << "yyyymmdd"
                                                << ".ALM"
                                                << "/srv/admin/odd/hhmm"
                                                << "/srv/admin/odd/hhmm/yyyymmdd.ALM"
                                                << "/srv/admin/odd/hhmm/20240305.ALM" << 86400;
        // A template that already has a dot drops the extension, and yy fills two digits, giving
        // 24.
        QTest::newRow("template with a dot") << "log_yymmdd.txt"
                                             << ".ALM"
                                             << "/d"
                                             << "/d/log_yymmdd.txt"
                                             << "/d/log_240305.txt" << 86400;
        // An extension without a dot gets one added.
        QTest::newRow("extension without dot") << "yyyymm"
                                               << "DAT"
                                               << "/d"
                                               << "/d/yyyymm.DAT"
                                               << "/d/202403.DAT" << 86400;
        // A template that starts with '/' is a full path, so the directory is ignored.
        QTest::newRow("template is a path") << "/var/yyyy/mmdd"
                                            << ".D"
                                            << "/ignored"
                                            << "/var/yyyy/mmdd.D"
                                            << "/var/2024/0305.D" << 86400;
        // With an empty directory and extension the name is the bare template; hh alone gives a
        // period of 3600.
        QTest::newRow("no directory") << "ddhh"
                                      << ""
                                      << ""
                                      << "ddhh"
                                      << "0507" << 3600;
        QTest::newRow("hours") << "yyyymmddhh"
                               << ".H"
                               << "/d"
                               << "/d/yyyymmddhh.H"
                               << "/d/2024030507.H" << 3600;
        // Hour 07 rounded down to a multiple of 6 gives 06, and the period is 6 × 3600 = 21600.
        QTest::newRow("six hours") << "yyyymmddhh#06"
                                   << ".H"
                                   << "/d"
                                   << "/d/yyyymmddhh.H"
                                   << "/d/2024030506.H" << 21600;
        QTest::newRow("minutes") << "yyyymmddhhmi"
                                 << ".M"
                                 << "/d"
                                 << "/d/yyyymmddhhmi.M"
                                 << "/d/202403050708.M" << 60;
        // Minute 08 rounded down to a multiple of 15 gives 00.
        QTest::newRow("15 minutes") << "yyyymmddhhmi#15"
                                    << ".M"
                                    << "/d"
                                    << "/d/yyyymmddhhmi.M"
                                    << "/d/202403050700.M" << 900;
        QTest::newRow("marker before the fields") << "#15yyyymmddhhmi"
                                                  << ".M"
                                                  << "/d"
                                                  << "/d/yyyymmddhhmi.M"
                                                  << "/d/202403050700.M" << 900;
        // A step of 00 is treated as 1, so the minute stays 08 and the period is 60.
        QTest::newRow("marker 00 is one step") << "mi#00"
                                               << ".M"
                                               << "/d"
                                               << "/d/mi.M"
                                               << "/d/08.M" << 60;
        // Days count from 1 in steps of 7 (1–7, 8–14, …), so day 5 falls in the step starting on
        // day 1.
        QTest::newRow("weekly days start at 1") << "yyyymmdd#07"
                                                << ".W"
                                                << "/d"
                                                << "/d/yyyymmdd.W"
                                                << "/d/20240301.W" << 7 * 86400;
        // Months count from 1 in steps of 3, so March belongs to the step starting in January,
        // 202401.
        QTest::newRow("quarterly months start at 1") << "yyyymm#03"
                                                     << ".Q"
                                                     << "/d"
                                                     << "/d/yyyymm.Q"
                                                     << "/d/202401.Q" << 3 * 86400;
        // The year 2024 rounds down to a multiple of 10, giving 2020.
        QTest::newRow("decades") << "yyyy#10"
                                 << ".Y"
                                 << "/d"
                                 << "/d/yyyy.Y"
                                 << "/d/2020.Y" << 10 * 86400;
        // A '#' not followed by two digits stays literal text. With no date fields the period is
        // still 86400.
        QTest::newRow("hash without digits stays") << "a#1b"
                                                   << ".X"
                                                   << "/d"
                                                   << "/d/a#1b.X"
                                                   << "/d/a#1b.X" << 86400;
    }
    void names()
    {
        QFETCH(QString, templ);
        QFETCH(QString, extension);
        QFETCH(QString, directory);
        QFETCH(QString, name);
        QFETCH(QString, filled);
        QFETCH(int, period);
        TDayFile file(templ, extension, directory);
        QCOMPARE(file.Name(), name);
        QCOMPARE(file.Period(), period);
        QCOMPARE(file.NameAt(at(2024, 3, 5, 7, 8, 9)), filled);
    }

    // PeriodChanged is checked before each NameFor, so it compares with the time of the previous
    // step. The first step is a change because nothing has been named yet.
    void fifteenMinuteFiles()
    {
        TDayFile file("yyyymmddhhmi#15", ".DAT", "/d");
        QCOMPARE(file.Step(), 15);
        struct Step
        {
            SuiteTime t;
            bool changed;
            const char *name;
        };
        const Step steps[] = {
            { at(2024, 3, 5, 10, 0, 0), true, "/d/202403051000.DAT" },
            { at(2024, 3, 5, 10, 7, 30), false, "/d/202403051000.DAT" },
            { at(2024, 3, 5, 10, 14, 59), false, "/d/202403051000.DAT" },
            { at(2024, 3, 5, 10, 15, 0), true, "/d/202403051015.DAT" },
            { at(2024, 3, 5, 10, 29, 59), false, "/d/202403051015.DAT" },
            { at(2024, 3, 5, 10, 30, 0), true, "/d/202403051030.DAT" },
            { at(2024, 3, 5, 23, 59, 0), true, "/d/202403052345.DAT" },
            { at(2024, 3, 6, 0, 0, 0), true, "/d/202403060000.DAT" },
            // Going back in time is a change as well.
            { at(2024, 3, 5, 23, 50, 0), true, "/d/202403052345.DAT" },
        };
        for (const Step &s : steps) {
            QCOMPARE(file.PeriodChanged(s.t), s.changed);
            file.NameFor(s.t);
            QCOMPARE(file.Name(), QString::fromLatin1(s.name));
        }
    }

    void nameForWithoutPeriodChanged()
    {
        TDayFile file("yyyymmddhh", ".H", "/d");
        // LastTime is -1 until the first NameFor.
        QCOMPARE(file.LastTime(), SuiteTime(-1));
        file.NameFor(at(2024, 3, 5, 9, 59));
        QCOMPARE(file.Name(), QStringLiteral("/d/2024030509.H"));
        QCOMPARE(file.LastTime(), at(2024, 3, 5, 9, 59));
        // The same hour is no change; the next is.
        QVERIFY(!file.PeriodChanged(at(2024, 3, 5, 9, 0)));
        QVERIFY(file.PeriodChanged(at(2024, 3, 5, 10, 0)));
        file.NameFor(at(2024, 3, 5, 10, 0));
        QCOMPARE(file.Name(), QStringLiteral("/d/2024030510.H"));
    }

    void withoutDateFields()
    {
        // mm and dd in the directory are not fields, and the template has none, so PeriodChanged
        // gives false.
        TDayFile file("alarms", ".LOG", "/var/mm/dd");
        QVERIFY(!file.HasDateFields());
        QVERIFY(!file.PeriodChanged(at(2024, 3, 5)));
        file.NameFor(at(2024, 3, 5));
        QCOMPARE(file.Name(), QStringLiteral("/var/mm/dd/alarms.LOG"));
    }

    void oddTimesStayInTheirFields()
    {
        TDayFile file("yyyymmdd", ".ALM", "/d");
        // A time before the suite epoch and the largest one still fill exactly the fields.
        file.NameFor(-86400 * 400);
        QCOMPARE(file.Name().size(), QStringLiteral("/d/yyyymmdd.ALM").size());
        file.NameFor(std::numeric_limits<qint64>::max());
        QCOMPARE(file.Name().size(), QStringLiteral("/d/yyyymmdd.ALM").size());
        QVERIFY(file.Name().endsWith(QLatin1String(".ALM")));
        file.NameFor(at(2024, 3, 5));
        QCOMPARE(file.Name(), QStringLiteral("/d/20240305.ALM"));
    }
};

QTEST_GUILESS_MAIN(TestDayFile)
#include "tst_dayfile.moc"
