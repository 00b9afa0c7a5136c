/*
 * Holds pending escalations keyed by group and alarm text. It hands out the ones whose due time
 * has passed, in due order, and drops any whose text matches an acknowledged alarm.
 */
#include "notify/TEscalations.h"

#include <QSet>
#include <algorithm>

void TEscalations::Start(Entry entry)
{
    // The unit separator keeps group and text apart, so one text on two groups makes two entries,
    // and a repeated Start for one group keeps the first due time.
    const QString key = entry.Group + QChar(0x1f) + entry.Text;
    if (!m_waiting.contains(key))
        m_waiting.insert(key, std::move(entry));
}

std::vector<TEscalations::Entry> TEscalations::TakeDue(const QDateTime &now)
{
    const QDateTime at = now.toUTC();
    std::vector<Entry> due;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (it->Due <= at) {
            due.push_back(std::move(*it));
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    // In the order they fell due, so that a chain's steps keep their order.
    std::stable_sort(
        due.begin(), due.end(), [](const Entry &a, const Entry &b) { return a.Due < b.Due; });
    return due;
}

void TEscalations::AlarmsAcknowledged(const QList<Alarm> &alarms)
{
    if (m_waiting.isEmpty())
        return;
    QSet<QString> texts;
    for (const Alarm &a : alarms)
        texts.insert(a.Text.left(TextCompared));
    // Each acknowledged text, cut to TextCompared characters, removes the entries with that text
    // in every group.
    m_waiting.removeIf([&](const auto &it) { return texts.contains(it.value().Text); });
}
