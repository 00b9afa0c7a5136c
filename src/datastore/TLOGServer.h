#pragma once

#include "datastore/TGenServer.h"

// The data server of the log-file store (type 3) and the companion log of every SQL store.
class TLOGServer : public TGenServer
{
public:
    explicit TLOGServer(const TDataStoreGroupSetup &definition);
    ~TLOGServer() override;
};
