#pragma once

#include "groups/TAlarmGrpItem.h"

#include <QStringList>
#include <memory>
#include <vector>

// The alarm groups in their order: the order of the settings file's group list and of creation
// in the editor, and the order in which the scheduler visits them. The list owns its groups;
// a group keeps its address while it is in the list.
class TAlarmGrpList final
{
public:
    TAlarmGrpList();
    TAlarmGrpList(const TAlarmGrpList &) = delete;
    TAlarmGrpList &operator=(const TAlarmGrpList &) = delete;

    int count() const { return int(m_items.size()); }
    bool isEmpty() const { return m_items.empty(); }
    TAlarmGrpItem *item(int index) const;

    // Appends the group and returns it.
    TAlarmGrpItem *append(std::unique_ptr<TAlarmGrpItem> group);
    TAlarmGrpItem *append(const QString &name);
    // Frees the group at index; an index outside the list does nothing.
    void remove(int index);
    void clear();

    // The group of that name (trimmed names compared case-insensitively), or null.
    TAlarmGrpItem *find(const QString &name) const;
    // The text of a chain of escalations that comes back to where it began ("A -> B -> A"),
    // starting at the group at index; empty when the group's chain ends.
    QString escalationCycle(int index) const;
    // Switches off the escalation of every group whose chain comes back to it or names a group
    // that does not exist, and returns an error line for each.
    QStringList refuseBadEscalations();

private:
    std::vector<std::unique_ptr<TAlarmGrpItem>> m_items;
};
