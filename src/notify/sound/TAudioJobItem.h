#pragma once

#include "notify/TNotifyJob.h"

#include <QString>

// One sound to play: the audio file of the alarm kind that caused it. Sound jobs have no
// outbox row; the sound tick takes them from the queue one by one.
struct TAudioJobItem : TNotifyJob
{
    QString WaveFile;
};
