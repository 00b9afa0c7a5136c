#include "app/TOperatorLog.h"

#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"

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
    if (TJournalLog::StandardErrorIsJournal()) {
        if (m_journal.IsActive())
            m_standardError = StandardError::Nothing;
        else
            m_priorityPrefix = true;
    }
    // Lines of the console's construction (a DDE socket that could not be made) were made before
    // anyone listened.
    const TConsoleLineList &lines = console.StatusLines();
    for (int row = lines.Count() - 1; row >= 0; --row)
        StatusLine(lines.Line(row));
    connect(&console, &TAlarmConsole::statusLineAdded, this, &TOperatorLog::StatusLine);
    connect(&console, &TAlarmConsole::alarmLineAdded, this, &TOperatorLog::AlarmLine);
}

QByteArray TOperatorLog::StandardErrorText(
    const QString &text, const QByteArray &prefix, int priority)
{
    static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|\\r|\\n"));
    const QByteArray start
        = (priority >= 0 ? "<" + QByteArray::number(priority) + ">" : QByteArray()) + prefix;
    QStringList lines = text.split(lineBreak);
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast(); // a text that ends with its line break
    QByteArray out;
    for (const QString &line : std::as_const(lines))
        out += start + line.toUtf8() + '\n';
    return out;
}

void TOperatorLog::toStandardError(
    const QString &text, const char *prefix, TJournalLog::Priority priority) const
{
    const QByteArray bytes = StandardErrorText(text, prefix, m_priorityPrefix ? int(priority) : -1);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void TOperatorLog::StatusLine(const QString &line) const
{
    const bool error = TAlarmConsole::IsErrorLine(line);
    const auto priority = error ? TJournalLog::Priority::Error : TJournalLog::Priority::Info;
    if (m_standardError == StandardError::Everything
        || (error && m_standardError == StandardError::ErrorsOnly))
        toStandardError(line, "nbalarm: ", priority);
    // The journal stamps its entries itself: the message goes without the view's time stamp.
    m_journal.Send(
        priority, TAlarmConsole::StatusMessage(line), { QStringLiteral("NB_LINE=status") });
}

void TOperatorLog::AlarmLine(const QString &line) const
{
    if (m_standardError == StandardError::Everything)
        toStandardError(line, "nbalarm: ALARM ", TJournalLog::Priority::Warning);
    m_journal.Send(TJournalLog::Priority::Warning, line, alarmFields(line));
}
