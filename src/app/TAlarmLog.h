#pragma once

#include "suite/TDayFile.h"

#include <QFile>
#include <QMutex>
#include <QString>
#include <functional>

// The daily alarm log: one file per calendar day ("yyyymmdd.ALM") in the suite's Alarms
// directory, opened at the first alarm, switched at the day change, flushed after every line.
// Called from the intake worker while the console may report on its own thread: every write is
// serialised by the log's own lock.
class TAlarmLog final
{
public:
    using StatusSink = std::function<void(const QString &)>;

    // status receives the error lines ("Error 1100: ...", "Error 1101: ...").
    TAlarmLog(const QString &directory, StatusSink status);
    ~TAlarmLog();
    Q_DISABLE_COPY_MOVE(TAlarmLog)

    // Appends text and CR LF to the file of t's calendar date.
    void LogAlarmLine(SuiteTime t, const QString &text);

    // The name of the file the next line of t would go to.
    QString FileNameFor(SuiteTime t);

    // Creates the directory when missing; false when it cannot be created.
    static bool EnsureDirectory(const QString &directory);

private:
    void open();

    QMutex m_mutex;
    TDayFile m_dayFile;
    QFile m_file;
    StatusSink m_status;
};
