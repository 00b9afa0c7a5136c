#pragma once

#include "datastore/TDbServer.h"

// The data server of the historian database store (type 8): an SQL store that writes through
// stored procedures, which Connect finds and prepares; a store without them cannot be reached.
class THDBSvr : public TDbServer
{
public:
    explicit THDBSvr(const TDataStoreGroupSetup &definition);
    ~THDBSvr() override;

    static const QStringList &Procedures();

protected:
    QString StationOrderColumn() const override;
    QStringList StoredProcedures() const override;
};
