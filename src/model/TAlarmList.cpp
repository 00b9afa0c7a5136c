/*
 * Guards the pending alarm list with one non-recursive mutex; Items() hands out the list
 * unguarded, so callers bracket it with Lock and Unlock.
 */
#include "model/TAlarmList.h"

void TAlarmList::Add(const TAlarmItem &item)
{
    QMutexLocker lock(&m_mutex);
    m_items.append(item);
}

// While this thread holds the lock, calling Add, TakeAll or Count from it blocks.
void TAlarmList::Lock()
{
    m_mutex.lock();
}

void TAlarmList::Unlock()
{
    m_mutex.unlock();
}

TAlarmItems &TAlarmList::Items()
{
    return m_items;
}

TAlarmItems TAlarmList::TakeAll()
{
    QMutexLocker lock(&m_mutex);
    return std::exchange(m_items, {});
}

int TAlarmList::Count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_items.size());
}
