#pragma once

#include "suite/TDataStoreGroupSetup.h"

#include <QString>
#include <QStringList>

// The operations of one data store's server that the intake worker's connectivity check uses.
// The data servers implement it; the console's data store list owns them, the worker only
// borrows them while it runs.
class TDataStoreConnection
{
public:
    virtual ~TDataStoreConnection() = default;

    // True when the store's connection is open.
    virtual bool IsConnected() = 0;
    // Prepares the connection from the store's definition; may not fail.
    virtual void SetConnectionParams() = 0;
    // True when opened; otherwise false with an error text.
    virtual bool Connect(const QString &appName, QString &errorText) = 0;
    // Fills stations with one station id per entry (only the enabled stations when asked);
    // false with an error text on failure.
    virtual bool GetStationList(bool enabledOnly, QStringList &stations, QString &errorText) = 0;
    // False only when closing failed.
    virtual bool Close() = 0;
};

// One data store as the worker checks it: a copy of its definition and the console's server for
// it (not owned).
struct TDataStoreCheckItem
{
    TDataStoreGroupSetup Definition;
    TDataStoreConnection *Server = nullptr;
};
