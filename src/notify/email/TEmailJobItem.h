#pragma once

#include "core/TEmailRec.h"
#include "notify/TNotifyJob.h"

#include <QString>

// One e-mail to send: the alarm text as the whole body, its subject (empty: "NBAlarm"), with a
// private copy of the group's e-mail settings taken when it was queued.
struct TEmailJobItem : TNotifyJob
{
    QString Message;
    QString Subject;
    int State = 0; // TSenderJobState: 0 being created, 1 waiting, 2 finished
    TEmailRec Settings;
};
