#pragma once

#include "links/TDataItem.h"

#include <QStringView>
#include <memory>
#include <vector>

// Storage and name index of the item table. Items live in large blocks, each beside its name
// folded for comparison, and an open-addressing hash table leads from a name to its item: an
// exact lookup touches one slot and one item, a few cache lines in all, however many items
// there are. Items never move while they live, so their addresses stay valid.
class TNBDataBaseIndex final
{
public:
    TNBDataBaseIndex();
    ~TNBDataBaseIndex();
    TNBDataBaseIndex(const TNBDataBaseIndex &) = delete;
    TNBDataBaseIndex &operator=(const TNBDataBaseIndex &) = delete;

    // The item named so (ASCII letter case ignored), or nullptr.
    TDataItem *Find(QStringView name) const;
    // A new empty item with that name, which must not be present yet.
    TDataItem *Create(const QString &name);
    // Removes and frees the item.
    void Destroy(TDataItem *item);
    void Clear();
    // Room for this many items without growing the hash table.
    void Reserve(qsizetype count);

private:
    // A name folded to upper-case ASCII; short ASCII names are kept inline, so that comparing
    // them reads nothing but the entry's first cache line.
    struct Key
    {
        static constexpr int InlineCapacity = 27;
        qint32 size = 0;
        quint8 inlineSize = 0; // 0: compare the names themselves
        char folded[InlineCapacity];
    };
    struct Query
    {
        explicit Query(QStringView name);
        QStringView name;
        size_t hash;
        Key key;
    };
    // The key and the item's value share the first cache line of the entry (two lines in all).
    struct alignas(64) Entry
    {
        Key key;
        TDataItem item;
        Entry *nextFree = nullptr;
    };
    static_assert(sizeof(Entry) == 128, "an entry is two cache lines");
    struct Slot
    {
        size_t hash = 0;
        Entry *entry = nullptr; // null: empty slot
    };
    static constexpr qsizetype BlockSize = 1024;

    static bool Matches(const Entry &entry, const Query &query);
    qsizetype SlotOf(const Query &query) const; // -1 when absent
    void InsertSlot(size_t hash, Entry *entry);
    void Rehash(qsizetype capacity);

    std::vector<std::unique_ptr<Entry[]>> m_blocks;
    qsizetype m_usedInLastBlock = BlockSize;
    Entry *m_free = nullptr;
    std::vector<Slot> m_slots; // size a power of two, at most half full
    qsizetype m_count = 0;
};
