// The MQTT publisher against a real mosquitto broker (password file, TLS with a test CA) and a
// libmosquitto subscriber of the test: what it publishes and how, what a late subscriber finds
// retained, a broker that goes away and comes back, refused connections, and the commands.

#include "MqttFakes.h"
#include "model/TAlarmItem.h"
#include "mqtt/MqttTopic.h"
#include "mqtt/TMqttPublisher.h"
#include "mqtt/TMqttSettings.h"
#include "support/MosquittoBroker.h"
#include "support/MqttSubscriber.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/stat.h>

namespace {

// Non-JSON or non-object payloads give an empty object.
QJsonObject object(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// A publisher over fake status and commands, with its status lines kept.
struct Publisher
{
    Publisher(const TMqttSettings &settings, bool withCommands = true)
    {
        // The publisher takes ownership of the fake status; the raw pointer kept here lets a test
        // change the counts and servers afterwards.
        auto owned = std::make_unique<FakeStatus>();
        status = owned.get();
        // With withCommands false the publisher gets a null commands pointer, which is the case
        // where the console has no operator commands.
        face = std::make_unique<TMqttPublisher>(std::move(owned),
            withCommands ? &commands : nullptr, [this](const QString &line) { lines << line; });
        // Start is called in the constructor, so the connection attempt begins before the caller
        // gets the object.
        face->Start(settings);
    }
    bool waitConnected()
    {
        return QTest::qWaitFor([this] { return face->IsConnected(); }, 10000);
    }
    // The lines that hold text; waits up to timeoutMs for at least one.
    QStringList waitLines(const QString &text, int timeoutMs = 10000)
    {
        // The wait's result is ignored: after a timeout the returned list is just empty.
        QTest::qWaitFor([&] { return !lines.filter(text).isEmpty(); }, timeoutMs);
        return lines.filter(text);
    }

    FakeStatus *status = nullptr;
    FakeCommands commands;
    QStringList lines;
    // Declared last so it is destroyed first, before lines and commands, which its callbacks use.
    std::unique_ptr<TMqttPublisher> face;
};

TConsoleObserver::Alarm anAlarm(qint64 id)
{
    // The seconds come from id % 60: id 41 is raised at 10:00:41 and id 1001 also at 10:00:41. The
    // text repeats the id so messages can be told apart.
    return { id, QDateTime(QDate(2024, 5, 1), QTime(10, 0, int(id % 60))), AlarmKind::HighHigh,
        QStringLiteral("RIVER1"), QStringLiteral("STAGE"),
        QStringLiteral("HighHighAlarm %1 for RIVER1.STAGE").arg(id) };
}

} // namespace

class TestMqttPublisher : public QObject
{
    Q_OBJECT

private:
    MosquittoBroker m_broker;
    std::unique_ptr<Publisher> m_shared; // TLS, commands off, prefix test/shared

    TMqttSettings tls(const QString &prefix, bool commands = false,
        const QString &password = MosquittoBroker::Password, const QString &caFile = {})
    {
        // The client id is the prefix with '/' turned to '-', so "test/shared" connects as
        // test-shared. The keep-alive is 30 s, and an empty caFile means the broker's own CA.
        return TMqttSettings::Make(QStringLiteral("testnode"),
            QStringLiteral("mqtts://127.0.0.1:%1").arg(m_broker.tlsPort()),
            QString(prefix).replace('/', '-'), prefix, MosquittoBroker::User,
            m_broker.passwordFile(password), caFile.isEmpty() ? m_broker.caFile() : caFile, 30,
            commands);
    }
    std::unique_ptr<MqttSubscriber> subscribe(const QByteArray &filter)
    {
        auto subscriber = std::make_unique<MqttSubscriber>();
        if (!subscriber->connect(m_broker.tlsPort(), MosquittoBroker::User,
                MosquittoBroker::Password, filter, m_broker.caFile()))
            return nullptr;
        return subscriber;
    }
    // Stops the broker for 10 s; meanwhile runs once the shared publisher has seen the loss.
    // The subscriber to filter made once the broker is back comes before the publisher's next
    // try (its back-off is 8 s by then).
    std::unique_ptr<MqttSubscriber> outage(
        const QByteArray &filter, const std::function<void()> &meanwhile)
    {
        // The "connection to" lines are counted before the stop, so the loss line can be told from
        // earlier ones.
        const int lost = int(m_shared->lines.filter("connection to").size());
        QElapsedTimer down;
        down.start();
        m_broker.stop();
        // Null is returned if the publisher does not report the loss within 5 s.
        if (!QTest::qWaitFor(
                [&] { return m_shared->lines.filter("connection to").size() > lost; }, 5000))
            return nullptr;
        meanwhile();
        // The 10 s are counted from before the stop, so time spent in meanwhile is part of the
        // outage; qMax keeps the wait at zero if meanwhile took longer.
        QTest::qWait(int(qMax<qint64>(0, 10000 - down.elapsed())));
        if (!m_broker.start())
            return nullptr;
        return subscribe(filter);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_broker.start(), qPrintable(m_broker.errorString()));
        m_shared = std::make_unique<Publisher>(tls(QStringLiteral("test/shared")));
        QVERIFY(m_shared->waitConnected());
        // Exactly one connected line shows the first connection is reported once.
        QCOMPARE(m_shared->waitLines("MQTT: connected to").size(), 1);
    }

