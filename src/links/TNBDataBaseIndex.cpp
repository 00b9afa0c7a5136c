/*
 * Keeps the items in blocks of BlockSize entries, reusing freed entries through a free list, and
 * finds them through a power-of-two table of 64-byte slots with linear probing. Each lookup builds
 * a Query (hash of the folded name plus its short ASCII bytes), and SlotOf walks from the hash's
 * home slot until it meets the name or an empty slot. Create grows the table so that it stays at
 * most half full, and Destroy closes the gap by backward shift. A slot copies its item's value
 * when it fits, so ValueChanged must follow every change of Value, or FindValue returns the old
 * text.
 */
#include "links/TNBDataBaseIndex.h"

#include "links/TNBDataBaseImpl.h"

#include <QVarLengthArray>
#include <algorithm>
#include <cstring>

namespace {

inline char16_t foldAscii(char16_t c)
{
    // Only a to z are folded, as in CompareNames; any other code unit, accented letters included,
    // keeps its value.
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

inline quint64 mix(quint64 h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

} // namespace

// A looked-up name: its hash over the folded code units (names that compare equal hash alike)
// and, when it is ASCII and short enough, its folded bytes for a slot's comparison.
struct TNBDataBaseIndex::Query
{
    explicit Query(QStringView n)
        : name(n)
    {
        QVarLengthArray<char16_t, 64> folded(n.size());
        // A name longer than Room starts as not ASCII, so bytes is never written past its end.
        bool ascii = n.size() <= Slot::Room;
        for (qsizetype i = 0; i < n.size(); ++i) {
            const char16_t c = foldAscii(n[i].unicode());
            folded[i] = c;
            if (ascii) {
                if (c < 0x80)
                    bytes[i] = char(c);
                else
                    ascii = false;
            }
        }
        // An empty name also gets size 0, so it is compared through the item.
        size = ascii ? quint8(n.size()) : 0;
        // Four code units at a time, each step a multiply; finished with a mixer because the
        // table picks slots by the low bits.
        quint64 h = 0xcbf29ce484222325ULL ^ quint64(n.size());
        // For a name of 6 code units, one 64-bit word takes the first four, and the tail takes the
        // last two.
        const qsizetype words = n.size() / 4;
        for (qsizetype w = 0; w < words; ++w) {
            quint64 word;
            std::memcpy(&word, folded.data() + 4 * w, sizeof word);
            h = (h ^ word) * 0x9e3779b97f4a7c15ULL;
            h ^= h >> 29;
        }
        quint64 tail = 0;
        for (qsizetype i = 4 * words; i < n.size(); ++i)
            tail = (tail << 16) | folded[i];
        h = (h ^ tail) * 0x9e3779b97f4a7c15ULL;
        hash = size_t(mix(h));
    }

    QStringView name;
    size_t hash = 0;
    quint8 size = 0; // 0: not ASCII or too long; bytes is then not filled
    char bytes[Slot::Room];
};

TNBDataBaseIndex::TNBDataBaseIndex() = default;
TNBDataBaseIndex::~TNBDataBaseIndex() = default;

bool TNBDataBaseIndex::Matches(const Slot &slot, const Query &query) const
{
    // Names that compare equal hash alike, so a different hash rules the slot out at once.
    if (slot.hash != query.hash)
        return false;
    // A name kept in the slot is short ASCII; an equal name is short ASCII as well.
    if (slot.nameSize != 0 || query.size != 0)
        return slot.nameSize == query.size && std::memcmp(slot.bytes, query.bytes, query.size) == 0;
    return TNBDataBaseImpl::CompareNames(slot.entry->item.Name, query.name) == 0;
}

qsizetype TNBDataBaseIndex::SlotOf(const Query &query) const
{
    if (m_slots.empty())
        return -1;
    const size_t mask = m_slots.size() - 1;
    // The table is never full, so an empty slot ends the walk for an absent name.
    for (size_t i = query.hash & mask;; i = (i + 1) & mask) {
        const Slot &slot = m_slots[i];
        if (!slot.entry)
            return -1;
        if (Matches(slot, query))
            return qsizetype(i);
    }
}

TDataItem *TNBDataBaseIndex::Find(QStringView name) const
{
    const qsizetype slot = SlotOf(Query(name));
    return slot < 0 ? nullptr : &m_slots[size_t(slot)].entry->item;
}

bool TNBDataBaseIndex::FindValue(QStringView name, QString &value) const
{
    const qsizetype at = SlotOf(Query(name));
    if (at < 0)
        return false;
    const Slot &slot = m_slots[size_t(at)];
    // Zero covers both an empty value and one too long or too wide to copy; the item's own value
    // is right in both cases.
    if (slot.valueSize == 0) {
        value = slot.entry->item.Value;
        return true;
    }
    // The same text as the item's, made here from the slot's copy: a value that the caller
    // holds alone is overwritten in place, without allocating.
    value.resize(slot.valueSize);
    char16_t *out = reinterpret_cast<char16_t *>(value.data());
    const auto *in = reinterpret_cast<const unsigned char *>(slot.bytes + slot.nameSize);
    for (int i = 0; i < slot.valueSize; ++i)
        out[i] = in[i];
    return true;
}

void TNBDataBaseIndex::CopyValue(Slot &slot)
{
    const QString &value = slot.entry->item.Value;
    slot.valueSize = 0;
    // With a 10-byte name, 36 bytes are left, so a 37-character value stays only in the item; a
    // name kept out of the slot leaves all 46 bytes.
    if (value.isEmpty() || value.size() > Slot::Room - slot.nameSize)
        return;
    char *out = slot.bytes + slot.nameSize;
    for (const QChar c : value) {
        // valueSize stays 0 here, so the bytes already written are ignored.
        if (c.unicode() > 0xff)
            return;
        *out++ = char(c.unicode());
    }
    slot.valueSize = quint8(value.size());
}

void TNBDataBaseIndex::ValueChanged(const TDataItem *item)
{
    const qsizetype at = SlotOf(Query(item->Name));
    // The address check limits the refresh to this very item's slot.
    if (at >= 0 && &m_slots[size_t(at)].entry->item == item)
        CopyValue(m_slots[size_t(at)]);
}

void TNBDataBaseIndex::InsertSlot(const Slot &slot)
{
    const size_t mask = m_slots.size() - 1;
    size_t i = slot.hash & mask;
    // No duplicate check: the caller ensures the name is absent and a free slot exists.
    while (m_slots[i].entry)
        i = (i + 1) & mask;
    m_slots[i] = slot;
}

void TNBDataBaseIndex::Rehash(qsizetype capacity)
{
    // Slots move with their stored hash, so no name is hashed again.
    std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(size_t(capacity)));
    for (const Slot &slot : old)
        if (slot.entry)
            InsertSlot(slot);
}

void TNBDataBaseIndex::Reserve(qsizetype count)
{
    // For 100 items the capacity goes 64, 128, 256; the table only ever grows here.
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
        // m_usedInLastBlock starts at BlockSize, so the first Create allocates the first block.
        if (m_usedInLastBlock == BlockSize) {
            m_blocks.push_back(std::make_unique<Entry[]>(size_t(BlockSize)));
            m_usedInLastBlock = 0;
        }
        entry = &m_blocks.back()[size_t(m_usedInLastBlock++)];
    }
    entry->item.Name = name;
    // The Query views the entry's own Name, which outlives it.
    const Query query(entry->item.Name);
    Slot slot;
    slot.entry = entry;
    slot.hash = query.hash;
    slot.nameSize = query.size;
    std::memcpy(slot.bytes, query.bytes, query.size);
    CopyValue(slot);
    // Growth comes before the insertion: with 32 items in 64 slots, the 33rd makes 66 > 64, and
    // the table doubles to 128.
    if (2 * (m_count + 1) > qsizetype(m_slots.size()))
        Rehash(m_slots.empty() ? 64 : qsizetype(m_slots.size()) * 2);
    InsertSlot(slot);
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
        // An entry stays when its home lies cyclically in (hole, j]; with mask 7, hole 6 and j 1,
        // a home of 7, 0 or 1 stays, but a home of 6 moves into the hole.
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!stays) {
            m_slots[hole] = m_slots[j];
            hole = j;
        }
    }
    m_slots[hole] = {};
    --m_count;
    // The entry's address is handed out again by a later Create.
    entry->item = TDataItem();
    entry->nextFree = m_free;
    m_free = entry;
}

void TNBDataBaseIndex::Clear()
{
    m_slots.clear();
    m_slots.shrink_to_fit();
    // Freeing the blocks makes every item pointer given out so far invalid.
    m_blocks.clear();
    m_usedInLastBlock = BlockSize;
    m_free = nullptr;
    m_count = 0;
}
