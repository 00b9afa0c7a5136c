#pragma once

#include "core/TAppSettings.h"

// The fields of the settings file's [OptionsSettings] section: what the Application Options
// dialog edits. After OK the console copies them from the dialog's record into its own.
inline void CopyOptionsSettings(const TAppSettings &from, TAppSettings &to)
{
    to.EmailNum = from.EmailNum;
    to.EmailMin = from.EmailMin;
    to.FaxNum = from.FaxNum;
    to.FaxMin = from.FaxMin;
    to.SMSNum = from.SMSNum;
    to.SMSMin = from.SMSMin;
    to.PagerNum = from.PagerNum;
    to.PagerMin = from.PagerMin;
    to.VoiceNum = from.VoiceNum;
    to.VoiceMin = from.VoiceMin;
    to.WebhookNum = from.WebhookNum;
    to.WebhookMin = from.WebhookMin;
    to.AppHeartBeatMin = from.AppHeartBeatMin;
    to.AppDataHour = from.AppDataHour;
    to.StnDataHour = from.StnDataHour;
    to.SkipSensorAlarms = from.SkipSensorAlarms;
    to.SaveDataItems = from.SaveDataItems;
    to.UseSpecialLogic = from.UseSpecialLogic;
    to.SendAlarmOnce = from.SendAlarmOnce;
    to.ReInitializeNoSystemData = from.ReInitializeNoSystemData;
    to.EmailSubject = from.EmailSubject;
    to.RetryMinutes = from.RetryMinutes;
    to.JournalDays = from.JournalDays;
    to.MaxShelveHours = from.MaxShelveHours;
    to.LimitExemptKinds = from.LimitExemptKinds;
}
