#include "links/TNBAlarmDatabase.h"

bool TNBAlarmDatabase::ItemChanged(const QString &name)
{
    TNBDataBase::ItemChanged(name);
    QString value;
    if (!ItemExists(name) || !GetItemValue(name, value))
        return false;
    QStringList links;
    if (!GetItemLinks(name, links))
        return true;
    ItemLinkTarget *target = m_linkTarget.load();
    if (!target)
        return false;
    // Whoever linked the item, the event carries the program's own id: the target adds it.
    return target->SetItemChange(name, value);
}
