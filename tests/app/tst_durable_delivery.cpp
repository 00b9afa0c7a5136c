// Notifications and alarms outlive the console: what was queued when it was killed or stopped
// goes out at the next start, alarms not acknowledged are shown again, acknowledged ones are
// not, and a journal that cannot be used stops no notification.

#include "app/TAlarmConsole.h"
#include "app/TConsoleJournal.h"
#include "app/TConsoleLineList.h"
#include "journal/TSqliteJournal.h"
#include "links/TSuiteLinks.h"
#include "suite/SuiteTime.h"
#include "support/PinnedLocale.h"
#include "support/ServiceProcess.h"
#include "support/SmtpTestServer.h"
#include "support/SuiteFixture.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <csignal>
#include <memory>

namespace {

class SilentPrompts final : public TAlarmConsole::Prompts
{
public:
    bool ConfirmClose(bool) override { return true; }
    void ShowRefreshException() override { }
    QString AskStatusLogFile(const QString &) override { return {}; }
    bool AskOverwrite(const QString &) override { return false; }
    TNBDataBaseWindow::Answer AskMemoryProblem(const QString &, const QString &) override
    {
        return TNBDataBaseWindow::Answer::Ignore;
    }
};

// groups alarm groups that each send RIVER1.STAGE's alarms by e-mail to the server at port.
QByteArray emailGroups(int groups, int port)
{
    QByteArrayList names;
    for (int g = 1; g <= groups; ++g)
        names.append(QByteArray::number(g));
    QByteArray text = "[Options]\r\nAlarmGroups=" + names.join(',') + "\r\n";
    for (int g = 1; g <= groups; ++g) {
        const QByteArray n = QByteArray::number(g);
        text += "[AlarmGroup:" + n
            + "]\r\nEnableGroup=1\r\nEnableEmail=1\r\nEnableSensor=1\r\n"
              "Sensors=RIVER1.STAGE\r\n[AlarmGroup:"
            + n
            + ":EmailSettings]\r\nEmailEnabled=1\r\n"
              "HostName=127.0.0.1\r\nPort="
            + QByteArray::number(port) + "\r\nFrom=alarms@example.org\r\nTo=duty" + n
            + "@example.org\r\n";
    }
    return text;
}

// The journal's e-mail jobs in the given state, read as another program would.
int journalJobs(const QString &file, const QString &state = {})
{
    const QString name = QStringLiteral("reader-%1").arg(quintptr(&file));
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(state.isEmpty()
                    ? QStringLiteral("SELECT count(*) FROM jobs WHERE channel = 'email'")
                    : QStringLiteral(
                        "SELECT count(*) FROM jobs WHERE channel = 'email' AND state = ?"));
            if (!state.isEmpty())
                q.addBindValue(state);
            if (q.exec() && q.next())
                count = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}

QString messageId(const QString &data)
{
    static const QRegularExpression line(QStringLiteral("^Message-ID: (.*)$"),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    return line.match(data.left(data.indexOf(QStringLiteral("\r\n\r\n")))).captured(1).trimmed();
}

// A notice of RIVER1's stage, sent again until the console shows its alarm (a notice sent
// before the console's subscription reached the decoder is lost).
bool raiseAlarm(SuiteSimProcess &decoder, Service &service, const QByteArray &alarm, double value)
{
    for (int tries = 0; tries < 60; ++tries) {
        if (service.count(alarm) > 0)
            return true;
        decoder.command(QStringLiteral("notice $GOESTIMED %1 RIVER1.STAGE,%2")
                            .arg(QString::number(SuiteNow()))
                            .arg(value));
        QTest::qWait(1000);
    }
    return service.count(alarm) > 0;
}

} // namespace

class TestDurableDelivery : public QObject
{
    Q_OBJECT

