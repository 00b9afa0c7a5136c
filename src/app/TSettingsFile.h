#pragma once

#include "core/TAppSettings.h"

#include <QString>
#include <functional>

class TAlarmGrpList;
class TProfileFile;
struct TAlarmGrpItem;

// The program's settings file ("NBAlarm.XFG" in the suite home unless the caller names another):
// every option, the sound settings, the remote nodes and every alarm group with its channel
// settings. The console loads it once at start and saves it once at close; in between the
// settings live in memory. Failures are reported as status lines through the callback.
class TSettingsFile final
{
public:
    using StatusLine = std::function<void(const QString &message)>;

    static inline const QString FileName = QStringLiteral("NBAlarm.XFG");
    static inline const QString ReadError
        = QStringLiteral("Error 1002: Unable to read application settings");
    static inline const QString SaveError
        = QStringLiteral("Error 1003: Unable to save application settings");
    // A file that others may read or write is closed to them when it is loaded (%1 the file,
    // %2 its former mode in octal, %3 the reason it could not be changed).
    static inline const QString ModeTightenedText = QStringLiteral(
        "Settings file %1 had mode %2 and may hold passwords: its mode is now 0600");
    static inline const QString ModeErrorText
        = QStringLiteral("ERROR: Settings file %1 has mode %2 and may hold passwords, but its mode "
                         "could not be set to 0600: %3");

    // A file that is no INI text (random bytes, a torn write) is copied before it is read, so
    // that what may still be recovered from it outlives the save at close (%1 the file, %2 the
    // reason, %3 the copy's name).
    static inline const QString DamagedText = QStringLiteral(
        "ERROR: Settings file %1 is damaged (%2): a copy is kept as %3; what can be read is used");
    static inline const QString DamagedNoCopyText
        = QStringLiteral("ERROR: Settings file %1 is damaged (%2) and no copy could be made as %3; "
                         "what can be read is used");

    // Who the defaults of a file that does not exist yet are for. A service has no window where an
    // operator would watch its alarms: its new file has alarm logging on, so that every alarm
    // reaches the day files from the first day. A window keeps every default.
    enum class NewFile
    {
        Window,
        Service
    };
    // %1 the file.
    static inline const QString NewServiceFileText = QStringLiteral(
        "Settings file %1 is new: alarm logging is on (LogAlarms=1), the service's default");

    explicit TSettingsFile(
        QString fileName, StatusLine statusLine = {}, NewFile newFile = NewFile::Window);

    // The settings file of a suite home ("/opt/nimbrel/" gives "/opt/nimbrel/NBAlarm.XFG").
    static QString defaultFileName(const QString &suiteHome);

    QString fileName() const { return m_fileName; }
    // The reason of the last failed load or save, for logs.
    QString lastError() const { return m_lastError; }

    // Reads every key into settings and replaces the groups with those the file lists. A missing
    // file or key gives the default. A file that exists but cannot be read is reported as
    // ReadError; settings and groups then stay as they were. A file that others may read or
    // write gets mode 0600 first (a status line says so, or why it could not), and every group
    // that is switched off but has channels on gets a status line naming them. A file that is no
    // INI text is first copied to "<file>.bad-<time>" (DamagedText); what can be read is read.
    // A missing file gives the defaults of NewFile (the save at close writes them).
    bool load(TAppSettings &settings, TAlarmGrpList &groups);

    // Writes every key into the file, keeping whatever else the file holds, and replaces the file
    // atomically. A failure is reported as SaveError and leaves the file as it was.
    bool save(const TAppSettings &settings, const TAlarmGrpList &groups);

    // The two halves of load and save on a profile already in memory (used by the tests too).
    static void read(const TProfileFile &file, TAppSettings &settings, TAlarmGrpList &groups);
    static void write(
        TProfileFile &file, const TAppSettings &settings, const TAlarmGrpList &groups);

private:
    static void readGroup(const TProfileFile &file, TAlarmGrpItem &group);
    static void writeGroup(TProfileFile &file, const TAlarmGrpItem &group);
    void report(const QString &message, const QString &reason);
    void status(const QString &line) const;
    void tightenMode() const;
    void keepCopyIfDamaged();

    QString m_fileName;
    StatusLine m_statusLine;
    NewFile m_newFile;
    QString m_lastError;
};
