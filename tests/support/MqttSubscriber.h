#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <mutex>

struct mosquitto;

// A libmosquitto client of the test on its own network thread: subscribes to a topic filter
// and keeps every message it gets (with its retain flag) in order; publishes too.
class MqttSubscriber final
{
public:
    struct Message
    {
        QByteArray Topic;
        QByteArray Payload;
        bool Retained = false;
        std::chrono::steady_clock::time_point Received;
    };

    MqttSubscriber();
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber &) = delete;
    MqttSubscriber &operator=(const MqttSubscriber &) = delete;

    // Connects (over TLS when caFile is given) and subscribes to filter (QoS 1); true once the
    // subscription is confirmed, within 10 s.
    bool connect(quint16 port, const QString &user, const QString &password,
        const QByteArray &filter, const QString &caFile = {});
    bool publish(const QByteArray &topic, const QByteArray &payload);

    QList<Message> messages() const;
    QList<Message> messages(const QByteArray &topic) const;
    void clear();

private:
    static void onMessage(mosquitto *, void *self, const struct mosquitto_message *message);
    static void onSubscribe(mosquitto *, void *self, int, int, const int *);

    mosquitto *m_mosq = nullptr;
    mutable std::mutex m_mutex;
    QList<Message> m_messages;
    bool m_subscribed = false;
};
