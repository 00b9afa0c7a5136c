// The status lines of refused connections: the first refusal of an address for a reason has its
// line, later ones are counted and told once a minute, on the program's clock.

#include "links/dde/TDdeRefusalLog.h"
#include "support/MockClock.h"

#include <QTest>

namespace {

struct LogFixture
{
    MockClock clock;
    QStringList lines;
    TDdeRefusalLog log { [this](const QString &line) { lines.append(line); } };

    void refuse(const QString &address, const QString &reason = QStringLiteral("wrong secret"))
    {
        log.refused(address, reason, QStringLiteral("first from %1: %2").arg(address, reason));
    }
    // The minute is over on the clock; the log looks at it within a second or so.
    void minutePasses(const QStringList &expected)
    {
        clock.advanceSecs(60);
        QTRY_COMPARE_WITH_TIMEOUT(lines, expected, 5000);
    }
};

} // namespace

class TestDdeRefusals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void floodOfOneAddress()
    {
        LogFixture f;
        for (int i = 0; i < 1000; ++i)
            f.refuse(QStringLiteral("10.1.2.3"));
        f.refuse(QStringLiteral("10.1.2.3"), QStringLiteral("the host is not allowed"));
        QStringList expected { "first from 10.1.2.3: wrong secret",
            "first from 10.1.2.3: the host is not allowed" };
        QCOMPARE(f.lines, expected);

        expected << "999 connections refused from 10.1.2.3 in the last minute: wrong secret";
        f.minutePasses(expected);
        // Nothing more during the next minute than the count at its end.
        f.refuse(QStringLiteral("10.1.2.3"));
        QCOMPARE(f.lines, expected);
        expected << "1 connection refused from 10.1.2.3 in the last minute: wrong secret";
        f.minutePasses(expected);
        // A quiet minute forgets the address: its next refusal has its own line again.
        f.clock.advanceSecs(60);
        QTest::qWait(1500);
        QCOMPARE(f.lines, expected);
        f.refuse(QStringLiteral("10.1.2.3"));
        expected << "first from 10.1.2.3: wrong secret";
        QCOMPARE(f.lines, expected);
    }

    // A peer with many addresses gets a line for each only up to a bound; the rest are counted
    // together.
    void manyAddresses()
    {
        LogFixture f;
        const int many = TDdeRefusalLog::MaxAddresses + 100;
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < many; ++i)
                f.refuse(QStringLiteral("fd00::%1").arg(i, 0, 16));
        QCOMPARE(f.lines.size(), TDdeRefusalLog::MaxAddresses + 1);
        QCOMPARE(f.lines.last(),
            QStringLiteral("first from fd00::%1: wrong secret")
                .arg(TDdeRefusalLog::MaxAddresses, 0, 16));
        f.clock.advanceSecs(60);
        QTRY_COMPARE_WITH_TIMEOUT(f.lines.size(), 2 * TDdeRefusalLog::MaxAddresses + 2, 5000);
        QVERIFY(f.lines.contains(
            QStringLiteral("%1 connections refused from other addresses in the last minute: "
                           "wrong secret")
                .arg(2 * 100 - 1)));
        QVERIFY(
            f.lines.contains("1 connection refused from fd00::0 in the last minute: wrong secret"));
    }
};

QTEST_GUILESS_MAIN(TestDdeRefusals)
#include "tst_dderefusals.moc"
