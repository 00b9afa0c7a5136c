#include "app/TAuditTrail.h"

#include "core/PeerText.h"
#include "journal/TNotifyJournal.h"
#include "suite/Clock.h"

#include <QDir>
#include <QRegularExpression>

namespace {

// One field of a line: line breaks and tabs become one space each run; any other control
// character is written out in a visible form.
QString field(const QString &text)
{
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\t]+"));
    return PeerText::clean(QString(text).replace(breaks, QStringLiteral(" ")));
}

} // namespace

TAuditTrail::TAuditTrail(QString directory, StatusSink status)
    : m_directory(std::move(directory))
    , m_status(std::move(status))
{ }

TAuditTrail::~TAuditTrail() = default;

void TAuditTrail::SetDirectory(const QString &directory)
{
    if (directory == m_directory)
        return;
    m_directory = directory;
    m_file.close();
}

QString TAuditTrail::FileNameFor(const QDate &date) const
{
    return QDir(m_directory).filePath(date.toString(QStringLiteral("yyyyMMdd")) + Extension);
}

QString TAuditTrail::Line(const TJournalAudit &record)
{
    return QStringList { record.Time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
        field(record.Operator), field(record.Action), field(record.Target), field(record.Comment) }
        .join(QLatin1Char('\t'));
}

void TAuditTrail::Audit(const QString &operatorName, const QString &action, const QString &target,
    const QString &comment)
{
    AuditAll(operatorName, action, { target }, comment);
}

void TAuditTrail::AuditAll(const QString &operatorName, const QString &action,
    const QStringList &targets, const QString &comment)
{
    if (targets.isEmpty())
        return;
    const QDateTime now = Clock::currentDateTime();
    QList<TJournalAudit> records;
    records.reserve(targets.size());
    for (const QString &target : targets)
        records.append({ 0, now, operatorName, action, target, comment });
    if (m_journal)
        m_journal->RecordAudits(records); // a journal that cannot be used says so itself
    write(records);
}

QList<TJournalAudit> TAuditTrail::Records(
    const QDateTime &from, const QDateTime &to, int limit) const
{
    return m_journal ? m_journal->AuditBetween(from, to, limit) : QList<TJournalAudit>();
}

void TAuditTrail::write(const QList<TJournalAudit> &records)
{
    if (m_directory.isEmpty())
        return; // before the console's start: its folder is not known yet
    const QDate date = records.front().Time.toLocalTime().date();
    if (m_file.isOpen() && date != m_fileDate)
        m_file.close();
    if (!m_file.isOpen()) {
        m_fileDate = date;
        m_file.setFileName(FileNameFor(date));
        if (!QDir().mkpath(m_directory) || !m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            if (m_status)
                m_status(WriteErrorText.arg(m_file.fileName()));
            return;
        }
    }
    for (const TJournalAudit &record : records) {
        const QByteArray line = Line(record).toUtf8() + "\r\n";
        if (m_file.write(line) != line.size() || !m_file.flush()) {
            // Opened again at the next record: a full disk may have room by then.
            m_file.close();
            if (m_status)
                m_status(WriteErrorText.arg(m_file.fileName()));
            return;
        }
    }
}
