// The redundant pair end to end: two consoles, each a process on a "computer" of its own (its
// HOME, runtime folder, bus and suite home), subscribed to one suite node (a bus on TCP loopback
// with the stand-in setup server and decoder), sharing one PostgreSQL as their journal and one
// SMTP server as their alarm groups' mail server. The test kills, freezes, continues and starts
// the consoles again and stops the database; the SMTP server's mailbox, the consoles' web faces,
// automation objects and status lines, and the shared journal say what came of it.
//
// The cases run in order on the same processes: first two single consoles (no [Journal]) to
// show what the pair changes, then the pair. The escalation check of the acknowledgement case
// waits for its minute while the database case runs; the failovers come last, since a console
// started again forgets the escalations it was waiting for.

#include "app/TAlarmConsole.h"
#include "support/AlarmMail.h"
#include "support/ConsolePair.h"
#include "support/PinnedLocale.h"

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTime>
#include <QTimer>
#include <memory>

namespace {

constexpr int LeaseSeconds = 2;
// E-mails to one server go one at a time: at a failover at most the one being handed over can
// be sent by both consoles.
constexpr int InFlightPerFailover = 1;

// Alarm groups: "duty" mails every alarm of RIVER1's stage; "desk" mails those of RIVER1's flow
// and passes them to "chief" when nobody acknowledges them within a minute. No rate limit holds
// anything back; the progress lines ("Sending email") are on.
QByteArray settings(int smtpPort)
{
    const QByteArray mail = "EmailEnabled=1\r\nHostName=127.0.0.1\r\nPort="
        + QByteArray::number(smtpPort) + "\r\nFrom=alarms@example.org\r\n";
    return "[Options]\r\nAlarmGroups=duty,desk,chief\r\nLogDetail=2\r\n"
           "[OptionsSettings]\r\nEmailNum=100000\r\n"
           "[AlarmGroup:duty]\r\nEnableGroup=1\r\nEnableEmail=1\r\nEnableSensor=1\r\n"
           "Sensors=RIVER1.STAGE\r\n[AlarmGroup:duty:EmailSettings]\r\n"
        + mail
        + "To=duty@example.org\r\n"
          "[AlarmGroup:desk]\r\nEnableGroup=1\r\nEnableEmail=1\r\nEnableSensor=1\r\n"
          "Sensors=RIVER1.FLOW\r\nEscalateAfterMinutes=1\r\nEscalateToGroup=chief\r\n"
          "[AlarmGroup:desk:EmailSettings]\r\n"
        + mail
        + "To=desk@example.org\r\n"
          "[AlarmGroup:chief]\r\nEnableGroup=1\r\nEnableEmail=1\r\n"
          "[AlarmGroup:chief:EmailSettings]\r\n"
        + mail + "To=chief@example.org\r\n";
}

// Seconds since midnight of a status line's stamp, -1 for a line without one.
int stampSeconds(const QByteArray &line)
{
    static const QRegularExpression time(QStringLiteral(R"((\d{1,2}):(\d{2}):(\d{2}))"));
    const qsizetype separator = line.indexOf("    ");
    const QRegularExpressionMatch match
        = time.match(QString::fromUtf8(separator < 0 ? QByteArray() : line.left(separator)));
    if (!match.hasMatch())
        return -1;
    return match.captured(1).toInt() * 3600 + match.captured(2).toInt() * 60
        + match.captured(3).toInt();
}

} // namespace

class TestPair : public QObject
{
    Q_OBJECT

    std::unique_ptr<ConsolePair> m_pair;
    // The acknowledgement case's alarms, for the escalation check that follows later.
    QString m_acknowledged;
    QString m_notAcknowledged;
    QDeadlineTimer m_escalationDue;
    // The failover case's alarms raised while the leader was frozen, and the two consoles.
    QSet<QString> m_raisedWhileFrozen;
    ConsoleProcess *m_wasFrozen = nullptr;

    bool startConsole(ConsoleProcess &console)
    {
        return console.start() && console.waitUntilReady(60000);
    }

    // Waits until console's web face gives role (lower case).
    bool waitForRole(ConsoleProcess &console, const QString &role, int timeoutMs)
    {
        return QTest::qWaitFor(
            [&] {
                if (console.role(2000) == role)
                    return true;
                QTest::qWait(100);
                return false;
            },
            timeoutMs);
    }

