#pragma once

#include "notify/email/TEmailRec.h"
#include "notify/fax/TFaxRec.h"
#include "notify/pager/TPagerRec.h"
#include "notify/voice/TVoiceRec.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// One alarm group: which alarms it takes (system alarms, sensor alarms of the listed sensors),
// over which channels, with each channel's settings, and the rate limit state the notification
// scheduler keeps per channel. A new group holds the defaults below.
struct TAlarmGrpItem
{
    explicit TAlarmGrpItem(QString name = {})
        : Name(std::move(name))
    { }

    bool EnableGroup = true; // the group's own switch, shown and edited by the group editor
    bool EnableEmail = false;
    bool EnableFax = false;
    bool EnablePager = false;
    bool EnableSound = false;
    bool EnableSystem = false; // takes system alarms (kinds 0 to 2)
    bool EnableSensor = false; // takes sensor alarms (kinds 3 to 11) of the listed sensors
    bool EnableVoice = false;
    QString Name;
    TEmailRec Email;
    TFaxRec Fax;
    TPagerRec Pager;
    TVoiceRec Voice;
    QStringList Sensors; // "Station.Sensor" entries, matched as substrings of alarm texts

    // Rate limit state, never stored: start of the current counting window per channel (invalid
    // until the first alarm opens one) and the notifications counted in it.
    QDateTime EmailWindowStart;
    QDateTime FaxWindowStart;
    QDateTime PagerWindowStart;
    QDateTime VoiceWindowStart;
    int EmailCount = 0;
    int FaxCount = 0;
    int PagerCount = 0;
    int VoiceCount = 0;
};
