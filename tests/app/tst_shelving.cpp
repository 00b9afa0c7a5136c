// Shelving a station or sensor: the commands' rules, what IsShelved answers, the expiry with
// its audit record and status line, and the shelves that outlive a restart in the journal.

#include "app/TShelving.h"
#include "core/TAppSettings.h"
#include "core/TAuditSink.h"
#include "journal/TNotifyJournal.h"
#include "support/ConsoleServicesStub.h"
#include "support/MockClock.h"
#include "support/PinnedLocale.h"

#include <QTest>

namespace {

// Keeps every status line the console is asked to show, in order, so tests can check the exact
// texts the shelving sends to the operator.
class RecordingConsole final : public ConsoleServicesStub
{
public:
    void AddStatusLine(const QString &text) override { lines.append(text); }
    QStringList lines;
};

// Stores each audit call as one four-item list (operator, action, target, comment), so a whole
// record can be checked with a single QCOMPARE.
class RecordingAudit final : public TAuditSink
{
public:
    void Audit(const QString &operatorName, const QString &action, const QString &target,
        const QString &comment) override
    {
        records.append(QStringList { operatorName, action, target, comment });
    }
    QList<QStringList> records;
};

// A journal that keeps its shelves in memory, across the TShelving objects that use it.
class ShelfJournal final : public TNotifyJournal
{
public:
    bool Open() override { return true; }
    bool IsOpen() const override { return true; }
    QString LastError() const override { return {}; }
    bool RecordAlarms(QList<TJournalAlarm> &) override { return true; }
    bool AcknowledgeAlarms(const QList<qint64> &, const QDateTime &) override { return true; }
    QList<TJournalAlarm> UnacknowledgedAlarms() override { return {}; }
    bool RecordJobs(QList<TJournalJob *>) override { return true; }
    QList<TJournalJob> PendingJobs() override { return {}; }
    int PendingJobCount() override { return 0; }
    Claim ClaimJob(qint64) override { return Claim::Held; }
    bool RecordAttempt(const TJournalAttempt &) override { return true; }
    bool CancelJobs(const QString &) override { return true; }
    int Purge(const QDateTime &) override { return 0; }
    bool RecordAudit(const TJournalAudit &) override { return true; }
    QList<TJournalAudit> AuditBetween(const QDateTime &, const QDateTime &, int) override
    {
        return {};
    }
    // With failSave set, nothing is stored and the save reports failure. Otherwise the map is
    // keyed by Target, so a second shelf of the same target replaces the first.
    bool SaveShelf(const TJournalShelf &shelf) override
    {
        if (failSave)
            return false;
        shelves.insert(shelf.Target, shelf);
        return true;
    }
    // Removing a target that is not held still returns true, because QMap::remove does nothing for
    // an absent key.
    bool RemoveShelf(const QString &target) override
    {
        shelves.remove(target);
        return true;
    }
    // QMap::values comes back ordered by target name, not by expiry, so any soonest-first order
    // has to come from TShelving itself.
    QList<TJournalShelf> Shelves() override { return shelves.values(); }

    // Public so tests can look straight into the journal. It is also how a second TShelving given
    // this journal sees the shelves the first one saved.
    QMap<QString, TJournalShelf> shelves;
    bool failSave = false;
};

// Members are built in declaration order, so settings and console exist before shelving, whose
// constructor takes them. Audit and journal are attached in the constructor body, before any test
// step runs.
struct Fixture
{
    // The locale is pinned before any shelf is made, because the status lines contain a formatted
    // date and time that tests compare as exact text.
    Fixture()
        : shelving(settings, console)
    {
        pinTestLocale();
        shelving.SetAuditSink(&audit);
        shelving.SetJournal(&journal);
    }
    MockClock clock;
    TAppSettings settings;
    RecordingConsole console;
    RecordingAudit audit;
    ShelfJournal journal;
    TShelving shelving;
};

} // namespace

