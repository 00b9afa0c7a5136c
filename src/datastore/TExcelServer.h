#pragma once

#include "datastore/TGenServer.h"

// The data server of the spreadsheet store (type 5): one workbook per day.
class TExcelServer : public TGenServer
{
public:
    explicit TExcelServer(const TDataStoreGroupSetup &definition);
    ~TExcelServer() override;
};
