/*
 * The constructor starts a thread that runs run(), and that thread owns the mosquitto client for
 * its whole life. run sets the client up, then loops: it probes and connects with back-off,
 * publishes the outbox while connected, drives mosquitto_loop, and on any failure calls lost. The
 * static callbacks get this through the userdata given to mosquitto_new. libmosquitto invokes them
 * from inside mosquitto_loop on the same thread, so they change the plain members without a lock.
 * Stop sets m_stop under m_wakeMutex and joins; run then calls stopCleanly and destroys the
 * client.
 */
#include "mqtt/TMqttLink.h"

#include "core/PeerText.h"
#include "mqtt/TMqttOutbox.h"

#include <QFile>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mosquitto.h>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The back-off after a failed try runs 1, 2, 4, 8, 16, 32, 60, 60 s, and so on.
constexpr std::chrono::seconds FirstDelay = 1s;
constexpr std::chrono::seconds LastDelay = 60s;
constexpr int LoopTimeoutMs = 20; // how soon a new message in the outbox goes out
// This bounds how many events are handed over before the broker acknowledges them. It is separate
// from libmosquitto's own in-flight setting of 100 in run.
constexpr size_t MaxEventsInFlight = 1000; // handed to libmosquitto, not yet acknowledged
constexpr std::chrono::seconds OfflineWait = 2s;
constexpr std::chrono::seconds ReachTimeout = 10s;

// The same payload serves as the will and as the by-hand offline status in stopCleanly.
const QByteArray OfflinePayload = QByteArrayLiteral("{\"online\":false}");

