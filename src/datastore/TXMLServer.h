#pragma once

#include "datastore/TGenServer.h"

// The data server of the XML store (type 6): one XML file per day.
class TXMLServer : public TGenServer
{
public:
    explicit TXMLServer(const TDataStoreGroupSetup &definition);
    ~TXMLServer() override;
};
