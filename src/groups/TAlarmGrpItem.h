#pragma once

#include "core/TEmailRec.h"
#include "core/TFaxRec.h"
#include "core/TPagerRec.h"
#include "core/TVoiceRec.h"
#include "core/TWebhookRec.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// One alarm group: which alarms it takes (system alarms, sensor alarms of the listed sensors),
// over which channels, with each channel's settings, and the rate limit state the notification
// scheduler keeps per channel. A new group holds the defaults below.
struct TAlarmGrpItem
{
    // The channels that keep a rate limit (sound has none).
    enum class RateChannel
    {
        Email,
        Fax,
        Pager,
        Voice,
        Webhook // an alarm notification counts once, whatever its number of targets
    };

    explicit TAlarmGrpItem(QString name = {})
        : Name(std::move(name))
    { }

    // Whether the group is notified on a channel at all. A group whose own switch is off takes
    // nothing on any channel.
    bool TakesSound() const { return EnableGroup && EnableSound; }
    bool TakesEmail() const { return EnableGroup && EnableEmail; }
    bool TakesFax() const { return EnableGroup && EnableFax; }
    bool TakesPager() const { return EnableGroup && EnablePager; }
    bool TakesVoice() const { return EnableGroup && EnableVoice; }
    bool TakesWebhook() const { return EnableGroup && EnableWebhook; }

    // The channels switched on, named as status lines name them, in the order e-mail, fax,
    // pager, voice call, sound; whether the group itself is on does not matter.
    QStringList ChannelNames() const;
    // What a group whose own switch is off means for the operator: "Alarm group 3 is disabled:
    // its e-mail, pager notifications are off", or "Alarm group 3 is disabled" when no channel
    // is on. Empty while the group is on.
    QString DisabledText() const;

    // The matching rule of the e-mail, pager and voice channels: how many notifications one
    // alarm of this kind and text gives. A system alarm (kinds 0 to 2) gives one with
    // EnableSystem on; a sensor alarm (kinds 3 to 11) gives, with EnableSensor on, one for every
    // Sensors entry that occurs in the text (case-sensitive substring, so "ST1.S1" also occurs
    // in an alarm of "ST1.S10"). Blank entries occur in nothing. Other kinds give none.
    int MatchingJobs(quint8 kind, const QString &text) const;

    // The rate check of one channel, limited to num notifications per min minutes, at now. While
    // the window that began at the channel's window start is open (at most min minutes old) the
    // group is refused once its window count exceeds num; otherwise now opens a new window with
    // a count of 1 and the group is accepted. So the alarm that opens a window always passes.
    bool RateCheck(RateChannel channel, int num, int min, const QDateTime &now);
    // Counts queued notifications into the channel's current window.
    void CountJobs(RateChannel channel, int jobs);
    // Forgets every channel's window: the next alarm opens a new one.
    void ResetRates();

    QDateTime &WindowStart(RateChannel channel);
    int &WindowCount(RateChannel channel);

    bool EnableGroup = true; // the group's own switch, shown and edited by the group editor
    bool EnableEmail = false;
    bool EnableFax = false;
    bool EnablePager = false;
    bool EnableSound = false;
    bool EnableSystem = false; // takes system alarms (kinds 0 to 2)
    bool EnableSensor = false; // takes sensor alarms (kinds 3 to 11) of the listed sensors
    bool EnableVoice = false;
    bool EnableWebhook = false;
    QString Name;
    TEmailRec Email;
    TFaxRec Fax;
    TPagerRec Pager;
    TVoiceRec Voice;
    TWebhookRec Webhook;
    QStringList Sensors; // "Station.Sensor" entries, matched as substrings of alarm texts
    // Escalation: an alarm this group was notified of and that nobody acknowledged within
    // EscalateAfterMinutes (0: never) goes again to the group named EscalateToGroup.
    int EscalateAfterMinutes = 0;
    QString EscalateToGroup;
    bool Escalates() const { return EscalateAfterMinutes > 0 && !EscalateToGroup.isEmpty(); }

    // Rate limit state, never stored: start of the current counting window per channel (invalid
    // until the first alarm opens one) and the notifications counted in it.
    QDateTime EmailWindowStart;
    QDateTime FaxWindowStart;
    QDateTime PagerWindowStart;
    QDateTime VoiceWindowStart;
    QDateTime WebhookWindowStart;
    int EmailCount = 0;
    int FaxCount = 0;
    int PagerCount = 0;
    int VoiceCount = 0;
    int WebhookCount = 0;
};
