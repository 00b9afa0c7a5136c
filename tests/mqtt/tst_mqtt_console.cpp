// The MQTT publisher in a running console, with a real mosquitto broker: an alarm a stand-in
// decoder raises arrives with its fields, the items and status follow, and the broker tells
// every subscriber that a console killed with SIGKILL is offline (its will).

#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"
#include "links/TSuiteLinks.h"
#include "mqtt/TMqttPublisher.h"
#include "suite/SuiteTime.h"
#include "support/MosquittoBroker.h"
#include "support/MqttSubscriber.h"
#include "support/PinnedLocale.h"
#include "support/ServiceProcess.h"
#include "support/SuiteFixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

namespace {

// A payload that is not JSON, or is JSON but not an object, yields an empty object, so the field
// checks fail instead of crashing.
QJsonObject object(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

} // namespace

class TestMqttConsole : public QObject
{
    Q_OBJECT

private:
    MosquittoBroker m_broker;
    std::unique_ptr<SuiteFixture> m_suite;
    SuiteSimProcess *m_decoder = nullptr;
    // Its path is handed to the console as the DDE socket directory, so each run gets a fresh
    // directory.
    QTemporaryDir m_sockets;
    // It is read once, before any configure call, so each configure rewrites the file from this
    // text and the [MQTT] sections never pile up.
    QByteArray m_config; // the fixture's suite configuration without [MQTT]

    // The suite configuration with an [MQTT] section for prefix (and a client id of its own).
    void configure(const QByteArray &prefix)
    {
        QFile file(m_suite->environment().configPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The client id takes the last six characters of the prefix: "console/live" gives
        // nbalarm-e/live and "console/killed" gives nbalarm-killed, so the two tests never share
        // an id at the broker.
        file.write(m_config + "[MQTT]\nBroker=mqtts://127.0.0.1:"
            + QByteArray::number(m_broker.tlsPort()) + "\nClientId=nbalarm-" + prefix.right(6)
            + "\nTopicPrefix=" + prefix + "\nUsername=" + MosquittoBroker::User.toUtf8()
            + "\nPasswordFile=" + m_broker.passwordFile().toUtf8()
            + "\nCAFile=" + m_broker.caFile().toUtf8() + "\n");
    }
    // Returns null when the subscriber cannot connect over TLS; every caller checks the result
    // with QVERIFY.
    std::unique_ptr<MqttSubscriber> subscribe(const QByteArray &filter)
    {
        auto subscriber = std::make_unique<MqttSubscriber>();
        if (!subscriber->connect(m_broker.tlsPort(), MosquittoBroker::User,
                MosquittoBroker::Password, filter, m_broker.caFile()))
            return nullptr;
        return subscriber;
    }

private Q_SLOTS:
    void initTestCase()
    {
        pinTestLocale();
        // The broker must be running first, because configure reads its TLS port and files.
        QVERIFY2(m_broker.start(), qPrintable(m_broker.errorString()));
        m_suite = std::make_unique<SuiteFixture>();
        QVERIFY2(m_suite->isValid(), qPrintable(m_suite->errorString()));
        QFile file(m_suite->environment().configPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The configuration is captured before startSetup and startSim, which may read it.
        m_config = file.readAll();
        QVERIFY(m_suite->startSetup(SuiteFixture::sampleNetwork()));
        m_decoder = m_suite->startSim(
            SuiteApp::NBDecode, { QStringLiteral("--config"), SuiteSimProcess::sampleNetwork() });
        QVERIFY(m_decoder);
    }

    void cleanupTestCase()
    {
        // The suite and its processes go down before the broker.
        m_suite.reset();
        m_broker.stop();
    }

    // A decoder's value above its limit: the alarm arrives on <prefix>/alarm with the Alarms
    // list's id, time, kind, station, sensor and text; the last-alarm item and the status
    // (the decoder connected, one alarm or more unacknowledged) are there, retained. Closing
    // the console leaves the status offline.
    void decoderAlarmArrives()
    {
        // The configuration must be written before the console is built, since the console reads
        // its [MQTT] section when it starts.
        configure("console/live");
        // Subscribing before the console starts means the first status and alarm messages are not
        // missed.
        auto subscriber = subscribe("console/live/#");
        QVERIFY(subscriber);
        TAlarmConsole::Options options;
        options.PublishOnBus = true; // the faces are started with the rest
        options.DdeSocketDirectory = m_sockets.path();
        auto console = std::make_unique<TAlarmConsole>(options);
        console->SetWorkerWaitTimeout(100);
        console->Start();
        QVERIFY(QTest::qWaitFor(
            [&] { return console->Links().IsConnected(SuiteApp::NBDecode); }, 10000));
        QVERIFY2(QTest::qWaitFor([&] { return console->Mqtt().IsConnected(); }, 10000),
            qPrintable(console->StatusLines().Lines().join('\n')));

        QVERIFY(QTest::qWaitFor(
            [&] {
                // The notice is sent again only while no alarm message has come, each time stamped
                // with SuiteNow; the inner one-second wait paces the resends inside the 20 s
                // limit.
                if (subscriber->messages("console/live/alarm").isEmpty())
                    m_decoder->command(QStringLiteral("notice $GOESTIMED %1 RIVER1.STAGE,4.80")
                                           .arg(QString::number(SuiteNow())));
                return QTest::qWaitFor(
                    [&] { return !subscriber->messages("console/live/alarm").isEmpty(); }, 1000);
            },
            20000));
        QJsonObject alarm;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Other kinds may also arrive on the alarm topic; the loop keeps the last HighHigh
                // one.
                for (const auto &m : subscriber->messages("console/live/alarm"))
                    if (object(m.Payload).value("kind").toString() == "HighHigh")
                        alarm = object(m.Payload);
                return !alarm.isEmpty();
            },
            5000));
        QCOMPARE(alarm.value("station").toString(), QStringLiteral("RIVER1"));
        QCOMPARE(alarm.value("sensor").toString(), QStringLiteral("STAGE"));
        QVERIFY(alarm.value("id").toInteger() > 0);
        QVERIFY(QDateTime::fromString(alarm.value("time").toString(), Qt::ISODate).isValid());
        // The published text must match a line of the console's own Alarms list exactly.
        QVERIFY2(console->AlarmLines().Lines().contains(alarm.value("text").toString()),
            qPrintable(alarm.value("text").toString()));

