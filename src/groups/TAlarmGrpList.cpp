/*
 * Keeps the alarm groups as a vector of unique pointers, so each group keeps its address while the
 * vector grows, and finds them by index or by trimmed, case-insensitive name. escalationCycle
 * follows the EscalateToGroup names from one group through find, and refuseBadEscalations runs
 * find and escalationCycle over each escalating group to switch off those whose target is missing
 * or whose chain comes back to them.
 */
#include "groups/TAlarmGrpList.h"

TAlarmGrpList::TAlarmGrpList()
{
    m_items.reserve(20);
}

TAlarmGrpItem *TAlarmGrpList::item(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return m_items[size_t(index)].get();
}

TAlarmGrpItem *TAlarmGrpList::append(std::unique_ptr<TAlarmGrpItem> group)
{
    // A null group is not stored, so every stored pointer can be dereferenced; the caller gets
    // null back instead.
    if (!group)
        return nullptr;
    m_items.push_back(std::move(group));
    return m_items.back().get();
}

TAlarmGrpItem *TAlarmGrpList::append(const QString &name)
{
    return append(std::make_unique<TAlarmGrpItem>(name));
}

void TAlarmGrpList::remove(int index)
{
    if (index < 0 || index >= count())
        return;
    m_items.erase(m_items.begin() + index);
}

void TAlarmGrpList::clear()
{
    m_items.clear();
}

TAlarmGrpItem *TAlarmGrpList::find(const QString &name) const
{
    const QString wanted = name.trimmed();
    // A blank or whitespace-only name matches no group, so an empty EscalateToGroup counts as
    // naming no group.
    if (wanted.isEmpty())
        return nullptr;
    for (const auto &g : m_items)
        if (g->Name.trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            return g.get();
    return nullptr;
}

QString TAlarmGrpList::escalationCycle(int index) const
{
    const TAlarmGrpItem *start = item(index);
    if (!start || !start->Escalates())
        return {};
    QStringList chain { start->Name.trimmed() };
    const TAlarmGrpItem *at = start;
    // A chain longer than the list has come back to some group; only one through start counts.
    for (int steps = 0; steps < count(); ++steps) {
        // Example: A escalates to B and B to A. The chain starts as A, find gives B (added), B
        // escalates, find gives A (added), and A is start, so the text is "A -> B -> A". For A to
        // B, B to C and C back to B, the cap of count steps stops the loop and the result is
        // empty.
        at = find(at->EscalateToGroup);
        if (!at)
            return {};
        chain.append(at->Name.trimmed());
        if (at == start)
            return chain.join(QStringLiteral(" -> "));
        if (!at->Escalates())
            return {};
    }
    return {};
}

QStringList TAlarmGrpList::refuseBadEscalations()
{
    QStringList errors;
    std::vector<TAlarmGrpItem *> refused;
    for (int i = 0; i < count(); ++i) {
        TAlarmGrpItem *g = item(i);
        if (!g->Escalates())
            continue;
        const QString name = g->Name.trimmed();
        // A missing target is reported before the cycle test, so a group is never named twice.
        if (!find(g->EscalateToGroup)) {
            errors.append(QStringLiteral("ERROR: Escalation of alarm group %1 is off: it names "
                                         "alarm group %2, which does not exist")
                              .arg(name, g->EscalateToGroup));
            refused.push_back(g);
        } else if (const QString cycle = escalationCycle(i); !cycle.isEmpty()) {
            errors.append(QStringLiteral("ERROR: Escalation of alarm group %1 is off: its chain "
                                         "%2 comes back to it")
                              .arg(name, cycle));
            refused.push_back(g);
        }
    }
    // Switched off only once every chain was looked at, so that each group of a cycle is named.
    for (TAlarmGrpItem *g : refused)
        g->EscalateAfterMinutes = 0;
    return errors;
}
