#include "datastore/TFileServer.h"

TFileServer::TFileServer(const TDataStoreGroupSetup &definition)
    : TGenServer(definition)
{ }

TFileServer::~TFileServer() = default;
