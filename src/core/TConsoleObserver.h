#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// What the console announces as it happens, for the faces that show or forward it (the web page
// and its metrics; the MQTT publisher and web hooks later). Every method has an empty body: an
// observer overrides what it needs. An observer must not call back into the console from here;
// it reads the console's state through its own read-only views.
//
// The window-thread methods come from the console core; the "any thread" ones from the intake
// worker and the notification senders too, so an observer keeps their effects thread-safe
// (atomic counters) and quick.
class TConsoleObserver
{
public:
    // One alarm as the console's Alarms and Acked Alarms lists hold it.
    struct Alarm
    {
        qint64 Id = 0; // the alarm's journal id; 0 when it has none
        QDateTime Raised; // when it reached the Alarms list; invalid when not known
        quint8 Kind = 0xff; // AlarmKind code; AlarmKind::None for a line without one
        QString Station;
        QString Sensor;
        QString Text; // the line as the Alarms list shows it
        // Set once acknowledged: who (the suite user, or the operating system user of a bus
        // caller), when, and the comment given (may be empty).
        QString AckOperator {};
        QDateTime AckedAt {};
        QString AckComment {};
    };

    // The channels whose notifications are counted.
    enum class Channel : quint8
    {
        Email,
        Fax,
        Pager,
        Voice,
        Webhook
    };
    static constexpr int ChannelCount = 5;
    static const char *ChannelName(Channel channel)
    {
        static constexpr const char *names[ChannelCount] { "email", "fax", "pager", "voice",
            "webhook" };
        return names[int(channel)];
    }

    enum class Result : quint8
    {
        Sent, // handed over to its peer (the mail server, the fax or phone at the other end, ...)
        Failed, // given up
        DroppedByLimit // not made: the group's rate limit refused it
    };
    static constexpr int ResultCount = 3;

    virtual ~TConsoleObserver() = default;

    // --- window thread ---

    // An alarm entered the Alarms list.
    virtual void AlarmShown(const Alarm &alarm) { }
    // Alarms moved from the Alarms list to the Acked Alarms list, oldest first.
    virtual void AlarmsAcknowledged(const QList<Alarm> &alarms) { }
    // A line entered the status view, time-stamped as the view shows it.
    virtual void StatusLineAdded(const QString &line) { }
    // A suite server's subscription came (up) or went (down); app is its name ("NBDecode").
    virtual void ServerLinkChanged(const QString &app, bool up) { }
    // A channel's outbox gained or lost jobs.
    virtual void OutboxChanged(Channel channel) { }

    // --- any thread ---

    // A published item got a new value.
    virtual void ItemChanged(const QString &item, const QString &value) { }
    // The intake worker evaluated count more values against their sensors' alarm setups (told
    // in batches, not per value: the intake path stays free of it).
    virtual void ValuesEvaluated(qint64 count) { }
    // The intake worker raised an alarm of this kind (shown, logged, and notified unless the
    // repeat gate held it back).
    virtual void AlarmRaised(quint8 kind) { }
    // A notification ended: sent, given up, or refused by a rate limit (count of them). raisedAt
    // is when its alarm came (or its job was made); invalid for the refused ones.
    virtual void NotificationFinished(
        Channel channel, Result result, const QDateTime &raisedAt, int count = 1)
    { }
};
