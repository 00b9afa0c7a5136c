#pragma once

#include "links/TDataItem.h"
#include "links/TNBDataBaseIndex.h"

#include <QHash>
#include <QString>
#include <QStringView>
#include <vector>

class QObject;
class TDdeAdviseTarget;
class TNBDataBaseWindow;

// The unguarded item table: items sorted by name (ASCII letters fold to upper case, everything
// else compares by code unit), found by binary search. TNBDataBase puts its lock around it.
class TNBDataBaseImpl final
{
public:
    // The collection's hard limit, and the count at which eviction starts.
    static constexpr qint32 MaxCollectionSize = 0x1FFFFFFF;
    static constexpr qint32 DefaultMaxItems = MaxCollectionSize - 128;
    // Failed random picks (items that may not be evicted) before the store asks the user.
    static constexpr int EvictionPicks = 20000;

    explicit TNBDataBaseImpl(TDdeAdviseTarget *dde);
    ~TNBDataBaseImpl();

    // <0, 0 or >0; "$lastUpdate" and "$LASTUPDATE" are the same name.
    static int CompareNames(QStringView a, QStringView b);

    // Search only, never creates: the item, or nullptr.
    TDataItem *Search(const QString &name) const;
    // Lookup with creation: evicts when full, then searches, then creates when AutoAdd is on.
    TDataItem *Locate(const QString &name);

    // Locate, then the item's value into value; false (value untouched) when there is no item.
    bool LocateValue(const QString &name, QString &value);
    // Sets the item's value by the change rule (see TDataItem::SetValue).
    void SetValue(TDataItem *item, const QString &value);

    bool AddItem(const QString &name);
    void ClearItems();
    qsizetype Count() const { return qsizetype(m_items.size()); }
    const TDataItem &At(qsizetype index) const { return *m_items[size_t(index)]; }

    void EvictItems();

    void SaveItems(const QString &fileName, TNBDataBaseWindow *window) const;
    void LoadItems(const QString &fileName);

    bool AutoAdd = false;
    QString DefaultValue;
    qint32 MaxItems = DefaultMaxItems;
    TDdeAdviseTarget *const Dde; // not owned; may be null when nothing is published
    const QString AdviseService; // the DDE manager's first service, read once
    QString AdviseTopic;
    TNBDataBaseWindow *Window = nullptr; // asked when eviction cannot free enough room
    const QObject *Owner = nullptr; // the window is asked on this object's thread only

private:
    // Binary search of the sorted table: where the name is or would be inserted.
    qsizetype LowerBound(QStringView name) const;
    TDataItem *InsertNew(const QString &name);
    void RemoveAt(qsizetype index);
    void InsertLoaded(const QString &name, const QString &value, bool changed, bool isTemplate);
    // Upper-cased section name -> upper-cased key -> value.
    using IniSections = QHash<QString, QHash<QString, QString>>;
    void LoadVersion1(const QString &strFileName, qint64 itemCount);
    void LoadVersion0(const IniSections &ini, qint64 itemCount);

    // The items, owned by the index, which finds a name with one hash probe; and the table of
    // them in name order, for saving and for finding where a new name goes. Every change of an
    // item's Value is told to the index, which keeps a copy of short values.
    TNBDataBaseIndex m_index;
    std::vector<TDataItem *> m_items;
    bool m_evicting = false;
};
