/*
 * Implements an alarm group's status text, its matching of alarms to notification counts, and its
 * per-channel rate windows. RateCheck and CountJobs reach the same window through WindowStart and
 * WindowCount, which map each channel to its pair of fields. RateCheck opens or judges a window
 * without counting, and CountJobs adds the queued notifications. A count pushed above num inside
 * an open window therefore makes the next RateCheck refuse.
 */
#include "groups/TAlarmGrpItem.h"

#include "model/TAlarmItem.h"

#include <algorithm>
#include <limits>

namespace {

bool isBlank(const QString &entry)
{
    for (QChar c : entry)
        if (!c.isSpace())
            return false;
    return true;
}

} // namespace

QStringList TAlarmGrpItem::ChannelNames() const
{
    QStringList names;
    // The order of this table is the order of the names returned; sound is listed although it
    // keeps no rate window.
    const std::pair<bool, const char *> channels[] = {
        { EnableEmail, "e-mail" },
        { EnableFax, "fax" },
        { EnablePager, "pager" },
        { EnableVoice, "voice call" },
        { EnableWebhook, "web hook" },
        { EnableSound, "sound" },
    };
    for (const auto &[on, name] : channels)
        if (on)
            names.append(QLatin1String(name));
    return names;
}

QString TAlarmGrpItem::DisabledText() const
{
    if (EnableGroup)
        return {};
    // With Name "Main" and e-mail and sound on, the result is "Alarm group Main is disabled: its
    // e-mail, sound notifications are off".
    const QString head = QStringLiteral("Alarm group %1 is disabled").arg(Name);
    const QStringList channels = ChannelNames();
    if (channels.isEmpty())
        return head;
    return head
        + QStringLiteral(": its %1 notifications are off").arg(channels.join(QStringLiteral(", ")));
}

int TAlarmGrpItem::MatchingJobs(quint8 kind, const QString &text) const
{
    // A system alarm gives at most one job, whatever its text.
    if (kind <= AlarmKind::LastSystem)
        return EnableSystem ? 1 : 0;
    if (kind > AlarmKind::Last || !EnableSensor)
        return 0;
    int jobs = 0;
    for (const QString &entry : Sensors) {
        // An empty or blank entry would occur in (nearly) every alarm text.
        if (isBlank(entry))
            continue;
        // Each matching entry counts on its own, so a duplicate entry counts twice; entries ST1.S1
        // and ST1.S10 both match a text naming ST1.S10, giving 2.
        if (text.contains(entry, Qt::CaseSensitive))
            ++jobs;
    }
    return jobs;
}

bool TAlarmGrpItem::RateCheck(RateChannel channel, int num, int min, const QDateTime &now)
{
    // Windows are kept in UTC: comparing two UTC times needs no time zone look-up, which the
    // scheduler would otherwise pay for every group and alarm.
    const QDateTime at = now.timeSpec() == Qt::UTC ? now : now.toUTC();
    QDateTime &start = WindowStart(channel);
    int &count = WindowCount(channel);
    // With min 15 the window is 900000 ms. An alarm 10 minutes after the start passes at count 3
    // with num 3, and is refused at count 4; this check never raises the count itself.
    if (start.isValid()) {
        const qint64 age = start.msecsTo(at);
        // A clock set back behind the window start opens a new window rather than keeping the
        // group silent until the clock has caught up again.
        if (age >= 0 && qint64(min) * 60 * 1000 >= age)
            return count <= num;
    }
    start = at;
    // The alarm opening the window counts as 1 before CountJobs adds anything.
    count = 1;
    return true;
}

void TAlarmGrpItem::CountJobs(RateChannel channel, int jobs)
{
    int &count = WindowCount(channel);
    // Summed in 64 bits and clamped to the int range, so a very large or negative jobs value
    // cannot overflow the count.
    const qint64 sum = qint64(count) + jobs;
    count = int(
        std::clamp<qint64>(sum, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void TAlarmGrpItem::ResetRates()
{
    // Sound is left out because it keeps no window.
    for (RateChannel c : { RateChannel::Email, RateChannel::Fax, RateChannel::Pager,
             RateChannel::Voice, RateChannel::Webhook }) {
        WindowStart(c) = QDateTime();
        WindowCount(c) = 0;
    }
}

QDateTime &TAlarmGrpItem::WindowStart(RateChannel channel)
{
    switch (channel) {
    case RateChannel::Email:
        return EmailWindowStart;
    case RateChannel::Fax:
        return FaxWindowStart;
    case RateChannel::Pager:
        return PagerWindowStart;
    case RateChannel::Webhook:
        return WebhookWindowStart;
    case RateChannel::Voice:
        // Voice leaves the switch for the final return, which also catches any value outside the
        // listed enumerators.
        break;
    }
    return VoiceWindowStart;
}

int &TAlarmGrpItem::WindowCount(RateChannel channel)
{
    switch (channel) {
    case RateChannel::Email:
        return EmailCount;
    case RateChannel::Fax:
        return FaxCount;
    case RateChannel::Pager:
        return PagerCount;
    case RateChannel::Webhook:
        return WebhookCount;
    case RateChannel::Voice:
        break;
    }
    return VoiceCount;
}
