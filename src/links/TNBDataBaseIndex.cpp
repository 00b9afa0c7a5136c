#include "links/TNBDataBaseIndex.h"

#include "links/TNBDataBaseImpl.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

inline char16_t foldAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

} // namespace

TNBDataBaseIndex::Query::Query(QStringView n)
    : name(n)
{
    // FNV-1a over the folded code units (names that compare equal hash alike), finished with a
    // mixer because the table picks slots by the low bits.
    quint64 h = 0xcbf29ce484222325ULL;
    bool inlined = n.size() <= Key::InlineCapacity;
    qsizetype i = 0;
    for (const QChar qc : n) {
        const char16_t c = foldAscii(qc.unicode());
        h ^= c;
        h *= 0x100000001b3ULL;
        if (inlined) {
            if (c < 0x80)
                key.folded[i++] = char(c);
            else
                inlined = false;
        }
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    hash = size_t(h);
    key.size = qint32(std::min<qsizetype>(n.size(), std::numeric_limits<qint32>::max()));
    key.inlineSize = inlined ? quint8(n.size()) : 0;
}

TNBDataBaseIndex::TNBDataBaseIndex() = default;
TNBDataBaseIndex::~TNBDataBaseIndex() = default;

bool TNBDataBaseIndex::Matches(const Entry &entry, const Query &query)
{
    if (entry.key.size != query.key.size)
        return false;
    // Equal names are both short ASCII or both not.
    if (entry.key.inlineSize && query.key.inlineSize)
        return std::memcmp(entry.key.folded, query.key.folded, query.key.inlineSize) == 0;
    return TNBDataBaseImpl::CompareNames(entry.item.Name, query.name) == 0;
}

qsizetype TNBDataBaseIndex::SlotOf(const Query &query) const
{
    if (m_slots.empty())
        return -1;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = query.hash & mask;; i = (i + 1) & mask) {
        const Slot &slot = m_slots[i];
        if (!slot.entry)
            return -1;
        if (slot.hash == query.hash && Matches(*slot.entry, query))
            return qsizetype(i);
    }
}

TDataItem *TNBDataBaseIndex::Find(QStringView name) const
{
    const qsizetype slot = SlotOf(Query(name));
    return slot < 0 ? nullptr : &m_slots[size_t(slot)].entry->item;
}

void TNBDataBaseIndex::InsertSlot(size_t hash, Entry *entry)
{
    const size_t mask = m_slots.size() - 1;
    size_t i = hash & mask;
    while (m_slots[i].entry)
        i = (i + 1) & mask;
    m_slots[i] = { hash, entry };
}

void TNBDataBaseIndex::Rehash(qsizetype capacity)
{
    std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(size_t(capacity)));
    for (const Slot &slot : old)
        if (slot.entry)
            InsertSlot(slot.hash, slot.entry);
}

void TNBDataBaseIndex::Reserve(qsizetype count)
{
    qsizetype capacity = 64;
    while (capacity < 2 * count)
        capacity *= 2;
    if (capacity > qsizetype(m_slots.size()))
        Rehash(capacity);
}

TDataItem *TNBDataBaseIndex::Create(const QString &name)
{
    Entry *entry = m_free;
    if (entry) {
        m_free = entry->nextFree;
        entry->nextFree = nullptr;
    } else {
        if (m_usedInLastBlock == BlockSize) {
            m_blocks.push_back(std::make_unique<Entry[]>(size_t(BlockSize)));
            m_usedInLastBlock = 0;
        }
        entry = &m_blocks.back()[size_t(m_usedInLastBlock++)];
    }
    entry->item.Name = name;
    const Query query(entry->item.Name);
    entry->key = query.key;
    if (2 * (m_count + 1) > qsizetype(m_slots.size()))
        Rehash(m_slots.empty() ? 64 : qsizetype(m_slots.size()) * 2);
    InsertSlot(query.hash, entry);
    ++m_count;
    return &entry->item;
}

void TNBDataBaseIndex::Destroy(TDataItem *item)
{
    const qsizetype found = SlotOf(Query(item->Name));
    if (found < 0 || &m_slots[size_t(found)].entry->item != item)
        return;
    Entry *entry = m_slots[size_t(found)].entry;
    // Backward-shift deletion keeps every probe sequence unbroken without tombstones.
    const size_t mask = m_slots.size() - 1;
    size_t hole = size_t(found);
    for (size_t j = (hole + 1) & mask; m_slots[j].entry; j = (j + 1) & mask) {
        const size_t home = m_slots[j].hash & mask;
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!stays) {
            m_slots[hole] = m_slots[j];
            hole = j;
        }
    }
    m_slots[hole] = {};
    --m_count;
    entry->item = TDataItem();
    entry->nextFree = m_free;
    m_free = entry;
}

void TNBDataBaseIndex::Clear()
{
    m_slots.clear();
    m_slots.shrink_to_fit();
    m_blocks.clear();
    m_usedInLastBlock = BlockSize;
    m_free = nullptr;
    m_count = 0;
}
