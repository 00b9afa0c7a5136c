#pragma once

#include <QString>
#include <QStringList>

// The system journal, for operators who collect the console's lines with journalctl: one entry
// per line with its priority and fields of our own (NB_LINE=status or alarm). Used only where
// the journal listens (its socket exists) and the program was built with libsystemd; elsewhere
// every call does nothing.
class TJournalLog final
{
public:
    // The syslog priorities the console uses.
    enum class Priority
    {
        Error = 3,
        Warning = 4,
        Info = 6
    };

    static inline const QString SocketPath = QStringLiteral("/run/systemd/journal/socket");

    TJournalLog();

    bool IsActive() const { return m_active; }
    // Standard error is itself a journal stream (systemd says so in JOURNAL_STREAM): a line
    // written there as well would reach the journal twice.
    static bool StandardErrorIsJournal();
    // fields: "NAME=value" entries added to the message (names in upper case).
    void Send(Priority priority, const QString &message, const QStringList &fields = {}) const;

private:
    bool m_active = false;
};
