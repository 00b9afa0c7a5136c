/*
 * Appends lines to a file named after the current day and reads day numbers back from such names.
 * WriteLine derives the file name from the current time and reopens the file when that name
 * changes. Close flushes and closes the file. The static helpers take the pattern apart the way
 * TDayFile lays out its name.
 */
#include "datastore/TDayFileWriter.h"

#include <QDate>
#include <QDir>

namespace {

// The pattern as a file name without folder: the period marker dropped, the extension added.
QString patternName(const QString &pattern, const QString &extension)
{
    // An empty folder makes TDayFile give the bare name, with the fields still unfilled.
    return TDayFile(pattern, extension, QString()).Name();
}

// Reads the digits at [position, position + digits) of name; false when one is not a digit.
bool readDigits(const QString &name, int position, int digits, int &value)
{
    value = 0;
    // Callers keep position + digits inside name; DayOfName does this by first requiring the same
    // length as the pattern form.
    for (int i = position; i < position + digits; ++i) {
        const QChar c = name.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        // For "2024" the value runs 2, 20, 202, 2024.
        value = value * 10 + (c.unicode() - '0');
    }
    return true;
}

} // namespace

void TDayFileWriter::Reset(const QString &folder, const QString &pattern, const QString &extension)
{
    // The open file is closed before the names change, so no file under the old name stays open.
    Close();
    m_folder = folder;
    m_dayFile = TDayFile(pattern, extension, folder);
}

QString TDayFileWriter::FileNameAt(SuiteTime t)
{
    return m_dayFile.NameAt(t);
}

bool TDayFileWriter::WriteLine(const QString &line, QString &fileName)
{
    const SuiteTime now = SuiteNow();
    // fileName is set before the inactive check, so the caller learns the intended name even when
    // nothing is written.
    fileName = m_dayFile.NameAt(now);
    if (!IsActive())
        return false;
    // A different name for the current time means the day has changed.
    if (m_file.isOpen() && m_file.fileName() != fileName)
        Close(); // a new day
    if (!m_file.isOpen()) {
        // The folder is created whenever a file has to be opened, in case it was removed.
        if (!QDir().mkpath(m_folder))
            return false;
        m_file.setFileName(fileName);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    // Success needs every byte written and the flush to succeed.
    return m_file.write(bytes) == bytes.size() && m_file.flush();
}

bool TDayFileWriter::Close()
{
    if (!m_file.isOpen())
        return true;
    const bool flushed = m_file.flush();
    m_file.close();
    return flushed && m_file.error() == QFileDevice::NoError;
}

QString TDayFileWriter::PatternExtension(const QString &pattern, const QString &fallback)
{
    const qsizetype dot = pattern.lastIndexOf(QLatin1Char('.'));
    // "yyyymmdd.log" gives ".log"; "logs.d/yyyymmdd" (the dot sits before the last "/") and
    // "yyyymmdd." (the dot is last) give fallback.
    if (dot < 0 || dot < pattern.lastIndexOf(QLatin1Char('/')) || dot + 1 == pattern.size())
        return fallback;
    return pattern.mid(dot);
}

bool TDayFileWriter::PatternHasDate(const QString &pattern)
{
    const QString name = patternName(pattern, QString());
    // "yyyy" also contains "yy", so either year form counts.
    return name.contains(QLatin1String("yy"));
}

bool TDayFileWriter::DayOfName(
    const QString &fileName, const QString &pattern, const QString &extension, int &dayNumber)
{
    const QString form = patternName(pattern, extension);
    // Every field has a fixed width, so a name with the pattern's form has exactly its length.
    if (fileName.size() != form.size())
        return false;

    // The fields as TDayFile writes them: the first occurrence of each.
    const int year4 = int(form.indexOf(QLatin1String("yyyy")));
    // A two-digit year is looked for only when there is no four-digit one.
    const int year2 = year4 < 0 ? int(form.indexOf(QLatin1String("yy"))) : -1;
    const int month = int(form.indexOf(QLatin1String("mm")));
    const int day = int(form.indexOf(QLatin1String("dd")));
    const int hour = int(form.indexOf(QLatin1String("hh")));
    const int minute = int(form.indexOf(QLatin1String("mi")));
    if (year4 < 0 && year2 < 0)
        return false;

    // Positions inside a field must later hold digits; every other position must match the form,
    // ignoring case.
    QList<bool> inField(form.size(), false);
    const auto mark = [&](int position, int width) {
        for (int i = position; position >= 0 && i < position + width; ++i)
            inField[i] = true;
    };
    mark(year4, 4);
    mark(year2, 2);
    mark(month, 2);
    mark(day, 2);
    mark(hour, 2);
    mark(minute, 2);
    for (int i = 0; i < form.size(); ++i) {
        if (!inField.at(i) && form.at(i).toCaseFolded() != fileName.at(i).toCaseFolded())
            return false;
    }

    // A missing month or day defaults to 1, so the pattern "yyyy.log" reads "2023.log" as 1
    // January 2023.
    int y = 0, m = 1, d = 1, unused = 0;
    if (year4 >= 0 && !readDigits(fileName, year4, 4, y))
        return false;
    if (year2 >= 0) {
        if (!readDigits(fileName, year2, 2, y))
            return false;
        // For example, "84" becomes 2084 and "85" becomes 1985.
        y += y < 85 ? 2000 : 1900; // the suite's days begin in 1985
    }
    if ((month >= 0 && !readDigits(fileName, month, 2, m))
        || (day >= 0 && !readDigits(fileName, day, 2, d))
        || (hour >= 0 && !readDigits(fileName, hour, 2, unused))
        || (minute >= 0 && !readDigits(fileName, minute, 2, unused)))
        return false;
    // Impossible dates such as 30 February are refused, as are four-digit years up to 1984.
    if (!QDate::isValid(y, m, d) || y <= 1984)
        return false;
    dayNumber = DayNumber(y, m, d);
    return true;
}