    void cleanupTestCase()
    {
        m_shared.reset();
        m_broker.stop();
    }

    void settings_data()
    {
        QTest::addColumn<QString>("broker");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("keepAlive");
        QTest::addColumn<bool>("commands");
        // Each expected text is checked as a substring of the verdict below.
        QTest::addColumn<QString>("expected"); // host:port prefix, or the problem
        QTest::newRow("off") << ""
                             << "" << 30 << false << "off";
        QTest::newRow("plain, defaults")
            << "mqtt://broker.example"
            << "" << 30 << false << "mqtt://broker.example:1883 nimbrel/testnode/nbalarm";
        QTest::newRow("tls, defaults")
            << "mqtts://broker.example"
            << "site/a/" << 30 << false << "mqtts://broker.example:8883 site/a";
        QTest::newRow("other scheme") << "http://broker.example"
                                      << "" << 30 << false << "is no mqtt://host:port";
        QTest::newRow("credential in the address") << "mqtt://u:p@broker.example"
                                                   << "" << 30 << false << "is no mqtt://host:port";
        QTest::newRow("wildcard prefix") << "mqtt://broker.example"
                                         << "site/+" << 30 << false << "holds a wildcard";
        QTest::newRow("keep-alive 0") << "mqtt://broker.example"
                                      << "" << 0 << false << "KeepAlive 0 is not";
        QTest::newRow("commands without TLS")
            << "mqtt://broker.example"
            << "" << 30 << true << "AcceptCommands needs a Username and an mqtts";
    }
    void settings()
    {
        QFETCH(QString, broker);
        QFETCH(QString, prefix);
        QFETCH(int, keepAlive);
        QFETCH(bool, commands);
        QFETCH(QString, expected);
        // The password file and CA are empty, so only the broker address, prefix, keep-alive and
        // commands are under test.
        const TMqttSettings s = TMqttSettings::Make(QStringLiteral("testnode.example.org"), broker,
            {}, prefix, QStringLiteral("user"), {}, {}, keepAlive, commands);
        // Problems win over the commands refusal, which wins over "off". So the "commands without
        // TLS" row, which has no problems, is checked against CommandsRefused.
        const QString verdict = !s.Problems.isEmpty() ? s.Problems.join('\n')
            : !s.CommandsRefused.isEmpty()            ? s.CommandsRefused
            : !s.Enabled()                            ? QStringLiteral("off")
                                                      : s.BrokerText() + ' ' + s.TopicPrefix;
        QVERIFY2(verdict.contains(expected), qPrintable(verdict));
        if (s.Enabled())
            QCOMPARE(s.ClientId, QStringLiteral("nbalarm-testnode"));
    }

