#include "app/TOperatorLog.h"

#include "app/TAlarmConsole.h"

#include <cstdio>

TOperatorLog::TOperatorLog(TAlarmConsole &console, StandardError standardError, QObject *parent)
    : QObject(parent)
    , m_standardError(standardError)
{
    connect(&console, &TAlarmConsole::statusLineAdded, this, &TOperatorLog::StatusLine);
    connect(&console, &TAlarmConsole::alarmLineAdded, this, &TOperatorLog::AlarmLine);
}

void TOperatorLog::StatusLine(const QString &line) const
{
    const bool error = TAlarmConsole::IsErrorLine(line);
    if (error || m_standardError == StandardError::Everything) {
        std::fprintf(stderr, "nbalarm: %s\n", qPrintable(line));
        std::fflush(stderr);
    }
    // The journal stamps its entries itself: the message goes without the view's time stamp.
    m_journal.Send(error ? TJournalLog::Priority::Error : TJournalLog::Priority::Info,
        TAlarmConsole::StatusMessage(line), { QStringLiteral("NB_LINE=status") });
}

void TOperatorLog::AlarmLine(const QString &line) const
{
    if (m_standardError == StandardError::Everything) {
        std::fprintf(stderr, "nbalarm: ALARM %s\n", qPrintable(line));
        std::fflush(stderr);
    }
    m_journal.Send(TJournalLog::Priority::Warning, line, { QStringLiteral("NB_LINE=alarm") });
}
