// An alarm leaves the machine: a stand-in decoder's notice on a private suite bus becomes the
// console's alarm, its group's e-mail arrives in a real SMTP server's mailbox and its page in a
// real SNPP server's log, with the console's own notification cycle in between.

#include "SnppSimServer.h"
#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"
#include "app/TShelving.h"
#include "links/TSuiteLinks.h"
#include "notify/TNotificationScheduler.h"
#include "notify/email/TEmailChannel.h"
#include "suite/SuiteTime.h"
#include "support/PinnedLocale.h"
#include "support/SmtpTestServer.h"
#include "support/SuiteFixture.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

namespace {

// Never asked: the console runs without a window.
class SilentPrompts final : public TAlarmConsole::Prompts
{
public:
    // Each prompt answers at once without showing anything: closing is confirmed, no status log
    // file is named and overwriting is refused.
    bool ConfirmClose(bool) override { return true; }
    void ShowRefreshException() override { }
    QString AskStatusLogFile(const QString &) override { return {}; }
    bool AskOverwrite(const QString &) override { return false; }
    TNBDataBaseWindow::Answer AskMemoryProblem(const QString &, const QString &) override
    {
        return TNBDataBaseWindow::Answer::Ignore;
    }
};

// The body of a quoted-printable text/plain message: soft line breaks joined, =XX decoded.
QString decodedBody(const QString &data)
{
    // The headers end at the first blank line, CRLF CRLF; with none there is no body, and an empty
    // string is returned.
    const qsizetype blank = data.indexOf(QStringLiteral("\r\n\r\n"));
    if (blank < 0)
        return {};
    // The offset of 4 skips the blank line's own four characters, so the body starts at its first
    // real character.
    QByteArray body = data.mid(blank + 4).toUtf8();
    // Soft line breaks, an equals sign ending a line, are removed first, so a line the sender
    // split becomes whole again before escapes are decoded.
    body.replace("=\r\n", "");
    QByteArray out;
    for (qsizetype i = 0; i < body.size(); ++i) {
        // An escape needs two characters after the equals sign: in a body of size 5, an '=' at
        // index 2 is decoded from indices 3 and 4, while one at index 3 fails i + 2 < 5 and is
        // copied as is.
        if (body[i] == '=' && i + 2 < body.size()) {
            bool ok = false;
            // Base 16 turns the two digits into the byte, e.g. "3D" gives 61, the '=' character;
            // if they are not hex digits, ok stays false and the '=' falls through to be copied
            // literally.
            const int byte = body.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += char(byte);
                // Skips the two digits; the loop's own ++i then moves past the second.
                i += 2;
                continue;
            }
        }
        out += body[i];
    }
    // Bytes are collected first and read as UTF-8 only at the end, so a character encoded as
    // several escapes comes out whole.
    return QString::fromUtf8(out);
}

// Returns the trimmed value of the first header line with the given name, matched regardless of
// case, or an empty string when there is none.
QString header(const QString &data, const QString &name)
{
    // MultilineOption lets ^ and $ match at every line, so the header may sit anywhere in the
    // block, not only on its first line.
    const QRegularExpression line(QStringLiteral("^%1: (.*)$").arg(name),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    // Only the header block is searched, so a body line shaped like a header cannot match; with no
    // blank line, indexOf gives -1 and left(-1) yields the whole text.
    const QString headers = data.left(data.indexOf(QStringLiteral("\r\n\r\n")));
    // The carriage return left before each line feed ends up in the capture and is removed by
    // trimmed().
    return line.match(headers).captured(1).trimmed();
}

} // namespace

