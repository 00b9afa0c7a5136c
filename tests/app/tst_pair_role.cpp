// A console of a redundant pair, in process: the shared journal's facade is a fake that the
// test drives (its role, the other console's acknowledgements and shelves), reached through the
// suite configuration's [Journal] Driver=QPSQL. What the console does with a role (sending or
// not, resuming, replaying, MQTT), how it says so (status line at the lowest detail level,
// audit record) and how it follows the other console without writing the journal again.

#include "app/TAuditTrail.h"
#include "app/TConsoleJournal.h"
#include "app/TConsoleLineList.h"
#include "app/TConsoleRole.h"
#include "app/TOperatorDesk.h"
#include "app/TPairRoleAdapter.h"
#include "app/TPairRoleSource.h"
#include "app/TShelving.h"
#include "core/TConsoleAnnouncer.h"
#include "mqtt/MqttFakes.h"
#include "mqtt/TMqttPublisher.h"
#include "notify/NotifyTestSupport.h"
#include "notify/SharedJournalFake.h"
#include "notify/email/TEmailChannel.h"
#include "notify/pager/TPagerChannel.h"
#include "notify/pager/TPagerJobItem.h"
#include "suite/TProfileFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

using Role = TPairRoleSource::Role;

// The pair's facade as the console sees it: its journal and the signals the test emits.
class FakePair final : public TPairRoleSource
{
public:
    TNotifyJournal &Journal() override { return Shared; }
    Role CurrentRole() const override { return Current; }
    qint64 Epoch() const override { return CurrentEpoch; }
    QString Holder() const override { return CurrentHolder; }

    void Become(Role role, qint64 epoch, const QString &holder, const QString &reason = {})
    {
        Current = role;
        CurrentEpoch = epoch;
        CurrentHolder = holder;
        emit roleChanged(role, epoch, holder, reason);
    }

    SharedJournalFake Shared;
    Role Current = Role::Standby;
    qint64 CurrentEpoch = 3;
    QString CurrentHolder = QStringLiteral("ops-b");
};

// A journal facade of the shape TPairRoleAdapter takes (the pair's TPairJournal).
class FakeFacade final : public QObject, public SharedJournalFake
{
    Q_OBJECT

public:
    enum class Role
    {
        Leader,
        Standby,
        Alone
    };
    Role CurrentRole() const { return Now; }
    Role Now = Role::Standby;

signals:
    void roleChanged(
        FakeFacade::Role role, qint64 epoch, const QString &holder, const QString &reason);
    void alarmsAcknowledged(
        const QList<qint64> &ids, const QDateTime &at, const QString &by, const QString &comment);
    void shelfSaved(const TJournalShelf &shelf);
    void shelfRemoved(const QString &target);
};

// The console's parts that a role acts on, wired as the console wires them, over a journal
// opened through the suite configuration of a pair. Its status lines are kept at the lowest
// detail level; its groups send e-mail and pages for system alarms to servers that refuse.
struct PairConsole
{
    PairConsole()
        : journal(console, settings)
        , scheduler(alarms, groups, settings, console)
        , audit(dir.path() + QStringLiteral("/Alarms"),
              [this](const QString &line) { console.statusLines << line; })
        , shelving(settings, console)
        , desk({ alarmLines, ackedLines, journal, audit, announcer, [this] { ++soundStops; }, {} })
        , mqtt(std::make_unique<FakeStatus>(), &desk, [](const QString &) {})
        , role({ console, scheduler, audit, desk, shelving, mqtt })
    {
        pinTestLocale();
        console.Detail = 0;
        scheduler.tmrSendNotify->stop();
        scheduler.SetSoundQueue(&sound);
        announcer.Add(&scheduler.Escalations());

        TProfileFile suite(dir.path() + QStringLiteral("/suite.ini"));
        suite.writeString(
            QStringLiteral("Journal"), QStringLiteral("Driver"), TConsoleJournal::PairDriver);
        suite.save();
        journal.SetPairFactory(
            [this](const QString &, const QString &, const TConsoleJournal::StatusSink &) {
                auto owned = std::make_unique<FakePair>();
                pair = owned.get();
                return owned;
            });
        journal.Open(dir.path() + QStringLiteral("/NBAlarm.XFG"), suite.fileName());
        scheduler.SetJournal(journal.Journal());
        audit.SetJournal(journal.Journal());
        shelving.SetJournal(journal.Journal());
        shelving.SetAuditSink(&audit);

        TAlarmGrpItem *g = groups.append(QStringLiteral("G"));
        g->EnableSystem = g->EnableEmail = g->EnablePager = g->EnableSound = true;
        g->Email.HostName = QStringLiteral("127.0.0.1");
        g->Email.Port = 1;
        g->Email.To = QStringLiteral("ops@example.org");
        sound.waves.insert(2, QStringLiteral("nodata.wav"));
    }

