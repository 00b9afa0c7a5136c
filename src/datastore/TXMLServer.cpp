#include "datastore/TXMLServer.h"

TXMLServer::TXMLServer(const TDataStoreGroupSetup &definition)
    : TGenServer(definition)
{ }

TXMLServer::~TXMLServer() = default;