// Each test starts its own servers and suite fixture, writes the console's configuration into the
// fixture's home, sends one value through the decoder and checks what reaches the servers.
class TestChannelsEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { pinTestLocale(); }

    void alarmReachesTheMailboxAndThePager()
    {
        // Both servers start before the configuration is written, because their ports are placed
        // into it.
        SmtpTestServer smtp;
        QVERIFY2(smtp.Start({}), qPrintable(smtp.Error()));
        SnppSimServer snpp;
        QVERIFY2(snpp.Listen(), qPrintable(snpp.ErrorString()));

        SuiteFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // Group 1 takes RIVER1.STAGE by e-mail (two To addresses and a Cc) and by pager (two ids).
        fixture.home().writeFile(QStringLiteral("NBAlarm.XFG"),
            QStringLiteral("[Options]\r\nAlarmGroups=1\r\n"
                           "[AlarmGroup:1]\r\nEnableGroup=1\r\nEnableEmail=1\r\nEnablePager=1\r\n"
                           "EnableSensor=1\r\nSensors=RIVER1.STAGE\r\n"
                           "[AlarmGroup:1:EmailSettings]\r\nEmailEnabled=1\r\n"
                           "HostName=127.0.0.1\r\nPort=%1\r\nFrom=alarms@example.org\r\n"
                           "To=duty@example.org; Duty Desk <desk@example.org>\r\n"
                           "Cc=chief@example.org\r\n"
                           "[AlarmGroup:1:PagerSettings]\r\nPagerEnabled=1\r\n"
                           "HostName=127.0.0.1\r\nPort=%2\r\nPagerID=1234,5678\r\n")
                .arg(smtp.Port())
                .arg(snpp.Port())
                .toUtf8());
        QVERIFY(fixture.startSetup(SuiteFixture::sampleNetwork()));
        SuiteSimProcess *decoder = fixture.startSim(
            SuiteApp::NBDecode, { QStringLiteral("--config"), SuiteSimProcess::sampleNetwork() });
        QVERIFY(decoder);

        SilentPrompts prompts;
        TAlarmConsole::Options options;
        options.PublishOnBus = false;
        TAlarmConsole console(options);
        console.SetPrompts(&prompts);
        console.SetWorkerWaitTimeout(100);
        console.Start();
        // No notice is sent until the console reports its link to the decoder.
        QTRY_VERIFY_WITH_TIMEOUT(console.Links().IsConnected(SuiteApp::NBDecode), 10000);

        // A value for RIVER1's stage.
        QVERIFY(!decoder
                     ->command(QStringLiteral("notice $GOESTIMED %1 RIVER1.STAGE,4.80")
                                   .arg(QString::number(SuiteNow())))
                     .startsWith(QStringLiteral("ERROR")));

        // The stage is above both its High (3.5) and HighHigh (4.5) limits: two alarms, two
        // e-mails, each to every recipient with its alarm text as the body's one line.
        QTRY_VERIFY_WITH_TIMEOUT(console.AlarmLines().Count() >= 2, 10000);
        QStringList alarms = console.AlarmLines().Lines();
        QCOMPARE(alarms.size(), 2);
        // Sorting gives the two alarms a fixed order, independent of which was raised first, for
        // the checks and comparisons below.
        alarms.sort();
        QVERIFY(alarms[0].contains(QStringLiteral("HighAlarm for RIVER1.STAGE")));
        QVERIFY(alarms[1].contains(QStringLiteral("HighHighAlarm for RIVER1.STAGE")));

        QTRY_VERIFY_WITH_TIMEOUT(smtp.MessageCount() >= 2, 30000);
        QStringList bodies;
        for (const QJsonObject &mail : smtp.Messages()) {
            QCOMPARE(
                mail[QLatin1String("mail_from")].toString(), QStringLiteral("alarms@example.org"));
            QStringList recipients;
            for (const QJsonValue &to : mail[QLatin1String("rcpt_tos")].toArray())
                recipients << to.toString();
            QCOMPARE(recipients,
                QStringList({ QStringLiteral("duty@example.org"),
                    QStringLiteral("desk@example.org"), QStringLiteral("chief@example.org") }));
            const QString data = mail[QLatin1String("data")].toString();
            QCOMPARE(header(data, QStringLiteral("Subject")), QStringLiteral("NBAlarm"));
            QCOMPARE(header(data, QStringLiteral("Cc")), QStringLiteral("chief@example.org"));
            const QString body = decodedBody(data);
            // Each body must be exactly one line ending in CRLF; that line without its CRLF is
            // kept for comparison with the alarm lines.
            QVERIFY2(body.endsWith(QStringLiteral("\r\n")), qPrintable(body));
            QVERIFY2(!body.chopped(2).contains(QLatin1Char('\n')), qPrintable(body));
            bodies << body.chopped(2);
        }
        bodies.sort();
        // Equal sorted lists mean each alarm was mailed exactly once, with no extra message.
        QCOMPARE(bodies, alarms);

        // One page for each alarm and id, with the alarm text.
        // SEND is counted when answered; QUIT follows on the same connection a moment later.
        const auto pagesClosed = [&snpp] {
            // Counts dialogues that reached QUIT; waiting on this as well as PagesSent keeps the
            // checks below from seeing a connection still open.
            int quit = 0;
            for (const SnppSimServer::Dialogue &page : snpp.Dialogues())
                quit += page.Quit ? 1 : 0;
            return quit;
        };
        // Four pages are expected: two alarms times two pager ids.
        QTRY_VERIFY_WITH_TIMEOUT(snpp.PagesSent() >= 4 && pagesClosed() >= 4, 30000);
        QStringList pages;
        for (const SnppSimServer::Dialogue &page : snpp.Dialogues()) {
            QVERIFY(page.Sent);
            QVERIFY(page.Quit);
            // Each page is keyed by id and text, so the sorted list can be matched against every
            // pairing of id and alarm.
            pages << page.PagerId + QLatin1Char(' ') + page.Message;
        }
        pages.sort();
        QCOMPARE(pages,
            QStringList({ QStringLiteral("1234 ") + alarms[0], QStringLiteral("1234 ") + alarms[1],
                QStringLiteral("5678 ") + alarms[0], QStringLiteral("5678 ") + alarms[1] }));
    }

    // A shelved station's alarms are still shown and written to the day's alarm log, word for
    // word, but no e-mail goes out; once unshelved, its next alarm is mailed again.
    void shelvedStationIsLoggedButNotMailed()
    {
        SmtpTestServer smtp;
        QVERIFY2(smtp.Start({}), qPrintable(smtp.Error()));
        SuiteFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.home().writeFile(QStringLiteral("NBAlarm.XFG"),
            QStringLiteral("[Options]\r\nAlarmGroups=1\r\nLogAlarms=1\r\n"
                           "[AlarmGroup:1]\r\nEnableGroup=1\r\nEnableEmail=1\r\n"
                           "EnableSensor=1\r\nSensors=RIVER1.STAGE\r\n"
                           "[AlarmGroup:1:EmailSettings]\r\nEmailEnabled=1\r\n"
                           "HostName=127.0.0.1\r\nPort=%1\r\nFrom=alarms@example.org\r\n"
                           "To=duty@example.org\r\n")
                .arg(smtp.Port())
                .toUtf8());
        QVERIFY(fixture.startSetup(SuiteFixture::sampleNetwork()));
        SuiteSimProcess *decoder = fixture.startSim(
            SuiteApp::NBDecode, { QStringLiteral("--config"), SuiteSimProcess::sampleNetwork() });
        QVERIFY(decoder);

        SilentPrompts prompts;
        TAlarmConsole::Options options;
        options.PublishOnBus = false;
        TAlarmConsole console(options);
        console.SetPrompts(&prompts);
        console.SetWorkerWaitTimeout(100);
        console.Start();
        QTRY_VERIFY_WITH_TIMEOUT(console.Links().IsConnected(SuiteApp::NBDecode), 10000);
        // RIVER1 is shelved after the link is up but before any notice, so the first alarms arrive
        // while it is shelved.
        QVERIFY(console.Shelving().Shelve("RIVER1", 30, "gauge works", "ann").Ok);

        const auto notice = [&](const QString &value) {
            return decoder->command(QStringLiteral("notice $GOESTIMED %1 RIVER1.STAGE,%2")
                                        .arg(QString::number(SuiteNow()), value));
        };
        QVERIFY(!notice("4.80").startsWith(QStringLiteral("ERROR")));
        QTRY_VERIFY_WITH_TIMEOUT(console.AlarmLines().Count() >= 2, 10000);
        // The day's log file is named by the current date in yyyyMMdd form with the .ALM
        // extension, inside the console's alarm log folder.
        const QString dayFile = console.AlarmLogDirectory() + QLatin1Char('/')
            + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".ALM");
        QFile log(dayFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        // Every shown alarm line must appear in the log, followed by CRLF.
        for (const QString &line : console.AlarmLines().Lines())
            QVERIFY2(logged.contains(line.toUtf8() + "\r\n"), qPrintable(line));
        // Three notification cycles pass without an e-mail.
        QTest::qWait(3 * TNotificationScheduler::NotifyInterval);
        // Both the server's count and the scheduler's e-mail count must still be zero after the
        // wait.
        QCOMPARE(smtp.MessageCount(), 0);
        QCOMPARE(console.Scheduler().Email().Count(), 0);

        // The station is unshelved by its lower-case name, which the test expects to match the
        // upper-case name it was shelved under.
        QVERIFY(console.Shelving().Unshelve("river1", "ann").Ok);
        QVERIFY(!notice("4.90").startsWith(QStringLiteral("ERROR")));
        // The value 4.90 again passes both limits, so two mails are expected; each must carry 4.9,
        // showing none of the earlier shelved alarms was mailed late.
        QTRY_VERIFY_WITH_TIMEOUT(smtp.MessageCount() >= 2, 30000);
        for (const QJsonObject &mail : smtp.Messages())
            QVERIFY(decodedBody(mail[QLatin1String("data")].toString()).contains("4.9"));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so no window system is needed.
QTEST_GUILESS_MAIN(TestChannelsEndToEnd)
#include "tst_channels_endtoend.moc"
