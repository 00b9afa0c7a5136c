#pragma once

#include <QObject>
#include <QString>

// One way of finding the computers of the network: each source is a top-level node of the
// network tree, with its domains below it and their computers below those. A source works
// without blocking its thread and reports each computer as it finds it.
class TNetworkSource : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TNetworkSource)

public:
    using QObject::QObject;

    // The text of the source's top-level node.
    virtual QString Name() const = 0;
    // Starts one enumeration; finished follows, always, once it is over.
    virtual void Start() = 0;

signals:
    void computerFound(const QString &domain, const QString &computer);
    // error: why the enumeration stopped early (what was found stays); empty when it completed.
    void finished(const QString &error);
};
