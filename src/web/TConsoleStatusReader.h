#pragma once

#include "web/TWebStatusSource.h"

class TAlarmConsole;

// The web face's view of the running console: its line lists, its links to the suite servers,
// its data stores' published status, its channels' outboxes, its intake buffer and its DDE
// service. Reads only; window thread only.
class TConsoleStatusReader final : public TWebStatusSource
{
public:
    explicit TConsoleStatusReader(const TAlarmConsole &console);
    Q_DISABLE_COPY_MOVE(TConsoleStatusReader)

    int AlarmCount(bool acknowledged) const override;
    TConsoleObserver::Alarm AlarmAt(bool acknowledged, int row) const override;
    bool NewestOnTop(bool acknowledged) const override { return !acknowledged; }
    QList<Server> Servers() const override;
    QList<DataStore> DataStores() const override;
    QList<Outbox> Outboxes() const override;
    QString NotReadyReason() const override;
    qint64 IntakeQueueValues() const override;
    int DdeConversations() const override;
    bool InFlood() const override;
    Pair PairRole() const override;

private:
    const TAlarmConsole &m_console;
};