        // The items and the status, as a late subscriber finds them.
        QTest::qWait(1500);
        // A subscriber made now only sees what the broker retained, plus whatever comes later.
        auto late = subscribe("console/live/#");
        QVERIFY(late);
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto status = late->messages("console/live/status");
                return !status.isEmpty()
                    && object(status.last().Payload).value("unacknowledged").toInt() >= 1
                    && !late->messages("console/live/item/$LASTALARM").isEmpty();
            },
            5000));
        const QJsonObject status = object(late->messages("console/live/status").last().Payload);
        QCOMPARE(status.value("online").toBool(), true);
        // The servers object is keyed by application name.
        const QJsonObject decoder = status.value("servers").toObject().value("NBDecode").toObject();
        QCOMPARE(decoder.value("connected").toBool(), true);
        QVERIFY(
            QDateTime::fromString(decoder.value("last_notice").toString(), Qt::ISODate).isValid());
        QVERIFY(
            QDateTime::fromString(status.value("last_alarm").toString(), Qt::ISODate).isValid());
        QVERIFY(object(late->messages("console/live/item/$LASTALARM").last().Payload)
                    .value("value")
                    .toString()
                    .contains("RIVER1.STAGE"));

        // Destroying the console is a clean stop, which publishes the offline status.
        console.reset();
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The bytes are compared exactly, so the offline payload must be compact JSON
                // holding only "online"; the list cannot be empty because a status was seen above.
                return late->messages("console/live/status").last().Payload == "{\"online\":false}";
            },
            5000));
    }

    // A console killed with SIGKILL says nothing more; the broker publishes its will, retained.
    void killedConsoleIsOfflineByItsWill()
    {
        configure("console/killed");
        auto subscriber = subscribe("console/killed/status");
        QVERIFY(subscriber);
        // The console runs here as a separate service process, so it can be killed without killing
        // the test.
        Sandbox sandbox;
        Service service(sandbox);
        QVERIFY(service.process().waitForStarted(10000));
        // This waits up to 30 s for an online status; on failure it prints the last 3000 bytes of
        // the service's error output.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const auto status = subscriber->messages();
                         return !status.isEmpty()
                             && object(status.last().Payload).value("online").toBool();
                     },
                     30000),
            service.err().right(3000).constData());
        // Dropping the online messages means only what arrives after the kill is counted.
        subscriber->clear();
        // SIGKILL gives the console no chance to publish anything, so any offline status must be
        // the broker's will.
        QVERIFY(::kill(pid_t(service.process().processId()), SIGKILL) == 0);
        QVERIFY(service.process().waitForFinished(10000));
        QVERIFY(QTest::qWaitFor([&] { return !subscriber->messages().isEmpty(); }, 10000));
        QCOMPARE(subscriber->messages().last().Payload, QByteArray("{\"online\":false}"));
        // A new subscriber receives the will as its first message and with the retained flag set,
        // which shows the broker stored it.
        auto late = subscribe("console/killed/status");
        QVERIFY(late);
        QVERIFY(QTest::qWaitFor([&] { return !late->messages().isEmpty(); }, 5000));
        QCOMPARE(late->messages().first().Payload, QByteArray("{\"online\":false}"));
        QVERIFY(late->messages().first().Retained);
    }
};

// This runs without a GUI application object; the event loop that the waits spin is
// QCoreApplication's.
QTEST_GUILESS_MAIN(TestMqttConsole)
#include "tst_mqtt_console.moc"
