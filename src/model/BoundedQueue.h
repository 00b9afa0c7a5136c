#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <algorithm>
#include <functional>
#include <mutex>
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
        lockBriefly();
        const std::unique_lock<QMutex> lock(m_mutex, std::adopt_lock);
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

    // Moves up to most of the oldest entries, in order, to the end of out under one lock; returns
    // how many. Until endBatch they stay the queue's in two ways: their places stay taken, and
    // hasItems and count still count them, as entries not yet handled.
    size_t takeBatch(std::vector<T> &out, size_t most)
    {
        QMutexLocker lock(&m_mutex);
        const size_t n = std::min(most, m_count);
        const size_t mask = m_ring.size() - 1;
        // A moved-from entry holds nothing (Qt's texts leave none behind), as pop's exchange
        // makes sure for any type; moving is all the lock is held for.
        for (size_t i = 0; i < n; ++i)
            out.push_back(std::move(m_ring[(m_head + i) & mask]));
        if (n > 0)
            m_head = (m_head + n) & mask;
        m_count -= n;
        m_inHand += n;
        return n;
    }

    // Ends a batch taken with takeBatch: the entries of batch from done on were not handled and
    // go back to the front of the queue, in their order; the places of the first done entries
    // are given back at once. batch is left empty.
    void endBatch(std::vector<T> &batch, size_t done)
    {
        done = std::min(done, batch.size());
        const size_t back = batch.size() - done;
        {
            QMutexLocker lock(&m_mutex);
            m_inHand -= std::min(m_inHand, batch.size());
            if (back > 0 && m_count + back > m_ring.size())
                grow(m_count + back);
            const size_t mask = m_ring.size() - 1;
            for (size_t i = back; i > 0; --i) {
                m_head = (m_head + mask) & mask; // one place back
                m_ring[m_head] = std::move(batch[done + i - 1]);
                ++m_count;
            }
        }
        batch.clear();
        if (done > 0)
            m_free.release(int(done));
    }

    bool hasItems() const
    {
        QMutexLocker lock(&m_mutex);
        return m_count + m_inHand > 0;
    }

    int count() const
    {
        QMutexLocker lock(&m_mutex);
        return int(m_count + m_inHand);
    }

    int places() const { return m_places; }
    int freePlaces() const { return m_free.available(); }

private:
    // The entries live in a ring whose size is a power of two; it doubles when full (the
    // semaphore keeps the entries within the places), so a busy queue allocates nothing per
    // entry.
    void grow(size_t atLeast = 0)
    {
        size_t size = std::max<size_t>(16, m_ring.size() * 2);
        while (size < atLeast)
            size *= 2;
        std::vector<T> larger(size);
        for (size_t i = 0; i < m_count; ++i)
            larger[i] = std::move(m_ring[(m_head + i) & (m_ring.size() - 1)]);
        m_ring = std::move(larger);
        m_head = 0;
    }

    // The consumer holds the lock for a moment only, even to take a batch: waiting that out
    // on the processor spares the producer a sleep and the consumer the system call that would
    // wake it, for every batch of a busy queue.
    void lockBriefly()
    {
        for (int i = 0; i < SpinTries; ++i) {
            if (m_mutex.tryLock())
                return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        m_mutex.lock();
    }
    static constexpr int SpinTries = 1000;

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
    size_t m_inHand = 0; // taken by takeBatch, not yet ended
    QSemaphore m_free;
    std::function<void()> m_waitHook;
};
