#pragma once

#include "core/TFaxRec.h"
#include "notify/TNotifyJob.h"

#include <QString>

// One fax document to send to every number of a group's fax settings.
struct TFaxJobItem : TNotifyJob
{
    int NumberIndex = 0; // the number being sent, in Settings.Phone
    QString FaxFile; // the fax document (a TIFF Class F image)
    TFaxRec Settings;
    int OpenFailures = 0; // send runs that could not start: modem unknown, device would not open
};
