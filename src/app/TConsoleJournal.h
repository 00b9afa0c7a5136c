#pragma once

#include "app/TConsoleLineList.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

class QTimer;
class TConsoleServices;
class TNotifyJournal;
struct TAppSettings;

// The console's notification journal: the file NBAlarm.journal beside the settings file, opened
// at start, tried again every minute while it cannot be used, and purged of what is older than
// JournalDays once a day. It records the alarms as the Alarms list shows them and their
// acknowledgement, and gives back at start those not acknowledged; the scheduler and the
// channels keep their jobs in it.
//
// Lives on the window thread.
class TConsoleJournal final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TConsoleJournal)

public:
    static constexpr int ReopenInterval = 60 * 1000; // ms
    static constexpr int PurgeInterval = 24 * 60 * 60 * 1000; // ms
    static inline const QString RestoredText = QStringLiteral("Restored %1 unacknowledged alarms");
    static inline const QString WaitingText
        = QStringLiteral("%1 notifications wait in the journal");

    // The journal file that belongs to a settings file: beside it.
    static QString FilePath(const QString &settingsFile);

    TConsoleJournal(
        TConsoleServices &console, const TAppSettings &settings, QObject *parent = nullptr);
    ~TConsoleJournal() override;

    // Opens the journal beside settingsFile (once; a failure is an error line and the journal is
    // tried again every minute) and purges it.
    void Open(const QString &settingsFile);
    // Null before Open.
    TNotifyJournal *Journal() const { return m_journal.get(); }

    // Gives each alarm its id and time and records them in one go.
    void RecordAlarms(QList<TConsoleLineList::Entry> &alarms);
    // The alarms acknowledged (or cleared from the Alarms list) now: they never come back.
    void Acknowledge(const QList<TConsoleLineList::Entry> &alarms);
    // The same, keeping who acknowledged them and the comment given.
    void Acknowledge(const QList<TConsoleLineList::Entry> &alarms, const QString &operatorName,
        const QString &comment);
    // The alarms not acknowledged, newest first as the Alarms list shows them, with a status
    // line saying how many there are (none when there are none).
    QList<TConsoleLineList::Entry> RestoreAlarms();
    // The jobs that wait in the journal (queued or being sent); 0 when it is not open.
    int WaitingJobs() const;

    // Removes what is older than JournalDays (a day's timer runs it).
    void Purge();

private:
    void reopen();

    TConsoleServices &m_console;
    const TAppSettings &m_settings;
    std::unique_ptr<TNotifyJournal> m_journal;
    qint64 m_unjournaledId = 0;
    QTimer *m_reopenTimer; // children
    QTimer *m_purgeTimer;
};