    int queued() const { return scheduler.Email().Count() + scheduler.Pager().Count(); }
    QStringList auditActions() const
    {
        QStringList actions;
        for (const TJournalAudit &a : std::as_const(pair->Shared.Audits))
            actions << a.Action;
        return actions;
    }

    MockClock clock;
    QTemporaryDir dir;
    RecordingConsole console;
    TAppSettings settings;
    TAlarmList alarms;
    TAlarmGrpList groups;
    FakeSound sound;
    TConsoleJournal journal;
    FakePair *pair = nullptr; // the journal's
    TNotificationScheduler scheduler;
    TAuditTrail audit;
    TShelving shelving;
    TConsoleLineList alarmLines;
    TConsoleLineList ackedLines;
    TConsoleAnnouncer announcer;
    int soundStops = 0;
    TOperatorDesk desk;
    TMqttPublisher mqtt;
    TConsoleRole role;
};

} // namespace

class TestPairRole : public QObject
{
    Q_OBJECT

private slots:
    // Without a pair nothing changes: the role is "single" and the console sends.
    void singleConsole()
    {
        RecordingConsole console;
        TAppSettings settings;
        TConsoleJournal journal(console, settings);
        QTemporaryDir dir;
        journal.Open(dir.path() + QStringLiteral("/NBAlarm.XFG"),
            dir.path() + QStringLiteral("/no-suite.ini"));
        QVERIFY(journal.Pair() == nullptr);
        QVERIFY(journal.Journal() != nullptr);
        QVERIFY(console.statusLines.filter(QStringLiteral("ERROR")).isEmpty());
    }

    // The adapter over the pair's facade passes its role and signals on as the console's role
    // source, and is the facade's journal.
    void adapterPassesTheFacadeOn()
    {
        auto owned = std::make_unique<FakeFacade>();
        FakeFacade *facade = owned.get();
        TPairRoleAdapter<FakeFacade> adapter(std::move(owned), 7);
        QCOMPARE(&adapter.Journal(), static_cast<TNotifyJournal *>(facade));
        QCOMPARE(adapter.LeaseSeconds(), 7);
        QCOMPARE(adapter.CurrentRole(), Role::Standby);
        facade->Now = FakeFacade::Role::Alone;
        QCOMPARE(adapter.CurrentRole(), Role::Alone);

        QList<Role> roles;
        QString reasons;
        QList<qint64> acked;
        QStringList shelves;
        connect(&adapter, &TPairRoleSource::roleChanged, this,
            [&](Role role, qint64, const QString &, const QString &reason) {
                roles << role;
                reasons += reason;
            });
        connect(&adapter, &TPairRoleSource::alarmsAcknowledged, this,
            [&](const QList<qint64> &ids) { acked << ids; });
        connect(&adapter, &TPairRoleSource::shelfSaved, this,
            [&](const TJournalShelf &shelf) { shelves << shelf.Target; });
        connect(&adapter, &TPairRoleSource::shelfRemoved, this,
            [&](const QString &target) { shelves << QStringLiteral("-") + target; });
        emit facade->roleChanged(FakeFacade::Role::Leader, 9, QStringLiteral("ops-a"), {});
        emit facade->roleChanged(FakeFacade::Role::Alone, 9, QStringLiteral("ops-a"), "gone");
        QCOMPARE(roles, (QList<Role> { Role::Leader, Role::Alone }));
        QCOMPARE(reasons, QStringLiteral("gone"));
        QCOMPARE(adapter.Epoch(), qint64(9));
        QCOMPARE(adapter.Holder(), QStringLiteral("ops-a"));
        emit facade->alarmsAcknowledged({ 4, 5 }, {}, QStringLiteral("maria"), {});
        emit facade->shelfSaved({ QStringLiteral("RIV1"), {}, {}, {}, {} });
        emit facade->shelfRemoved(QStringLiteral("RIV1"));
        QCOMPARE(acked, (QList<qint64> { 4, 5 }));
        QCOMPARE(shelves, (QStringList { QStringLiteral("RIV1"), QStringLiteral("-RIV1") }));
    }