    std::unique_ptr<SuiteFixture> m_suite;
    SuiteSimProcess *m_decoder = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        pinTestLocale();
        m_suite = std::make_unique<SuiteFixture>();
        QVERIFY2(m_suite->isValid(), qPrintable(m_suite->errorString()));
        QVERIFY(m_suite->startSetup(SuiteFixture::sampleNetwork()));
        m_decoder = m_suite->startSim(
            SuiteApp::NBDecode, { QStringLiteral("--config"), SuiteSimProcess::sampleNetwork() });
        QVERIFY(m_decoder);
    }

    void cleanupTestCase() { m_suite.reset(); }

    void init()
    {
        // Each case starts without the journal and settings of the one before.
        QDir home(m_suite->home().path());
        for (const QString &name : home.entryList({ QStringLiteral("NBAlarm.*") }, QDir::Files))
            home.remove(name);
        QDir(home.filePath(TSqliteJournal::FileName)).removeRecursively();
    }

    // 20 e-mails wait behind a server that accepts and never answers when the console is
    // killed or stopped; at the next start, with the server answering, every one arrives, each
    // with the Message-ID it was given when it was made, and the alarm is shown again.
    void queuedEmailsSurviveTheConsole_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("kill -9") << int(SIGKILL);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void queuedEmailsSurviveTheConsole()
    {
        QFETCH(int, signal);
        constexpr int Groups = 20;
        auto silent = std::make_unique<SmtpTestServer>();
        SmtpTestServer::Options mode;
        mode.Mode = QStringLiteral("silent");
        QVERIFY2(silent->Start(mode), qPrintable(silent->Error()));
        const int port = silent->Port();
        m_suite->home().writeFile(QStringLiteral("NBAlarm.XFG"), emailGroups(Groups, port));
        const QString journal = m_suite->home().path() + TSqliteJournal::FileName;

        Sandbox sandbox;
        {
            Service service(sandbox);
            QVERIFY(service.process().waitForStarted(10000));
            QTRY_VERIFY2_WITH_TIMEOUT(
                service.count("Ready..") >= 1, service.err().constData(), 30000);
            // 4.0 is above RIVER1's High limit (3.5), below its HighHigh (4.5): one alarm.
            QVERIFY2(raiseAlarm(*m_decoder, service, "HighAlarm for RIVER1.STAGE", 4.0),
                service.err().constData());
            QTRY_COMPARE_WITH_TIMEOUT(journalJobs(journal), Groups, 15000);
            ::kill(pid_t(service.process().processId()), signal);
            QVERIFY(service.process().waitForFinished(30000));
            if (signal == SIGTERM) {
                QCOMPARE(service.process().exitStatus(), QProcess::NormalExit);
                QVERIFY2(service.err().contains(TConsoleJournal::WaitingText.arg(Groups).toUtf8()),
                    service.err().constData());
            }
        }
        QCOMPARE(journalJobs(journal, QStringLiteral("sent")), 0);

        silent.reset();
        SmtpTestServer smtp;
        SmtpTestServer::Options answering;
        answering.Port = port;
        QVERIFY2(smtp.Start(answering), qPrintable(smtp.Error()));
        Service again(sandbox);
        QVERIFY(again.process().waitForStarted(10000));
        QTRY_VERIFY2_WITH_TIMEOUT(
            again.count("Resumed 20 notifications from the journal (e-mail 20, pager 0, fax 0, "
                        "voice 0, web hook 0)")
                == 1,
            again.err().constData(), 30000);
        QVERIFY2(again.count("Restored 1 unacknowledged alarms") == 1, again.err().constData());
        QTRY_VERIFY2_WITH_TIMEOUT(smtp.MessageCount() >= Groups, again.err().constData(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(journalJobs(journal, QStringLiteral("sent")), Groups, 10000);

        // Every group's e-mail once, or, for the one cut off mid-try, at most twice with the
        // same Message-ID.
        QSet<QString> ids;
        QSet<QString> recipients;
        for (const QJsonObject &mail : smtp.Messages()) {
            ids.insert(messageId(mail.value(QStringLiteral("data")).toString()));
            for (const QJsonValue &to : mail.value(QStringLiteral("rcpt_tos")).toArray())
                recipients.insert(to.toString());
        }
        QVERIFY(smtp.MessageCount() <= Groups + 1);
        QCOMPARE(ids.size(), Groups);
        QCOMPARE(recipients.size(), Groups);
        again.process().terminate();
        QVERIFY(again.process().waitForFinished(30000));
        QVERIFY2(
            !again.err().contains("notifications wait in the journal"), again.err().constData());
    }

    // An alarm stays in the Alarms list across restarts until it is acknowledged; one
    // acknowledged (selected, or all) never comes back.
    void unacknowledgedAlarmsComeBack()
    {
        m_suite->home().writeFile(QStringLiteral("NBAlarm.XFG"), "[Options]\r\n");
        SilentPrompts prompts;
        TAlarmConsole::Options options;
        options.PublishOnBus = false;
        QStringList kept;
        {
            TAlarmConsole console(options);
            console.SetPrompts(&prompts);
            console.SetWorkerWaitTimeout(100);
            console.Start();
            QTRY_VERIFY_WITH_TIMEOUT(console.Links().IsConnected(SuiteApp::NBDecode), 10000);
            // 4.8: above both High and HighHigh, two alarms.
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    m_decoder->command(QStringLiteral("notice $GOESTIMED %1 RIVER1.STAGE,4.80")
                                           .arg(QString::number(SuiteNow())));
                    QTest::qWait(500);
                    return console.AlarmLines().Count() >= 2;
                }(),
                20000);
            // Notices sent before the subscription took hold may each have raised their two.
            QTest::qWait(1500);
            QSet<qint64> ids;
            for (int row = 0; row < console.AlarmLines().Count(); ++row)
                ids.insert(console.AlarmLines().At(row).Id);
            QVERIFY(!ids.contains(0));
            QCOMPARE(ids.size(), console.AlarmLines().Count());
            kept = console.AlarmLines().Lines().mid(1);
            console.AckSelectedAlarms({ 0 });
            console.Shutdown();
        }
        {
            TAlarmConsole console(options);
            console.SetPrompts(&prompts);
            console.Start();
            QCOMPARE(console.AlarmLines().Lines(), kept);
            QVERIFY(
                console.StatusLines()
                    .Lines()
                    .filter(QStringLiteral("Restored %1 unacknowledged alarms").arg(kept.size()))
                    .size()
                == 1);
            console.AckAllAlarms();
            console.Shutdown();
        }
        {
            TAlarmConsole console(options);
            console.SetPrompts(&prompts);
            console.Start();
            QCOMPARE(console.AlarmLines().Count(), 0);
            QVERIFY(console.StatusLines()
                        .Lines()
                        .filter(QStringLiteral("unacknowledged alarms"))
                        .isEmpty());
            console.Shutdown();
        }
    }

