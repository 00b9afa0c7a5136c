#pragma once

#include "datastore/THDBSvr.h"
#include "datastore/TInSQLSvr.h"
#include "suite/TDataStoreGroupSetup.h"
#include "suite/TEncrypt.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

Q_DECLARE_METATYPE(TDataStoreGroupSetup)

// The Password field as the setup server keeps it: Base64 of the suite cipher's output.
inline QString StoredPassword(const QString &plain)
{
    return QString::fromLatin1(TEncrypt().Scramble(plain.toUtf8()).toBase64());
}

// An enabled store definition of the given type on a data source.
inline TDataStoreGroupSetup StoreDefinition(
    int type, const QString &dsn, const QString &user = {}, const QString &password = {})
{
    TDataStoreGroupSetup setup;
    setup.GroupId = dsn;
    setup.Enabled = true;
    setup.StoreType = quint8(type);
    setup.DatabaseName = dsn;
    setup.UserName = user;
    setup.Password = StoredPassword(password);
    return setup;
}

// SQL that gives a PostgreSQL database empty stored procedures of the given names.
inline QString ProcedureSql(const QStringList &names)
{
    QString sql;
    for (const QString &name : names)
        sql += QStringLiteral("CREATE FUNCTION %1() RETURNS void LANGUAGE sql AS $$ $$;").arg(name);
    return sql;
}