    // Each role change is a status line at the lowest detail level and an audit record.
    void roleChangeIsALineAndAnAuditRecord_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("name");
        QTest::newRow("leader") << int(Role::Leader) << ""
                                << "This console leads the pair now (epoch 7)"
                                << "leader";
        QTest::newRow("standby") << int(Role::Standby) << ""
                                 << "This console stands by: ops-b leads the pair (epoch 7)"
                                 << "standby";
        QTest::newRow("alone") << int(Role::Alone) << "connection refused"
                               << "ERROR: The shared journal cannot be reached: this console "
                                  "goes on alone (connection refused)"
                               << "alone";
    }
    void roleChangeIsALineAndAnAuditRecord()
    {
        QFETCH(int, role);
        QFETCH(QString, reason);
        QFETCH(QString, line);
        QFETCH(QString, name);
        PairConsole c;
        QVERIFY(c.pair);
        // Attached as a leader first, so that every row is a change.
        c.pair->Current = Role::Leader;
        c.pair->CurrentEpoch = 6;
        c.role.Attach(c.pair);
        QVERIFY(c.console.statusLines.contains(
            QStringLiteral("This console leads the pair now (epoch 6)")));
        c.console.statusLines.clear();
        c.pair->Shared.Audits.clear();

        c.pair->Become(Role(role), 7, QStringLiteral("ops-b"), reason);
        QVERIFY2(
            c.console.statusLines.contains(line), qPrintable(c.console.statusLines.join('\n')));
        QCOMPARE(c.role.Name(), name);
        QCOMPARE(c.pair->Shared.Audits.size(), 1);
        const TJournalAudit audit = c.pair->Shared.Audits.first();
        QCOMPARE(audit.Action, QStringLiteral("role"));
        QCOMPARE(audit.Target, name);
        QVERIFY2(audit.Comment.startsWith(QStringLiteral("epoch 7, leader ops-b")),
            qPrintable(audit.Comment));
        QCOMPARE(c.auditActions(), QStringList { QStringLiteral("role") });

        // The same role and epoch again is no change.
        c.pair->Become(Role(role), 7, QStringLiteral("ops-b"), reason);
        QCOMPARE(c.pair->Shared.Audits.size(), 1);
    }

    // A standby shows and sounds its alarms but sends nothing and keeps MQTT quiet; once it
    // leads, the journal's pending jobs (made by either console) are resumed, the alarms its
    // cycles took go through again, the senders run and MQTT publishes.
    void standbySendsNothingAndTheLeaderTakesOver()
    {
        PairConsole c;
        c.role.Attach(c.pair); // a standby from the start
        QCOMPARE(c.role.Name(), QStringLiteral("standby"));
        QVERIFY(!c.role.Sends());
        QVERIFY(!c.mqtt.IsLeading());
        QVERIFY(c.scheduler.IsStandby());
        QCOMPARE(c.pair->Shared.PendingAsked, 0);

        c.alarms.Add({ QStringLiteral("NoData ST1"), 2, false });
        c.scheduler.DispatchNotifications();
        QCOMPARE(c.sound.queued.size(), 1);
        QCOMPARE(c.queued(), 0);
        QVERIFY(c.pair->Shared.Recorded.isEmpty());
        QVERIFY(!c.scheduler.Email().SenderRunning());

        // The fallen leader left a page pending in the journal.
        TPagerRec pagerSettings;
        pagerSettings.HostName = QStringLiteral("127.0.0.1");
        pagerSettings.Port = QStringLiteral("1");
        pagerSettings.PagerID = QStringList { QStringLiteral("4711") };
        std::unique_ptr<TPagerJobItem> page = TPagerChannel::MakeJob(
            1, 2, QStringLiteral("G"), pagerSettings, QStringLiteral("NoData ST0"));
        TJournalJob pending = page->ToJournal();
        pending.Id = 77;
        c.pair->Shared.Pending = { pending };

        c.pair->Become(Role::Leader, 4, QStringLiteral("ops-a"));
        QVERIFY(c.role.Sends());
        QVERIFY(c.mqtt.IsLeading());
        QVERIFY(!c.scheduler.IsStandby());
        QCOMPARE(c.pair->Shared.PendingAsked, 1);
        QVERIFY(c.scheduler.Email().SenderRunning());
        QCOMPARE(c.scheduler.Pager().Count(), 1); // resumed
        c.scheduler.DispatchNotifications(); // the replayed alarm
        QCOMPARE(c.scheduler.Email().Count(), 1);
        QCOMPARE(c.scheduler.Pager().Count(), 2);
        QCOMPARE(c.pair->Shared.Recorded.size(), 2);
        QCOMPARE(c.sound.queued.size(), 1); // not sounded again

        // Standing by again: the senders stop, the queues go, the journal cancels nothing.
        c.pair->Become(Role::Standby, 5, QStringLiteral("ops-b"));
        QVERIFY(!c.scheduler.Email().SenderRunning());
        QCOMPARE(c.queued(), 0);
        QVERIFY(c.pair->Shared.Cancelled.isEmpty());
        QVERIFY(!c.mqtt.IsLeading());
    }

    // The other console's acknowledgement: the line moves to the Acked Alarms list as that
    // operator's, its escalation ends, the sound stops, and nothing is written again (no
    // journal acknowledgement, no audit record).
    void followedAcknowledgementWritesNothing()
    {
        PairConsole c;
        c.pair->Current = Role::Leader;
        c.role.Attach(c.pair);
        c.pair->Shared.Audits.clear();

        QList<TConsoleLineList::Entry> raised { { QStringLiteral("NoData ST1"), 2, {}, {} },
            { QStringLiteral("NoData ST2"), 2, {}, {} } };
        c.journal.RecordAlarms(raised);
        for (const TConsoleLineList::Entry &e : std::as_const(raised))
            c.alarmLines.InsertTop(e);
        c.scheduler.Escalations().Start({ QStringLiteral("NoData ST1"), 2, {}, {},
            QStringLiteral("G"), 15, Clock::currentDateTime().toUTC().addSecs(900) });
        QCOMPARE(c.scheduler.Escalations().Count(), 1);

        const QDateTime at = Clock::currentDateTime().addSecs(-3);
        emit c.pair->alarmsAcknowledged(
            { raised[0].Id, 999 }, at, QStringLiteral("maria"), QStringLiteral("gauge checked"));
        QCOMPARE(c.alarmLines.Count(), 1);
        QCOMPARE(c.alarmLines.At(0).Text, QStringLiteral("NoData ST2"));
        QCOMPARE(c.ackedLines.Count(), 1);
        const TConsoleLineList::Entry acked = c.ackedLines.At(0);
        QCOMPARE(acked.AckOperator, QStringLiteral("maria"));
        QCOMPARE(acked.AckComment, QStringLiteral("gauge checked"));
        QCOMPARE(acked.AckedAt, at);
        QCOMPARE(c.scheduler.Escalations().Count(), 0);
        QCOMPARE(c.soundStops, 1);
        QVERIFY(c.pair->Shared.Acknowledged.isEmpty());
        QVERIFY(c.pair->Shared.Audits.isEmpty());
        QFile day(c.audit.FileNameFor(Clock::currentDateTime().date()));
        QVERIFY(day.open(QIODevice::ReadOnly)); // the role's record
        QVERIFY(!day.readAll().contains("\tacknowledge\t"));

        // Ids this console does not show: nothing moves, the sound goes on.
        emit c.pair->alarmsAcknowledged({ 999 }, at, QStringLiteral("maria"), {});
        QCOMPARE(c.ackedLines.Count(), 1);
        QCOMPARE(c.soundStops, 1);
    }

    // The other console's shelves shelve here too, without a journal write or an audit record.
    void followedShelvesWriteNothing()
    {
        PairConsole c;
        c.role.Attach(c.pair);
        c.pair->Shared.Audits.clear();
        const QDateTime now = Clock::currentDateTime();
        emit c.pair->shelfSaved({ QStringLiteral("RIV1.HH"), now, now.addSecs(3600),
            QStringLiteral("maria"), QStringLiteral("gauge repair") });
        QVERIFY(c.shelving.IsShelved(QStringLiteral("RIV1"), QStringLiteral("HH")));
        QVERIFY(
            !c.console.statusLines.filter(QStringLiteral("Shelved RIV1.HH for 60 min")).isEmpty());
        emit c.pair->shelfSaved({ QStringLiteral("RIV2"), now.addSecs(-7200), now.addSecs(-60),
            QStringLiteral("maria"), {} });
        QVERIFY(!c.shelving.IsShelved(QStringLiteral("RIV2"), {})); // ended already
        emit c.pair->shelfRemoved(QStringLiteral("riv1.hh"));
        QVERIFY(!c.shelving.IsShelved(QStringLiteral("RIV1"), QStringLiteral("HH")));
        QVERIFY(c.pair->Shared.ShelvesSaved.isEmpty());
        QVERIFY(c.pair->Shared.ShelvesRemoved.isEmpty());
        QVERIFY(c.pair->Shared.Audits.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPairRole)
#include "tst_pair_role.moc"
