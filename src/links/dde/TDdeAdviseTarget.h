#pragma once

#include <QString>

// The part of the DDE server that the item store drives: where its advise posts go.
class TDdeAdviseTarget
{
public:
    virtual ~TDdeAdviseTarget() = default;

    // The name of the first registered service (empty when there is none).
    virtual QString firstServiceName() const = 0;
    // Sends the value to every conversation on (service, topic) with an advise loop on the item.
    // Call it on the thread that owns the server.
    virtual void postAdvise(
        const QString &service, const QString &topic, const QString &item, const QString &value)
        = 0;
};
