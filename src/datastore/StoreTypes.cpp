/*
 * Maps a data store's StoreType code to its name, its connection-message label, whether the intake
 * worker checks it, and the data server made for it. Codes 2, 4, 7, 8 and 9 share the ODBC label,
 * but only 2, 4, 7 and 10 get a TDbServer, while 8 and 9 get servers of their own.
 */
#include "datastore/StoreTypes.h"

#include "datastore/TDbServer.h"
#include "datastore/TExcelServer.h"
#include "datastore/TFileServer.h"
#include "datastore/TGenServer.h"
#include "datastore/THDBSvr.h"
#include "datastore/TInSQLSvr.h"
#include "datastore/TLOGServer.h"
#include "datastore/TXMLServer.h"
#include "suite/TDataStoreGroupSetup.h"

#include <array>

namespace StoreTypes {

QString Name(int storeType)
{
    static const std::array<const char *, NameCount> names { "None", "KELDAR", "ORACLE", "LOGGER",
        "ACCESS", "EXCEL", "XML", "SQLSERVER", "HDB", "INSQL", "POSTGRES" };
    // The range is checked before indexing, so a negative code or one from NameCount up gives an
    // empty string: 11 gives empty, and 10 gives "POSTGRES".
    if (storeType < 0 || storeType >= NameCount)
        return {};
    return QLatin1String(names[size_t(storeType)]);
}

QString Label(const TDataStoreGroupSetup &definition)
{
    switch (definition.StoreType) {
    case 1:
        return QStringLiteral("KELDAR2 - ") + definition.DayFilePath;
    case 2:
    case 4:
    case 7:
    case 8:
    case 9:
        return QStringLiteral("ODBC - ") + definition.DatabaseName;
    case 3:
        return QStringLiteral("LOGGER - ") + definition.OutputFolder;
    case 5:
        return QStringLiteral("EXCEL - ") + definition.OutputFolder;
    case 6:
        return QStringLiteral("XML - ") + definition.OutputFolder;
    default: // 0, 10 (POSTGRES has no label of its own) and 11 to 255
        return {};
    }
}

bool IsChecked(int storeType)
{
    switch (storeType) {
    case 2:
    case 4:
    case 7:
    case 8:
    case 9:
    // 8 and 9 are checked like the ODBC types, even though CreateServer makes them different
    // servers.
    case 10:
        return true;
    default:
        return false;
    }
}

std::unique_ptr<TGenServer> CreateServer(const TDataStoreGroupSetup &definition)
{
    switch (definition.StoreType) {
    case 1:
        return std::make_unique<TFileServer>(definition);
    case 2:
    case 4:
    case 7:
    case 10:
        return std::make_unique<TDbServer>(definition);
    case 3:
        return std::make_unique<TLOGServer>(definition);
    case 5:
        return std::make_unique<TExcelServer>(definition);
    case 6:
        return std::make_unique<TXMLServer>(definition);
    case 8:
        return std::make_unique<THDBSvr>(definition);
    case 9:
        return std::make_unique<TInSQLSvr>(definition);
    // An unknown code still gets a TGenServer, so the result is never null.
    default:
        return std::make_unique<TGenServer>(definition);
    }
}

} // namespace StoreTypes