void initLibrary()
{
    // call_once makes mosquitto_lib_init run once per process, however many links are made.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

TMqttLink::TMqttLink(const TMqttSettings &settings, TMqttOutbox &outbox, Events events)
    : m_settings(settings)
    , m_outbox(outbox)
    , m_events(std::move(events))
{
    initLibrary();
    // The thread starts only after all members are initialised. m_thread is declared last, so it
    // is constructed last too.
    m_thread = std::thread([this] { run(); });
}

TMqttLink::~TMqttLink()
{
    Stop();
}

// Only the first Stop records publishOffline, so the destructor's later call cannot change that
// choice. After the join the thread is no longer joinable, so a second call returns at once.
void TMqttLink::Stop(bool publishOffline)
{
    {
        std::lock_guard lock(m_wakeMutex);
        if (!m_stop)
            m_publishOffline = publishOffline;
        m_stop = true;
    }
    // This wakes the back-off wait in run, so a stop does not wait for nextTry.
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

QByteArray TMqttLink::StatusTopic() const
{
    return m_settings.TopicPrefix.toUtf8() + "/status";
}

QByteArray TMqttLink::CommandTopic() const
{
    return m_settings.TopicPrefix.toUtf8() + "/cmd/ack";
}

void TMqttLink::run()
{
    // A clean session is asked for, so the broker forgets subscriptions between connections;
    // onConnect subscribes again each time.
    m_mosq = mosquitto_new(m_settings.ClientId.toUtf8().constData(), true, this);
    if (!m_mosq) {
        m_events.Status(QStringLiteral("Error: MQTT: the client cannot be made (%1)")
                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(m_mosq, 100);
    mosquitto_connect_callback_set(m_mosq, onConnect);
    mosquitto_disconnect_callback_set(m_mosq, onDisconnect);
    mosquitto_publish_callback_set(m_mosq, onPublish);
    mosquitto_message_callback_set(m_mosq, onMessage);
    mosquitto_log_callback_set(m_mosq, onLog);
    const QByteArray status = StatusTopic();
    // The will is registered before any connect. The broker sends it, with QoS 1 and retained,
    // only when the connection ends without a clean disconnect.
    mosquitto_will_set(m_mosq, status.constData(), int(OfflinePayload.size()),
        OfflinePayload.constData(), 1, true);
    if (!m_settings.Username.isEmpty())
        mosquitto_username_pw_set(m_mosq, m_settings.Username.toUtf8().constData(),
            m_settings.Password.isEmpty() ? nullptr : m_settings.Password.toUtf8().constData());
    if (m_settings.Tls) {
        // The broker's certificate chain and its host name are verified; there is no switch to
        // skip either.
        const QByteArray caFile = QFile::encodeName(m_settings.CAFile);
        // With no CAFile the system certificate directory is used; otherwise only the given file
        // is used.
        const int rc = mosquitto_tls_set(m_mosq, caFile.isEmpty() ? nullptr : caFile.constData(),
            caFile.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        mosquitto_tls_opts_set(m_mosq, 1 /* SSL_VERIFY_PEER */, nullptr, nullptr);
        mosquitto_tls_insecure_set(m_mosq, false);
        // A TLS set-up error is only reported; the connect loop still runs.
        if (rc != MOSQ_ERR_SUCCESS)
            m_events.Status(QStringLiteral("Error: MQTT: TLS cannot be set up (%1)")
                                .arg(QString::fromUtf8(mosquitto_strerror(rc))));
    }

    std::chrono::seconds delay = FirstDelay;
    SteadyClock::time_point nextTry = SteadyClock::now();
    SteadyClock::time_point answerBy {};
    while (!m_stop) {
        if (!m_socketOpen) {
            if (SteadyClock::now() >= nextTry) {
                if (connect()) {
                    // The CONNACK must arrive within KeepAlive seconds of this; the check is made
                    // after each loop pass below.
                    answerBy = SteadyClock::now() + std::chrono::seconds(m_settings.KeepAlive);
                } else {
                    nextTry = SteadyClock::now() + delay;
                    delay = std::min(delay * 2, LastDelay);
                }
            }
            // While the socket is still closed, the thread sleeps until nextTry. The predicate
            // returns at once when a stop is asked for.
            if (!m_socketOpen) {
                std::unique_lock lock(m_wakeMutex);
                m_wake.wait_until(lock, nextTry, [this] { return m_stop.load(); });
                continue;
            }
        }
        // Publishing waits for the CONNACK, not just for an open socket.
        if (m_connected)
            publishWaiting();
        // The 20 ms timeout bounds how long a new outbox message waits for the next
        // publishWaiting.
        const int rc = mosquitto_loop(m_mosq, LoopTimeoutMs, 1);
        QString why;
        if (rc != MOSQ_ERR_SUCCESS)
            why = lastError(rc);
        else if (!m_connected && SteadyClock::now() > answerBy)
            why = QStringLiteral("no answer within %1 s").arg(m_settings.KeepAlive);
        if (!why.isEmpty()) {
            lost(why);
            nextTry = SteadyClock::now() + delay;
            delay = std::min(delay * 2, LastDelay);
        } else if (m_connected) {
            delay = FirstDelay;
        }
    }
    // stopCleanly needs the live client, so it runs before mosquitto_destroy.
    stopCleanly();
    mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
}

bool TMqttLink::connect()
{
    // The refusal code and the log text are reset, so that an earlier try's reason cannot appear
    // in this try's message.
    m_refused = 0;
    m_lastLog.clear();
    // The broker is first reached here, within bounds and leaving at a stop: libmosquitto's
    // loop misses a connection refused while it makes one without blocking over TLS. Its own
    // connection then never blocks: a broker that takes the connection but does not answer is
    // given up after KeepAlive.
    if (const QString why = reach(); !why.isEmpty()) {
        lost(why);
        return false;
    }
    const int rc = mosquitto_connect_async(
        m_mosq, m_settings.Host.toUtf8().constData(), m_settings.Port, m_settings.KeepAlive);
    if (rc == MOSQ_ERR_SUCCESS) {
        // m_socketOpen marks the connection as under way; m_connected waits for onConnect.
        m_socketOpen = true;
        return true;
    }
    lost(lastError(rc));
    return false;
}

// Whether a TCP connection to the broker can be made within ReachTimeout; why not.
QString TMqttLink::reach() const
{
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray port = QByteArray::number(m_settings.Port);
    if (const int rc
        = ::getaddrinfo(m_settings.Host.toUtf8().constData(), port.constData(), &hints, &found);
        rc != 0)
        return QString::fromLocal8Bit(::gai_strerror(rc));
    QString why = QStringLiteral("no address");
    // Addresses are tried in order, and the first one that connects ends the probe. A stop ends
    // the walk, and so does running out of sockets; if no socket could be made, why stays "no
    // address".
    for (addrinfo *address = found; address && !m_stop; address = address->ai_next) {
        const int socket = ::socket(address->ai_family,
            address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        if (socket < 0)
            continue;
        int error = 0;
        if (::connect(socket, address->ai_addr, address->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                // error is preset to ETIMEDOUT, so a socket that never becomes writable within
                // ReachTimeout reports a timeout. Polling in 100 ms slices lets m_stop end a try
                // quickly.
                error = ETIMEDOUT;
                const SteadyClock::time_point until = SteadyClock::now() + ReachTimeout;
                while (!m_stop && SteadyClock::now() < until) {
                    pollfd poll { socket, POLLOUT, 0 };
                    if (::poll(&poll, 1, 100) > 0) {
                        socklen_t length = sizeof error;
                        ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
                        break;
                    }
                }
            }
        }
        ::close(socket);
        // The socket is only a probe and is closed either way; libmosquitto makes its own
        // connection afterwards.
        if (error == 0) {
            ::freeaddrinfo(found);
            return {};
        }
        why = QString::fromLocal8Bit(std::strerror(error));
    }
    ::freeaddrinfo(found);
    return why;
}

void TMqttLink::publishWaiting()
{
    // The dropped count is reported once per take, as a single line.
    if (const qint64 dropped = m_outbox.TakeDropped(); dropped > 0)
        m_events.Status(QStringLiteral("Error: MQTT: %1 alarm messages were dropped: more than "
                                       "%2 waited for the broker")
                            .arg(dropped)
                            .arg(TMqttOutbox::DefaultCapacity));
    // Publishing is QoS 1. mid is returned so that the caller can track acknowledgement; it stays
    // 0 unless libmosquitto sets it.
    const auto publish = [this](const TMqttOutbox::Message &message, bool retain) {
        int mid = 0;
        const int rc = mosquitto_publish(m_mosq, &mid, message.Topic.constData(),
            int(message.Payload.size()), message.Payload.constData(), 1, retain);
        if (rc != MOSQ_ERR_SUCCESS)
            m_events.Status(QStringLiteral("Error: MQTT: %1 not published (%2)")
                                .arg(PeerText::clean(message.Topic), lastError(rc)));
        return mid;
    };
    // The status is retained, so subscribers that come later see the latest one.
    if (const std::optional<QByteArray> status = m_outbox.TakeStatus())
        publish({ StatusTopic(), *status }, true);
    // Example: with 990 events in flight, at most 10 more are taken this round; at 1000 none are
    // taken.
    if (m_eventsInFlight.size() < MaxEventsInFlight) {
        for (const TMqttOutbox::Message &event :
            m_outbox.TakeEvents(MaxEventsInFlight - m_eventsInFlight.size()))
            if (const int mid = publish(event, false); mid != 0)
                m_eventsInFlight.insert(mid);
    }
    std::optional<TMqttOutbox::Clock::time_point> next;
    for (const TMqttOutbox::Message &item : m_outbox.TakeDueItems(TMqttOutbox::Clock::now(), next))
        publish(item, true);
}

void TMqttLink::lost(const QString &why)
{
    const bool wasConnected = m_connected;
    m_connected = false;
    // mosquitto_disconnect is called only while the socket is open, so a failed probe does not
    // touch the client.
    if (m_socketOpen)
        mosquitto_disconnect(m_mosq); // closes what is left of the socket
    m_socketOpen = false;
    // A run of failed tries after one report stays silent. A loss of a made connection is always
    // reported, and onConnect clears the flag.
    if (m_outageReported && !wasConnected)
        return;
    m_outageReported = true;
    m_events.Status(wasConnected
            ? QStringLiteral("Error: MQTT: connection to %1 lost (%2); trying again")
                  .arg(m_settings.BrokerText(), why)
            : QStringLiteral("Error: MQTT: cannot connect to %1 (%2); trying again")
                  .arg(m_settings.BrokerText(), why));
}

void TMqttLink::stopCleanly()
{
    if (!m_connected)
        return;
    // A clean disconnection sends no will: the offline status is published by hand.
    m_offlineAcked = false;
    // The value -1 means no reply from onPublish can match before this publish has an id.
    m_offlineMid = -1;
    int mid = 0;
    if (m_publishOffline
        && mosquitto_publish(m_mosq, &mid, StatusTopic().constData(), int(OfflinePayload.size()),
               OfflinePayload.constData(), 1, true)
            == MOSQ_ERR_SUCCESS) {
        m_offlineMid = mid;
        const SteadyClock::time_point until = SteadyClock::now() + OfflineWait;
        // The loop is driven until onPublish sees the offline message acknowledged or OfflineWait
        // passes. A loop error ends the wait early.
        while (!m_offlineAcked && SteadyClock::now() < until)
            if (mosquitto_loop(m_mosq, LoopTimeoutMs, 1) != MOSQ_ERR_SUCCESS)
                break;
    }
    mosquitto_disconnect(m_mosq);
    // One more loop pass with no wait lets libmosquitto process the disconnect before the client
    // is destroyed.
    mosquitto_loop(m_mosq, 0, 1);
    m_connected = false;
    m_events.Status(QStringLiteral("MQTT: disconnected from %1").arg(m_settings.BrokerText()));
}

QString TMqttLink::lastError(int rc) const
{
    // A refusal code stored by onConnect gives the broker's CONNACK reason instead of the generic
    // refusal text.
    if (rc == MOSQ_ERR_CONN_REFUSED && m_refused != 0)
        return QString::fromUtf8(mosquitto_connack_string(m_refused));
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (rc == MOSQ_ERR_KEEPALIVE) // libmosquitto gave up a peer that said nothing
        return QStringLiteral("no answer within %1 s").arg(m_settings.KeepAlive);
    // For other codes, libmosquitto's last error-level log line, often OpenSSL's reason, is
    // appended to the generic text.
    QString text = QString::fromUtf8(mosquitto_strerror(rc));
    if (!m_lastLog.isEmpty())
        text += QStringLiteral(": ") + m_lastLog;
    return text;
}

void TMqttLink::onConnect(mosquitto *, void *self, int rc)
{
    auto *link = static_cast<TMqttLink *>(self);
    // A non-zero rc is a CONNACK refusal. It is only stored for lastError; the loop's error return
    // then leads to lost.
    if (rc != 0) {
        link->m_refused = rc;
        return;
    }
    link->m_connected = true;
    link->m_outageReported = false;
    // This runs on every successful connection, first or again, so that whatever the outbox holds
    // goes out again after a reconnect.
    link->m_outbox.MarkAllUnsent();
    const TMqttSettings &settings = link->m_settings;
    link->m_events.Status(link->m_everConnected
            ? QStringLiteral("MQTT: connected to %1 again").arg(settings.BrokerText())
            : QStringLiteral("MQTT: connected to %1, publishing under %2/")
                  .arg(settings.BrokerText(), settings.TopicPrefix));
    link->m_everConnected = true;
    if (settings.AcceptCommands && settings.CommandsRefused.isEmpty())
        mosquitto_subscribe(link->m_mosq, nullptr, link->CommandTopic().constData(), 1);
}

// Losses are detected from mosquitto_loop's return codes in run, so nothing happens here.
void TMqttLink::onDisconnect(mosquitto *, void *, int)
{ }

void TMqttLink::onPublish(mosquitto *, void *self, int mid)
{
    auto *link = static_cast<TMqttLink *>(self);
    // Erasing the id frees room in publishWaiting's budget of MaxEventsInFlight.
    link->m_eventsInFlight.erase(mid);
    if (mid == link->m_offlineMid)
        link->m_offlineAcked = true;
}

void TMqttLink::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *link = static_cast<TMqttLink *>(self);
    if (link->m_events.Command)
        link->m_events.Command(QByteArray(message->topic),
            QByteArray(static_cast<const char *>(message->payload), message->payloadlen));
}

void TMqttLink::onLog(mosquitto *, void *self, int level, const char *text)
{
    // Only error-level lines are kept, cleaned by PeerText, for lastError to append.
    if (level & MOSQ_LOG_ERR)
        static_cast<TMqttLink *>(self)->m_lastLog = PeerText::clean(QByteArray(text));
}
