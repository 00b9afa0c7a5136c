#pragma once

#include <QString>
#include <QStringList>

// The pager settings of one alarm group, kept in its "AlarmGroup:<name>:PagerSettings" section
// under keys named like the fields. A default-constructed record is what a new group and the
// main window's default record hold; fileDefaults() is what keys absent from the settings file
// give.
struct TPagerRec
{
    int Type = 0; // index into the pager types; only 0 ("SNPP") exists
    bool PagerEnabled = true; // stored and edited; the group's EnablePager decides sending
    QString HostName; // SNPP server
    QString Port; // SNPP port as decimal text
    QStringList PagerID; // pager ids; one comma text in the settings file

    static TPagerRec fileDefaults()
    {
        TPagerRec r;
        r.PagerEnabled = false;
        return r;
    }

    friend bool operator==(const TPagerRec &, const TPagerRec &) = default;
};
