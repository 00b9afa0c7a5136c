#pragma once

#include "core/TSoundRec.h"

#include <QString>
#include <QStringList>

// The program's own settings apart from the alarm groups, as the settings file holds them and
// the dialogs edit them in memory. Each member carries its key's name; the sections are the
// nested records. Defaults are those of a missing file.
struct TAppSettings
{
    // [Options]
    int LogDetail = 1; // 0 Low, 1 Med, 2 High: detail of status output
    bool LogAlarms = false; // daily alarm log on
    bool ErrorsOnly = false; // "Error messages only"

    // [RemoteNode]: the computer each suite server runs on; empty is this computer.
    struct RemoteNodes
    {
        QString NBSetup;
        QString NBRtu;
        QString NBMBRtu;
        QString NBDecode;
        QString NBMDecode;

        friend bool operator==(const RemoteNodes &, const RemoteNodes &) = default;
    };
    RemoteNodes RemoteNode;

    // [Sounds]
    TSoundRec Sounds;

    // [OptionsSettings]: rate limits (at most Num notifications per Min minutes per channel),
    // silence thresholds and evaluation options.
    int EmailNum = 10;
    int EmailMin = 15;
    int FaxNum = 4;
    int FaxMin = 15;
    int SMSNum = 1;
    int SMSMin = 15;
    int PagerNum = 10;
    int PagerMin = 15;
    int VoiceNum = 10;
    int VoiceMin = 15;
    int WebhookNum = 60;
    int WebhookMin = 15;
    int AppHeartBeatMin = 60;
    double AppDataHour = 8;
    double StnDataHour = 8;
    bool SkipSensorAlarms = false;
    bool SaveDataItems = false;
    bool UseSpecialLogic = false;
    bool SendAlarmOnce = false;
    bool ReInitializeNoSystemData = false;
    // How long the e-mail and pager senders go on trying a job whose tries failed for a passing
    // reason, in minutes from its making (0: each job is tried once), and how many days the
    // notification journal keeps finished jobs and acknowledged alarms. No dialog edits them.
    int RetryMinutes = 60;
    int JournalDays = 30;
    // The longest an operator may shelve a station or sensor, in hours (no dialog edits it).
    int MaxShelveHours = 24;
    // The alarm kinds that no rate limit holds back, as AlarmKind::Name spells them
    // ("HighHigh,LowLow,NoData"); they still count toward the limits of the others. Empty: every
    // kind is limited. No dialog edits it.
    QStringList LimitExemptKinds;
    // The alarm e-mails' subject with $K (kind), $S (station), $N (sensor) and $T (alarm text);
    // empty: "NBAlarm". Read from the file only: no dialog edits it and a save keeps the key as
    // the file has it.
    QString EmailSubject;

    friend bool operator==(const TAppSettings &, const TAppSettings &) = default;
};