class TestShelving : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a target text, a length in minutes and the expected error; an empty error
    // means the shelve must succeed. The rows bracket the range: 1 and 1440 (24*60) pass, while 0
    // and 1441 both give the same range message.
    void shelveRules_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("error");

        QTest::newRow("a station") << "RIV1" << 60 << "";
        // Blanks around the name are accepted and trimmed: shelveRules expects " RIV1.HH " to
        // reach the audit as "RIV1.HH".
        QTest::newRow("a sensor, blanks around") << " RIV1.HH " << 1 << "";
        QTest::newRow("the longest") << "RIV1" << 24 * 60 << "";
        QTest::newRow("no time") << "RIV1" << 0 << "A shelf lasts 1 to 1440 minutes";
        QTest::newRow("beyond MaxShelveHours")
            << "RIV1" << 24 * 60 + 1 << "A shelf lasts 1 to 1440 minutes";
        QTest::newRow("nothing named")
            << "  " << 5 << "Name a station (RIV1) or a sensor (RIV1.HH) to shelve";
        QTest::newRow("three parts")
            << "RIV1.HH.X" << 5 << "Not a station or sensor name: RIV1.HH.X";
        QTest::newRow("an empty sensor") << "RIV1." << 5 << "Not a station or sensor name: RIV1.";
        // The escape character comes back in the error as the six printable characters \x1B, not
        // as the raw control character.
        QTest::newRow("a control character")
            << "RIV\x1b" << 5 << "Not a station or sensor name: RIV\\x1B";
    }

    // A refused shelve must leave no trace: no shelf in the list or in the journal, and no audit
    // record. A successful one leaves exactly one of each, with Until equal to the clock's time
    // plus minutes*60 seconds; for example, 60 minutes gives 3600 seconds later.
    void shelveRules()
    {
        QFETCH(QString, target);
        QFETCH(int, minutes);
        QFETCH(QString, error);

        Fixture f;
        const TShelfCommands::Outcome out = f.shelving.Shelve(target, minutes, "works", "ann");
        QCOMPARE(out.Error, error);
        QCOMPARE(out.Ok, error.isEmpty());
        QCOMPARE(f.shelving.Shelved().size(), error.isEmpty() ? 1 : 0);
        QCOMPARE(f.journal.shelves.size(), error.isEmpty() ? 1 : 0);
        QCOMPARE(f.audit.records.size(), error.isEmpty() ? 1 : 0);
        if (error.isEmpty()) {
            QCOMPARE(f.audit.records.front(),
                QStringList({ "ann", "shelve", target.trimmed(), "works" }));
            QCOMPARE(f.shelving.Shelved().front().Until,
                f.clock.currentDateTime().addSecs(minutes * 60));
        }
    }

    // A station shelf covers all its sensors and its no-data alarm (empty sensor). A sensor shelf
    // covers only that one sensor. RIV10 shows the station must match as a whole name, not as a
    // prefix. An alarm with no station is never covered.
    void isShelved_data()
    {
        QTest::addColumn<QString>("shelved");
        QTest::addColumn<QString>("station");
        QTest::addColumn<QString>("sensor");
        QTest::addColumn<bool>("answer");

        QTest::newRow("station: its sensor") << "RIV1"
                                             << "RIV1"
                                             << "HH" << true;
        QTest::newRow("station: its no-data alarm") << "RIV1"
                                                    << "RIV1"
                                                    << "" << true;
        QTest::newRow("station: another station") << "RIV1"
                                                  << "RIV10"
                                                  << "HH" << false;
        QTest::newRow("sensor: that sensor") << "RIV1.HH"
                                             << "RIV1"
                                             << "HH" << true;
        QTest::newRow("sensor: another sensor") << "RIV1.HH"
                                                << "RIV1"
                                                << "TW" << false;
        QTest::newRow("sensor: the station's no-data alarm") << "RIV1.HH"
                                                             << "RIV1"
                                                             << "" << false;
        QTest::newRow("names in any case") << "riv1.hh"
                                           << "RIV1"
                                           << "hH" << true;
        QTest::newRow("a system alarm") << "RIV1"
                                        << ""
                                        << "" << false;
    }

    // The answer is checked before the shelf, during it and after it. Unshelving by the
    // upper-cased name works even for "riv1.hh", and the unshelve audit then carries the name as
    // it was given to Shelve, not as given to Unshelve.
    void isShelved()
    {
        QFETCH(QString, shelved);
        QFETCH(QString, station);
        QFETCH(QString, sensor);
        QFETCH(bool, answer);

        Fixture f;
        QVERIFY(!f.shelving.IsShelved(station, sensor));
        QVERIFY(f.shelving.Shelve(shelved, 30, {}, "ann").Ok);
        QCOMPARE(f.shelving.IsShelved(station, sensor), answer);
        QVERIFY(f.shelving.Unshelve(shelved.toUpper(), "bob").Ok);
        QVERIFY(!f.shelving.IsShelved(station, sensor));
        QCOMPARE(f.audit.records.last(), QStringList({ "bob", "unshelve", shelved, "" }));
        QVERIFY(f.journal.shelves.isEmpty());
    }

    // At expiry a shelf ends by itself: an audit record by NBAlarm and a status line.
    void expiresByItself()
    {
        Fixture f;
        QVERIFY(f.shelving.Shelve("RIV1", 5, "pump works", "ann").Ok);
        QVERIFY(f.shelving.Shelve("RIV2.HH", 10, "sensor swap", "ann").Ok);
        QCOMPARE(f.shelving.Shelved().front().Target, QStringLiteral("RIV1")); // soonest first
        // One second short of the five minutes nothing ends. The next second reaches Until exactly
        // and ends RIV1, so a shelf expires at its boundary moment, not after it.
        f.clock.advanceSecs(5 * 60 - 1);
        QCOMPARE(f.shelving.ExpireDue(), 0);
        f.clock.advanceSecs(1);
        QCOMPARE(f.shelving.ExpireDue(), 1);
        QVERIFY(!f.shelving.IsShelved("RIV1", "HH"));
        QVERIFY(f.shelving.IsShelved("RIV2", "HH"));
        QCOMPARE(
            f.audit.records.last(), QStringList({ "NBAlarm", "unshelve-expired", "RIV1", "" }));
        QCOMPARE(f.console.lines.last(), QStringLiteral("Unshelved RIV1: its shelf expired"));
        // The first status line comes from the shelve itself: the target, its minutes, the end
        // time in the pinned format, the operator and the reason.
        QCOMPARE(f.console.lines.first(),
            QStringLiteral("Shelved RIV1 for 5 min, until 03/05/2024 12:05, by ann: pump works"));
        QVERIFY(!f.journal.shelves.contains("RIV1"));
        // Once expired, the target is gone from the shelves, so a manual unshelve is refused with
        // an error instead of succeeding again.
        QCOMPARE(f.shelving.Unshelve("RIV1", "ann").Error, QStringLiteral("RIV1 is not shelved"));
    }

    // The shelves outlive a restart; those whose time ran out meanwhile end at the start.
    void shelvesOutliveARestart()
    {
        Fixture f;
        QVERIFY(f.shelving.Shelve("RIV1", 60, "flood works", "ann").Ok);
        QVERIFY(f.shelving.Shelve("RIV2.HH", 5, "swap", "ann").Ok);

        // After ten minutes, RIV2.HH (5 min) has run out while RIV1 (60 min) still holds.
        f.clock.advanceSecs(10 * 60);
        // The restarted object gets its own audit sink, so only what Load does is recorded. It
        // shares settings, console and journal with the first object.
        RecordingAudit audit;
        TShelving restarted(f.settings, f.console);
        restarted.SetAuditSink(&audit);
        restarted.SetJournal(&f.journal);
        // Load takes the shelves from the journal and ends at once those whose Until has passed,
        // auditing each as expired. The reason of the surviving shelf comes through unchanged.
        restarted.Load();
        QVERIFY(restarted.IsShelved("RIV1", "HH"));
        QVERIFY(!restarted.IsShelved("RIV2", "HH"));
        QCOMPARE(restarted.Shelved().size(), 1);
        QCOMPARE(restarted.Shelved().front().Reason, QStringLiteral("flood works"));
        QCOMPARE(audit.records,
            QList<QStringList>({ { "NBAlarm", "unshelve-expired", "RIV2.HH", "" } }));
    }

    // A journal that cannot keep the shelf: the shelf holds for this run, and the operator is
    // told that it ends at a restart.
    void journalThatCannotKeepIt()
    {
        Fixture f;
        // SaveShelf now returns false. Shelve must still report Ok and hold the shelf in memory,
        // telling the operator through an ERROR status line that names the target.
        f.journal.failSave = true;
        QVERIFY(f.shelving.Shelve("RIV1", 60, {}, "ann").Ok);
        QVERIFY(f.shelving.IsShelved("RIV1", {}));
        QVERIFY(f.console.lines.contains(
            "ERROR: The journal could not keep the shelf of RIV1: it ends at a restart"));
    }
};

QTEST_GUILESS_MAIN(TestShelving)
#include "tst_shelving.moc"
