/*
 * Tests the alarm day files, the status log and the standard-error formatter against real files in
 * a temporary home. Each alarm line goes to a file for the calendar day of the time passed with
 * it, and errors reach the callback given to the log's constructor. The status log writes only
 * between Start and Stop. StandardErrorText splits a text into lines and marks each one.
 */
#include "app/TAlarmLog.h"
#include "app/TOperatorLog.h"
#include "app/TStatusLog.h"
#include "support/TempHome.h"

#include <QFile>
#include <QTest>

namespace {
// Returns an empty array when the file cannot be opened, so a file that was never written compares
// equal to empty content.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
SuiteTime at(int y, int mo, int d, int h, int mi, int s)
{
    return EncodeSuiteTime(y, mo, d, h, mi, s);
}
} // namespace

class TestLogging : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void alarmLinesFollowTheCalendarDay()
    {
        TempHome home;
        const QString dir = home.path() + QStringLiteral("Alarms");
        QVERIFY(TAlarmLog::EnsureDirectory(dir));
        QStringList errors;
        TAlarmLog log(dir, [&](const QString &e) { errors << e; });

        // The day file comes from the time argument, not the text: 23:59:59 on 5 March goes to
        // 20240305.ALM, one second past midnight goes to 20240306.ALM, and "second" has no
        // bracketed time yet lands in the 6 March file.
        log.LogAlarmLine(at(2024, 3, 5, 23, 59, 59), QStringLiteral("[2024/03/05 23:59:59] late"));
        log.LogAlarmLine(at(2024, 3, 6, 0, 0, 1), QStringLiteral("[2024/03/06 00:00:01] early"));
        log.LogAlarmLine(at(2024, 3, 6, 0, 0, 2), QStringLiteral("second"));

        QVERIFY(errors.isEmpty());
        QCOMPARE(readAll(dir + QStringLiteral("/20240305.ALM")),
            QByteArray("[2024/03/05 23:59:59] late\r\n"));
        QCOMPARE(readAll(dir + QStringLiteral("/20240306.ALM")),
            QByteArray("[2024/03/06 00:00:01] early\r\nsecond\r\n"));
    }

    void existingDayFileIsAppendedTo()
    {
        TempHome home;
        // writeFile returns the full path of the existing day file, so what is read back can be
        // compared with its old content plus the new line.
        const QString file = home.writeFile(QStringLiteral("Alarms/20240305.ALM"), "old\r\n");
        TAlarmLog log(home.path() + QStringLiteral("Alarms"), {});
        log.LogAlarmLine(at(2024, 3, 5, 8, 0, 0), QStringLiteral("new"));
        QCOMPARE(readAll(file), QByteArray("old\r\nnew\r\n"));
    }

    void missingDirectoryReportsBothErrorsAndRetries()
    {
        TempHome home;
        const QString dir = home.path() + QStringLiteral("Alarms");
        QStringList errors;
        TAlarmLog log(dir, [&](const QString &e) { errors << e; });

        // With no directory, this one call reports two errors, 1100 for creating the file and 1101
        // for writing it, each with the full file name.
        log.LogAlarmLine(at(2024, 3, 5, 8, 0, 0), QStringLiteral("lost"));
        const QString name = dir + QStringLiteral("/20240305.ALM");
        QCOMPARE(errors,
            QStringList({ QStringLiteral("Error 1100: Cannot create Alarms message file ") + name,
                QStringLiteral("Error 1101: Cannot write Alarms message to file ") + name }));

        // Logging stays on: once the directory exists the next alarm is written.
        QVERIFY(TAlarmLog::EnsureDirectory(dir));
        log.LogAlarmLine(at(2024, 3, 5, 8, 0, 1), QStringLiteral("kept"));
        QCOMPARE(readAll(name), QByteArray("kept\r\n"));
        QCOMPARE(errors.size(), 2);
    }

    void fullDiskReportsTheWriteAndRecovers()
    {
        TempHome home;
        const QString dir = home.path() + QStringLiteral("Alarms");
        QVERIFY(TAlarmLog::EnsureDirectory(dir));
        const QString name = dir + QStringLiteral("/20240305.ALM");
        // The day file is a link to /dev/full, so opening it works but every write fails for lack
        // of space; only error 1101 is expected.
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), name));
        QStringList errors;
        TAlarmLog log(dir, [&](const QString &e) { errors << e; });

        log.LogAlarmLine(at(2024, 3, 5, 8, 0, 0), QStringLiteral("no room"));
        QCOMPARE(errors,
            QStringList(QStringLiteral("Error 1101: Cannot write Alarms message to file ") + name));

        // Once the link is gone, the next line creates an ordinary file, so one failed write does
        // not stop later lines.
        QVERIFY(QFile::remove(name));
        log.LogAlarmLine(at(2024, 3, 5, 8, 0, 1), QStringLiteral("room again"));
        QCOMPARE(readAll(name), QByteArray("room again\r\n"));
    }

    void directoryThatCannotBeCreated()
    {
        TempHome home;
        // A plain file stands where a directory is needed, so EnsureDirectory must return false.
        home.writeFile(QStringLiteral("plainfile"), "x");
        QVERIFY(!TAlarmLog::EnsureDirectory(home.path() + QStringLiteral("plainfile/Alarms")));
    }

    void statusLogAppendsOnlyWhileOn()
    {
        TempHome home;
        const QString path = home.path() + QStringLiteral("status.log");
        TStatusLog log;
        QVERIFY(log.Append(QStringLiteral("before start"))); // off: nothing to write, no error
        log.Start(path);
        QVERIFY(log.Append(QStringLiteral("one")));
        QVERIFY(log.Append(QStringLiteral("two")));
        log.Stop();
        // After Stop, Append still returns true but writes nothing, as it does before Start.
        QVERIFY(log.Append(QStringLiteral("after stop")));
        QCOMPARE(readAll(path), QByteArray("one\r\ntwo\r\n"));
    }

    void statusLogWriteFailureIsReported()
    {
        TempHome home;
        home.writeFile(QStringLiteral("plainfile"), "x");
        TStatusLog log;
        // The path is under a plain file, so the log cannot be written there and Append reports
        // false.
        log.Start(home.path() + QStringLiteral("plainfile/status.log"));
        QVERIFY(!log.Append(QStringLiteral("line")));
        QVERIFY(log.IsOn()); // stays on; every failing line is reported by the caller
    }

    // A status line on standard error: each of its lines is marked, so that a log reader never
    // takes the second line of a report for a line of another program; under a journal stream
    // each also carries its priority.
    void standardErrorMarksEveryLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("priority");
        QTest::addColumn<QByteArray>("written");
        // A priority of -1 adds no "<n>" prefix; in the last row, 3 puts "<3>" before the mark on
        // each line.
        QTest::newRow("one line") << "Ready.." << -1 << QByteArray("nbalarm: Ready..\n");
        QTest::newRow("CR LF between lines")
            << "Connected to A.\r\nConnected to B" << -1
            << QByteArray("nbalarm: Connected to A.\nnbalarm: Connected to B\n");
        QTest::newRow("LF and lone CR")
            << "a\nb\rc" << -1 << QByteArray("nbalarm: a\nnbalarm: b\nnbalarm: c\n");
        // A trailing break adds no empty marked line, but an empty line between two others is kept
        // and marked.
        QTest::newRow("ending with its break") << "a\r\n" << -1 << QByteArray("nbalarm: a\n");
        QTest::newRow("empty line inside")
            << "a\n\nb" << -1 << QByteArray("nbalarm: a\nnbalarm: \nnbalarm: b\n");
        QTest::newRow("priority on every line")
            << "Error 610: x.\r\nError 624: y" << 3
            << QByteArray("<3>nbalarm: Error 610: x.\n<3>nbalarm: Error 624: y\n");
    }
    void standardErrorMarksEveryLine()
    {
        QFETCH(QString, text);
        QFETCH(int, priority);
        QFETCH(QByteArray, written);
        // The caller passes the mark, and the written lines end in LF only, whatever breaks the
        // input used.
        QCOMPARE(TOperatorLog::StandardErrorText(text, "nbalarm: ", priority), written);
    }
};

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