    // A journal that cannot be made (its name is taken by a folder) is an error line at every
    // detail level; the e-mail still goes out.
    void brokenJournalStopsNoNotification()
    {
        SmtpTestServer smtp;
        QVERIFY2(smtp.Start({}), qPrintable(smtp.Error()));
        m_suite->home().writeFile(QStringLiteral("NBAlarm.XFG"), emailGroups(1, smtp.Port()));
        QVERIFY(QDir().mkpath(m_suite->home().path() + TSqliteJournal::FileName));
        Sandbox sandbox;
        Service service(sandbox);
        QVERIFY(service.process().waitForStarted(10000));
        QTRY_VERIFY2_WITH_TIMEOUT(service.count("Ready..") >= 1, service.err().constData(), 30000);
        QVERIFY2(raiseAlarm(*m_decoder, service, "HighAlarm for RIVER1.STAGE", 4.0),
            service.err().constData());
        QTRY_VERIFY2_WITH_TIMEOUT(smtp.MessageCount() == 1, service.err().constData(), 30000);
        const QList<QByteArray> errors = service.err().split('\n');
        bool said = false;
        for (const QByteArray &line : errors)
            said = said || (line.contains("ERROR") && line.contains("journal"));
        QVERIFY2(said, service.err().constData());
    }
};

QTEST_GUILESS_MAIN(TestDurableDelivery)
#include "tst_durable_delivery.moc"
