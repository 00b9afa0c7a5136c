/*
 * Keeps an ordered list of store items, each pairing a setup definition with a data server made by
 * the factory. LoadFromSetup rebuilds the list from a store id list. ConnectAll and DisconnectAll
 * walk the list and gather each store's result into text the caller passes in. CopyFrom builds a
 * second list whose items are handed the same server pointers. The status-item helpers compare
 * "<DatabaseName>.$DBSTATUS" names against the enabled, checked stores to find status items that
 * nothing updates any more.
 */
#include "datastore/TDataStoreGroups.h"

#include "datastore/StoreTypes.h"
#include "suite/TextFormat.h"

#include <exception>

namespace {

// AppendMessage puts LineJoin between messages, but DisconnectAll adds it after every line, so the
// disconnected text ends with ".\r\n" and the connected text does not.
const QString LineJoin = QStringLiteral(".\r\n");
const QString StatusSuffix = QStringLiteral(".$DBSTATUS");

// Appends a message; a text that already holds one gets "." and CR LF first.
void AppendMessage(QString &text, const QString &message)
{
    if (!text.isEmpty())
        text += LineJoin;
    text += message;
}

QString ErrorMessage(const std::exception &e)
{
    return QString::fromLocal8Bit(e.what());
}

} // namespace

// An empty factory falls back to StoreTypes::CreateServer, and a negative capacity is clamped to
// zero before reserving.
TDataStoreGroups::TDataStoreGroups(int capacity, ServerFactory factory)
    : m_factory(factory ? std::move(factory) : ServerFactory(&StoreTypes::CreateServer))
{
    m_items.reserve(size_t(qMax(0, capacity)));
}

TDataStoreGroups::~TDataStoreGroups()
{
    Clear();
}

void TDataStoreGroups::LoadFromSetup(const QString &storeIds, const FetchDefinition &fetch)
{
    // This return comes before Clear, so an empty id list leaves the current items and their
    // servers in place.
    if (storeIds.isEmpty())
        return;
    Clear();
    for (const QString &id : ScanNames(storeIds)) {
        TDataStoreGroupSetup setup = TDataStoreGroupSetup::Defaults(id);
        // Without fetch, the values from Defaults alone decide whether the store is enabled.
        if (fetch)
            fetch(id, setup);
        if (!setup.Enabled)
            continue;
        Append(std::make_unique<TDataStoreGroupItem>(setup, m_factory(setup)));
    }
}

bool TDataStoreGroups::ConnectAll(const QString &appName, QString &connected, QString &errors)
{
    connected.clear();
    errors.clear();
    bool result = false;
    for (const std::unique_ptr<TDataStoreGroupItem> &item : m_items) {
        // Disabled items and items without a server are skipped and add nothing to either text.
        if (!item->Setup.Enabled || !item->Server())
            continue;
        try {
            TGenServer &server = *item->Server();
            // The parameters are set again before every attempt, so a changed definition reaches
            // the server.
            server.SetConnectionParams();
            QString error;
            if (!server.Connect(appName, error)) {
                AppendMessage(errors, error);
            } else if (server.IsConnected()) {
                // Compared without regard to case; while PrimaryName is empty, only a connected
                // store with an empty DatabaseName makes the result true.
                if (item->Setup.DatabaseName.compare(PrimaryName, Qt::CaseInsensitive) == 0)
                    result = true;
                AppendMessage(
                    connected, FormatText(ConnectedFormat, { StoreTypes::Label(item->Setup) }));
            } else {
                // Connect reported success but the server still does not report itself connected.
                AppendMessage(errors, UnableToConnectText);
            }
        } catch (const std::exception &e) {
            AppendMessage(errors, ErrorMessage(e));
            // An exception ends the pass: later stores are not tried, and false is returned even
            // if the primary store already connected.
            return false;
        } catch (...) {
            AppendMessage(errors, UnableToConnectText);
            return false;
        }
    }
    return result;
}

bool TDataStoreGroups::DisconnectAll(QString &disconnected, QString &errors)
{
    disconnected.clear();
    errors.clear();
    for (const std::unique_ptr<TDataStoreGroupItem> &item : m_items) {
        if (!item->Server())
            continue;
        try {
            TGenServer &server = *item->Server();
            // Only a server that was open and closed successfully gets a line.
            if (server.IsConnected() && server.Close())
                disconnected
                    += FormatText(DisconnectedFormat, { item->Setup.DatabaseName }) + LineJoin;
        } catch (const std::exception &e) {
            AppendMessage(errors, ErrorMessage(e));
            return false;
        } catch (...) {
            // An unknown exception ends the pass with false and adds no error text.
            return false;
        }
    }
    return true;
}

void TDataStoreGroups::CopyFrom(const TDataStoreGroups &other)
{
    // Without this guard, Clear would empty other before its items were copied.
    if (&other == this)
        return;
    Clear();
    m_items.reserve(other.m_items.size());
    for (const std::unique_ptr<TDataStoreGroupItem> &item : other.m_items)
        Append(std::make_unique<TDataStoreGroupItem>(item->Setup, item->Server()));
}

void TDataStoreGroups::Clear()
{
    // Popping from the back destroys the items in reverse order, the last first.
    while (!m_items.empty())
        m_items.pop_back();
}

QString TDataStoreGroups::StatusItem(const QString &databaseName)
{
    return databaseName + StatusSuffix;
}

bool TDataStoreGroups::IsStatusItem(const QString &itemName)
{
    // The name must be longer than the suffix, so ".$DBSTATUS" alone is refused, while
    // "ARCHIVE.$DBSTATUS" (17 characters against 10) passes.
    return itemName.size() > StatusSuffix.size()
        && itemName.endsWith(StatusSuffix, Qt::CaseInsensitive);
}

QStringList TDataStoreGroups::StaleStatusItems(
    const QStringList &itemNames, const std::function<QString(const QString &)> &valueOf) const
{
    QStringList stale;
    for (const QString &name : itemNames) {
        // A name that a store of this list still publishes is kept current by its check, so only
        // names that no store publishes are considered.
        if (!IsStatusItem(name) || PublishesStatus(name))
            continue;
        const QString value = valueOf(name);
        // An empty value or one already at StatusFail needs nothing; for example, "OK" left under
        // a store that is now disabled is returned.
        if (!value.isEmpty() && value != StatusFail)
            stale.append(name);
    }
    return stale;
}

bool TDataStoreGroups::PublishesStatus(const QString &itemName) const
{
    for (const std::unique_ptr<TDataStoreGroupItem> &item : m_items) {
        // The item must be enabled, have a server and a checked store type, and its StatusItem
        // name must match.
        if (item->Setup.Enabled && item->Server() && StoreTypes::IsChecked(item->Setup.StoreType)
            && StatusItem(item->Setup.DatabaseName).compare(itemName, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void TDataStoreGroups::Append(std::unique_ptr<TDataStoreGroupItem> item)
{
    // Null items are dropped, so Count and Item see only real items.
    if (item)
        m_items.push_back(std::move(item));
}
