#pragma once

#include "datastore/TGenServer.h"

// The data server of the day-file store (type 1): one data file per station.
class TFileServer : public TGenServer
{
public:
    explicit TFileServer(const TDataStoreGroupSetup &definition);
    ~TFileServer() override;
};
