#pragma once

#include "core/TVoiceRec.h"
#include "notify/TNotifyJob.h"

#include <QString>

// One voice call: Settings is a private copy of the group's voice settings whose CallNumber is
// the one number to call. Message is the alarm text, shown in the outbox, not spoken.
struct TVoiceJobItem : TNotifyJob
{
    QString Message;
    TVoiceRec Settings;
    int DialFailures = 0; // ticks on which the call could not be placed at all
};
