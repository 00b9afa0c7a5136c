#pragma once

#include "app/TPairRoleSource.h"

#include <QObject>
#include <QString>
#include <functional>

class TAuditSink;
class TConsoleServices;
class TMqttPublisher;
class TNotificationScheduler;
class TOperatorDesk;
class TShelving;

// The console's part in a redundant pair: it turns the role the shared journal gives into what
// the console does. Leading (or alone, on the local journal when the shared one is lost) it
// sends: the journal's pending jobs are resumed (made by either console), the alarms its
// standby cycles took go through the next cycle again, the senders run and MQTT publishes.
// Standing by, it sends nothing: the senders stop, the channels' queues are dropped in memory
// (the journal keeps them pending for the leader) and MQTT is quiet. Every change is a status
// line, whatever the detail level, and an audit record (action "role").
//
// It also follows the other console's operators: their acknowledgements move the alarms to the
// Acked Alarms list here and end their escalations, their shelves shelve here, none of it
// written to the journal again.
//
// A single console (no pair) never attaches a source: nothing here acts, and the faces call its
// role "single". Window thread only.
class TConsoleRole final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TConsoleRole)

public:
    using Role = TPairRoleSource::Role;

    static inline const QString SingleName = QStringLiteral("single");
    static inline const QString AuditAction = QStringLiteral("role");
    static inline const QString LeaderText
        = QStringLiteral("This console leads the pair now (epoch %1)");
    static inline const QString StandbyText
        = QStringLiteral("This console stands by: %1 leads the pair (epoch %2)");
    static inline const QString AloneText = QStringLiteral(
        "ERROR: The shared journal cannot be reached: this console goes on alone (%1)");

    // What it acts on: the console's, all outliving it.
    struct Wiring
    {
        TConsoleServices &Console;
        TNotificationScheduler &Scheduler;
        TAuditSink &Audit;
        TOperatorDesk &Desk;
        TShelving &Shelving;
        TMqttPublisher &Mqtt;
    };

    explicit TConsoleRole(Wiring wiring, QObject *parent = nullptr);
    ~TConsoleRole() override;

    // A pair's console: listens to source (not owned; it outlives this) and takes its current
    // role at once, as a change. Once only.
    void Attach(TPairRoleSource *source);
    bool InPair() const { return m_source != nullptr; }
    // Meaningful in a pair only.
    Role CurrentRole() const { return m_role; }
    qint64 Epoch() const { return m_epoch; }
    QString Holder() const { return m_holder; }
    // "single", "leader", "standby" or "alone".
    QString Name() const;
    // Whether this console sends notifications: single, leader or alone.
    bool Sends() const { return !InPair() || m_role != Role::Standby; }

    // The role as the journal gives it (the source's roleChanged).
    void Apply(Role role, qint64 epoch, const QString &holder, const QString &reason);

signals:
    // The role (or the lease's epoch or holder) changed.
    void changed();

private:
    void lead(bool wasSending);
    void standBy();

    Wiring m_wiring;
    TPairRoleSource *m_source = nullptr;
    bool m_applied = false; // a role was applied since Attach
    Role m_role = Role::Standby;
    qint64 m_epoch = 0;
    QString m_holder;
};
