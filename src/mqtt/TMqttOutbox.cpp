/*
 * Buffers what the MQTT link publishes, all behind one mutex: producers add events, item values
 * and a status, and the link's thread takes them out. Events form a bounded queue that drops its
 * oldest entry when full and counts the loss. Items keep only their latest message and a list of
 * keys still to send, each key held back until ItemInterval has passed since its last send. The
 * status is one latest payload with a pending flag.
 */
#include "mqtt/TMqttOutbox.h"

#include <algorithm>
#include <utility>

void TMqttOutbox::AddEvent(Message message)
{
    std::lock_guard lock(m_mutex);
    // When the queue is full, the oldest event makes room, so a new event is never refused;
    // TakeDropped reports how many were lost.
    if (m_events.size() >= m_capacity) {
        m_events.pop_front();
        ++m_dropped;
    }
    m_events.push_back(std::move(message));
}

void TMqttOutbox::SetItem(const QString &item, Message message)
{
    std::lock_guard lock(m_mutex);
    auto it = m_items.find(item);
    if (it == m_items.end())
        it = m_items.insert(item, Item { {}, false, {} });
    // A key whose item is already unsent is already listed, so it is pushed only when the flag
    // turns from false to true; the message is replaced either way.
    if (!it->Unsent)
        m_unsentItems.push_back(item);
    it->Latest = std::move(message);
    it->Unsent = true;
}

void TMqttOutbox::SetStatus(QByteArray payload)
{
    std::lock_guard lock(m_mutex);
    m_status = std::move(payload);
    m_statusUnsent = true;
}

std::vector<TMqttOutbox::Message> TMqttOutbox::TakeEvents(size_t count)
{
    std::lock_guard lock(m_mutex);
    std::vector<Message> taken;
    count = std::min(count, m_events.size());
    taken.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        taken.push_back(std::move(m_events.front()));
        m_events.pop_front();
    }
    return taken;
}

std::vector<TMqttOutbox::Message> TMqttOutbox::TakeDueItems(
    Clock::time_point now, std::optional<Clock::time_point> &next)
{
    std::lock_guard lock(m_mutex);
    std::vector<Message> due;
    next.reset();
    std::vector<QString> waiting;
    for (const QString &key : m_unsentItems) {
        Item &item = m_items[key];
        // LastSent starts at the clock's epoch, and MarkAllUnsent resets it there, so a never-sent
        // item is due at once. For example, an item sent at t=0 and changed at t=40 ms still waits
        // at t=50, and next becomes t=100.
        if (now - item.LastSent >= ItemInterval) {
            due.push_back(item.Latest);
            item.Unsent = false;
            item.LastSent = now;
        } else {
            const Clock::time_point at = item.LastSent + ItemInterval;
            if (!next || at < *next)
                next = at;
            waiting.push_back(key);
        }
    }
    // Only the keys that still wait stay listed; a sent key is listed again when SetItem changes
    // its item.
    m_unsentItems = std::move(waiting);
    return due;
}

std::optional<QByteArray> TMqttOutbox::TakeStatus()
{
    std::lock_guard lock(m_mutex);
    // An empty status is never handed out, even when it is marked unsent, as after MarkAllUnsent
    // before any status was set.
    if (!m_statusUnsent || m_status.isEmpty())
        return std::nullopt;
    m_statusUnsent = false;
    return m_status;
}

void TMqttOutbox::MarkAllUnsent()
{
    std::lock_guard lock(m_mutex);
    m_unsentItems.clear();
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        it->Unsent = true;
        it->LastSent = {};
        m_unsentItems.push_back(it.key());
    }
    m_statusUnsent = true;
}

qint64 TMqttOutbox::TakeDropped()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_dropped, 0);
}

size_t TMqttOutbox::EventCount() const
{
    std::lock_guard lock(m_mutex);
    return m_events.size();
}

size_t TMqttOutbox::ClearEvents()
{
    std::lock_guard lock(m_mutex);
    const size_t count = m_events.size();
    m_events.clear();
    return count;
}
