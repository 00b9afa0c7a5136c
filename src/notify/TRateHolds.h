#pragma once

#include "groups/TAlarmGrpItem.h"

#include <QDateTime>
#include <QString>
#include <map>
#include <utility>
#include <vector>

// The alarms a group's rate limit held back, per group and channel, until the group's window
// ends: then the group gets one summary on that channel instead of silence. Window thread only.
class TRateHolds final
{
public:
    using Channel = TAlarmGrpItem::RateChannel;

    static inline const QString LimitReachedText = QStringLiteral(
        "Alarm group %1 reached its %2 limit (%3 per %4 minutes): further alarms are held until "
        "%5");
    static inline const QString SummaryText = QStringLiteral(
        "%1 further alarms were not sent (limit %2 per %3 minutes); first: %4; last: %5");
    // The channel as the status lines name it: "e-mail", "fax", "pager", "voice".
    static QString ChannelWord(Channel channel);

    // One group's held alarms on one channel.
    struct Held
    {
        QString Group;
        Channel On = Channel::Email;
        int Limit = 0;
        int Minutes = 0;
        QDateTime Ends; // the window's end, in UTC
        int Count = 0;
        quint8 Kind = 0xff; // the most urgent kind held
        QString First;
        QString Last;

        QString Summary() const;
    };

    // Notes count alarms held back from group on the channel in the window that began at
    // windowStart; true when these are the first of the window (time for the status line).
    bool Hold(const QString &group, Channel channel, int limit, int minutes,
        const QDateTime &windowStart, quint8 kind, const QString &first, const QString &last,
        int count = 1);
    const Held *Find(const QString &group, Channel channel) const;
    // The holds whose window ended before now, taken out.
    std::vector<Held> TakeDue(const QDateTime &now);
    bool IsEmpty() const { return m_held.empty(); }

private:
    std::map<std::pair<QString, int>, Held> m_held;
};