    // A password file that others may read is refused and never read.
    void passwordFileOpenToOthersIsRefused()
    {
        const QString file = m_broker.passwordFile(QStringLiteral("open-secret"));
        ::chmod(QFile::encodeName(file).constData(), 0644);
        const TMqttSettings s
            = TMqttSettings::Make(QStringLiteral("n"), QStringLiteral("mqtts://127.0.0.1:1"), {},
                {}, QStringLiteral("u"), file, {}, 30, false);
        QVERIFY(!s.Enabled());
        QVERIFY(s.Problems.join(' ').contains("may be read by others (mode 0644"));
        QVERIFY(s.Password.isEmpty());
    }

    void topicLevelsAreEscaped_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QByteArray>("level");
        QTest::newRow("plain") << "$LASTALARM" << QByteArray("$LASTALARM");
        QTest::newRow("station item") << "RIVER1.$LASTUPDATE" << QByteArray("RIVER1.$LASTUPDATE");
        // '+' becomes %2B, '#' %23 and '/' %2F, so the name stays one topic level with no
        // wildcard.
        QTest::newRow("all three") << "A+B#C/D" << QByteArray("A%2BB%23C%2FD");
        QTest::newRow("only wildcards") << "+#/" << QByteArray("%2B%23%2F");
        // '%' itself becomes %25, which keeps the escaping reversible.
        QTest::newRow("percent") << "50%" << QByteArray("50%25");
        // Control characters become %XX in hex, as newline gives %0A.
        QTest::newRow("control") << "A\nB\x01" << QByteArray("A%0AB%01");
        // Non-ASCII text is left as its plain UTF-8 bytes, and '$' and '.' are never escaped.
        QTest::newRow("utf-8") << "Estação.$X" << QString("Estação.$X").toUtf8();
    }
    // An item's value reaches a subscriber of <prefix>/item/+ (one level) under the escaped
    // name, retained, with the name as it is in the payload.
    void topicLevelsAreEscaped()
    {
        QFETCH(QString, item);
        QFETCH(QByteArray, level);
        // The round trip needs no broker: unescapeLevel must undo escapeLevel for every row.
        QCOMPARE(MqttTopic::unescapeLevel(MqttTopic::escapeLevel(item)), item);
        // The single-level wildcard only matches if the escaped name holds no '/'.
        auto subscriber = subscribe("test/shared/item/+");
        QVERIFY(subscriber);
        const QString value = QStringLiteral("value of ") + item;
        m_shared->face->Observer().ItemChanged(item, value);
        const QByteArray topic = "test/shared/item/" + level;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The subscriber also gets retained items from earlier rows; matching on this
                // row's value skips them.
                for (const auto &m : subscriber->messages(topic))
                    if (object(m.Payload).value("value").toString() == value)
                        return true;
                return false;
            },
            5000));
        const QJsonObject payload = object(subscriber->messages(topic).last().Payload);
        QCOMPARE(payload.value("item").toString(), item);
        QVERIFY(QDateTime::fromString(payload.value("time").toString(), Qt::ISODate).isValid());
    }

    // An alarm and its acknowledgement arrive as JSON with their fields, QoS 1, not retained;
    // one acknowledgement message per operator action.
    void alarmsAndAcknowledgementsArriveAsJson()
    {
        auto subscriber = subscribe("test/shared/#");
        QVERIFY(subscriber);
        // Clearing drops the retained status and items delivered on subscribe, so the counts below
        // start from here.
        subscriber->clear();
        TConsoleObserver &observer = m_shared->face->Observer();
        observer.AlarmShown(anAlarm(41));
        observer.AlarmShown(anAlarm(42));
        // 41 and 42 share operator, comment and time, while 43 has another operator. That makes
        // two acknowledgement messages, ids [41, 42] and [43].
        QList<TConsoleObserver::Alarm> acked { anAlarm(41), anAlarm(42), anAlarm(43) };
        const QDateTime at(QDate(2024, 5, 1), QTime(11, 0));
        for (auto &a : acked) {
            a.AckOperator = QStringLiteral("maria");
            a.AckComment = QStringLiteral("gauge checked");
            a.AckedAt = at;
        }
        acked[2].AckOperator = QStringLiteral("jon");
        observer.AlarmsAcknowledged(acked);

        QVERIFY(QTest::qWaitFor(
            [&] { return subscriber->messages("test/shared/ack").size() == 2; }, 5000));
        const auto alarms = subscriber->messages("test/shared/alarm");
        QCOMPARE(alarms.size(), 2);
        QVERIFY(!alarms.first().Retained);
        const QJsonObject first = object(alarms.first().Payload);
        QCOMPARE(first.value("id").toInteger(), 41);
        QCOMPARE(first.value("kind").toString(), QStringLiteral("HighHigh"));
        QCOMPARE(first.value("station").toString(), QStringLiteral("RIVER1"));
        QCOMPARE(first.value("sensor").toString(), QStringLiteral("STAGE"));
        QCOMPARE(
            first.value("text").toString(), QStringLiteral("HighHighAlarm 41 for RIVER1.STAGE"));
        const QString time = first.value("time").toString();
        // The time must be ISO 8601 ending in seconds and a zone, Z or an offset such as +02:00.
        QVERIFY2(
            time.contains(QRegularExpression("T10:00:41(Z|[+-]\\d\\d:\\d\\d)$")), qPrintable(time));
        // Parsed back, the time must be the same instant as the alarm's Raised.
        QCOMPARE(QDateTime::fromString(time, Qt::ISODate), anAlarm(41).Raised);

        const QJsonObject ack = object(subscriber->messages("test/shared/ack").first().Payload);
        QCOMPARE(ack.value("ids").toArray(), QJsonArray({ 41, 42 }));
        QCOMPARE(ack.value("operator").toString(), QStringLiteral("maria"));
        QCOMPARE(ack.value("comment").toString(), QStringLiteral("gauge checked"));
        QCOMPARE(QDateTime::fromString(ack.value("time").toString(), Qt::ISODate), at);
        QCOMPARE(
            object(subscriber->messages("test/shared/ack").last().Payload).value("ids").toArray(),
            QJsonArray({ 43 }));
    }

    // Many changes of one item go out as at most 10 messages a second (and one more at the
    // start), the last one the latest value.
    void itemChangesAreCoalesced()
    {
        auto subscriber = subscribe("test/shared/item/$LASTUPDATE");
        QVERIFY(subscriber);
        subscriber->clear();
        QElapsedTimer changing;
        changing.start();
        // 200 changes 5 ms apart take at least 1 s.
        for (int i = 1; i <= 200; ++i) {
            m_shared->face->Observer().ItemChanged("$LASTUPDATE", QString::number(i));
            QTest::qWait(5);
        }
        const qint64 ms = changing.elapsed();
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto got = subscriber->messages();
                return !got.isEmpty()
                    && object(got.last().Payload).value("value").toString() == "200";
            },
            5000));
        // The extra 300 ms catches any message still due after the value 200.
        QTest::qWait(300);
        const auto got = subscriber->messages();
        // At one message per 100 ms plus the first, 1100 ms allows at most 13 messages.
        QVERIFY2(got.size() <= ms / 100 + 2,
            qPrintable(QStringLiteral("%1 messages in %2 ms").arg(got.size()).arg(ms)));
        QCOMPARE(object(got.last().Payload).value("value").toString(), QStringLiteral("200"));
    }

    // A subscriber that comes late gets the status and the items first, retained; a change of
    // the status follows within a second or so; a clean stop leaves {"online": false}.
    void lateSubscriberGetsRetainedStatusAndItems()
    {
        Publisher late(tls(QStringLiteral("test/late")));
        // These values are set after Start, before the connection is made, so the first status
        // published already carries them.
        late.status->Unacknowledged = 3;
        const QDateTime notice(QDate(2024, 5, 1), QTime(9, 30));
        // Each server is a name, whether it is connected, and the time of its last notice;
        // NBDecode has none.
        late.status->ServerList = { { QStringLiteral("NBSetup"), true, notice },
            { QStringLiteral("NBDecode"), false, {} } };
        QVERIFY(late.waitConnected());
        late.face->Observer().ItemChanged("$LASTALARM", "HighHighAlarm for RIVER1.STAGE");
        late.face->Observer().ItemChanged("RIVER1.$LASTUPDATE", "2024-05-01 10:00");
        QTest::qWait(1500); // the status timer has run

        auto subscriber = subscribe("test/late/#");
        QVERIFY(subscriber);
        // The three messages are the status and the two items.
        QVERIFY(QTest::qWaitFor([&] { return subscriber->messages().size() >= 3; }, 5000));
        const auto retained = subscriber->messages();
        for (const auto &m : retained)
            QVERIFY2(m.Retained, m.Topic.constData());
        const QJsonObject status = object(subscriber->messages("test/late/status").first().Payload);
        QCOMPARE(status.value("online").toBool(), true);
        QCOMPARE(status.value("unacknowledged").toInt(), 3);
        QVERIFY(!status.value("version").toString().isEmpty());
        QVERIFY(QDateTime::fromString(status.value("started").toString(), Qt::ISODate).isValid());
        // No alarm was shown to this publisher, and last_alarm is null rather than missing or
        // empty.
        QVERIFY(status.value("last_alarm").isNull());
        const QJsonObject servers = status.value("servers").toObject();
        QCOMPARE(servers.value("NBSetup").toObject().value("connected").toBool(), true);
        QCOMPARE(
            QDateTime::fromString(
                servers.value("NBSetup").toObject().value("last_notice").toString(), Qt::ISODate),
            notice);
        QCOMPARE(servers.value("NBDecode").toObject().value("connected").toBool(), false);
        QCOMPARE(object(subscriber->messages("test/late/item/RIVER1.$LASTUPDATE").first().Payload)
                     .value("value")
                     .toString(),
            QStringLiteral("2024-05-01 10:00"));
        // The one $LASTALARM message is the retained copy; nothing was published twice.
        QCOMPARE(subscriber->messages("test/late/item/$LASTALARM").size(), 1);

        // Raising the count from 3 to 4 must show in a new status within 3 s, with no other event
        // to trigger it.
        late.status->Unacknowledged = 4;
        QVERIFY(QTest::qWaitFor(
            [&] {
                return object(subscriber->messages("test/late/status").last().Payload)
                           .value("unacknowledged")
                           .toInt()
                    == 4;
            },
            3000));

        // A clean stop publishes the offline status, retained, in place of the online one.
        late.face->Stop();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return subscriber->messages("test/late/status").last().Payload
                    == "{\"online\":false}";
            },
            5000));
        // A new subscriber after the stop finds only the retained offline status.
        auto after = subscribe("test/late/status");
        QVERIFY(after);
        QVERIFY(QTest::qWaitFor([&] { return !after->messages().isEmpty(); }, 5000));
        QCOMPARE(after->messages().first().Payload, QByteArray("{\"online\":false}"));
        QVERIFY(after->messages().first().Retained);
    }

    // A pair's standby publishes nothing: it leaves the broker without touching the retained
    // status (the leader's stands, no "offline" from the standby) and publishes again, status
    // first, once it leads.
    void standbyPublishesNothing()
    {
        Publisher pair(tls(QStringLiteral("test/pair")));
        QVERIFY(pair.waitConnected());
        auto subscriber = subscribe("test/pair/#");
        QVERIFY(subscriber);
        QVERIFY(QTest::qWaitFor(
            [&] { return !subscriber->messages("test/pair/status").isEmpty(); }, 5000));

        // Leading false takes the publisher off the broker at once; IsRunning is already false on
        // return.
        pair.face->SetLeading(false);
        QVERIFY(!pair.face->IsRunning());
        subscriber->clear();
        TConsoleObserver &observer = pair.face->Observer();
        // An alarm, an item and a status change made while standing by are not queued for later.
        observer.AlarmShown(anAlarm(61));
        observer.ItemChanged("$LASTALARM", "HighHighAlarm 61 for RIVER1.STAGE");
        pair.status->Unacknowledged = 9;
        QTest::qWait(1500); // a status timer's run and more
        QCOMPARE(subscriber->messages().size(), 0);
        // The retained status is still the online one from before the standby left, not an offline
        // one.
        auto late = subscribe("test/pair/status");
        QVERIFY(late);
        QVERIFY(QTest::qWaitFor([&] { return !late->messages().isEmpty(); }, 5000));
        QCOMPARE(object(late->messages().first().Payload).value("online").toBool(), true);

        pair.face->SetLeading(true);
        // Leading again reconnects the same publisher, with no new Start.
        QVERIFY(pair.waitConnected());
        observer.AlarmShown(anAlarm(62));
        QVERIFY(QTest::qWaitFor(
            [&] { return !subscriber->messages("test/pair/alarm").isEmpty(); }, 5000));
        // Only alarm 62 arrives, so alarm 61 from the standby time was never sent.
        QCOMPARE(subscriber->messages("test/pair/alarm").size(), 1);
        QCOMPARE(
            object(subscriber->messages("test/pair/alarm").first().Payload).value("id").toInteger(),
            62);
        // The status published after leading again reflects the count set while standing by, 9.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto status = subscriber->messages("test/pair/status");
                return !status.isEmpty()
                    && object(status.last().Payload).value("unacknowledged").toInt() == 9;
            },
            5000));
    }

    // The broker stopped for 10 s: the alarms raised meanwhile arrive once each, in order, after
    // the reconnection; one status line for the loss and one for the return, not one per try.
    void alarmsRaisedWhileTheBrokerIsDownArriveOnce()
    {
        // Only the lines written after this point are checked.
        const int before = int(m_shared->lines.size());
        auto subscriber = outage("test/shared/alarm", [this] {
            // The 30 alarms are shown while the broker is down, so all of them must wait in the
            // publisher's queue.
            for (int id = 1001; id <= 1030; ++id)
                m_shared->face->Observer().AlarmShown(anAlarm(id));
        });
        QVERIFY2(subscriber, qPrintable(m_broker.errorString()));
        QVERIFY2(QTest::qWaitFor([&] { return subscriber->messages().size() >= 30; }, 20000),
            qPrintable(m_shared->lines.mid(before).join('\n') + '\n' + m_broker.log().right(3000)));
        QTest::qWait(1000);
        const auto got = subscriber->messages();
        // Exactly 30 after a further second means no alarm was sent twice across the reconnection.
        QCOMPARE(got.size(), 30);
        for (int i = 0; i < 30; ++i)
            QCOMPARE(object(got.at(i).Payload).value("id").toInteger(), 1001 + i);
        const QStringList lines = m_shared->lines.mid(before);
        QCOMPARE(lines.filter("lost").size(), 1);
        QVERIFY2(lines.filter("lost").first().startsWith(
                     QStringLiteral("Error: MQTT: connection to mqtts://127.0.0.1:%1 lost (")
                         .arg(m_broker.tlsPort())),
            qPrintable(lines.join('\n')));
        QCOMPARE(lines.filter("connected to").size(), 1);
        QVERIFY(lines.filter("connected to").first().endsWith(" again"));
        // The loss line and the return line are the only two, whatever the number of tries between
        // them.
        QCOMPARE(lines.size(), 2);
    }

    // Beyond 10,000 waiting alarm messages the oldest are dropped, with one error line that
    // says how many.
    void aFullQueueDropsTheOldestWithOneLine()
    {
        const int before = int(m_shared->lines.size());
        auto subscriber = outage("test/shared/alarm", [this] {
            // 10050 alarms against a cap of 10000 waiting messages means the first 50 must go.
            for (int id = 1; id <= 10050; ++id)
                m_shared->face->Observer().AlarmShown(anAlarm(id));
        });
        QVERIFY2(subscriber, qPrintable(m_broker.errorString()));
        // Up to 60 s is allowed to deliver the 10000 queued messages after the broker is back.
        QVERIFY2(QTest::qWaitFor([&] { return subscriber->messages().size() >= 10000; }, 60000),
            qPrintable(QString::number(subscriber->messages().size())));
        QTest::qWait(500);
        const auto got = subscriber->messages();
        QCOMPARE(got.size(), 10000);
        // With ids 1 to 50 dropped, delivery starts at 51 and ends at 10050.
        QCOMPARE(object(got.first().Payload).value("id").toInteger(), 51);
        QCOMPARE(object(got.last().Payload).value("id").toInteger(), 10050);
        const QStringList dropped = m_shared->lines.mid(before).filter("dropped");
        QCOMPARE(dropped,
            QStringList { "Error: MQTT: 50 alarm messages were dropped: more than 10000 waited "
                          "for the broker" });
    }

    void refusedConnectionsSayWhy_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("untrustedCa");
        QTest::addColumn<QString>("why");
        QTest::newRow("wrong password") << "not-the-password" << false << "not authorised";
        // The password is right but the CA given does not sign the broker's certificate.
        QTest::newRow("untrusted certificate")
            << QString(MosquittoBroker::Password) << true << "certificate verify failed";
    }
    // A refused connection is one clear error line, whatever the tries that follow; the
    // password is in none.
    void refusedConnectionsSayWhy()
    {
        QFETCH(QString, password);
        QFETCH(bool, untrustedCa);
        QFETCH(QString, why);
        Publisher refused(tls(QStringLiteral("test/refused"), false, password,
            untrustedCa ? m_broker.untrustedCaFile() : QString()));
        const QStringList lines = refused.waitLines(why);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(
                     QStringLiteral("Error: MQTT: cannot connect to mqtts://127.0.0.1:%1 (")
                         .arg(m_broker.tlsPort())),
            qPrintable(lines.first()));
        // Both retries happen within these 3.5 s and still add no line.
        QTest::qWait(3500); // tries at 1 s and 3 s
        QVERIFY(!refused.face->IsConnected());
        QCOMPARE(refused.lines.size(), 1);
        // Whichever password was tried never appears in any status line.
        QVERIFY(!refused.lines.join(' ').contains(password));
    }

    // A peer that takes the connection but never answers the TLS handshake is given up after
    // KeepAlive with one line, and a stop does not wait for it.
    void silentPeerIsGivenUp()
    {
        QTcpServer silent;
        // Port 0 lets the system pick a free port. The server is never read or written, so a
        // connection gets no TLS reply.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        // KeepAlive 5 is the limit the publisher waits for the handshake, which gives the "within
        // 5 s" line.
        Publisher waiting(TMqttSettings::Make(QStringLiteral("n"),
            QStringLiteral("mqtts://127.0.0.1:%1").arg(silent.serverPort()),
            QStringLiteral("test-silent"), QStringLiteral("test/silent"), MosquittoBroker::User,
            m_broker.passwordFile(), m_broker.caFile(), 5, false));
        QVERIFY2(waiting.waitLines("no answer within 5 s", 10000).size() == 1,
            qPrintable(waiting.lines.join(QLatin1Char('\n'))));
        QVERIFY(
            waiting.lines.first().startsWith("Error: MQTT: cannot connect to mqtts://127.0.0.1:"));
        // A stop in the middle of the handshake.
        QTest::qWait(1500); // the next try is under way
        QElapsedTimer stopping;
        stopping.start();
        waiting.face->Stop();
        // Stop must not wait for the handshake's own 5 s limit.
        QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
        // Neither the stop nor the abandoned try adds a line.
        QCOMPARE(waiting.lines.size(), 1);
    }

    // With AcceptCommands, an acknowledgement on <prefix>/cmd/ack goes through the operator's
    // commands.
    void commandAcknowledges()
    {
        Publisher commander(tls(QStringLiteral("test/cmd"), true));
        QVERIFY(commander.waitConnected());
        // This topic is never published to; the subscriber is only used to send.
        auto sender = subscribe("test/cmd/none");
        QVERIFY(sender);
        // The subscription follows the connection: send until it is heard.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The command is resent only until one acknowledgement is recorded. The topic is
                // prefix plus /cmd/ack, so test/cmd/cmd/ack.
                if (commander.commands.Acks.isEmpty())
                    sender->publish("test/cmd/cmd/ack",
                        R"({"ids": [7, 8], "comment": "seen", "operator": "ops"})");
                return !commander.commands.Acks.isEmpty();
            },
            5000));
        const FakeCommands::Ack ack = commander.commands.Acks.first();
        QCOMPARE(ack.Ids, QList<qint64>({ 7, 8 }));
        QCOMPARE(ack.Comment, QStringLiteral("seen"));
        QCOMPARE(ack.Operator, QStringLiteral("ops"));
        // The 2 is the count the fake's Acknowledge returned for ids 7 and 8.
        QVERIFY(!commander.waitLines("MQTT: 2 alarms acknowledged by ops").isEmpty());
    }

    void malformedCommandsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("why");
        QTest::newRow("not JSON") << QByteArray("{\"ids\": [7") << "is no JSON object";
        QTest::newRow("a list") << QByteArray("[7]") << "is no JSON object";
        QTest::newRow("ids not a list")
            << QByteArray(R"({"ids": "7", "operator": "ops"})") << "\"ids\" must be";
        // An empty ids list is refused like a missing one.
        QTest::newRow("no ids") << QByteArray(R"({"ids": [], "operator": "ops"})") << "\"ids\"";
        // A fractional id is refused; ids must be whole numbers.
        QTest::newRow("fractional id")
            << QByteArray(R"({"ids": [7.5], "operator": "ops"})") << "\"ids\"";
        QTest::newRow("no operator") << QByteArray(R"({"ids": [7]})") << "\"operator\" must";
        QTest::newRow("comment a number")
            << QByteArray(R"({"ids": [7], "operator": "ops", "comment": 5})") << "\"comment\"";
        // The ESC byte shows in the line as \x1B, so control characters in a payload are escaped
        // before they reach the status lines.
        QTest::newRow("escape sequence") << QByteArray("\x1b[2J{") << "\\x1B[2J{ is no JSON object";
    }
    void malformedCommandsAreRefused()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, why);
        Publisher commander(tls(QStringLiteral("test/bad"), true));
        QVERIFY(commander.waitConnected());
        auto sender = subscribe("test/bad/none");
        QVERIFY(sender);
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The command is sent again on each try, so several refusal lines may appear; only
                // the first is examined.
                sender->publish("test/bad/cmd/ack", payload);
                return !commander.waitLines("command refused", 300).isEmpty();
            },
            5000));
        const QString line = commander.lines.filter("command refused").first();
        QVERIFY2(line.startsWith("Error: MQTT: command refused: ") && line.contains(why),
            qPrintable(line));
        // A refused command never reaches the operator's commands.
        QVERIFY(commander.commands.Acks.isEmpty());
    }

    // Without AcceptCommands (or without TLS and a username, or without operator commands in
    // the console) nothing is acknowledged.
    void commandsAreIgnoredUnlessAccepted()
    {
        auto sender = subscribe("test/shared/none");
        QVERIFY(sender);
        const int before = int(m_shared->lines.size());
        // The shared publisher has commands off, so this command must be silently ignored.
        QVERIFY(sender->publish("test/shared/cmd/ack", R"({"ids": [41], "operator": "ops"})"));

        // AcceptCommands is asked for, but without TLS; the publisher still connects, after one
        // line saying commands are not accepted.
        Publisher plain(TMqttSettings::Make(QStringLiteral("n"),
            QStringLiteral("mqtt://127.0.0.1:%1").arg(m_broker.plainPort()),
            QStringLiteral("test-plain"), QStringLiteral("test/plain"), MosquittoBroker::User,
            m_broker.passwordFile(), {}, 30, true));
        QCOMPARE(plain.waitLines("commands are not accepted").size(), 1);
        QVERIFY(plain.waitConnected());

        // TLS and commands are set, but the publisher has no operator commands, so each command
        // gets a "takes no commands" line.
        Publisher noDesk(tls(QStringLiteral("test/nodesk"), true), false);
        QVERIFY(noDesk.waitConnected());
        QVERIFY(QTest::qWaitFor(
            [&] {
                sender->publish("test/nodesk/cmd/ack", R"({"ids": [41], "operator": "ops"})");
                return !noDesk.waitLines("takes no commands", 300).isEmpty();
            },
            5000));

        // The plain publisher must neither act on this command nor log it.
        QVERIFY(sender->publish("test/plain/cmd/ack", R"({"ids": [41], "operator": "ops"})"));
        QTest::qWait(1000);
        QVERIFY(m_shared->commands.Acks.isEmpty());
        QVERIFY(plain.commands.Acks.isEmpty());
        // The shared publisher wrote no line about the command it ignored.
        QCOMPARE(m_shared->lines.size(), before);
        // The only line mentioning commands is the one written at start.
        QCOMPARE(plain.lines.filter("command").size(), 1); // the refusal to subscribe only
    }
};

// This runs without a GUI application object; QCoreApplication's event loop drives the waits.
QTEST_GUILESS_MAIN(TestMqttPublisher)
#include "tst_mqtt_publisher.moc"
