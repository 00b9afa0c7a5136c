#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <deque>
#include <functional>
#include <utility>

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
        m_items.push_back(std::move(item));
    }

    // Removes the oldest entry into out; false (out untouched) when the queue is empty.
    bool pop(T &out)
    {
        {
            QMutexLocker lock(&m_mutex);
            if (m_items.empty())
                return false;
            out = std::move(m_items.front());
            m_items.pop_front();
        }
        // Only a removed entry gives its place back, so the free places never exceed the
        // capacity, not even while a producer holds a place it has not filled yet.
        m_free.release();
        return true;
    }

    bool hasItems() const
    {
        QMutexLocker lock(&m_mutex);
        return !m_items.empty();
    }

    int count() const
    {
        QMutexLocker lock(&m_mutex);
        return int(m_items.size());
    }

    int places() const { return m_places; }
    int freePlaces() const { return m_free.available(); }

private:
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
    std::deque<T> m_items;
    QSemaphore m_free;
    std::function<void()> m_waitHook;
};
