#pragma once

#include "core/TConsoleObserver.h"

#include <vector>

// The console's one announcer: hands every announcement to each observer added, in the order
// they were added. Observers are added while the console is made, before any thread announces;
// they are not owned and must outlive the announcer's use.
class TConsoleAnnouncer final : public TConsoleObserver
{
public:
    TConsoleAnnouncer() = default;
    Q_DISABLE_COPY_MOVE(TConsoleAnnouncer)

    void Add(TConsoleObserver *observer);

    void AlarmShown(const Alarm &alarm) override;
    void AlarmsAcknowledged(const QList<Alarm> &alarms) override;
    void StatusLineAdded(const QString &line) override;
    void ServerLinkChanged(const QString &app, bool up) override;
    void OutboxChanged(Channel channel) override;
    void ItemChanged(const QString &item, const QString &value) override;
    void ValuesEvaluated(qint64 count) override;
    void AlarmRaised(quint8 kind) override;
    void NotificationFinished(
        Channel channel, Result result, const QDateTime &raisedAt, int count = 1) override;

private:
    std::vector<TConsoleObserver *> m_observers;
};
