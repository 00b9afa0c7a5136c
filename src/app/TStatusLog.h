#pragma once

#include <QMutex>
#include <QString>

// The operator's status log: every status line appended to one chosen file, one complete
// open-append-close cycle per line. Status lines come from the window thread and the intake
// worker, so the path, the switch and each write are guarded by one lock.
class TStatusLog final
{
public:
    TStatusLog() = default;
    Q_DISABLE_COPY_MOVE(TStatusLog)

    void Start(const QString &path);
    void Stop();
    bool IsOn() const;
    QString Path() const;

    // Appends line and CR LF while the log is on. False when the write failed (the caller shows
    // "ERROR: Unable to write status message to <path>" without logging it again).
    bool Append(const QString &line);

private:
    mutable QMutex m_mutex;
    QString m_path;
    bool m_on = false;
};
