#pragma once

#include "links/TEventSink.h"

// The setup server's events: refresh (1 and 2), shutdown (3), an application's identity (4) and
// item changes (5), besides the heartbeat.
class TSetupEventSink final : public TEventSink
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSetupEventSink)

public:
    TSetupEventSink(TSuiteLinks &links, QObject *parent);

    // The identity of the last identity event; nothing else is done with it.
    QString Identity() const { return m_identity; }

protected:
    QList<Event> Events() const override;

private slots:
    void onRefresh(const QString &appId);
    void onShutdown(const QString &appId);
    void onIdentity(const QString &appId);
    void onItemChange(const QString &appId, const QString &item, const QString &data);

private:
    QString m_identity;
};
