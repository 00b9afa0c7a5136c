#pragma once

#include <QString>
#include <memory>

class TGenServer;
struct TDataStoreGroupSetup;

// The suite's data store kinds, by StoreType code: their names, the label that connection
// messages give a store, which kinds the intake worker checks, and the data server made for each.
namespace StoreTypes {

constexpr int NameCount = 11; // codes 0 to 10 have a name

// "None", "KELDAR", "ORACLE", ... "POSTGRES"; empty for codes without a name.
QString Name(int storeType);

// What "Connected to database %p." shows for a store: the kind and its folder or data source
// ("ODBC - RIVERDB", "LOGGER - /var/lib/nimbrel/LOG/"), empty for types 0, 10 and 11 to 255.
QString Label(const TDataStoreGroupSetup &definition);

// The database and historian types (2, 4, 7, 8, 9, 10); the file-based stores need no check.
bool IsChecked(int storeType);

// The data server of a store: TFileServer (1), TDbServer (2, 4, 7, 10), TLOGServer (3),
// TExcelServer (5), TXMLServer (6), THDBSvr (8), TInSQLSvr (9), TGenServer (0 and 11 to 255).
std::unique_ptr<TGenServer> CreateServer(const TDataStoreGroupSetup &definition);

} // namespace StoreTypes
