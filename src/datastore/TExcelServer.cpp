#include "datastore/TExcelServer.h"

TExcelServer::TExcelServer(const TDataStoreGroupSetup &definition)
    : TGenServer(definition)
{ }

TExcelServer::~TExcelServer() = default;
