#pragma once

#include <QString>
#include <QStringList>

// One published item: a name and a text value, with the advise loops and automation links on it.
struct TDataItem
{
    QString Value; // first: read by every lookup, it shares a cache line with the index's key
    QString Name; // the sort key, fixed at creation
    qint32 AdviseCount = 0; // DDE advise loops open on the item
    QStringList Links; // application ids of automation clients that want change events
    bool Changed = false; // true once the value was set to a different text
    bool IsTemplate = false; // carried through save and load, used by nothing else

    // The change rule: Changed turns true on the first real change and never turns back.
    void SetValue(const QString &value)
    {
        if (value != Value)
            Changed = true;
        Value = value;
    }
};
