#pragma once

#include "links/TEventSink.h"

// The events of a data-handling suite server (the decoders, the RTU pollers, NBDataStore, NBCalc,
// the multiplexers, NBDaps and NBDDS): item changes (1) and the server's own shutdown (2),
// besides the heartbeat. They all behave alike; only the server differs.
class TServerEventSink final : public TEventSink
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TServerEventSink)

public:
    TServerEventSink(SuiteApp app, TSuiteLinks &links, QObject *parent);

protected:
    QList<Event> Events() const override;

private slots:
    void onItemChange(const QString &appId, const QString &item, const QString &data);
    // No argument is used: any shutdown event of the server counts.
    void onShutdown();
};
