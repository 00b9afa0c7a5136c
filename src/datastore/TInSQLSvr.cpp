/*
 * Gives the InSQL store the historian database's procedure list plus one more procedure, and the
 * same station ordering column.
 */
#include "datastore/TInSQLSvr.h"

#include "datastore/THDBSvr.h"

TInSQLSvr::TInSQLSvr(const TDataStoreGroupSetup &definition)
    : TDbServer(definition)
{ }

TInSQLSvr::~TInSQLSvr() = default;

const QStringList &TInSQLSvr::Procedures()
{
    // Initialized once, on the first call, from THDBSvr's list, so the added procedure always
    // comes last.
    static const QStringList names
        = THDBSvr::Procedures() + QStringList { QStringLiteral("NB_INSERT_OR_UPDATE_POLLGROUPS") };
    return names;
}

QString TInSQLSvr::StationOrderColumn() const
{
    return QStringLiteral("TEMPLATE_FLAG");
}

QStringList TInSQLSvr::StoredProcedures() const
{
    return Procedures();
}
