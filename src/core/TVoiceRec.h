#pragma once

#include <QString>
#include <QStringList>

// The voice call settings of one alarm group, kept in its "AlarmGroup:<name>:VoiceSettings"
// section under keys named like the fields (CallNumber is not stored). A default-constructed
// record is what a new group holds; fileDefaults() is what keys absent from the settings file
// give, and also the main window's default record (voice off until a group turns it on).
struct TVoiceRec
{
    bool VoiceEnabled = true; // stored and edited; the group's EnableVoice decides calling
    QString Modem; // telephony line (voice modem)
    QString DialPrefix; // stored and edited; not used when calling
    QStringList Phone; // numbers to call, one per entry
    int DialAttemps = 3;
    int RetryWait = 60; // seconds between dial attempts
    QString ModemStr; // stored and edited; not used when calling
    QString WaveFile; // played to the called party
    QString CallNumber; // the one number of a job's copy; never stored

    static TVoiceRec fileDefaults()
    {
        TVoiceRec r;
        r.VoiceEnabled = false;
        return r;
    }

    friend bool operator==(const TVoiceRec &, const TVoiceRec &) = default;
};
