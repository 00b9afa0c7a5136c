#pragma once

#include "datastore/TDbServer.h"

// The data server of the InSQL historian store (type 9): as the historian database, with one
// more stored procedure for the poll groups.
class TInSQLSvr : public TDbServer
{
public:
    explicit TInSQLSvr(const TDataStoreGroupSetup &definition);
    ~TInSQLSvr() override;

    static const QStringList &Procedures();

protected:
    QString StationOrderColumn() const override;
    QStringList StoredProcedures() const override;
};
