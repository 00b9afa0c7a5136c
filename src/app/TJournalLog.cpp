/*
 * Sends console lines to the systemd journal with sd_journal_sendv, but only when the build has
 * libsystemd and the journal's socket existed when the object was built. Otherwise m_active stays
 * false and Send returns at once. StandardErrorIsJournal compares stderr's device and inode with
 * the pair in JOURNAL_STREAM.
 */
#include "app/TJournalLog.h"

#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifdef NB_HAVE_SYSTEMD
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#endif

TJournalLog::TJournalLog()
{
#ifdef NB_HAVE_SYSTEMD
    // Checked once, here: a journal that starts after this object was built is not used by it.
    m_active = QFileInfo::exists(SocketPath);
#endif
}

bool TJournalLog::StandardErrorIsJournal()
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM"); // "<device>:<inode>"
    const qsizetype colon = stream.indexOf(':');
    struct stat status = {};
    // A missing variable, a leading colon (indexOf gives 0) or no colon at all (-1) returns false,
    // and so does a failing fstat.
    if (colon <= 0 || ::fstat(STDERR_FILENO, &status) != 0)
        return false;
    bool deviceOk = false, inodeOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
    return deviceOk && inodeOk && device == status.st_dev && inode == status.st_ino;
}

void TJournalLog::Send(Priority priority, const QString &message, const QStringList &fields) const
{
    if (!m_active)
        return;
#ifdef NB_HAVE_SYSTEMD
    std::vector<QByteArray> entries;
    entries.reserve(fields.size() + 3);
    entries.push_back("MESSAGE=" + message.toUtf8());
    entries.push_back("PRIORITY=" + QByteArray::number(int(priority)));
    entries.push_back("SYSLOG_IDENTIFIER=nbalarm");
    for (const QString &field : fields)
        entries.push_back(field.toUtf8());
    // Each iovec points into a QByteArray held by entries, which must not change until
    // sd_journal_sendv returns; the reserve for the three fixed entries plus one per field keeps
    // entries from reallocating.
    std::vector<iovec> parts;
    parts.reserve(entries.size());
    for (QByteArray &entry : entries)
        parts.push_back(iovec { entry.data(), size_t(entry.size()) });
    // A journal that does not answer loses the line there only: the view and the day files
    // still have it.
    sd_journal_sendv(parts.data(), int(parts.size()));
#else
    Q_UNUSED(priority);
    Q_UNUSED(message);
    Q_UNUSED(fields);
#endif
}
