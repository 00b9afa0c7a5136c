/*
 * Builds a file name from a template with date fields (yyyy or yy, mm, dd, hh, mi) and an optional
 * "#NN" period marker. The constructor finds the field positions once. PeriodChanged rounds a time
 * down to the start of its period on the finest field present and reports when the rounded values
 * differ from the last ones. NameFor and NameAt write the last values into the name in place.
 */
#include "suite/TDayFile.h"

namespace {

// First occurrence of field at or after from; -1 when absent.
int fieldAt(const QString &name, const char *field, int from)
{
    return int(name.indexOf(QLatin1String(field), from));
}

// Down to a multiple of step for values counted from 0 (minutes, hours, years) ...
int roundDown0(int value, int step)
{
    return value - value % step;
}

// ... and for values counted from 1 (days, months), so that a period never starts at day 0.
int roundDown1(int value, int step)
{
    return (value - 1) / step * step + 1;
}

} // namespace

TDayFile::TDayFile(const QString &templ, const QString &extension, const QString &directory)
{
    QString file = templ;

    // A period marker: "#" and two digits.
    for (int i = 0; i + 2 < file.size(); ++i) {
        if (file.at(i) == QLatin1Char('#') && file.at(i + 1).isDigit()
            && file.at(i + 1).unicode() < 128 && file.at(i + 2).isDigit()
            && file.at(i + 2).unicode() < 128) {
            m_step
                = qMax(1, (file.at(i + 1).unicode() - '0') * 10 + (file.at(i + 2).unicode() - '0'));
            file.remove(i, 3);
            break;
        }
    }

    // The extension is added only when the template has no dot, with or without its own leading
    // dot.
    if (!file.contains(QLatin1Char('.')) && !extension.isEmpty())
        file += extension.startsWith(QLatin1Char('.')) ? extension : QLatin1Char('.') + extension;

    // Date fields are searched in the template only: a directory named "admin" or "odd" keeps
    // its letters.
    int from = 0;
    // The directory is prefixed only when the template has no '/'; from then starts the field
    // search after it.
    if (!file.contains(QLatin1Char('/')) && !directory.isEmpty()) {
        m_name = directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');
        from = int(m_name.size());
    }
    m_name += file;

    m_posYear4 = fieldAt(m_name, "yyyy", from);
    // "yy" is looked for only without "yyyy", which would otherwise match it.
    if (m_posYear4 < 0)
        m_posYear2 = fieldAt(m_name, "yy", from);
    m_posMonth = fieldAt(m_name, "mm", from);
    m_posDay = fieldAt(m_name, "dd", from);
    m_posHour = fieldAt(m_name, "hh", from);
    m_posMinute = fieldAt(m_name, "mi", from);
    m_hasDateFields = m_posYear4 >= 0 || m_posYear2 >= 0 || m_posMonth >= 0 || m_posDay >= 0
        || m_posHour >= 0 || m_posMinute >= 0;

    // Example: step 15 with "mi" gives 900 seconds; a template with only "mm" or a year still
    // counts in days.
    if (m_posMinute >= 0)
        m_period = m_step * 60;
    else if (m_posHour >= 0)
        m_period = m_step * 3600;
    else
        m_period = m_step * 86400;
}

bool TDayFile::PeriodChanged(SuiteTime t)
{
    if (!m_hasDateFields)
        return false;
    m_lastTime = t;

    int year, month, day, hour, minute, second;
    DecodeSuiteTime(t, year, month, day, hour, minute, second);
    // Examples: step 15, minute 37 gives 30; step 7, day 10 gives (9 / 7) * 7 + 1 = 8, and day 7
    // gives 1. Seconds never count.
    if (m_posMinute >= 0)
        minute = roundDown0(minute, m_step);
    else if (m_posHour >= 0)
        hour = roundDown0(hour, m_step);
    else if (m_posDay >= 0)
        day = roundDown1(day, m_step);
    else if (m_posMonth >= 0)
        month = roundDown1(month, m_step);
    else
        year = roundDown0(year, m_step);

    const bool hasYear = m_posYear4 >= 0 || m_posYear2 >= 0;
    // Only the fields present in the name are compared.
    const bool changed = (hasYear && year != m_lastYear)
        || (m_posMonth >= 0 && month != m_lastMonth) || (m_posDay >= 0 && day != m_lastDay)
        || (m_posHour >= 0 && hour != m_lastHour) || (m_posMinute >= 0 && minute != m_lastMinute);
    if (changed) {
        // All five values are stored together, absent fields included.
        m_lastYear = year;
        m_lastMonth = month;
        m_lastDay = day;
        m_lastHour = hour;
        m_lastMinute = minute;
    }
    return changed;
}

void TDayFile::writeField(int position, int value, int digits)
{
    if (position < 0)
        return;
    // The last digits only: a field never spills into its neighbours.
    int modulus = 1;
    for (int i = 0; i < digits; ++i)
        modulus *= 10;
    const QString text
        = QStringLiteral("%1").arg(qAbs(value) % modulus, digits, 10, QLatin1Char('0'));
    for (int i = 0; i < digits && position + i < m_name.size(); ++i)
        m_name[position + i] = text.at(i);
}

void TDayFile::NameFor(SuiteTime t)
{
    if (!m_hasDateFields)
        return;
    // The period is worked out again only for a new time, or before any has been stored.
    if (t != m_lastTime || m_lastYear < 0)
        PeriodChanged(t);
    writeField(m_posYear4, m_lastYear, 4);
    writeField(m_posYear2, m_lastYear, 2);
    writeField(m_posMonth, m_lastMonth, 2);
    writeField(m_posDay, m_lastDay, 2);
    writeField(m_posHour, m_lastHour, 2);
    writeField(m_posMinute, m_lastMinute, 2);
}

QString TDayFile::NameAt(SuiteTime t)
{
    NameFor(t);
    // The same kept name, overwritten at each call.
    return m_name;
}
