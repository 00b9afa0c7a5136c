/*
 * Runs the retry path of the e-mail and pager channels. The first part checks TRetryPolicy's
 * schedule on its own, by asking it for each next try in turn from a fixed making time. The second
 * part builds one Case per fault. Each Case owns a loopback peer (an SMTP test server or an SNPP
 * simulator, sometimes started late by a timer), a channel, a console and a journal. All cases run
 * at once until every job is sent or given up. Then each case's status lines, journal claims and
 * states, and Message-IDs are compared with what its table row expects.
 */
#include "RecordingJournal.h"
#include "SnppSimServer.h"
#include "notify/TRetryPolicy.h"
#include "notify/TSenderLines.h"
#include "notify/email/TEmailChannel.h"
#include "notify/email/TEmailThread.h"
#include "notify/email/TSmtpClient.h"
#include "notify/pager/TPagerChannel.h"
#include "notify/pager/TPagerThread.h"
#include "support/ConsoleServicesStub.h"
#include "support/SmtpTestServer.h"

#include <QMutex>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

namespace {

// The console as the senders see it: lines arrive from their threads.
class LockedConsole final : public ConsoleServicesStub
{
public:
    // Detail 2 is the High level, at which the sender also writes the "Will try again at ... (try
    // n)" lines that the checks below count.
    LockedConsole() { Detail = 2; }
    // The sender threads call this while the test thread reads the lines, so both sides take the
    // same mutex.
    void AddStatusLine(const QString &text) override
    {
        QMutexLocker lock(&m_lock);
        m_lines.append(text);
    }
    // Returns a copy made under the lock, so the caller keeps a list that later appends cannot
    // change.
    QStringList Lines() const
    {
        QMutexLocker lock(&m_lock);
        return m_lines;
    }

private:
    // Mutable so that the const Lines() can lock it.
    mutable QMutex m_lock;
    QStringList m_lines;
};

// A loopback port where nothing listens (yet).
quint16 freePort()
{
    // Listening on port 0 (the default) lets the system pick a free loopback port. The probe
    // closes when it goes out of scope, so nothing listens there until a case starts its own peer
    // on that port.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

QString messageId(const QJsonObject &message)
{
    // Built once, on the first call. The CR LF on both sides makes only a whole header line match.
    // The name is matched in any case, and group 1 captures the id with its angle brackets. With
    // no match, captured() gives an empty string.
    static const QRegularExpression id(
        QStringLiteral("\r\nMessage-ID: (<[^>]*>)\r\n"), QRegularExpression::CaseInsensitiveOption);
    return id.match(message["data"].toString()).captured(1);
}

// One e-mail or pager channel with its own peer, console and journal, fed by a fault of the
// table below.
struct Case
{
    QString Name;
    QString Fault;
    // Minutes after the job's making within which tries may still begin; 0 means one try only.
    int RetryMinutes = 60;
    int Jobs = 1;
    int Delivered = 0; // e-mails accepted or pages sent in the end
    int Tries = 1; // per job
    bool GivenUp = false;

    // Only the fault names that start with "snpp" are pager cases. So "smtp down" and "smtp
    // refused" are e-mail cases and "snpp down" is a pager case.
    bool Email() const { return !Fault.startsWith(QLatin1String("snpp")); }

    // Each case has its own console and journal, so lines and records from cases that run at once
    // never mix.
    LockedConsole Console;
    RecordingJournal Journal;
    // Only the peer and the channel that match Email() are made; the other pair stays null.
    std::unique_ptr<SmtpTestServer> Smtp;
    std::unique_ptr<SnppSimServer> Snpp;
    std::unique_ptr<TEmailChannel> Mail;
    std::unique_ptr<TPagerChannel> Pager;
    QStringList MessageIds; // of the queued e-mails
    // Taken from freePort() when the case starts, and shared by the peer and the channel settings.
    quint16 Port = 0;

    // A job that waits for its next try counts as neither sent nor given up. So Done() stays false
    // until the last try of every job has ended.
    bool Done() const
    {
        if (Email()) {
            const TSenderCounts c = Mail->Counts();
            return c.Sent + c.GivenUp == Jobs;
        }
        const TSenderCounts c = Pager->Counts();
        return c.Sent + c.GivenUp == Jobs;
    }
    // The SMTP server records refused attempts too, so only the ones flagged "accepted" count. For
    // "smtp 421" it records three messages, one of them accepted, which gives 1.
    int DeliveredCount() const
    {
        if (!Email())
            return Snpp->PagesSent();
        int accepted = 0;
        for (const QJsonObject &m : Smtp->Messages())
            accepted += m["accepted"].toBool();
        return accepted;
    }
};

} // namespace

// Two slots: the pure schedule of TRetryPolicy, then every fault case run together against real
// loopback peers.
class TestChannelsRetry : public QObject
{
    Q_OBJECT

private slots:
    // The back-off: 15 s, 30 s, 1, 2, 4, 8 minutes, then every 15 minutes, while the try falls
    // within RetryMinutes of the job's making (also across a restart); RetryMinutes 0 or less
    // never tries again.
    void retryPolicy_data()
    {
        QTest::addColumn<int>("retryMinutes");
        QTest::addColumn<QList<int>>("tries"); // seconds after the making

        // Gaps of 15, 30, 60, 120, 240 and 480 s, then 900 s: 945 + 900 = 1845 and 2745. The next
        // one, 3645, is past 3600, so it is not tried.
        QTest::newRow("60 minutes")
            << 60 << QList<int> { 0, 15, 45, 105, 225, 465, 945, 1845, 2745 };
        // 105 s is within 120 s; the next, 225 s, is not.
        QTest::newRow("2 minutes") << 2 << QList<int> { 0, 15, 45, 105 };
        // 45 s is within 60 s; the following 105 s is not.
        QTest::newRow("the last try may fall on the limit") << 1 << QList<int> { 0, 15, 45 };
        // An empty list sends this row to the structural checks after the loop.
        QTest::newRow("24 hours: every 15 minutes after 8") << 24 * 60 << QList<int> {};
        // Both 0 and a negative value give no second try, so only the first try at 0 is listed.
        QTest::newRow("0: tried once") << 0 << QList<int> { 0 };
        QTest::newRow("negative: tried once") << -5 << QList<int> { 0 };
    }
    void retryPolicy()
    {
        QFETCH(int, retryMinutes);
        QFETCH(QList<int>, tries);
        // The policy holds only the window. Every call gets the making time, the number of tries
        // so far and the time of the last try.
        const TRetryPolicy policy(retryMinutes);
        const QDateTime made(QDate(2024, 3, 5), QTime(12, 0, 0));
        // Starts with the first try, at 0 s, so the size passed to NextTry is the count of tries
        // already made.
        QList<int> made_tries { 0 };
        QDateTime at = made;
        // NextTry gives nullopt once the next try would fall outside the window, and that ends the
        // loop.
        while (const std::optional<QDateTime> next
            = policy.NextTry(made, int(made_tries.size()), at)) {
            // Each try must come strictly after the one before, or the loop could stall on one
            // time.
            QVERIFY(*next > at);
            at = *next;
            made_tries.append(int(made.secsTo(at)));
        }
        if (!tries.isEmpty()) {
            QCOMPARE(made_tries, tries);
            return;
        }
        // A long window: the doubling ends at 8 minutes, then 15 minutes apart to the end.
        QCOMPARE(made_tries.mid(0, 8), QList<int>({ 0, 15, 45, 105, 225, 465, 945, 1845 }));
        // From the ninth try on, at index 8, every gap is exactly 900 s.
        for (qsizetype i = 8; i < made_tries.size(); ++i)
            QCOMPARE(made_tries[i] - made_tries[i - 1], 900);
        // The last try lies within the 24 hours, and one more 900 s gap would pass them, so no try
        // that fits is left out.
        QVERIFY(made_tries.last() <= 24 * 3600);
        QVERIFY(made_tries.last() + 900 > 24 * 3600);
        // A job made 50 minutes before a restart has 10 minutes of its hour left.
        QVERIFY(TRetryPolicy(60).NextTry(made, 1, made.addSecs(50 * 60)));
        // After seven tries the gap is 900 s. 3000 + 900 = 3900 is past 3600, so there is no try.
        // After one try, 3000 + 15 = 3015 still fits.
        QVERIFY(!TRetryPolicy(60).NextTry(made, 7, made.addSecs(50 * 60)));
    }

