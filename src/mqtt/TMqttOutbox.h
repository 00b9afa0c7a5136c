#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

// What waits to be published: alarm and acknowledgement messages in order (bounded: beyond
// Capacity the oldest is dropped and counted), the latest value of each item (sent at most
// every ItemInterval), and the latest status. Filled from any thread, emptied by the link's
// thread.
class TMqttOutbox final
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t DefaultCapacity = 10000;
    static constexpr std::chrono::milliseconds ItemInterval { 100 };

    struct Message
    {
        QByteArray Topic;
        QByteArray Payload;
    };

    explicit TMqttOutbox(size_t capacity = DefaultCapacity)
        : m_capacity(capacity)
    { }
    TMqttOutbox(const TMqttOutbox &) = delete;
    TMqttOutbox &operator=(const TMqttOutbox &) = delete;

    // An alarm or acknowledgement message (QoS 1, not retained).
    void AddEvent(Message message);
    // An item's value (retained): only the latest is kept.
    void SetItem(const QString &item, Message message);
    // The status (retained): only the latest is kept.
    void SetStatus(QByteArray payload);

    // Up to count events, oldest first.
    std::vector<Message> TakeEvents(size_t count);
    // The items whose value changed and whose last send is ItemInterval ago or more; the next
    // time another is due (when any waits).
    std::vector<Message> TakeDueItems(
        Clock::time_point now, std::optional<Clock::time_point> &next);
    std::optional<QByteArray> TakeStatus();
    // A new connection: every item and the status are sent again (a restarted broker has lost
    // what it retained).
    void MarkAllUnsent();
    // Events dropped since the last call.
    qint64 TakeDropped();
    size_t EventCount() const;
    // Forgets the events (the stop); how many there were.
    size_t ClearEvents();

private:
    struct Item
    {
        Message Latest;
        bool Unsent = true;
        Clock::time_point LastSent {};
    };

    mutable std::mutex m_mutex;
    const size_t m_capacity;
    std::deque<Message> m_events;
    qint64 m_dropped = 0;
    QHash<QString, Item> m_items;
    std::vector<QString> m_unsentItems; // the keys of m_items with Unsent set, in no order
    QByteArray m_status;
    bool m_statusUnsent = false;
};
