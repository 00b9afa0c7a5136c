#pragma once

#include "datastore/TDataStoreGroupItem.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

// The configured data stores in the setup server's order, each with its data server. The
// console's list is loaded from the setup server and owns the servers; the intake worker's list
// is a copy (CopyFrom) that shares them. Used by one thread at a time: the console's thread while
// the worker is stopped, the worker's thread while it runs.
class TDataStoreGroups final
{
    Q_DISABLE_COPY_MOVE(TDataStoreGroups)

public:
    // The definition of a store id; on failure the setup record's defaults (a disabled store).
    using FetchDefinition = std::function<void(const QString &id, TDataStoreGroupSetup &setup)>;
    // Makes the data server of a definition (StoreTypes::CreateServer unless a test says other).
    using ServerFactory = std::function<std::unique_ptr<TGenServer>(const TDataStoreGroupSetup &)>;

    explicit TDataStoreGroups(int capacity = 0, ServerFactory factory = {});
    ~TDataStoreGroups();

    // No operation of this program sets it: it stays empty.
    QString PrimaryName;

    // Reloads the list from the store id list (ids separated by commas or line breaks): every
    // enabled store, with a new data server. An empty id list keeps the stores as they are.
    void LoadFromSetup(const QString &storeIds, const FetchDefinition &fetch);
    // Opens every enabled store. connected gets a "Connected to database <label>." per store
    // that opened, errors every failure. True only when a store that opened has PrimaryName's
    // DatabaseName (an empty one: the file-based stores).
    bool ConnectAll(const QString &appName, QString &connected, QString &errors);
    // Closes every open store; false when a server raised an error (the pass ends there).
    bool DisconnectAll(QString &disconnected, QString &errors);
    // Empties this list and fills it with copies of other's definitions that share its servers.
    void CopyFrom(const TDataStoreGroups &other);
    // Frees every item (and the servers this list owns), the last first.
    void Clear();

    // The published item of a store's check: DatabaseName and ".$DBSTATUS".
    static QString StatusItem(const QString &databaseName);
    // A name of that form (letter case ignored), not the console's own "$DBSTATUS".
    static bool IsStatusItem(const QString &itemName);
    // Whether an enabled, checked store of this list publishes itemName (letter case ignored).
    bool PublishesStatus(const QString &itemName) const;
    // Of itemNames, the status items that no store of this list keeps up to date any more and
    // whose value (valueOf) is neither empty nor StatusFail: a stale "OK" nobody may read.
    QStringList StaleStatusItems(
        const QStringList &itemNames, const std::function<QString(const QString &)> &valueOf) const;

    void Append(std::unique_ptr<TDataStoreGroupItem> item);
    int Count() const { return int(m_items.size()); }
    bool IsEmpty() const { return m_items.empty(); }
    TDataStoreGroupItem &Item(int index) const { return *m_items.at(size_t(index)); }

    static inline const QString ConnectedFormat = QStringLiteral("Connected to database %p.");
    static inline const QString DisconnectedFormat
        = QStringLiteral("Disconnected from database %p.");
    static inline const QString UnableToConnectText
        = QStringLiteral("Error 1200: Unable to connect to database.");
    static inline const QString StatusOk = QStringLiteral("OK");
    static inline const QString StatusFail = QStringLiteral("FAIL");
    // A status item that no check keeps up to date any more was set to StatusFail.
    static inline const QString NotCheckedFormat
        = QStringLiteral("Error: %p set to FAIL: its data store is no longer checked (disabled, "
                         "not a database store, or its definition could not be read).");

private:
    ServerFactory m_factory;
    std::vector<std::unique_ptr<TDataStoreGroupItem>> m_items;
};
