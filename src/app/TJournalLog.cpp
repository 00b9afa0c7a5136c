#include "app/TJournalLog.h"

#include <QFileInfo>
#include <vector>

#ifdef NB_HAVE_SYSTEMD
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#endif

TJournalLog::TJournalLog()
{
#ifdef NB_HAVE_SYSTEMD
    m_active = QFileInfo::exists(SocketPath);
#endif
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