    // The id console's web face gives the alarm of key in list ("unacknowledged" or
    // "acknowledged"); 0 while it is not there.
    static qint64 alarmId(const ConsoleProcess &console, const QString &list, const QString &key)
    {
        const WebClient::Answer answer = console.get("/api/v1/alarms");
        for (const QJsonValue &alarm : answer.json().object().value(list).toArray())
            if (AlarmMail::key(alarm[QLatin1String("text")].toString()) == key)
                return alarm[QLatin1String("id")].toInteger();
        return 0;
    }

    QString diagnostics()
    {
        QString text;
        for (int i = 0; i < 2; ++i) {
            const QList<QByteArray> lines = m_pair->console(i).allErr().split('\n');
            text
                += QStringLiteral("\n=== console %1, last lines:\n").arg(m_pair->console(i).name());
            for (qsizetype n = qMax<qsizetype>(0, lines.size() - 80); n < lines.size(); ++n)
                text += QString::fromUtf8(lines[n]) + QLatin1Char('\n');
        }
        return text;
    }

    // Removes what the consoles left in their suite homes (journal, settings), so that the
    // next configuration starts clean.
    void clearHomes()
    {
        for (int i = 0; i < 2; ++i) {
            QDir home(m_pair->console(i).home());
            for (const QString &name :
                home.entryList({ QStringLiteral("NBAlarm.*") }, QDir::Files | QDir::Hidden))
                home.remove(name);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        pinTestLocale();
        m_pair = std::make_unique<ConsolePair>();
        QVERIFY2(m_pair->start(), qPrintable(m_pair->errorString()));
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            qWarning().noquote() << diagnostics();
    }

    void cleanupTestCase()
    {
        if (!m_pair)
            return;
        // Both end cleanly when asked to: neither crashed on the way.
        for (int i = 0; i < 2; ++i) {
            ConsoleProcess &console = m_pair->console(i);
            if (console.isRunning())
                QVERIFY2(
                    console.stop(), qPrintable(console.name() + QStringLiteral(" did not end")));
        }
        m_pair.reset();
    }

    // Without a shared journal two consoles are two single consoles: both see every alarm of
    // the suite they share, and both mail it.
    void withoutSharedJournalBothConsolesNotify()
    {
        m_pair->configure(false, LeaseSeconds, settings(m_pair->smtp().Port()));
        for (int i = 0; i < 2; ++i) {
            QVERIFY2(startConsole(m_pair->console(i)), qPrintable(diagnostics()));
            QCOMPARE(m_pair->console(i).role(), QStringLiteral("single"));
        }
        QVERIFY2(m_pair->waitUntilSubscribed(), qPrintable(diagnostics()));
        const QString ending = QStringLiteral(": 3.9 above limit 3.5");
        for (int n = 0; n < 5; ++n)
            QVERIFY(m_pair->notice(QStringLiteral("RIVER1.STAGE"), QStringLiteral("3.9")));
        QTRY_COMPARE_WITH_TIMEOUT(m_pair->shown(ending).size(), 5, 20000);
        const auto mailedTwice = [&] {
            const QHash<QString, int> count = m_pair->mailed(QStringLiteral("duty@example.org"));
            for (const QString &key : m_pair->shown(ending))
                if (count.value(key) != 2)
                    return false;
            return true;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(mailedTwice(), qPrintable(diagnostics()), 30000);
        for (int i = 0; i < 2; ++i)
            QVERIFY(AlarmMail::keysIn(m_pair->console(i).err()).contains(m_pair->shown(ending)));
        for (int i = 0; i < 2; ++i)
            QVERIFY(m_pair->console(i).stop());
        clearHomes();
    }

    // With the shared journal one console leads and the other stands by; an alarm both raise is
    // one row with one id, mailed once. An acknowledgement on the standby (its automation
    // object) reaches the leader's list at once, and the leader's escalation of it stops (checked
    // by escalationStopsAtTheAcknowledgement once the minute has passed).
    void acknowledgementOnTheStandbyReachesTheLeader()
    {
        m_pair->configure(true, LeaseSeconds, settings(m_pair->smtp().Port()));
        QVERIFY2(startConsole(m_pair->a()), qPrintable(diagnostics()));
        QVERIFY2(startConsole(m_pair->b()), qPrintable(diagnostics()));
        ConsoleProcess *leader = m_pair->waitForLeader(30000);
        QVERIFY2(leader, qPrintable(diagnostics()));
        ConsoleProcess &standby = m_pair->other(*leader);
        QVERIFY2(m_pair->waitUntilSubscribed(), qPrintable(diagnostics()));

        QVERIFY(m_pair->notice(QStringLiteral("RIVER1.FLOW"), QStringLiteral("251")));
        QVERIFY(m_pair->notice(QStringLiteral("RIVER1.FLOW"), QStringLiteral("252")));
        m_escalationDue = QDeadlineTimer(60000 + 3 * 2000 + 15000);
        const QString ackedEnding = QStringLiteral(": 251 above limit 250");
        const QString waitingEnding = QStringLiteral(": 252 above limit 250");
        QTRY_VERIFY_WITH_TIMEOUT(
            m_pair->shown(ackedEnding).size() == 1 && m_pair->shown(waitingEnding).size() == 1,
            20000);
        m_acknowledged = *m_pair->shown(ackedEnding).cbegin();
        m_notAcknowledged = *m_pair->shown(waitingEnding).cbegin();

        // The operator acknowledges what the leader has mailed (and so has begun to escalate).
        QTRY_VERIFY2_WITH_TIMEOUT(
            m_pair->mailed(QStringLiteral("desk@example.org")).value(m_acknowledged) >= 1
                && m_pair->mailed(QStringLiteral("desk@example.org")).value(m_notAcknowledged) >= 1,
            qPrintable(diagnostics()), 20000);

        // One row, one id, on both consoles.
        qint64 id = 0;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (id = alarmId(standby, QStringLiteral("unacknowledged"), m_acknowledged)) != 0,
            qPrintable(diagnostics()), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(
            alarmId(*leader, QStringLiteral("unacknowledged"), m_acknowledged), id, 10000);

        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.nimbrel.NBAlarm"),
            QStringLiteral("/NBAlarmCOM"), QStringLiteral("org.nimbrel.NBAlarmOperator"),
            QStringLiteral("Acknowledge"));
        call << QStringList { QString::number(id) } << QStringLiteral("gauge flushed");
        const QDBusMessage reply = standby.bus().call(call, QDBus::Block, 10000);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        QCOMPARE(reply.arguments().value(0).toInt(), 1);
        QElapsedTimer followed;
        followed.start();
        QTRY_COMPARE_WITH_TIMEOUT(
            alarmId(*leader, QStringLiteral("acknowledged"), m_acknowledged), id, 10000);
        qInfo("the leader's list followed the standby's acknowledgement after %lld ms",
            followed.elapsed());
        QCOMPARE(alarmId(*leader, QStringLiteral("unacknowledged"), m_acknowledged), 0);
        QVERIFY(alarmId(*leader, QStringLiteral("unacknowledged"), m_notAcknowledged) != 0);

        // Only the leader mails: each alarm once.
        QTest::qWait(3 * 2000);
        const QHash<QString, int> desk = m_pair->mailed(QStringLiteral("desk@example.org"));
        QCOMPARE(desk.value(m_acknowledged), 1);
        QCOMPARE(desk.value(m_notAcknowledged), 1);
    }

    // The database stops: each console goes on alone on its local journal and says so, and
    // the alarms of the outage are mailed. It starts again: one console leads again, and the
    // jobs made meanwhile are in the shared journal.
    void databaseLostEachConsoleGoesOnAlone()
    {
        QVERIFY2(m_pair->waitForLeader(30000), qPrintable(diagnostics()));
        const qsizetype before[2] = { m_pair->a().err().size(), m_pair->b().err().size() };
        QVERIFY2(m_pair->database().stop(), qPrintable(m_pair->database().errorString()));
        for (int i = 0; i < 2; ++i)
            QVERIFY2(waitForRole(m_pair->console(i), QStringLiteral("alone"), 30000),
                qPrintable(diagnostics()));
        for (int i = 0; i < 2; ++i) {
            bool said = false;
            for (const QByteArray &line : m_pair->console(i).err().mid(before[i]).split('\n')) {
                const QString message = QString::fromUtf8(line);
                said = said
                    || (TAlarmConsole::IsErrorLine(message)
                        && message.contains(QLatin1String("journal"), Qt::CaseInsensitive));
            }
            QVERIFY2(said, qPrintable(diagnostics()));
        }

        const QString ending = QStringLiteral(": 4.1 above limit 3.5");
        for (int n = 0; n < 3; ++n)
            QVERIFY(m_pair->notice(QStringLiteral("RIVER1.STAGE"), QStringLiteral("4.1")));
        QTRY_COMPARE_WITH_TIMEOUT(m_pair->shown(ending).size(), 3, 20000);
        const QSet<QString> outage = m_pair->shown(ending);
        const auto allMailed = [&] {
            const QHash<QString, int> count = m_pair->mailed(QStringLiteral("duty@example.org"));
            for (const QString &key : outage)
                if (count.value(key) < 1)
                    return false;
            return true;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(allMailed(), qPrintable(diagnostics()), 30000);

        QVERIFY2(m_pair->database().start(), qPrintable(m_pair->database().errorString()));
        QVERIFY2(m_pair->waitForLeader(60000), qPrintable(diagnostics()));
        // The jobs of the outage reached the shared journal, sent.
        const auto merged = [&] {
            QSet<QString> sent;
            for (const QVariantList &row : m_pair->query(QStringLiteral(
                     "SELECT alarm_text FROM jobs WHERE channel = 'email' AND state = 'sent'")))
                sent.insert(AlarmMail::key(row.value(0).toString()));
            return sent.contains(outage);
        };
        QTRY_VERIFY2_WITH_TIMEOUT(merged(), qPrintable(diagnostics()), 30000);
    }

    // The alarm acknowledged on the standby is not escalated; the one nobody acknowledged is,
    // a minute after it was mailed.
    void escalationStopsAtTheAcknowledgement()
    {
        QVERIFY(!m_notAcknowledged.isEmpty());
        const auto escalated = [&] {
            return m_pair->mailed(QStringLiteral("chief@example.org"), true)
                       .value(m_notAcknowledged)
                >= 1;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(escalated(), qPrintable(diagnostics()),
            int(qMax<qint64>(1000, m_escalationDue.remainingTime())));
        // Both were mailed in the same cycle: the other's escalation would have come with it.
        QTest::qWait(3 * 2000);
        QCOMPARE(
            m_pair->mailed(QStringLiteral("chief@example.org"), true).value(m_acknowledged), 0);
    }

    // A stream of alarms while the leader is killed (and started again), and later the new
    // leader is frozen for twice the lease and then continued: every alarm is mailed, twice at
    // most for those in flight at a failover, and the frozen console begins no send after it
    // continues.
    void failoverLosesNoNotification()
    {
        ConsoleProcess *first = m_pair->waitForLeader(30000);
        QVERIFY2(first, qPrintable(diagnostics()));
        ConsoleProcess &second = m_pair->other(*first);
        const QString ending = QStringLiteral(": 4 above limit 3.5");
        int sent = 0;
        QTimer stream;
        stream.setInterval(500);
        connect(&stream, &QTimer::timeout, this, [&] {
            if (m_pair->notice(QStringLiteral("RIVER1.STAGE"), QStringLiteral("4")))
                ++sent;
        });
        stream.start();
        QTest::qWait(4000);

        // The leader dies: the standby takes over once the lease has run out.
        first->kill();
        QElapsedTimer failover;
        failover.start();
        QVERIFY2(waitForRole(second, QStringLiteral("leader"), 5 * LeaseSeconds * 1000),
            qPrintable(diagnostics()));
        qInfo("%s leads %lld ms after the leader was killed", qPrintable(second.name()),
            failover.elapsed());
        QTest::qWait(2000);
        QVERIFY2(startConsole(*first), qPrintable(diagnostics()));
        QVERIFY2(waitForRole(*first, QStringLiteral("standby"), 20000), qPrintable(diagnostics()));
        QTest::qWait(3000);

        // The new leader freezes for twice the lease: the other takes over meanwhile.
        QVERIFY(second.freeze());
        const qsizetype frozenAt = second.err().size();
        const qsizetype leaderAt = first->err().size();
        failover.restart();
        QVERIFY2(waitForRole(*first, QStringLiteral("leader"), 5 * LeaseSeconds * 1000),
            qPrintable(diagnostics()));
        qInfo("%s leads %lld ms after the leader was frozen", qPrintable(first->name()),
            failover.elapsed());
        QTest::qWait(int(qMax<qint64>(0, 2 * LeaseSeconds * 1000 - failover.elapsed())));
        const int continuedAt = QTime::currentTime().msecsSinceStartOfDay() / 1000;
        for (const QString &key : AlarmMail::keysIn(first->err().mid(leaderAt)))
            if (key.endsWith(ending))
                m_raisedWhileFrozen.insert(key);
        m_wasFrozen = &second;
        QVERIFY(second.thaw());
        QVERIFY2(waitForRole(second, QStringLiteral("standby"), 10000), qPrintable(diagnostics()));
        QTest::qWait(4000);
        stream.stop();

        // Every alarm of the stream is mailed, at least once.
        QSet<QString> stream_keys;
        const auto allMailed = [&] {
            stream_keys = m_pair->shown(ending);
            const QHash<QString, int> count = m_pair->mailed(QStringLiteral("duty@example.org"));
            for (const QString &key : std::as_const(stream_keys))
                if (count.value(key) < 1)
                    return false;
            return stream_keys.size() == sent;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(allMailed(),
            qPrintable(QStringLiteral("%1 notices, %2 alarms shown%3")
                           .arg(sent)
                           .arg(m_pair->shown(ending).size())
                           .arg(diagnostics())),
            60000);
        QTest::qWait(3 * 2000);

        // The frozen console began no send after it continued (its lines from before the freeze
        // may be written after it, with their own stamps).
        QStringList late;
        for (const QByteArray &line : second.err().mid(frozenAt).split('\n')) {
            const int stamp = stampSeconds(line);
            // Made at most a second before the continue (a stamp is whole seconds), or later.
            const bool afterContinue
                = stamp >= 0 && (stamp - continuedAt + 1 + 86400) % 86400 < 3600;
            if (afterContinue
                && (line.contains("Sending email") || line.contains("leads the pair")
                    || line.contains("stands by") || line.contains("goes on alone")))
                late << QString::fromUtf8(line);
        }
        QVERIFY2(late.filter(QStringLiteral("Sending email")).isEmpty(),
            qPrintable(QStringLiteral("%1 after it continued:\n").arg(second.name())
                + late.join(QLatin1Char('\n'))));

        // Twice at most for those in flight at the two failovers.
        int duplicates = 0;
        const QHash<QString, int> count = m_pair->mailed(QStringLiteral("duty@example.org"));
        QStringList twice;
        for (const QString &key : std::as_const(stream_keys)) {
            duplicates += count.value(key) - 1;
            if (count.value(key) > 1)
                twice << QStringLiteral("%1 x %2").arg(count.value(key)).arg(key);
        }
        QVERIFY2(duplicates <= 2 * InFlightPerFailover,
            qPrintable(QStringLiteral("%1 alarms, %2 duplicates:\n").arg(sent).arg(duplicates)
                + twice.join(QLatin1Char('\n'))));
    }

    // An alarm both consoles raise is one row of the shared journal, with one id on both, so
    // that an acknowledgement on either reaches the other: also the alarms raised while a
    // console was frozen, which it evaluates once it continues (later, so that their texts carry
    // another evaluation time than the leader's).
    void everyAlarmIsOneRowOfTheSharedJournal()
    {
        QMultiHash<QString, qint64> rows;
        for (const QVariantList &row :
            m_pair->query(QStringLiteral("SELECT id, text FROM alarms ORDER BY id")))
            rows.insert(AlarmMail::key(row.value(1).toString()), row.value(0).toLongLong());
        QVERIFY(!rows.isEmpty());
        QStringList split;
        for (const QString &key : rows.uniqueKeys())
            if (!key.isEmpty() && rows.count(key) > 1)
                split << QStringLiteral("%1 rows%2: %3")
                             .arg(rows.count(key))
                             .arg(m_raisedWhileFrozen.contains(key)
                                     ? QStringLiteral(", raised while the leader was frozen")
                                     : QString())
                             .arg(key);
        QVERIFY2(split.isEmpty(),
            qPrintable(QStringLiteral("%1 of %2 alarms are more than one row:\n")
                           .arg(split.size())
                           .arg(rows.uniqueKeys().size())
                + split.join(QLatin1Char('\n'))));

        QVERIFY(m_wasFrozen && !m_raisedWhileFrozen.isEmpty());
        ConsoleProcess &leader = m_pair->other(*m_wasFrozen);
        QStringList apart;
        for (const QString &key : std::as_const(m_raisedWhileFrozen)) {
            const qint64 there = alarmId(leader, QStringLiteral("unacknowledged"), key);
            const qint64 here = alarmId(*m_wasFrozen, QStringLiteral("unacknowledged"), key);
            if (there == 0 || there != here)
                apart << QStringLiteral("%1: id %2 on %3, %4 on %5")
                             .arg(key)
                             .arg(there)
                             .arg(leader.name())
                             .arg(here)
                             .arg(m_wasFrozen->name());
        }
        QVERIFY2(apart.isEmpty(), qPrintable(apart.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestPair)
#include "tst_pair.moc"
