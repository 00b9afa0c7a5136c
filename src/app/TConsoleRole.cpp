#include "app/TConsoleRole.h"

#include "app/TOperatorDesk.h"
#include "app/TShelving.h"
#include "core/PeerText.h"
#include "core/TAuditSink.h"
#include "core/TConsoleServices.h"
#include "mqtt/TMqttPublisher.h"
#include "notify/TNotificationScheduler.h"

#include <QTimer>

TConsoleRole::TConsoleRole(Wiring wiring, QObject *parent)
    : QObject(parent)
    , m_wiring(wiring)
{ }

TConsoleRole::~TConsoleRole() = default;

void TConsoleRole::Attach(TPairRoleSource *source)
{
    if (m_source || !source)
        return;
    m_source = source;
    connect(source, &TPairRoleSource::roleChanged, this, &TConsoleRole::Apply);
    connect(source, &TPairRoleSource::alarmsAcknowledged, this,
        [this](const QList<qint64> &ids, const QDateTime &at, const QString &by,
            const QString &comment) { m_wiring.Desk.FollowAcknowledged(ids, at, by, comment); });
    connect(source, &TPairRoleSource::shelfSaved, this,
        [this](const TJournalShelf &shelf) { m_wiring.Shelving.FollowSaved(shelf); });
    connect(source, &TPairRoleSource::shelfRemoved, this,
        [this](const QString &target) { m_wiring.Shelving.FollowRemoved(target); });
    Apply(source->CurrentRole(), source->Epoch(), source->Holder(), {});
}

QString TConsoleRole::Name() const
{
    return InPair() ? TPairRoleSource::RoleName(m_role) : SingleName;
}

void TConsoleRole::Apply(Role role, qint64 epoch, const QString &holder, const QString &reason)
{
    if (!m_source)
        return;
    if (m_applied && role == m_role && epoch == m_epoch && holder == m_holder)
        return;
    const bool wasSending = m_applied && m_role != Role::Standby;
    m_applied = true;
    m_role = role;
    m_epoch = epoch;
    m_holder = holder;

    // Whatever the detail level: the operators must know which console sends.
    const QString leader = holder.isEmpty() ? QStringLiteral("another console") : holder;
    QString line;
    switch (role) {
    case Role::Leader:
        line = LeaderText.arg(epoch);
        break;
    case Role::Standby:
        line = StandbyText.arg(PeerText::clean(leader)).arg(epoch);
        break;
    case Role::Alone:
        line = AloneText.arg(
            PeerText::clean(reason.isEmpty() ? QStringLiteral("no reason was given") : reason));
        break;
    }
    m_wiring.Console.AddStatusLine(line);
    QString comment = QStringLiteral("epoch %1, leader %2").arg(epoch).arg(leader);
    if (!reason.isEmpty())
        comment += QStringLiteral(": ") + reason;
    m_wiring.Audit.Audit(QStringLiteral("NBAlarm"), AuditAction, Name(), comment);

    if (role == Role::Standby)
        standBy();
    else
        lead(wasSending);
    emit changed();
}

void TConsoleRole::lead(bool wasSending)
{
    TNotificationScheduler &scheduler = m_wiring.Scheduler;
    scheduler.SetStandby(false);
    // The journal holds what waits to be sent, made by either console. A console that went
    // on from memory alone keeps its queues (its journal changed under them); a leader that
    // leads again takes the journal's word over its queues, so that nothing is queued twice.
    if (m_role == Role::Leader || !wasSending) {
        if (wasSending)
            scheduler.DropQueues();
        scheduler.ResumeJobs();
    }
    // What the standby's cycles took may not have been notified by the leader that fell: it
    // goes through the next cycle, whose jobs the journal already holds are not queued again.
    scheduler.ReplayStandbyAlarms();
    scheduler.StartSenders(m_wiring.Console);
    m_wiring.Mqtt.SetLeading(true);
    // A new leader's first cycle runs now, not up to a tick later: a failover is counted in
    // seconds.
    QTimer::singleShot(0, &scheduler, [&scheduler] { scheduler.DispatchNotifications(); });
}

void TConsoleRole::standBy()
{
    TNotificationScheduler &scheduler = m_wiring.Scheduler;
    scheduler.StopSenders();
    scheduler.SetStandby(true);
    scheduler.DropQueues();
    m_wiring.Mqtt.SetLeading(false);
}
