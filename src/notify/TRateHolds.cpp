/*
 * Collects, per group and channel, the alarms a rate limit held back, and hands each collection
 * back once its window is over. Hold opens an entry on the first held alarm and adds to it on
 * later ones; TakeDue removes the ended entries for their summaries.
 */
#include "notify/TRateHolds.h"

QString TRateHolds::ChannelWord(Channel channel)
{
    switch (channel) {
    case Channel::Email:
        return QStringLiteral("e-mail");
    case Channel::Fax:
        return QStringLiteral("fax");
    case Channel::Pager:
        return QStringLiteral("pager");
    case Channel::Voice:
        return QStringLiteral("voice");
    }
    // A value outside the four named channels gives an empty word.
    return {};
}

QString TRateHolds::Held::Summary() const
{
    return SummaryText.arg(Count).arg(Limit).arg(Minutes).arg(First, Last);
}

bool TRateHolds::Hold(const QString &group, Channel channel, int limit, int minutes,
    const QDateTime &windowStart, quint8 kind, const QString &first, const QString &last, int count)
{
    const auto key = std::make_pair(group, int(channel));
    auto it = m_held.find(key);
    // Limit, Minutes, Ends and First are fixed by the call that opens the hold; later calls only
    // add to Count, lower Kind and replace Last.
    const bool opens = it == m_held.end();
    if (opens) {
        Held held;
        held.Group = group;
        held.On = channel;
        held.Limit = limit;
        held.Minutes = minutes;
        // Example: a window starting at 12:00 UTC with minutes 10 ends at 12:10 UTC.
        held.Ends = windowStart.toUTC().addSecs(qint64(minutes) * 60);
        held.First = first;
        it = m_held.emplace(key, std::move(held)).first;
    }
    Held &held = it->second;
    held.Count += count;
    held.Kind = qMin(held.Kind, kind);
    held.Last = last;
    return opens;
}

const TRateHolds::Held *TRateHolds::Find(const QString &group, Channel channel) const
{
    const auto it = m_held.find(std::make_pair(group, int(channel)));
    return it == m_held.end() ? nullptr : &it->second;
}

std::vector<TRateHolds::Held> TRateHolds::TakeDue(const QDateTime &now)
{
    std::vector<Held> due;
    const QDateTime at = now.toUTC();
    for (auto it = m_held.begin(); it != m_held.end();) {
        // Strictly before: at exactly 12:10 the hold stays, and at 12:10:01 it is taken.
        if (it->second.Ends < at) {
            due.push_back(std::move(it->second));
            it = m_held.erase(it);
        } else {
            ++it;
        }
    }
    return due;
}
