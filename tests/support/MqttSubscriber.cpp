/*
 * Wraps a libmosquitto client whose network loop runs on its own thread. The library's callbacks
 * receive this object as user data and write m_messages and m_subscribed under m_mutex, while test
 * code reads them under the same mutex. connect() must come first: it sets credentials and TLS,
 * connects, starts the loop and subscribes, then waits for the broker's acknowledgement.
 */
#include "support/MqttSubscriber.h"

#include <QFile>
#include <QTest>
#include <mosquitto.h>

MqttSubscriber::MqttSubscriber()
{
    mosquitto_lib_init();
    // A null client id with clean session lets the library choose an id; this object is passed to
    // the callbacks as user data.
    m_mosq = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(m_mosq, onMessage);
    mosquitto_subscribe_callback_set(m_mosq, onSubscribe);
}

MqttSubscriber::~MqttSubscriber()
{
    // Disconnects first; loop_stop with force set then ends the network thread before the client
    // is destroyed.
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, true);
    mosquitto_destroy(m_mosq);
}

bool MqttSubscriber::connect(quint16 port, const QString &user, const QString &password,
    const QByteArray &filter, const QString &caFile)
{
    mosquitto_username_pw_set(m_mosq, user.toUtf8().constData(), password.toUtf8().constData());
    if (!caFile.isEmpty()
        && mosquitto_tls_set(
               m_mosq, QFile::encodeName(caFile).constData(), nullptr, nullptr, nullptr, nullptr)
            != MOSQ_ERR_SUCCESS)
        return false;
    if (mosquitto_connect(m_mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        return false;
    if (mosquitto_loop_start(m_mosq) != MOSQ_ERR_SUCCESS)
        return false;
    if (mosquitto_subscribe(m_mosq, nullptr, filter.constData(), 1) != MOSQ_ERR_SUCCESS)
        return false;
    // qWaitFor keeps the Qt event loop turning while it polls the flag set on the network thread,
    // and gives false after 10 s.
    return QTest::qWaitFor(
        [this] {
            std::lock_guard lock(m_mutex);
            return m_subscribed;
        },
        10000);
}

bool MqttSubscriber::publish(const QByteArray &topic, const QByteArray &payload)
{
    return mosquitto_publish(m_mosq, nullptr, topic.constData(), int(payload.size()),
               payload.constData(), 1, false)
        == MOSQ_ERR_SUCCESS;
}

QList<MqttSubscriber::Message> MqttSubscriber::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

QList<MqttSubscriber::Message> MqttSubscriber::messages(const QByteArray &topic) const
{
    QList<Message> found;
    // Copies the list once under the lock, then filters the copy without holding it.
    for (const Message &message : messages())
        if (message.Topic == topic)
            found.append(message);
    return found;
}

void MqttSubscriber::clear()
{
    std::lock_guard lock(m_mutex);
    m_messages.clear();
}

void MqttSubscriber::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *subscriber = static_cast<MqttSubscriber *>(self);
    std::lock_guard lock(subscriber->m_mutex);
    // The payload is copied with its explicit length, so payloads holding zero bytes stay whole;
    // the steady-clock stamp lets tests measure gaps between messages.
    subscriber->m_messages.append({ QByteArray(message->topic),
        QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
        message->retain, std::chrono::steady_clock::now() });
}

void MqttSubscriber::onSubscribe(mosquitto *, void *self, int, int, const int *)
{
    auto *subscriber = static_cast<MqttSubscriber *>(self);
    std::lock_guard lock(subscriber->m_mutex);
    subscriber->m_subscribed = true;
}
