#pragma once

#include "core/TPagerRec.h"
#include "notify/TNotifyJob.h"

#include <QString>

// One page to send to every pager id of the group: the alarm text as its only line, with a
// private copy of the group's pager settings taken when it was queued.
struct TPagerJobItem : TNotifyJob
{
    QString Message;
    int State = 0; // TSenderJobState: 0 being created, 1 waiting, 2 finished
    TPagerRec Settings;
};
