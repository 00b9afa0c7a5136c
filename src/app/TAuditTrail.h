#pragma once

#include "core/TAuditSink.h"
#include "journal/JournalRecords.h"

#include <QDate>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class TNotifyJournal;

// The audit trail: every operator action is one record in the notification journal and one
// line in the day file "YYYYMMDD.AUD" of the suite's Alarms directory (the alarm log's folder
// and day rule), flushed per line. A line is the fields time ("yyyy-MM-dd hh:mm:ss", local),
// operator, action, target and comment, separated by tabs; a field's line breaks and tabs become
// a space and other control characters are written out in a visible form ("\x1B"), so one
// action is always one line (the journal keeps the comment as given).
//
// A file that cannot be written is an error line at every failed write, and the console goes
// on; a journal that cannot be used says so itself. Window thread only.
class TAuditTrail final : public TAuditSink
{
public:
    using StatusSink = std::function<void(const QString &line)>;

    static inline const QString Extension = QStringLiteral(".AUD");
    // %1 the file.
    static inline const QString WriteErrorText
        = QStringLiteral("Error: Cannot write the audit trail to file %1");

    TAuditTrail(QString directory, StatusSink status);
    ~TAuditTrail() override;
    TAuditTrail(const TAuditTrail &) = delete;
    TAuditTrail &operator=(const TAuditTrail &) = delete;

    // The folder of the day files (the console's Alarms directory, known at its start).
    void SetDirectory(const QString &directory);
    // Where the records go besides the day file (null: the file only).
    void SetJournal(TNotifyJournal *journal) { m_journal = journal; }

    void Audit(const QString &operatorName, const QString &action, const QString &target,
        const QString &comment) override;
    // One action on several targets: one record each, in one journal transaction.
    void AuditAll(const QString &operatorName, const QString &action, const QStringList &targets,
        const QString &comment);

    // The records from from to to (either may be invalid: no bound), oldest first, the newest
    // limit of them; none without a journal.
    QList<TJournalAudit> Records(const QDateTime &from, const QDateTime &to, int limit) const;

    // The day file of a date, and the line of a record.
    QString FileNameFor(const QDate &date) const;
    static QString Line(const TJournalAudit &record);

private:
    void write(const QList<TJournalAudit> &records);

    QString m_directory;
    const StatusSink m_status;
    TNotifyJournal *m_journal = nullptr;
    QFile m_file;
    QDate m_fileDate;
};
