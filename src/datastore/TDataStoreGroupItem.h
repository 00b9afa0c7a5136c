#pragma once

#include "datastore/TGenServer.h"
#include "suite/TDataStoreGroupSetup.h"

#include <memory>

// One configured data store: its definition and its data server. The console's list owns its
// items' servers; the worker's copy refers to the same servers and never frees them.
class TDataStoreGroupItem final
{
    Q_DISABLE_COPY_MOVE(TDataStoreGroupItem)

public:
    // An item that owns its server.
    TDataStoreGroupItem(const TDataStoreGroupSetup &setup, std::unique_ptr<TGenServer> server);
    // An item that refers to another item's server.
    TDataStoreGroupItem(const TDataStoreGroupSetup &setup, TGenServer *server);
    ~TDataStoreGroupItem();

    TDataStoreGroupSetup Setup;

    TGenServer *Server() const { return m_server; }
    bool OwnsServer() const { return m_ownedServer != nullptr; }

private:
    std::unique_ptr<TGenServer> m_ownedServer;
    TGenServer *m_server;
};