    // Real peers on loopback, every case at once (they wait for the real 15 s and 30 s): what
    // passes is tried again until it goes, what lasts is given up at once, each try claimed and
    // recorded in the journal, and a retried e-mail is the same message (one Message-ID).
    void retriesOnRealPeers()
    {
        // Each Case is owned through a unique_ptr, so its address stays fixed while the vector
        // grows. The timer lambdas below rely on that when they capture it by reference.
        std::vector<std::unique_ptr<Case>> cases;
        const auto add = [&](const QString &name, const QString &fault, int retryMinutes, int jobs,
                             int delivered, int tries, bool givenUp) {
            auto c = std::make_unique<Case>();
            c->Name = name;
            c->Fault = fault;
            c->RetryMinutes = retryMinutes;
            c->Jobs = jobs;
            c->Delivered = delivered;
            c->Tries = tries;
            c->GivenUp = givenUp;
            cases.push_back(std::move(c));
        };
        // name, fault, RetryMinutes, jobs, delivered, tries per job, given up
        add("SMTP server down, up 40 s later", "smtp down", 60, 2, 2, 3, false);
        // The server refuses the first two tries with 421. The third, at 45 s, goes through.
        add("421 for the first two tries", "smtp 421", 60, 1, 1, 3, false);
        // The simulator listens from 10 s on, so the second try, at 15 s, sends. Delivered is 2
        // because the job's two pager ids each get a page.
        add("SNPP server down, up 10 s later", "snpp down", 60, 1, 2, 2, false);
        // 550 is a lasting refusal, so the job is given up after one try.
        add("550 for the recipient", "smtp 550", 60, 1, 0, 1, true);
        // No server is ever started, so the connection is refused. With RetryMinutes 0 the first
        // failure is final.
        add("RetryMinutes 0", "smtp refused", 0, 1, 0, 1, true);

        // The single-shot timers live here until the test ends. Destroying one earlier would
        // cancel the delayed start of its peer.
        std::vector<std::unique_ptr<QTimer>> later;
        for (const auto &owned : cases) {
            Case &c = *owned;
            // A distinct port per case keeps the peers apart even though all cases run at once.
            c.Port = freePort();
            if (c.Email()) {
                c.Smtp = std::make_unique<SmtpTestServer>();
                SmtpTestServer::Options so;
                so.Port = c.Port;
                // Only the 421 case has the server refuse the first two messages.
                so.FailFirst = c.Fault == "smtp 421" ? 2 : 0;
                so.RefuseRcpt = QStringLiteral("gone@site.test");
                // The server starts 40 s later. The lambda takes the options by value and the case
                // by reference.
                if (c.Fault == "smtp down") {
                    auto timer = std::make_unique<QTimer>();
                    timer->setSingleShot(true);
                    connect(timer.get(), &QTimer::timeout, this, [&c, so] { c.Smtp->Start(so); });
                    timer->start(40000);
                    later.push_back(std::move(timer));
                } else if (c.Fault != "smtp refused") {
                    QVERIFY2(c.Smtp->Start(so), qPrintable(c.Smtp->Error()));
                }
                // The retry window and the journal are set before any job is queued and before
                // Start, so the first try already uses them.
                c.Mail = std::make_unique<TEmailChannel>();
                c.Mail->SetRetryMinutes(c.RetryMinutes);
                c.Mail->SetJournal(&c.Journal);
                TEmailRec r;
                r.HostName = QStringLiteral("127.0.0.1");
                r.Port = c.Port;
                r.From = QStringLiteral("nbalarm@site.test");
                r.To = c.Fault == "smtp 550" ? QStringLiteral("gone@site.test")
                                             : QStringLiteral("operator@site.test");
                for (int i = 1; i <= c.Jobs; ++i) {
                    // The Message-ID is fixed when the job is made. It is kept here to compare
                    // with the ids the server saw on every try.
                    auto job = TEmailChannel::MakeJob(
                        i, 4, "Flood desk", r, QStringLiteral("%1 alarm %2").arg(c.Name).arg(i));
                    // Journal ids 101, 102, ... link each job to the records read back below.
                    job->JournalId = 100 + i;
                    c.MessageIds.append(job->MessageId);
                    c.Mail->Queue(std::move(job));
                }
                TSmtpClient::Options o;
                o.ConnectTimeoutMs = 10000;
                o.TotalTimeoutMs = 20000;
                c.Mail->Start(c.Console, std::make_unique<TSmtpClient>(o));
            } else {
                // The SNPP simulator is created now but listens only after 10 s, so the first try
                // fails to connect.
                c.Snpp = std::make_unique<SnppSimServer>();
                auto timer = std::make_unique<QTimer>();
                timer->setSingleShot(true);
                // QVERIFY inside the lambda only returns from the lambda, so a failed Listen shows
                // up later as a missing page.
                connect(timer.get(), &QTimer::timeout, this,
                    [&c] { QVERIFY(c.Snpp->Listen(QHostAddress::LocalHost, c.Port)); });
                timer->start(10000);
                later.push_back(std::move(timer));
                c.Pager = std::make_unique<TPagerChannel>();
                c.Pager->SetRetryMinutes(c.RetryMinutes);
                c.Pager->SetJournal(&c.Journal);
                TPagerRec r;
                r.HostName = QStringLiteral("127.0.0.1");
                r.Port = QString::number(c.Port);
                // Two pager ids make one job fail or succeed twice per try, so the checks below
                // use perTry 2.
                r.PagerID = { "4106", "EWS" };
                auto job = TPagerChannel::MakeJob(1, 4, "Flood desk", r, c.Name);
                job->JournalId = 101;
                c.Pager->Queue(std::move(job));
                c.Pager->StartSender(c.Console, { 5000, 10000 });
            }
        }

        // Waits up to 120 s. That covers the 40 s delayed server and the third try at 45 s.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(cases.cbegin(), cases.cend(), [](const auto &c) { return c->Done(); }),
            120000);

