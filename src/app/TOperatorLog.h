#pragma once

#include "app/TJournalLog.h"

#include <QObject>

class TAlarmConsole;

// Copies the console's status and alarm lines to where operators collect them: standard error
// (every line for a service, where no window shows them; the errors only beside a window) and the
// system journal when it listens. Error lines go out as "err", alarms as "warning", the rest as
// "info". The alarm day files and the status log are the console's own and stay as they are.
// The lines the console holds when it is made (those of its construction) go out first.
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

    // A line as it goes to standard error: every line of a text that holds line breaks (a data
    // store's report of several stores) starts with prefix, so that none reaches a log unmarked.
    // With a priority, each line starts with it as "<N>" too, as the system journal reads a
    // stream (standard error of a systemd unit when the journal's own socket is not used).
    static QByteArray StandardErrorText(
        const QString &text, const QByteArray &prefix, int priority = -1);

    // A line before the console runs (start-up checks), with the same treatment as its own.
    void StatusLine(const QString &line) const;
    void AlarmLine(const QString &line) const;

private:
    void toStandardError(
        const QString &text, const char *prefix, TJournalLog::Priority priority) const;

    TJournalLog m_journal;
    StandardError m_standardError;
    // Standard error is the journal's stream, which the lines reach without the journal's socket:
    // each carries its priority.
    bool m_priorityPrefix = false;
};
