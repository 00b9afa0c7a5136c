#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

// A first-in first-out queue shared between threads, with a fixed number of places. A producer
// that finds no free place waits in 10 ms slices and, after every slice, runs the wait hook so
// that the queue's owner can make room (drain it, process pending events) while it waits. The
// lock guards only the list; the free-place semaphore is taken before it and given back after.
template<typename T> class BoundedQueue
{
public:
    static constexpr int WaitSliceMs = 10;

    explicit BoundedQueue(int places)
        : m_places(places)
        , m_free(places)
    { }
    BoundedQueue(const BoundedQueue &) = delete;
    BoundedQueue &operator=(const BoundedQueue &) = delete;

    // Runs on the pushing thread after each 10 ms slice without room. Failures it raises are
    // swallowed: a push never fails.
    void setWaitHook(std::function<void()> hook)
    {
        QMutexLocker lock(&m_mutex);
        m_waitHook = std::move(hook);
    }

    // Appends an entry; waits without limit for a free place.
    void push(T item)
    {
        while (!m_free.tryAcquire(1, WaitSliceMs))
            runWaitHook();
        QMutexLocker lock(&m_mutex);
        if (m_count == m_ring.size())
            grow();
        m_ring[(m_head + m_count) & (m_ring.size() - 1)] = std::move(item);
        ++m_count;
    }

    // Removes the oldest entry into out; false (out untouched) when the queue is empty.
    bool pop(T &out)
    {
        {
            QMutexLocker lock(&m_mutex);
            if (m_count == 0)
                return false;
            out = std::exchange(m_ring[m_head], T {}); // leaves nothing behind in the ring
            m_head = (m_head + 1) & (m_ring.size() - 1);
            --m_count;
        }
        // Only a removed entry gives its place back, so the free places never exceed the
        // capacity, not even while a producer holds a place it has not filled yet.
        m_free.release();
        return true;
    }

    // Calls visit(entry) for the entries in order, oldest first, until it returns false; under
    // the lock, so visit must be short and must not touch the queue.
    template<typename Visit> void visit(Visit &&visit) const
    {
        QMutexLocker lock(&m_mutex);
        for (size_t i = 0; i < m_count; ++i) {
            if (!visit(m_ring[(m_head + i) & (m_ring.size() - 1)]))
                return;
        }
    }

    bool hasItems() const
    {
        QMutexLocker lock(&m_mutex);
        return m_count > 0;
    }

    int count() const
    {
        QMutexLocker lock(&m_mutex);
        return int(m_count);
    }

    int places() const { return m_places; }
    int freePlaces() const { return m_free.available(); }

private:
    // The entries live in a ring whose size is a power of two; it doubles when full (the
    // semaphore keeps the entries within the places), so a busy queue allocates nothing per
    // entry.
    void grow()
    {
        std::vector<T> larger(std::max<size_t>(16, m_ring.size() * 2));
        for (size_t i = 0; i < m_count; ++i)
            larger[i] = std::move(m_ring[(m_head + i) & (m_ring.size() - 1)]);
        m_ring = std::move(larger);
        m_head = 0;
    }

    void runWaitHook()
    {
        std::function<void()> hook;
        {
            QMutexLocker lock(&m_mutex);
            hook = m_waitHook;
        }
        if (!hook)
            return;
        try {
            hook();
        } catch (...) { }
    }

    const int m_places;
    mutable QMutex m_mutex;
    std::vector<T> m_ring;
    size_t m_head = 0;
    size_t m_count = 0;
    QSemaphore m_free;
    std::function<void()> m_waitHook;
};
