#include "RecordingJournal.h"
#include "SnppSimServer.h"
#include "notify/TSenderLines.h"
#include "notify/pager/TPagerChannel.h"
#include "notify/pager/TPagerThread.h"
#include "notify/pager/TSnppClient.h"
#include "support/ConsoleServicesStub.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QTcpServer>
#include <QtTest>
#include <atomic>

namespace {

// The console as the pager sender sees it: status lines arrive from the sender thread.
class LineRecorder final : public ConsoleServicesStub
{
public:
    void AddStatusLine(const QString &text) override
    {
        QMutexLocker lock(&m_lock);
        m_lines.append(text);
    }
    int LogDetail() const override { return detail.load(); }

    QStringList Lines() const
    {
        QMutexLocker lock(&m_lock);
        return m_lines;
    }
    int Count(const QString &line) const { return int(Lines().count(line)); }
    QStringList Errors() const { return Lines().filter(QStringLiteral("Error 1111:")); }
    QStringList GivenUp() const { return Lines().filter(TSenderLines::GiveUpText); }

    std::atomic<int> detail { 2 };

private:
    mutable QMutex m_lock;
    QStringList m_lines;
};

// A pager channel with its senders running against an SNPP server of our own on loopback. The
// time-outs are short so that fault cases finish quickly; each job is tried once unless a test
// says otherwise.
struct PagerFixture
{
    explicit PagerFixture(TSnppTimeouts timeouts = { 3000, 3000 }, int retryMinutes = 0)
    {
        listening = server.Listen();
        channel.tmrUpdate->stop();
        channel.SetRetryMinutes(retryMinutes);
        channel.StartSender(console, timeouts);
    }

    TPagerRec settings(const QStringList &ids) const
    {
        TPagerRec r;
        r.HostName = QStringLiteral("127.0.0.1");
        r.Port = QString::number(server.Port());
        r.PagerID = ids;
        return r;
    }

    int finished() const
    {
        int n = 0;
        for (const TPagerJobItem &j : channel.Jobs())
            n += j.State == TSenderJobState::Finished;
        return n;
    }

    SnppSimServer server;
    bool listening = false;
    LineRecorder console;
    TPagerChannel channel;
};

// A port on loopback where nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

QStringList wireCommands(const QString &id, const QString &text)
{
    return { "PAGE " + id, "MESS " + text, "SEND", "QUIT" };
}

} // namespace

