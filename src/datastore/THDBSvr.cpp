/*
 * Supplies the historian database server's fixed stored-procedure list and its station ordering
 * column to the TDbServer base through two overrides.
 */
#include "datastore/THDBSvr.h"

THDBSvr::THDBSvr(const TDataStoreGroupSetup &definition)
    : TDbServer(definition)
{ }

THDBSvr::~THDBSvr() = default;

const QStringList &THDBSvr::Procedures()
{
    // Built once, on the first call, and returned by reference. TInSQLSvr::Procedures extends this
    // same list, so a change here also changes that store's list.
    static const QStringList names { QStringLiteral("NB_INSERT_OR_UPDATE_DATA_ONLY"),
        QStringLiteral("NB_INS_OR_UPD_TXTDATA_ONLY"), QStringLiteral("NB_UPDATE_LAST_UPDATE"),
        QStringLiteral("NB_UPDATE_LAST_POLL"), QStringLiteral("NB_INSERT_OR_UPDATE_GOESQC"),
        QStringLiteral("NB_INSERT_OR_UPDATE_SITE"), QStringLiteral("NB_INSERT_OR_UPDATE_SENSOR") };
    return names;
}

QString THDBSvr::StationOrderColumn() const
{
    return QStringLiteral("TEMPLATE_FLAG");
}

QStringList THDBSvr::StoredProcedures() const
{
    return Procedures();
}
