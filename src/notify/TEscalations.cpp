#include "notify/TEscalations.h"

#include <QSet>
#include <algorithm>

void TEscalations::Start(Entry entry)
{
    for (const Entry &e : m_waiting)
        if (e.Group == entry.Group && e.Text == entry.Text)
            return;
    m_waiting.push_back(std::move(entry));
}

std::vector<TEscalations::Entry> TEscalations::TakeDue(const QDateTime &now)
{
    const QDateTime at = now.toUTC();
    std::vector<Entry> due;
    const auto kept = std::stable_partition(
        m_waiting.begin(), m_waiting.end(), [&](const Entry &e) { return e.Due > at; });
    std::move(kept, m_waiting.end(), std::back_inserter(due));
    m_waiting.erase(kept, m_waiting.end());
    return due;
}

void TEscalations::AlarmsAcknowledged(const QList<Alarm> &alarms)
{
    if (m_waiting.empty())
        return;
    QSet<QString> texts;
    for (const Alarm &a : alarms)
        texts.insert(a.Text.left(TextCompared));
    std::erase_if(m_waiting, [&](const Entry &e) { return texts.contains(e.Text); });
}
