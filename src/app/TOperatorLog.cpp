#include "app/TOperatorLog.h"

#include "app/TAlarmConsole.h"

#include <QRegularExpression>
#include <cstdio>

namespace {

// The journal fields of an alarm line: its kind, station and sensor where the line names them
// ("HighHighAlarm for ST.SENSOR @ ...", "No Data Alarm - No data for ST for ...").
QStringList alarmFields(const QString &line)
{
    static const QRegularExpression sensorAlarm(
        QStringLiteral(R"((\w+Alarm) for ([^\s.]+)\.(\S+) @ )"));
    static const QRegularExpression noData(QStringLiteral(R"(No Data Alarm - No data for (\S+))"));
    QStringList fields { QStringLiteral("NB_LINE=alarm") };
    if (const QRegularExpressionMatch match = sensorAlarm.match(line); match.hasMatch()) {
        fields << QStringLiteral("NB_ALARM_KIND=") + match.captured(1)
               << QStringLiteral("NB_STATION=") + match.captured(2)
               << QStringLiteral("NB_SENSOR=") + match.captured(3);
    } else if (const QRegularExpressionMatch match = noData.match(line); match.hasMatch()) {
        fields << QStringLiteral("NB_ALARM_KIND=NoDataAlarm")
               << QStringLiteral("NB_STATION=") + match.captured(1);
    }
    return fields;
}

} // namespace

TOperatorLog::TOperatorLog(TAlarmConsole &console, StandardError standardError, QObject *parent)
    : QObject(parent)
    , m_standardError(standardError)
{
    // Under systemd standard error already is the journal: the lines go there once, with their
    // priorities, through the journal's own socket.
    if (m_journal.IsActive() && TJournalLog::StandardErrorIsJournal())
        m_standardError = StandardError::Nothing;
    connect(&console, &TAlarmConsole::statusLineAdded, this, &TOperatorLog::StatusLine);
    connect(&console, &TAlarmConsole::alarmLineAdded, this, &TOperatorLog::AlarmLine);
}

void TOperatorLog::StatusLine(const QString &line) const
{
    const bool error = TAlarmConsole::IsErrorLine(line);
    if (m_standardError == StandardError::Everything
        || (error && m_standardError == StandardError::ErrorsOnly)) {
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
    m_journal.Send(TJournalLog::Priority::Warning, line, alarmFields(line));
}
