#include "datastore/TDataStoreGroupItem.h"

// m_server takes m_ownedServer.get() after the move. This works only because m_ownedServer is
// declared first and so is set first.
TDataStoreGroupItem::TDataStoreGroupItem(
    const TDataStoreGroupSetup &setup, std::unique_ptr<TGenServer> server)
    : Setup(setup)
    , m_ownedServer(std::move(server))
    , m_server(m_ownedServer.get())
{ }

// m_ownedServer stays null here, so OwnsServer is false and the destructor never frees server.
TDataStoreGroupItem::TDataStoreGroupItem(const TDataStoreGroupSetup &setup, TGenServer *server)
    : Setup(setup)
    , m_server(server)
{ }

TDataStoreGroupItem::~TDataStoreGroupItem() = default;
