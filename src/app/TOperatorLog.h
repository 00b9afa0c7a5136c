#pragma once

#include "app/TJournalLog.h"

#include <QObject>

class TAlarmConsole;

// Copies the console's status and alarm lines to where operators collect them: standard error
// (every line for a service, where no window shows them; the errors only beside a window) and the
// system journal when it listens. Error lines go out as "err", alarms as "warning", the rest as
// "info". The alarm day files and the status log are the console's own and stay as they are.
class TOperatorLog final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TOperatorLog)

public:
    // What reaches standard error: the error lines only (beside a window that shows them all),
    // or every line (a service); nothing where standard error is the journal already (a systemd
    // unit).
    enum class StandardError
    {
        Nothing,
        ErrorsOnly,
        Everything
    };

    TOperatorLog(TAlarmConsole &console, StandardError standardError, QObject *parent = nullptr);

    bool ToJournal() const { return m_journal.IsActive(); }

    // A line before the console runs (start-up checks), with the same treatment as its own.
    void StatusLine(const QString &line) const;
    void AlarmLine(const QString &line) const;

private:
    TJournalLog m_journal;
    StandardError m_standardError;
};
