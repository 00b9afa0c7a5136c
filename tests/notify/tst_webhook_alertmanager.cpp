#include "NotifyTestSupport.h"
#include "notify/webhook/TWebhookChannel.h"
#include "notify/webhook/TWebhookClient.h"
#include "notify/webhook/TWebhookThread.h"
#include "support/AlertmanagerProcess.h"
#include "support/HttpTestServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTest>

namespace {

constexpr int ResolveTimeout = 3; // s: Alertmanager's own end of an alert not posted again

class LockedConsole final : public ConsoleServicesStub
{
public:
    void AddStatusLine(const QString &text) override
    {
        QMutexLocker lock(&m_lock);
        m_lines.append(text);
    }
    QStringList Lines() const
    {
        QMutexLocker lock(&m_lock);
        return m_lines;
    }

private:
    mutable QMutex m_lock;
    QStringList m_lines;
};

// The notifications Alertmanager sent to the sink with this status ("firing", "resolved").
QList<QJsonObject> notifications(const HttpTestServer &sink, const QString &status)
{
    QList<QJsonObject> found;
    for (const HttpTestServer::Request &r : sink.Requests()) {
        const QJsonObject n = QJsonDocument::fromJson(r.Body).object();
        if (n.value(QStringLiteral("status")).toString() == status)
            found.append(n);
    }
    return found;
}

} // namespace

// A real Alertmanager between the console and a sink of the test: the alert arrives with its
// labels, stays active while the alarm is not acknowledged (the channel posts it again), and
// is resolved once the alarm is acknowledged.
class tst_webhook_alertmanager : public QObject
{
    Q_OBJECT

private:
    HttpTestServer m_sink;
    AlertmanagerProcess m_alertmanager;

private slots:
    void initTestCase()
    {
        if (!AlertmanagerProcess::Installed())
            QSKIP("prometheus-alertmanager is not installed");
        pinTestLocale();
        QVERIFY(m_sink.Listen());
        QVERIFY2(m_alertmanager.Start(m_sink.Url() + QStringLiteral("/sink"), ResolveTimeout),
            qPrintable(m_alertmanager.Error()));
    }

    void alarmRaisedRepostedResolved()
    {
        TAlarmList alarms;
        TAlarmGrpList groups;
        TAppSettings settings;
        LockedConsole console;
        TNotificationScheduler scheduler(alarms, groups, settings, console);
        scheduler.tmrSendNotify->stop();
        TWebhookChannel &channel = scheduler.Webhook();
        channel.SetNode(QStringLiteral("hydro1"));
        channel.SetRepostInterval(1000);
        channel.Start(console, std::make_unique<TWebhookClient>());
        const QString name = QStringLiteral("Operators");
        TAlarmGrpItem *g = groups.append(name);
        g->EnableWebhook = true;
        g->EnableSensor = true;
        g->Sensors = { QStringLiteral("RIVER.LEVEL") };
        g->Webhook.Targets[0] = { QStringLiteral("alertmanager"), m_alertmanager.Url(), {}, {} };

        alarms.Add({ QStringLiteral("RIVER.LEVEL HighHigh 4.21 m"), AlarmKind::HighHigh, false,
            QStringLiteral("RIVER"), QStringLiteral("LEVEL") });
        scheduler.DispatchNotifications();

        QTRY_VERIFY_WITH_TIMEOUT(!notifications(m_sink, QStringLiteral("firing")).isEmpty(), 30000);
        const QJsonObject firing = notifications(m_sink, QStringLiteral("firing")).first();
        const QJsonObject labels = firing.value(QStringLiteral("alerts"))
                                       .toArray()
                                       .first()
                                       .toObject()
                                       .value(QStringLiteral("labels"))
                                       .toObject();
        QCOMPARE(labels.value(QStringLiteral("alertname")).toString(),
            QStringLiteral("NBAlarmHighHigh"));
        QCOMPARE(labels.value(QStringLiteral("station")).toString(), QStringLiteral("RIVER"));
        QCOMPARE(labels.value(QStringLiteral("sensor")).toString(), QStringLiteral("LEVEL"));
        QCOMPARE(labels.value(QStringLiteral("group")).toString(), name);
        QCOMPARE(labels.value(QStringLiteral("node")).toString(), QStringLiteral("hydro1"));
        QCOMPARE(labels.value(QStringLiteral("severity")).toString(), QStringLiteral("critical"));

        // Twice the resolve timeout: the re-posts keep it active.
        QTest::qWait(2 * ResolveTimeout * 1000);
        const QJsonArray active = QJsonDocument::fromJson(m_alertmanager.Alerts()).array();
        QCOMPARE(active.size(), 1);
        QCOMPARE(active.first()
                     .toObject()
                     .value(QStringLiteral("status"))
                     .toObject()
                     .value(QStringLiteral("state"))
                     .toString(),
            QStringLiteral("active"));
        QVERIFY(notifications(m_sink, QStringLiteral("resolved")).isEmpty());

        TConsoleObserver::Alarm acked;
        acked.Kind = AlarmKind::HighHigh;
        acked.Station = QStringLiteral("RIVER");
        acked.Sensor = QStringLiteral("LEVEL");
        acked.AckedAt = QDateTime::currentDateTime();
        channel.AlarmsAcknowledged({ acked });
        QTRY_VERIFY_WITH_TIMEOUT(
            !notifications(m_sink, QStringLiteral("resolved")).isEmpty(), 30000);
        QCOMPARE(channel.Counts().GivenUp, 0);
        const QStringList lines = console.Lines();
        QVERIFY2(!lines.join(QLatin1Char('\n')).contains(TWebhookThread::ErrorText),
            qPrintable(lines.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(tst_webhook_alertmanager)
#include "tst_webhook_alertmanager.moc"
