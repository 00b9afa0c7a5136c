#include "datastore/TLOGServer.h"

TLOGServer::TLOGServer(const TDataStoreGroupSetup &definition)
    : TGenServer(definition)
{ }

TLOGServer::~TLOGServer() = default;
