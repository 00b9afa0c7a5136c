#pragma once

#include "suite/SuiteTime.h"

#include <QString>

// A file name with date fields ("yyyy" or "yy", "mm", "dd", "hh", "mi") that are overwritten with
// the date of the time given, and an optional period marker "#NN" (N steps of the finest field).
class TDayFile
{
public:
    // The template without "/" goes into directory; without "." it gets the extension. Date
    // fields are looked for in the template only, never in the directory.
    TDayFile(const QString &templ, const QString &extension, const QString &directory);

    QString Name() const { return m_name; }
    bool HasDateFields() const { return m_hasDateFields; }
    int Step() const { return m_step; }
    // N x 60 s with minutes, else N x 3600 s with hours, else N x 86400 s.
    int Period() const { return m_period; }
    SuiteTime LastTime() const { return m_lastTime; }

    // True when t falls in another period than the one remembered; then t's period is remembered.
    bool PeriodChanged(SuiteTime t);
    // Fills the date fields of the name with the period of t.
    void NameFor(SuiteTime t);
    // NameFor(t), then the name.
    QString NameAt(SuiteTime t);

private:
    void writeField(int position, int value, int digits);

    QString m_name;
    int m_posYear4 = -1;
    int m_posYear2 = -1;
    int m_posMonth = -1;
    int m_posDay = -1;
    int m_posHour = -1;
    int m_posMinute = -1;
    bool m_hasDateFields = false;
    int m_step = 1;
    int m_period = 86400;

    SuiteTime m_lastTime = -1;
    int m_lastYear = -1;
    int m_lastMonth = -1;
    int m_lastDay = -1;
    int m_lastHour = -1;
    int m_lastMinute = -1;
};
