#pragma once

#include "mqtt/TMqttSettings.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>

class TMqttOutbox;
struct mosquitto;
struct mosquitto_message;

// The connection to the broker, on a thread of its own: connects (the will sets the status to
// {"online": false}, retained), publishes what waits in the outbox while connected, reconnects
// after a loss with a back-off of 1 s doubling to 60 s, and subscribes to the commands when
// asked. libmosquitto is called from this thread only: its network loop runs here
// (mosquitto_loop) rather than on mosquitto_loop_start's thread, which ends for good at the
// first TLS failure and would publish from a second thread. Nothing here blocks but the name
// look-up: a connection is tried for at most 10 s (a stop ends a try within 100 ms), and a
// broker that does not answer it within KeepAlive is given up.
//
// Events (status lines, commands) are handed to the callbacks on this thread: one line per
// connection lost or refused and one per connection made, never one per try.
class TMqttLink final
{
public:
    struct Events
    {
        std::function<void(const QString &line)> Status;
        std::function<void(const QByteArray &topic, const QByteArray &payload)> Command;
    };

    TMqttLink(const TMqttSettings &settings, TMqttOutbox &outbox, Events events);
    ~TMqttLink();
    TMqttLink(const TMqttLink &) = delete;
    TMqttLink &operator=(const TMqttLink &) = delete;

    // Publishes {"online": false} (retained) when connected, waits at most 2 s for the broker
    // to take it, disconnects and ends the thread. Without publishOffline it only disconnects
    // (cleanly: no will either), leaving the status to another publisher (a pair's leader).
    void Stop(bool publishOffline = true);
    bool IsConnected() const { return m_connected; }

    // The topics, from the prefix.
    QByteArray StatusTopic() const;
    QByteArray CommandTopic() const;

private:
    void run();
    bool connect();
    void publishWaiting();
    void lost(const QString &why);
    void stopCleanly();
    QString reach() const;
    QString lastError(int rc) const;
    static void onConnect(mosquitto *, void *self, int rc);
    static void onDisconnect(mosquitto *, void *self, int rc);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);
    static void onLog(mosquitto *, void *self, int level, const char *text);

    const TMqttSettings m_settings;
    TMqttOutbox &m_outbox;
    const Events m_events;
    mosquitto *m_mosq = nullptr;
    std::atomic<bool> m_connected { false };
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_publishOffline { true };
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_socketOpen = false; // a connection is made or being made
    bool m_everConnected = false;
    bool m_outageReported = false; // the line for this loss or refusal was shown
    int m_refused = 0; // the broker's CONNACK refusal code; 0: none
    QString m_lastLog; // libmosquitto's last error text (OpenSSL's reason)
    std::unordered_set<int> m_eventsInFlight; // message ids of events not yet acknowledged
    int m_offlineMid = -1;
    bool m_offlineAcked = false;
    std::thread m_thread;
};
