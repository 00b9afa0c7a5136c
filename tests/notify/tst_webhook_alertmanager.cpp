// An alarm reaches Alertmanager: a stand-in decoder's notice on a private suite bus becomes the
// console's alarm, its group posts it to a real Alertmanager (started here on loopback), which
// notifies the test's sink; the alert stays active while the alarm waits for acknowledgement,
// and is resolved once the operator acknowledges it.

#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"
#include "links/TSuiteLinks.h"
#include "notify/TNotificationScheduler.h"
#include "notify/webhook/TWebhookChannel.h"
#include "notify/webhook/TWebhookThread.h"
#include "suite/SuiteTime.h"
#include "support/AlertmanagerProcess.h"
#include "support/HttpTestServer.h"
#include "support/PinnedLocale.h"
#include "support/SuiteFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// In seconds. The later wait of 2 * 3 * 1000 = 6000 ms spans two of these windows, and the 1000 ms
// repost interval refreshes each alert about three times per window.
constexpr int ResolveTimeout = 3; // s: Alertmanager's own end of an alert not posted again

// Answers every console question without a user: it confirms closing, gives no status log file,
// declines overwriting and ignores memory problems.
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

// The alerts of the notifications Alertmanager sent to the sink with this status.
QList<QJsonObject> alerts(const HttpTestServer &sink, const QString &status)
{
    // Gathers alerts from every request the sink has received so far. A body that is not a JSON
    // object parses to an empty object, which has no matching status and is skipped.
    QList<QJsonObject> found;
    for (const HttpTestServer::Request &r : sink.Requests()) {
        const QJsonObject n = QJsonDocument::fromJson(r.Body).object();
        if (n.value(QStringLiteral("status")).toString() != status)
            continue;
        for (const QJsonValue &a : n.value(QStringLiteral("alerts")).toArray())
            found.append(a.toObject());
    }
    return found;
}

// Returns the first alert whose labels.alertname matches. Callers test the empty object it returns
// when none matches with isEmpty.
QJsonObject alertNamed(const QList<QJsonObject> &list, const QString &name)
{
    for (const QJsonObject &a : list)
        if (a[QLatin1String("labels")][QLatin1String("alertname")].toString() == name)
            return a;
    return {};
}

} // namespace

class tst_webhook_alertmanager : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole test case, so its requests, and the counts taken from them, accumulate
    // over everything the console sends.
    HttpTestServer m_sink;
    AlertmanagerProcess m_alertmanager;