class TestPager final : public QObject
{
    Q_OBJECT

private slots:
    void portText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("wholeNumber"); // the dialog's rule
        QTest::addColumn<int>("port"); // what the sender connects to; 0 refused
        QTest::newRow("digits") << "444" << true << 444;
        QTest::newRow("blanks around") << " 25 " << true << 25;
        QTest::newRow("letter after digits") << "25x" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("zero") << "0" << true << 0;
        QTest::newRow("negative") << "-1" << true << 0;
        QTest::newRow("too large") << "65536" << true << 0;
        QTest::newRow("largest") << "65535" << true << 65535;
    }
    void portText()
    {
        QFETCH(QString, text);
        QFETCH(bool, wholeNumber);
        QFETCH(int, port);
        QCOMPARE(TPagerChannel::IsWholeNumber(text), wholeNumber);
        quint16 parsed = 0;
        QCOMPARE(TSnppClient::ParsePort(text, &parsed), port != 0);
        QCOMPARE(int(parsed), port);
    }

    // Two alarms in a row to a group with several ids: one dialogue per id and alarm, each with
    // that alarm's text only; blank id lines are skipped; at detail High every page is traced.
    void pagesPerId_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("paged");
        QTest::newRow("one id") << QStringList { "4106" } << QStringList { "4106" };
        QTest::newRow("4106 and EWS")
            << QStringList { "4106", "EWS" } << QStringList { "4106", "EWS" };
        QTest::newRow("blank lines")
            << QStringList { "", "4106", "  ", "EWS", "" } << QStringList { "4106", "EWS" };
    }
    void pagesPerId()
    {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, paged);
        PagerFixture f;
        QVERIFY(f.listening);
        const QStringList alarms { "[03/05/2024 12:00:00] ST1.WL HighHigh 12.5",
            "[03/05/2024 12:00:02] ST2.RAIN High 40" };
        f.channel.QueuePage(1, 4, f.settings(ids), alarms[0]);
        f.channel.QueuePage(2, 4, f.settings(ids), alarms[1]);
        const int total = int(alarms.size() * paged.size());
        QTRY_COMPARE_WITH_TIMEOUT(f.finished(), 2, 20000);

        const QList<SnppSimServer::Dialogue> dialogues = f.server.Dialogues();
        QCOMPARE(dialogues.size(), total);
        for (int i = 0; i < total; ++i) {
            const QString &text = alarms[i / paged.size()];
            const QString &id = paged[i % paged.size()];
            QCOMPARE(dialogues[i].Commands, wireCommands(id, text));
            QVERIFY(dialogues[i].Sent);
            QVERIFY(dialogues[i].Quit);
        }
        // Per job: "Sending page" before it and before each id, success after each id.
        QCOMPARE(f.console.Count(TPagerThread::SendingText), 2 * (1 + int(paged.size())));
        QCOMPARE(f.console.Count(TPagerThread::SentText), total);
        QVERIFY(f.console.Errors().isEmpty());
    }

    // A refused id is reported with the server's answer, the group, the id and the alarm; the
    // other ids of the job are still paged. A 550 is lasting: the id is given up at once, also
    // where failures are retried. At detail Low the error and give-up lines are the only lines.
    void refusedIdAmongThree()
    {
        PagerFixture f({ 3000, 3000 }, 60);
        QVERIFY(f.listening);
        f.console.detail = 0;
        f.server.RefuseId(QStringLiteral("BAD"));
        f.channel.QueuePage(
            7, 6, f.settings({ "4106", "BAD", "EWS" }), QStringLiteral("ST1 High"), "Flood desk");
        QTRY_COMPARE_WITH_TIMEOUT(f.finished(), 1, 20000);
        QCOMPARE(f.server.Connections(), 3);
        QCOMPARE(f.server.PagesSent(), 2);
        QStringList sentTo;
        for (const SnppSimServer::Dialogue &d : f.server.Dialogues())
            if (d.Sent)
                sentTo.append(d.PagerId);
        QCOMPARE(sentTo, QStringList({ "4106", "EWS" }));
        const QString refused = QString::fromLatin1(SnppSimServer::RefusedReply);
        QCOMPARE(f.console.Lines(),
            QStringList({ TPagerThread::ErrorLine(
                              refused + " (group Flood desk, pager id BAD; alarm: ST1 High)"),
                "ERROR: Gave up on the page of group Flood desk to pager id BAD after 1 try: "
                    + refused }));
        const TPagerJobItem job = f.channel.Jobs().front();
        QCOMPARE(job.Outcome, int(TSenderOutcome::GivenUp));
        QStringList states;
        for (const TJournalTarget &t : job.Targets)
            states << t.Target + ' ' + t.State;
        QCOMPARE(states, QStringList({ "4106 sent", "BAD failed", "EWS sent" }));
    }

    // Faults of the server or the settings: each page that did not go out leaves the Error 1111
    // line with the reason, at every detail level; "Sending page" only at High; never a success
    // line. With RetryMinutes 0 the job is tried once and each id given up with its line.
    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("detail");
        QTest::addColumn<QString>("reason"); // the start of the error's reason
        QTest::addColumn<int>("errorLines");
        QTest::newRow("unreachable, High") << "refused port" << 2 << "Connection refused" << 2;
        QTest::newRow("unreachable, Low") << "refused port" << 0 << "Connection refused" << 2;
        QTest::newRow("greets 421")
            << "greeting 421" << 1 << "421 Gateway Service Unavailable" << 2;
        QTest::newRow("drops mid-dialogue")
            << "drop on MESS" << 2 << "The SNPP server closed the connection" << 2;
        QTest::newRow("host does not resolve")
            << "unknown host" << 2 << "Host nbalarm-no-such-host.invalid not found" << 2;
        QTest::newRow("port with a letter") << "port 25x" << 0 << "Invalid SNPP port \"25x\"" << 1;
        QTest::newRow("no host") << "no host" << 2 << "No SNPP host" << 1;
    }
    void faults()
    {
        QFETCH(QString, fault);
        QFETCH(int, detail);
        QFETCH(QString, reason);
        QFETCH(int, errorLines);
        PagerFixture f;
        QVERIFY(f.listening);
        f.console.detail = detail;
        TPagerRec settings = f.settings({ "4106", "EWS" });
        if (fault == "refused port")
            settings.Port = QString::number(closedPort());
        else if (fault == "greeting 421")
            f.server.SetGreeting("421 Gateway Service Unavailable");
        else if (fault == "drop on MESS")
            f.server.SetDropOn("MESS");
        else if (fault == "unknown host")
            settings.HostName = QStringLiteral("nbalarm-no-such-host.invalid");
        else if (fault == "port 25x")
            settings.Port = QStringLiteral("25x");
        else if (fault == "no host")
            settings.HostName = QStringLiteral("  ");
        f.channel.QueuePage(1, 2, settings, QStringLiteral("ST1 NoData"));
        QTRY_COMPARE_WITH_TIMEOUT(f.finished(), 1, 30000);

        const QStringList errors = f.console.Errors();
        QCOMPARE(errors.size(), errorLines);
        const QString prefix = TPagerThread::ErrorLine(reason);
        for (const QString &line : errors)
            QVERIFY2(line.startsWith(prefix), qPrintable(line));
        if (errorLines == 2) {
            QVERIFY(errors[0].endsWith("(pager id 4106; alarm: ST1 NoData)"));
            QVERIFY(errors[1].endsWith("(pager id EWS; alarm: ST1 NoData)"));
        } else {
            QVERIFY(errors[0].endsWith("(pager id 4106, EWS; alarm: ST1 NoData)"));
        }
        const QStringList givenUp = f.console.GivenUp();
        QCOMPARE(givenUp.size(), 2);
        QVERIFY2(givenUp[0].startsWith(
                     "ERROR: Gave up on the page to pager id 4106 after 1 try: " + reason),
            qPrintable(givenUp[0]));
        QVERIFY2(givenUp[1].startsWith("ERROR: Gave up on the page to pager id EWS after 1 try: "),
            qPrintable(givenUp[1]));
        QCOMPARE(f.console.Count(TPagerThread::SentText), 0);
        QCOMPARE(f.console.Count(TPagerThread::SendingText) > 0, detail == 2);
        QCOMPARE(f.console.Lines().size(),
            errors.size() + givenUp.size() + f.console.Count(TPagerThread::SendingText));
        QCOMPARE(f.server.PagesSent(), 0);
    }

    // A reply that could paint a terminal or forge a log line reaches the status line (and so
    // the status log, standard error and the journal) with its controls written out, as every
    // peer text is (PeerText::clean).
    void serverReplyIsCleaned()
    {
        PagerFixture f;
        QVERIFY(f.listening);
        f.console.detail = 0;
        f.server.SetGreeting("421 \x1b[2J\x1b]0;pwned\x07 busy\xe2\x80\xae\rforged");
        f.channel.QueuePage(1, 2, f.settings({ "4106" }), QStringLiteral("ST1 NoData"));
        QTRY_COMPARE_WITH_TIMEOUT(f.finished(), 1, 30000);
        QCOMPARE(f.console.Errors(),
            QStringList {
                TPagerThread::ErrorLine("421 \\x1B[2J\\x1B]0;pwned\\x07 busy\\u202E\\x0Dforged "
                                        "(pager id 4106; alarm: ST1 NoData)") });
    }

    // A server that accepts and stays silent holds one page only up to the time-out; the next
    // job still goes out.
    void silentServerTimesOut()
    {
        PagerFixture f({ 3000, 1500 });
        QVERIFY(f.listening);
        SnppSimServer silent;
        silent.SetSilent(true);
        QVERIFY(silent.Listen());
        TPagerRec hung = f.settings({ "4106" });
        hung.Port = QString::number(silent.Port());
        f.channel.QueuePage(1, 1, hung, QStringLiteral("first"));
        f.channel.QueuePage(2, 2, f.settings({ "EWS" }), QStringLiteral("second"));
        QTRY_COMPARE_WITH_TIMEOUT(f.finished(), 2, 30000);
        QCOMPARE(silent.Connections(), 1);
        QCOMPARE(f.console.Errors(),
            QStringList { TPagerThread::ErrorLine(
                "No answer from the SNPP server within 1.5 s (pager id 4106; alarm: first)") });
        QCOMPARE(f.server.PagesSent(), 1);
        QCOMPARE(f.server.Dialogues().constFirst().Message, QStringLiteral("second"));
    }

    // A group whose SNPP server accepts and stays silent holds up only its own pages: another
    // group's go out while the silent server's dialogue still hangs (before, each held page
    // delayed them by the 120 s time-out), and the silent server gets one dialogue at a time.
    void silentServerHoldsUpOnlyItsGroup()
    {
        PagerFixture f({ 3000, 20000 });
        QVERIFY(f.listening);
        SnppSimServer silent;
        silent.SetSilent(true);
        QVERIFY(silent.Listen());
        TPagerRec hung = f.settings({ "4106" });
        hung.Port = QString::number(silent.Port());
        f.channel.QueuePage(1, 1, hung, QStringLiteral("held 1"), "Silent");
        f.channel.QueuePage(2, 1, hung, QStringLiteral("held 2"), "Silent");
        f.channel.QueuePage(3, 2, f.settings({ "EWS" }), QStringLiteral("next 1"), "Good");
        f.channel.QueuePage(4, 2, f.settings({ "EWS" }), QStringLiteral("next 2"), "Good");
        QTRY_COMPARE_WITH_TIMEOUT(f.channel.Counts().Sent, 2, 10000);
        QVERIFY(f.console.Errors().isEmpty());
        QCOMPARE(silent.Connections(), 1);
        const TSenderCounts counts = f.channel.Counts();
        QCOMPARE(counts.Sending, 1);
        QCOMPARE(counts.Waiting, 1);
        QCOMPARE(counts.Sent, 2);
        f.channel.ClearOutbox();
    }

    // With the real time-outs (30 s, 120 s), Clear Notifications of the job being sent or a stop
    // request ends a hung dialogue at once, not after two minutes.
    void stopEndsHungDialogue_data()
    {
        QTest::addColumn<bool>("clear"); // else: shutdown
        QTest::newRow("clear notifications") << true;
        QTest::newRow("shutdown") << false;
    }
    void stopEndsHungDialogue()
    {
        QFETCH(bool, clear);
        PagerFixture f(TSnppTimeouts {});
        QVERIFY(f.listening);
        SnppSimServer silent;
        silent.SetSilent(true);
        QVERIFY(silent.Listen());
        TPagerRec hung = f.settings({ "4106", "EWS" });
        hung.Port = QString::number(silent.Port());
        f.channel.QueuePage(1, 1, hung, QStringLiteral("hung"));
        QTRY_COMPARE_WITH_TIMEOUT(silent.Connections(), 1, 10000);
        QElapsedTimer elapsed;
        elapsed.start();
        if (clear) {
            f.channel.ClearOutbox();
            QCOMPARE(f.channel.Count(), 0);
            f.channel.QueuePage(2, 1, f.settings({ "EWS" }), QStringLiteral("after the clear"));
            QTRY_COMPARE_WITH_TIMEOUT(f.server.PagesSent(), 1, 10000);
            // The abandoned page is reported; the cleared job's other id is not tried.
            QTRY_COMPARE_WITH_TIMEOUT(f.console.Errors(),
                QStringList {
                    TPagerThread::ErrorLine("Page cancelled (pager id 4106; alarm: hung)") },
                10000);
            QCOMPARE(silent.Connections(), 1);
            // Cleared, not failed: neither tried again nor given up.
            QVERIFY(f.console.GivenUp().isEmpty());
        } else {
            f.channel.StopSender();
            QVERIFY(f.channel.SenderStopped());
        }
        // Far below the 120 s dialogue time-out (a loaded machine may take a few seconds).
        QVERIFY2(elapsed.elapsed() < 10000, qPrintable(QString::number(elapsed.elapsed())));
    }

    // Line breaks and control characters in a text or an id never make commands of their own:
    // the server sees exactly PAGE, MESS, SEND and QUIT, with blanks in their place.
    void controlCharacters_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("wireId");
        QTest::addColumn<QString>("wireText");
        QTest::newRow("CR LF in the text") << "4106"
                                           << "ST1 High\r\nPAGE 999\r\nSEND"
                                           << "4106"
                                           << "ST1 High  PAGE 999  SEND";
        QTest::newRow("LF alone") << "4106"
                                  << "a\nQUIT"
                                  << "4106"
                                  << "a QUIT";
        QTest::newRow("CR LF in the id") << "41\r\nRESE"
                                         << "text"
                                         << "41  RESE"
                                         << "text";
        QTest::newRow("tab and NUL") << "EWS" << QString("x\ty") + QChar(0) + "z"
                                     << "EWS"
                                     << "x y z";
        QTest::newRow("trailing line break") << "EWS"
                                             << "ST1 High\r\n"
                                             << "EWS"
                                             << "ST1 High";
    }
    void controlCharacters()
    {
        QFETCH(QString, id);
        QFETCH(QString, text);
        QFETCH(QString, wireId);
        QFETCH(QString, wireText);
        PagerFixture f;
        QVERIFY(f.listening);
        f.channel.QueuePage(1, 3, f.settings({ id }), text);
        QTRY_COMPARE_WITH_TIMEOUT(f.finished(), 1, 20000);
        const QList<SnppSimServer::Dialogue> dialogues = f.server.Dialogues();
        QCOMPARE(dialogues.size(), 1);
        QCOMPARE(dialogues[0].Commands, wireCommands(wireId, wireText));
        QVERIFY(dialogues[0].Sent);
    }

    // A 1 MB alarm text: MESS carries its first MaxMessageLength characters and the page goes out.
    void overlongText()
    {
        PagerFixture f;
        QVERIFY(f.listening);
        QString text = QStringLiteral("[03/05/2024 12:00:00] ST1.WL High ");
        text += QString(1024 * 1024, QLatin1Char('x'));
        f.channel.QueuePage(1, 6, f.settings({ "4106" }), text);
        QTRY_COMPARE_WITH_TIMEOUT(f.finished(), 1, 20000);
        QCOMPARE(f.server.PagesSent(), 1);
        QCOMPARE(f.server.Dialogues()[0].Message, text.left(TSnppClient::MaxMessageLength));
    }

    // Test queues three pages on the bound record; they go out as test3, test2, test1.
    void testPagesGoMostUrgentFirst()
    {
        PagerFixture f;
        QVERIFY(f.listening);
        f.channel.DefaultSettings() = f.settings({ "4106" });
        f.channel.QueueTestPages();
        QTRY_COMPARE_WITH_TIMEOUT(f.finished(), 3, 20000);
        QStringList order;
        for (const SnppSimServer::Dialogue &d : f.server.Dialogues())
            order.append(d.Message);
        QCOMPARE(order, QStringList({ "test3", "test2", "test1" }));
        // The clean-up then removes the finished jobs and their rows.
        f.channel.tmrUpdate->timeout({});
        QCOMPARE(f.channel.Count(), 0);
        QCOMPARE(f.channel.Outbox().Count(), 0);
    }

    // What the journal keeps of a page job and what a restart makes of it: the settings, the
    // pager ids as they go on the wire, and each id's outcome so far.
    void journalRoundTrip()
    {
        TPagerRec r;
        r.HostName = QStringLiteral("snpp.site.test");
        r.Port = QStringLiteral("444");
        r.PagerID = { "4106", "  ", "EWS\r\n" };
        auto job = TPagerChannel::MakeJob(9, 2, "Flood desk", r, "ST1 HighHigh");
        QStringList ids;
        for (const TJournalTarget &t : job->Targets)
            ids << t.Target + ' ' + t.State;
        QCOMPARE(ids, QStringList({ "4106 queued", "EWS queued" }));
        job->Targets[0].State = JobState::Sent;
        job->Targets[1].Error = QStringLiteral("421 busy");
        job->JournalId = 31;
        job->Attempts = 1;
        job->NextTry = job->QueuedAt.addSecs(15);
        const TJournalJob row = job->ToJournal();
        QCOMPARE(row.Channel, JobChannel::Pager);
        QCOMPARE(row.Group, QStringLiteral("Flood desk"));
        QCOMPARE(row.Targets.size(), 2);

        QString error;
        const std::optional<TPagerJobItem> back = TPagerJobItem::FromJournal(row, &error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(back->Settings, r);
        QCOMPARE(back->Message, job->Message);
        QCOMPARE(back->Seq, 9);
        QCOMPARE(back->Priority, 2);
        QCOMPARE(back->JournalId, 31);
        QCOMPARE(back->Attempts, 1);
        QCOMPARE(back->NextTry, job->NextTry);
        QCOMPARE(back->QueuedAt, job->QueuedAt);
        QCOMPARE(back->Targets[0].State, JobState::Sent);
        QCOMPARE(back->Targets[1].State, JobState::Queued);
        QCOMPARE(back->Targets[1].Error, QStringLiteral("421 busy"));

        TJournalJob bad = row;
        bad.Payload = "{";
        QVERIFY(!TPagerJobItem::FromJournal(bad, &error));
        QVERIFY2(
            error.startsWith("The pager job's payload is not a JSON object"), qPrintable(error));
        bad = row;
        bad.Channel = JobChannel::Email;
        QVERIFY(!TPagerJobItem::FromJournal(bad, &error));
    }

    // A job resumed with one id already paged pages only the others, and the journal hears of
    // the claim and of every id's outcome; a job the journal no longer holds (Lost) is dropped
    // without a page.
    void journalClaimsAndTargets()
    {
        RecordingJournal journal;
        SnppSimServer server;
        QVERIFY(server.Listen());
        LineRecorder console;
        console.detail = 0;
        TPagerChannel channel;
        channel.tmrUpdate->stop();
        channel.SetJournal(&journal);
        TPagerRec r;
        r.HostName = QStringLiteral("127.0.0.1");
        r.Port = QString::number(server.Port());
        r.PagerID = { "4106", "EWS" };
        auto resumed = TPagerChannel::MakeJob(1, 2, "Flood desk", r, "resumed");
        resumed->JournalId = 5;
        resumed->Attempts = 1;
        resumed->Targets[0].State = JobState::Sent;
        auto lost = TPagerChannel::MakeJob(2, 2, "Flood desk", r, "lost");
        lost->JournalId = 6;
        journal.Lose(6);
        channel.Queue(std::move(resumed));
        channel.Queue(std::move(lost));
        channel.StartSender(console);
        QTRY_COMPARE_WITH_TIMEOUT(channel.Counts().Sent, 1, 20000);
        QTRY_COMPARE(int(channel.Jobs().back().State), int(TSenderJobState::Finished));

        QCOMPARE(server.PagesSent(), 1);
        QCOMPARE(server.Dialogues().constFirst().PagerId, QStringLiteral("EWS"));
        QCOMPARE(journal.Claims(), QList<qint64>({ 5, 6 }));
        QCOMPARE(journal.States(5), QStringList { JobState::Sent });
        const TJournalAttempt attempt = journal.Attempts(5).constFirst();
        QCOMPARE(attempt.Targets.size(), 2);
        QCOMPARE(attempt.Targets[0].Target + ' ' + attempt.Targets[0].State, "4106 sent");
        QCOMPARE(attempt.Targets[1].Target + ' ' + attempt.Targets[1].State, "EWS sent");
        QVERIFY(journal.Attempts(6).isEmpty());
        QCOMPARE(channel.Jobs().back().Outcome, int(TSenderOutcome::Dropped));
        QCOMPARE(channel.Jobs().front().Attempts, 2);
        QVERIFY(console.Lines().isEmpty());

        channel.ClearOutbox();
        QCOMPARE(journal.Cancelled(), QStringList { JobChannel::Pager });
    }

    // OK's store: Type, Enable and host always; port and ids only with a whole-number port.
    void storeSettings()
    {
        TPagerChannel channel;
        TPagerRec group;
        group.Port = QStringLiteral("444");
        group.PagerID = { "1" };
        channel.Rebind(group);
        TPagerRec edited;
        edited.PagerEnabled = false;
        edited.HostName = QStringLiteral("snpp.example");
        edited.Port = QStringLiteral("25x");
        edited.PagerID = { "4106", "", " EWS " };
        QVERIFY(!channel.StoreSettings(edited));
        QCOMPARE(group.HostName, QStringLiteral("snpp.example"));
        QVERIFY(!group.PagerEnabled);
        QCOMPARE(group.Port, QStringLiteral("444"));
        QCOMPARE(group.PagerID, QStringList { "1" });
        edited.Port = QStringLiteral("7777");
        QVERIFY(channel.StoreSettings(edited));
        QCOMPARE(group.Port, QStringLiteral("7777"));
        QCOMPARE(group.PagerID, QStringList({ "4106", "EWS" }));
        // The default record was never touched.
        QCOMPARE(channel.DefaultSettings(), TPagerRec());
        channel.RebindDefault();
        TPagerRec out;
        channel.CopyOut(out);
        QCOMPARE(out, TPagerRec());
    }
};

QTEST_GUILESS_MAIN(TestPager)
#include "tst_pager.moc"
