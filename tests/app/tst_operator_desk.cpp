// The operator desk and the audit trail over real lists, journal and day files: acknowledgement
// by id with operator and comment (lists, journal, audit file and record, announcement, sound),
// refusals, the audit file's lines and its failures, and shelving without a shelf keeper.

#include "support/MockClock.h"
#include "support/OperatorDeskFixture.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

const QDateTime Start(QDate(2026, 5, 4), QTime(23, 59, 0));

// An in-memory shelf keeper, to see that the desk forwards to it.
struct ShelfRecorder final : TShelfCommands
{
    Outcome Shelve(const QString &target, int minutes, const QString &reason,
        const QString &operatorName) override
    {
        Calls << QStringList { target, QString::number(minutes), reason, operatorName };
        return { true, {}, 1 };
    }
    Outcome Unshelve(const QString &target, const QString &operatorName) override
    {
        Calls << QStringList { target, operatorName };
        return { false, QStringLiteral("RIV9 is not shelved"), 0 };
    }
    QList<Shelf> Shelved() const override { return { { "RIV1", {}, {}, "anna", "works" } }; }
    QList<QStringList> Calls;
};

} // namespace

class TestOperatorDesk final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void acknowledgeById_data()
    {
        // Three alarms are waiting (rows 0..2 of their ids: A3, A2, A1 on screen); the ids asked
        // by their place among them (-1: an id no alarm has), what is left waiting.
        QTest::addColumn<QList<int>>("asked");
        QTest::addColumn<QStringList>("acked");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("one") << QList<int> { 1 } << QStringList { "RIV1.B High" }
                             << QStringList { "RIV1.C High", "RIV1.A High" };
        QTest::newRow("two, oldest goes first, one unknown")
            << QList<int> { 2, 0, -1 } << QStringList { "RIV1.A High", "RIV1.C High" }
            << QStringList { "RIV1.B High" };
        QTest::newRow("the same id twice") << QList<int> { 0, 0 } << QStringList { "RIV1.A High" }
                                           << QStringList { "RIV1.C High", "RIV1.B High" };
        QTest::newRow("all") << QList<int> { 0, 1, 2 }
                             << QStringList { "RIV1.A High", "RIV1.B High", "RIV1.C High" }
                             << QStringList {};
    }
    void acknowledgeById()
    {
        QFETCH(QList<int>, asked);
        QFETCH(QStringList, acked);
        QFETCH(QStringList, left);
        MockClock clock(Start);
        TempHome home;
        QList<qint64> ids;
        {
            OperatorDeskFixture f(home.path());
            ids = f.Raise({ "RIV1.A High", "RIV1.B High", "RIV1.C High" });
            QList<qint64> wanted;
            for (const int at : asked)
                wanted << (at < 0 ? 999999 : ids[at]);
            const TShelfCommands::Outcome done
                = f.Desk.Acknowledge(wanted, QStringLiteral("pump\r\nchecked\tok"), "anna");
            QVERIFY(done.Ok);
            QCOMPARE(done.Count, acked.size());

            QCOMPARE(f.Alarms.Lines(), left);
            QCOMPARE(f.Acked.Lines(), acked); // the line's own text, unchanged
            const QModelIndex first = f.Acked.index(0);
            QCOMPARE(first.data().toString(), acked[0]);
            QCOMPARE(first.data(Qt::ToolTipRole).toString(),
                "Acknowledged by anna at 2026-05-04 23:59:00: pump\r\nchecked\tok");
            QCOMPARE(f.SoundStops, 1);
            QCOMPARE(f.Announced.Acked.size(), acked.size());
            for (const TConsoleObserver::Alarm &alarm : f.Announced.Acked) {
                QCOMPARE(alarm.AckOperator, "anna");
                QCOMPARE(alarm.AckedAt, Start);
                QCOMPARE(alarm.AckComment, "pump\r\nchecked\tok");
            }

            // One audit line per alarm; the comment's breaks cannot start a line of their own.
            const QStringList lines = f.AuditLines(Start.date());
            QCOMPARE(lines.size(), acked.size());
            for (int i = 0; i < lines.size(); ++i)
                QCOMPARE(lines[i],
                    QStringLiteral("2026-05-04 23:59:00\tanna\tacknowledge\t%1\tpump checked ok")
                        .arg(f.Announced.Acked[i].Id));
            QCOMPARE(f.ServicesStub.Lines, QStringList());
        }
        // After a restart: the acknowledged alarms do not come back; the audit is kept.
        OperatorDeskFixture f(home.path());
        QCOMPARE(f.Journal.RestoreAlarms().size(), left.size());
        const QList<TJournalAudit> audit = f.Audit.Records({}, {}, 200);
        QCOMPARE(audit.size(), acked.size());
        QCOMPARE(audit.front().Operator, "anna");
        QCOMPARE(audit.front().Action, "acknowledge");
        QCOMPARE(audit.front().Comment, "pump\r\nchecked\tok"); // the journal keeps it as given
    }

    void acknowledgeRefused()
    {
        MockClock clock(Start);
        TempHome home;
        OperatorDeskFixture f(home.path());
        const QList<qint64> ids = f.Raise({ "RIV1.A High" });
        for (const QList<qint64> &asked : { QList<qint64> {}, QList<qint64> { 424242, -1 } }) {
            const TShelfCommands::Outcome done = f.Desk.Acknowledge(asked, {}, "anna");
            QVERIFY(!done.Ok);
            QCOMPARE(done.Error, TOperatorDesk::NoneToAcknowledgeText);
        }
        QCOMPARE(f.Alarms.Count(), 1);
        QCOMPARE(f.Announced.Acked.size(), 0);
        QCOMPARE(f.AuditLines(Start.date()), QStringList());
        // Acknowledged once: the second time it is no longer waiting.
        QVERIFY(f.Desk.Acknowledge(ids, {}, "anna").Ok);
        QVERIFY(!f.Desk.Acknowledge(ids, {}, "bert").Ok);
    }

    // Ack All and Ack Selected go through the desk: the operator is recorded without a comment.
    void rowsAndAll()
    {
        MockClock clock(Start);
        TempHome home;
        OperatorDeskFixture f(home.path());
        f.Raise({ "RIV1.A High", "RIV1.B High", "RIV1.C High" });
        QCOMPARE(f.Desk.AcknowledgeRows({ 2, 7, -1, 2 }, {}, "anna"), 1);
        QCOMPARE(f.Acked.Lines(), QStringList { "RIV1.A High" });
        clock.advanceSecs(120); // the next day: a new file
        QCOMPARE(f.Desk.AcknowledgeAll({}, "bert"), 2);
        QCOMPARE(f.Acked.Lines(), QStringList({ "RIV1.A High", "RIV1.B High", "RIV1.C High" }));
        QCOMPARE(f.AuditLines(Start.date()).size(), 1);
        const QStringList nextDay = f.AuditLines(Start.date().addDays(1));
        QCOMPARE(nextDay.size(), 2);
        QVERIFY(nextDay[0].startsWith("2026-05-05 00:01:00\tbert\tacknowledge\t"));
        QVERIFY(nextDay[0].endsWith('\t')); // no comment
        // Nothing waiting: the sound stops all the same, nothing is recorded.
        QCOMPARE(f.Desk.AcknowledgeAll({}, "bert"), 0);
        QCOMPARE(f.SoundStops, 3);
        QCOMPARE(f.AuditLines(Start.date().addDays(1)).size(), 2);
    }

    // A day file that cannot be written is an error line at every record; the command goes on.
    void auditFileUnwritable()
    {
        MockClock clock(Start);
        TempHome home;
        home.writeFile(QStringLiteral("Alarms"), "a file where the folder should be");
        OperatorDeskFixture f(home.path());
        const QList<qint64> ids = f.Raise({ "RIV1.A High", "RIV1.B High" });
        QVERIFY(f.Desk.Acknowledge({ ids[0] }, {}, "anna").Ok);
        QVERIFY(f.Desk.Acknowledge({ ids[1] }, {}, "anna").Ok);
        const QString error = TAuditTrail::WriteErrorText.arg(f.Audit.FileNameFor(Start.date()));
        QCOMPARE(f.ServicesStub.Lines, QStringList({ error, error }));
        QCOMPARE(f.Alarms.Count(), 0);
        QCOMPARE(f.Audit.Records({}, {}, 10).size(), 2); // the journal has them
    }

    void shelving()
    {
        TempHome home;
        OperatorDeskFixture f(home.path());
        TShelfCommands::Outcome done = f.Desk.Shelve("RIV1", 60, "works", "anna");
        QVERIFY(!done.Ok);
        QCOMPARE(done.Error, QStringLiteral("Shelving is not available"));
        QVERIFY(!f.Desk.Unshelve("RIV1", "anna").Ok);
        QVERIFY(f.Desk.Shelved().isEmpty());

        ShelfRecorder shelves;
        f.Desk.SetShelves(&shelves);
        QVERIFY(f.Desk.Shelve("RIV1", 60, "works", "anna").Ok);
        done = f.Desk.Unshelve("RIV9", "bert");
        QCOMPARE(done.Error, QStringLiteral("RIV9 is not shelved"));
        QCOMPARE(shelves.Calls,
            QList<QStringList>({ { "RIV1", "60", "works", "anna" }, { "RIV9", "bert" } }));
        QCOMPARE(f.Desk.Shelved().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestOperatorDesk)
#include "tst_operator_desk.moc"
