#pragma once

#include "suite/SuiteTime.h"
#include "suite/TDayFile.h"

#include <QFile>
#include <QString>

// Appends lines to a file named by the day: the folder followed by the date written with the name
// pattern ("yyyymmdd.log"). Before each write it checks whether the day has changed and, if so,
// moves on to the new day's file. Opening creates the folder when it is missing and appends to a
// file that exists. A writer without a folder is inactive and writes nothing.
class TDayFileWriter final
{
    Q_DISABLE_COPY_MOVE(TDayFileWriter)

public:
    TDayFileWriter() = default;
    ~TDayFileWriter() { Close(); }

    // Closes any open file and names the files anew. A pattern without "." gets the extension.
    void Reset(const QString &folder, const QString &pattern, const QString &extension);
    bool IsActive() const { return !m_folder.isEmpty(); }
    QString Folder() const { return m_folder; }
    bool IsOpen() const { return m_file.isOpen(); }

    // The file of the day of t.
    QString FileNameAt(SuiteTime t);
    // Appends line and a line feed to the file of the current day (Clock), flushed. fileName is
    // the file written, or meant to be written when the write fails.
    bool WriteLine(const QString &line, QString &fileName);
    // False when closing failed to write what was buffered.
    bool Close();

    // The extension of a name pattern ("yyyymmdd.log" gives ".log"); fallback when it has none.
    static QString PatternExtension(const QString &pattern, const QString &fallback);
    // Whether the pattern has a date field from which a day can be read.
    static bool PatternHasDate(const QString &pattern);
    // The suite day number written into fileName (no folder) by the pattern (a "#NN" marker
    // removed, the extension added when it has no "."). False when the name does not have the
    // pattern's form or holds no real date; a pattern without a year reads no day.
    static bool DayOfName(
        const QString &fileName, const QString &pattern, const QString &extension, int &dayNumber);

private:
    QString m_folder;
    TDayFile m_dayFile { QString(), QString(), QString() };
    QFile m_file;
};
