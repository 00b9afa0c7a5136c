#pragma once

#include <QList>
#include <QMutex>
#include <QString>

// One change notice waiting to be posted to the advise loops.
struct TDDEItem
{
    QString Service;
    QString Topic;
    QString Item;
    QString Value;
};

// Change notices raised off the thread that owns the DDE server, in the order they were raised.
// Any thread appends; the owner thread takes them out and posts them.
class TDDEEntry final
{
public:
    // True when the queue was empty before: the caller then wakes the owner thread (once per
    // batch is enough, because the owner takes everything that is queued).
    bool Append(TDDEItem item)
    {
        QMutexLocker lock(&m_mutex);
        m_items.append(std::move(item));
        return m_items.size() == 1;
    }

    QList<TDDEItem> TakeAll()
    {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_items, {});
    }

    bool IsEmpty() const
    {
        QMutexLocker lock(&m_mutex);
        return m_items.isEmpty();
    }

private:
    mutable QMutex m_mutex;
    QList<TDDEItem> m_items;
};
