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