private slots:
    void initTestCase()
    {
        // Skips the case on machines without the Alertmanager binary instead of failing it.
        if (!AlertmanagerProcess::Installed())
            QSKIP("prometheus-alertmanager is not installed");
        pinTestLocale();
        QVERIFY(m_sink.Listen());
        // Alertmanager notifies the sink's /sink path and ends an alert that is not posted again
        // within ResolveTimeout seconds.
        QVERIFY2(m_alertmanager.Start(m_sink.Url() + QStringLiteral("/sink"), ResolveTimeout),
            qPrintable(m_alertmanager.Error()));
    }

    void decoderAlarmRaisedKeptResolved()
    {
        SuiteFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // One enabled group, Operators, watches RIVER1.STAGE and posts in the alertmanager format
        // to the local Alertmanager's URL. The settings use CRLF line ends.
        fixture.home().writeFile(QStringLiteral("NBAlarm.XFG"),
            QStringLiteral("[Options]\r\nAlarmGroups=Operators\r\n"
                           "[AlarmGroup:Operators]\r\nEnableGroup=1\r\nEnableWebhook=1\r\n"
                           "EnableSensor=1\r\nSensors=RIVER1.STAGE\r\n"
                           "[AlarmGroup:Operators:WebhookSettings]\r\n"
                           "Format1=alertmanager\r\nURL1=%1\r\n")
                .arg(m_alertmanager.Url())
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
        // The node given here is what the check further down expects in each alert's node label.
        console.Scheduler().Webhook().SetNode(QStringLiteral("hydro1"));
        // At 1000 ms, well below the 3 s resolve timeout, reposts keep Alertmanager from ending an
        // alert while it still waits for acknowledgement.
        console.Scheduler().Webhook().SetRepostInterval(1000);
        console.Start();
        // The notice is sent only once the console reports its link to the decoder as connected.
        QTRY_VERIFY_WITH_TIMEOUT(console.Links().IsConnected(SuiteApp::NBDecode), 10000);

        // Above the stage's High (3.5) and HighHigh (4.5) limits: two alarms, two alerts.
        QVERIFY(!decoder
                     ->command(QStringLiteral("notice $GOESTIMED %1 RIVER1.STAGE,4.80")
                                   .arg(QString::number(SuiteNow())))
                     .startsWith(QStringLiteral("ERROR")));
        QTRY_VERIFY_WITH_TIMEOUT(
            !alertNamed(alerts(m_sink, QStringLiteral("firing")), QStringLiteral("NBAlarmHighHigh"))
                 .isEmpty(),
            30000);
        // The labels come from the first firing HighHigh alert. The HighHigh alarm maps to
        // severity critical and High to warning.
        const QJsonObject labels = alertNamed(alerts(m_sink, QStringLiteral("firing")),
            QStringLiteral("NBAlarmHighHigh"))[QLatin1String("labels")]
                                       .toObject();
        QCOMPARE(labels[QLatin1String("station")].toString(), QStringLiteral("RIVER1"));
        QCOMPARE(labels[QLatin1String("sensor")].toString(), QStringLiteral("STAGE"));
        QCOMPARE(labels[QLatin1String("group")].toString(), QStringLiteral("Operators"));
        QCOMPARE(labels[QLatin1String("node")].toString(), QStringLiteral("hydro1"));
        QCOMPARE(labels[QLatin1String("severity")].toString(), QStringLiteral("critical"));
        QTRY_VERIFY_WITH_TIMEOUT(
            !alertNamed(alerts(m_sink, QStringLiteral("firing")), QStringLiteral("NBAlarmHigh"))
                 .isEmpty(),
            30000);
        QCOMPARE(
            alertNamed(alerts(m_sink, QStringLiteral("firing")),
                QStringLiteral("NBAlarmHigh"))[QLatin1String("labels")][QLatin1String("severity")]
                .toString(),
            QStringLiteral("warning"));

        // Twice the resolve timeout: the re-posts keep both active.
        QTest::qWait(2 * ResolveTimeout * 1000);
        // Alertmanager's own list of alerts: exactly two, one per alarm, both still active after
        // the wait.
        const QJsonArray held = QJsonDocument::fromJson(m_alertmanager.Alerts()).array();
        QCOMPARE(held.size(), 2);
        for (const QJsonValue &a : held)
            QCOMPARE(a[QLatin1String("status")][QLatin1String("state")].toString(),
                QStringLiteral("active"));
        // No resolution has reached the sink while the alarms are unacknowledged.
        QVERIFY(alerts(m_sink, QStringLiteral("resolved")).isEmpty());

        // The operator acknowledges: Alertmanager sends "resolved" for both.
        console.AckAllAlarms();
        // Counts alerts, not requests, so two alerts arriving in one notification also satisfy the
        // check.
        QTRY_COMPARE_WITH_TIMEOUT(alerts(m_sink, QStringLiteral("resolved")).size(), 2, 30000);
        // No post to Alertmanager was given up on during the run.
        QCOMPARE(console.Scheduler().Webhook().Counts().GivenUp, 0);
        const QStringList lines = console.StatusLines().Lines();
        // On failure, the message prints every status line so that the error can be read.
        QVERIFY2(!lines.join(QLatin1Char('\n')).contains(TWebhookThread::ErrorText),
            qPrintable(lines.join(QLatin1Char('\n'))));
    }
};

// Runs the test without a GUI application object.
QTEST_GUILESS_MAIN(tst_webhook_alertmanager)
#include "tst_webhook_alertmanager.moc"
