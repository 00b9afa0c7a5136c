#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstring>
#include <memory>
#include <vector>

class QObject;
class TDdeAdviseTarget;
class TNBDataBaseWindow;

// One published item: a name and a text value, with the advise loops and automation links on it.
struct TDataItem
{
    QString Name; // the sort key, fixed at creation
    qint32 AdviseCount = 0; // DDE advise loops open on the item
    QStringList Links; // application ids of automation clients that want change events
    QString Value;
    bool Changed = false; // true once the value was set to a different text
    bool IsTemplate = false; // carried through save and load, used by nothing else

    // The change rule: Changed turns true on the first real change and never turns back.
    void SetValue(const QString &value)
    {
        if (value != Value)
            Changed = true;
        Value = value;
    }
};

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
    // A name as a hash key that ignores ASCII letter case. It views the item's own Name,
    // which never changes while the item lives.
    struct NameKey
    {
        explicit NameKey(QStringView n);
        size_t hash; // kept, so that probes past other names need not read their text
        QStringView name;
        // Short ASCII names also live folded in the key itself: comparing them reads no
        // memory beyond the hash table's own.
        static constexpr int InlineCapacity = 38;
        quint8 inlineSize = 0;
        char folded[InlineCapacity];
        friend bool operator==(const NameKey &a, const NameKey &b)
        {
            if (a.hash != b.hash || a.name.size() != b.name.size())
                return false;
            if (a.inlineSize && b.inlineSize)
                return std::memcmp(a.folded, b.folded, a.inlineSize) == 0;
            return CompareNames(a.name, b.name) == 0;
        }
        friend size_t qHash(const NameKey &key, size_t seed) { return key.hash ^ seed; }
    };

    // Binary search of the sorted table: where the name is or would be inserted.
    qsizetype LowerBound(QStringView name) const;
    TDataItem *InsertNew(const QString &name);
    void RemoveAt(qsizetype index);
    // Upper-cased section name -> upper-cased key -> value.
    using IniSections = QHash<QString, QHash<QString, QString>>;
    void LoadVersion1(const QString &strFileName, qint64 itemCount);
    void LoadVersion0(const IniSections &ini, qint64 itemCount);
    void InsertLoaded(std::unique_ptr<TDataItem> item);

    // The table in name order, and an index by name: exact lookups, the common case, cost one
    // hash probe instead of a search through many long names that share their beginnings.
    std::vector<std::unique_ptr<TDataItem>> m_items;
    QHash<NameKey, TDataItem *> m_index;
    bool m_evicting = false;
};