        for (const auto &owned : cases) {
            const Case &c = *owned;
            const QByteArray name = c.Name.toUtf8();
            const QStringList lines = c.Console.Lines();
            QVERIFY2(c.DeliveredCount() == c.Delivered, name);
            // E-mail and pager errors have different prefixes; every failed try adds lines with
            // that prefix.
            const QString errorPrefix = c.Email()
                ? TEmailThread::ErrorText
                : QStringLiteral("Error 1111: Unable to send page");
            // A page job has two ids: each failed try leaves a line per id.
            const int perTry = c.Email() ? 1 : 2;
            // The tries that failed: all tries, less the last one when it delivered. "smtp down"
            // gives 3 − 1 = 2 per job, so 2 jobs × 2 × 1 = 4 lines. "snpp down" gives 1 × 1 × 2 =
            // 2.
            const int failedTries = c.Tries - (c.Delivered > 0 ? 1 : 0);
            QVERIFY2(lines.filter(errorPrefix).size() == c.Jobs * failedTries * perTry,
                name + '\n' + lines.join('\n').toUtf8());
            // Each error line names the group and the alarm, and an e-mail line also names the
            // recipient. The pager form names the pager id instead.
            for (const QString &line : lines.filter(errorPrefix))
                QVERIFY2(line.contains(
                             c.Email() ? "(group Flood desk, to " : "(group Flood desk, pager id ")
                        && line.contains("; alarm: " + c.Name),
                    qPrintable(line));
            // For each try after the first, each job leaves one "Will try again ... (try n)" line.
            // "smtp down" thus has two try-2 lines and two try-3 lines.
            for (int n = 2; n <= c.Tries; ++n)
                QVERIFY2(
                    lines.filter(QRegularExpression(
                                     QStringLiteral("^Will try again at \\d\\d:\\d\\d:\\d\\d "
                                                    "\\(try %1\\)$")
                                         .arg(n)))
                            .size()
                        == c.Jobs,
                    name);
            // Give-up lines come only from the cases marked GivenUp, one per target.
            const QStringList givenUp = lines.filter(TSenderLines::GiveUpText);
            QVERIFY2(givenUp.size() == (c.GivenUp ? c.Jobs * perTry : 0), name);
            // Both give-up cases are e-mail cases with one try each, so the line is built from the
            // recipient and "after 1 try".
            const QString to = c.Fault == "smtp 550" ? "gone@site.test" : "operator@site.test";
            for (const QString &line : givenUp)
                QVERIFY2(line.startsWith("ERROR: Gave up on the email of group Flood desk to " + to
                             + " after 1 try: "),
                    qPrintable(line));

            // The journal: a claim before each try, the outcome after it.
            QVERIFY2(c.Journal.Claims().size() == c.Jobs * c.Tries, name);
            // The expected states of one job: Queued for every try that ends in a retry, then Sent
            // or Failed. For "smtp 421" that is Queued, Queued, Sent.
            for (int i = 1; i <= c.Jobs; ++i) {
                QStringList states(c.Tries - 1, JobState::Queued);
                states.append(c.GivenUp ? JobState::Failed : JobState::Sent);
                QVERIFY2(c.Journal.States(100 + i) == states,
                    name + ": " + c.Journal.States(100 + i).join(',').toUtf8());
                // Every attempt records one target per id. A Queued attempt must carry its next
                // try, and every attempt that did not send must carry an error.
                const QList<TJournalAttempt> attempts = c.Journal.Attempts(100 + i);
                for (const TJournalAttempt &a : attempts) {
                    QVERIFY2(a.Targets.size() == perTry, name);
                    QVERIFY2(a.State != JobState::Queued || a.NextTry.isValid(), name);
                    if (a.State != JobState::Sent)
                        QVERIFY2(!a.Error.isEmpty(), name);
                }
                // The targets of the last attempt all end in the job's final state.
                for (const TJournalTarget &t : attempts.last().Targets)
                    QVERIFY2(t.State == states.last(), name);
            }
            // Only cases in which something got through reach the server with a message to
            // compare.
            if (c.Email() && c.Delivered > 0) {
                // Every copy the server saw of one e-mail has the Message-ID made with its job.
                QSet<QString> seen;
                for (const QJsonObject &m : c.Smtp->Messages())
                    seen.insert(messageId(m));
                QVERIFY2(seen == QSet<QString>(c.MessageIds.cbegin(), c.MessageIds.cend()), name);
                // The server saw three copies of the 421 case's e-mail, and the set above shows
                // that all three have one id.
                if (c.Fault == "smtp 421")
                    QVERIFY2(c.Smtp->MessageCount() == 3, name);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestChannelsRetry)
#include "tst_channels_retry.moc"
