#pragma once

#include "model/TAlarmItem.h"

#include <QMutex>

// Alarms waiting for notification. The intake worker adds; the notification cycle locks the list
// for its whole run, processes the items and clears them, then unlocks.
class TAlarmList final
{
public:
    TAlarmList() = default;
    Q_DISABLE_COPY_MOVE(TAlarmList)

    // Takes the lock for one append.
    void Add(const TAlarmItem &item);

    // Holding the list for a whole cycle: Lock(), work on Items(), Unlock().
    void Lock();
    void Unlock();
    TAlarmItems &Items(); // only while locked

    // Everything queued so far, in order, leaving the list empty (one short lock).
    TAlarmItems TakeAll();
    int Count() const;

private:
    mutable QMutex m_mutex;
    TAlarmItems m_items;
};
