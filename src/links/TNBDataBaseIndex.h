#pragma once

#include "links/TDataItem.h"

#include <QStringView>
#include <memory>
#include <vector>

// Storage and name index of the item table. Items live in large blocks and never move while they
// live, so their addresses stay valid. An open-addressing hash table of one-cache-line slots
// leads from a name to its item; each slot also keeps a copy of its item's name folded for
// comparison and, when both fit, of the item's value: the lookup of a value (FindValue) then reads
// nothing but that one line, whatever the number of items. Names or values that do not fit are
// read from the item itself.
class TNBDataBaseIndex final
{
public:
    TNBDataBaseIndex();
    ~TNBDataBaseIndex();
    TNBDataBaseIndex(const TNBDataBaseIndex &) = delete;
    TNBDataBaseIndex &operator=(const TNBDataBaseIndex &) = delete;

    // The item named so (ASCII letter case ignored), or nullptr.
    TDataItem *Find(QStringView name) const;
    // The value of the item named so into value; false (value untouched) when there is none.
    bool FindValue(QStringView name, QString &value) const;
    // A new empty item with that name, which must not be present yet.
    TDataItem *Create(const QString &name);
    // To be called after every change of an item's Value, so that the slot's copy follows it.
    void ValueChanged(const TDataItem *item);
    // Removes and frees the item.
    void Destroy(TDataItem *item);
    void Clear();
    // Room for this many items without growing the hash table.
    void Reserve(qsizetype count);

private:
    struct Query;
    struct Entry
    {
        TDataItem item;
        Entry *nextFree = nullptr;
    };
    // One cache line: the item, the name's hash, and in bytes the name folded to upper-case
    // ASCII (when it is ASCII and fits), followed by the value in Latin-1 (when it is neither
    // empty nor beyond Latin-1, and fits behind the name).
    struct alignas(64) Slot
    {
        static constexpr int Room = 46;
        Entry *entry = nullptr; // null: empty slot
        size_t hash = 0;
        quint8 nameSize = 0; // 0: the name is not here, compare the item's
        quint8 valueSize = 0; // 0: the value is not here, read the item's
        char bytes[Room] {};
    };
    static_assert(sizeof(Slot) == 64, "a slot is one cache line");
    static constexpr qsizetype BlockSize = 1024;

    bool Matches(const Slot &slot, const Query &query) const;
    qsizetype SlotOf(const Query &query) const; // -1 when absent
    static void CopyValue(Slot &slot);
    void InsertSlot(const Slot &slot);
    void Rehash(qsizetype capacity);

    std::vector<std::unique_ptr<Entry[]>> m_blocks;
    qsizetype m_usedInLastBlock = BlockSize;
    Entry *m_free = nullptr;
    std::vector<Slot> m_slots; // size a power of two, at most half full
    qsizetype m_count = 0;
};
