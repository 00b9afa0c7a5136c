#pragma once

#include "core/TConsoleObserver.h"
#include "mqtt/TMqttOutbox.h"
#include "mqtt/TMqttSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class TMqttLink;
class TOperatorCommands;
class TWebStatusSource;

// The console's MQTT face: publishes every alarm raised and every acknowledgement, the
// console's status (retained) and the published items (retained, one topic each) on the broker
// of the suite configuration's [MQTT] section, and, when AcceptCommands allows, acknowledges
// alarms on <prefix>/cmd/ack through the operator's commands (docs/mqtt.md). Off until Start
// is given a broker. It hears the console through its observer (Observer()), reads the status
// through its status source and talks to the broker on a thread of its own (TMqttLink), so
// nothing here waits for the network. Window thread, except the observer's any-thread methods.
class TMqttPublisher final : public QObject, private TConsoleObserver
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMqttPublisher)

public:
    using StatusSink = std::function<void(const QString &line)>;

    // commands: how an acknowledgement from the broker is carried out; null: never (commands
    // are refused with a status line).
    TMqttPublisher(std::unique_ptr<TWebStatusSource> source, TOperatorCommands *commands,
        StatusSink status, QObject *parent = nullptr);
    ~TMqttPublisher() override;

    TConsoleObserver &Observer() { return *this; }

    // Stops what runs and, when settings name a broker that can be used, connects to it;
    // settings' problems are error lines.
    void Start(const TMqttSettings &settings);
    // Publishes the offline status and disconnects (waits at most 2 s for the broker).
    void Stop();
    bool IsRunning() const { return m_link != nullptr; }
    // A pair's standby publishes nothing and takes no command: its link to the broker is
    // closed without the offline status (the leader's stands), and opened again when it
    // leads. On (as a single console) unless set.
    void SetLeading(bool leading);
    bool IsLeading() const { return m_leading; }
    bool IsConnected() const;
    // Alarm and acknowledgement messages that wait for the broker.
    size_t Waiting() const { return m_outbox.EventCount(); }

private:
    void AlarmShown(const Alarm &alarm) override;
    void AlarmsAcknowledged(const QList<Alarm> &alarms) override;
    void ItemChanged(const QString &item, const QString &value) override;

    void startLink();
    void stopLink(bool publishOffline);
    void publishStatus();
    void command(const QByteArray &topic, const QByteArray &payload);
    void post(const QString &line);

    std::unique_ptr<TWebStatusSource> m_source;
    TOperatorCommands *m_commands;
    StatusSink m_status;
    const QDateTime m_started;
    TMqttOutbox m_outbox;
    std::unique_ptr<TMqttLink> m_link;
    std::optional<TMqttSettings> m_settings; // Start's, while they name a broker
    bool m_leading = true;
    QTimer m_statusTimer;
    QByteArray m_lastStatus;
    QDateTime m_lastAlarm;
    QByteArray m_prefix; // "<prefix>/"; window thread
    std::atomic<bool> m_itemsOn { false };
    mutable std::mutex m_itemMutex; // guards m_itemPrefix for the any-thread ItemChanged
    QByteArray m_itemPrefix; // "<prefix>/item/"; empty: off
};
