#pragma once

#include "app/TConsoleLineList.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QTimer;
class TConsoleServices;
class TNotifyJournal;
class TPairRoleSource;
struct TAppSettings;

// The console's notification journal: the file NBAlarm.journal beside the settings file, opened
// at start, tried again every minute while it cannot be used, and purged of what is older than
// JournalDays once a day. It records the alarms as the Alarms list shows them and their
// acknowledgement, and gives back at start those not acknowledged; the scheduler and the
// channels keep their jobs in it.
//
// With the suite configuration's [Journal] Driver=QPSQL the console is one of a redundant pair:
// the journal is then the pair's shared one (its facade, which keeps the local file for the
// times the database cannot be reached), and Pair() says which role the console has.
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

    // The suite configuration's [Journal] Driver: empty for the local file (a single console),
    // this for a pair's shared journal.
    static inline const QString PairDriver = QStringLiteral("QPSQL");
    static inline const QString UnknownDriverText = QStringLiteral(
        "ERROR: [Journal] Driver=%1 is not known (QPSQL or none): this console keeps its "
        "journal in its local file, alone");
    static inline const QString NoPairText = QStringLiteral(
        "ERROR: The shared journal cannot be made: this console keeps its journal in its local "
        "file, alone");

    // What makes a pair's shared journal: the pair's facade behind its role source, or null
    // (with an error line) when it cannot be made; settingsFile for its local file beside it,
    // status for its status lines (any thread).
    using StatusSink = std::function<void(const QString &line)>;
    using PairFactory = std::function<std::unique_ptr<TPairRoleSource>(
        const QString &settingsFile, const QString &suiteConfigFile, const StatusSink &status)>;
    // Tests: in place of the pair's facade.
    void SetPairFactory(PairFactory factory) { m_pairFactory = std::move(factory); }

    // Opens the journal (once; a failure is an error line and the journal is tried again every
    // minute) and purges it: the local file beside settingsFile, or with the suite
    // configuration's [Journal] Driver=QPSQL (suiteConfigFile; empty: the default one) the
    // pair's shared journal.
    void Open(const QString &settingsFile, const QString &suiteConfigFile = {});
    // Null before Open.
    TNotifyJournal *Journal() const;
    // The pair's role source; null for a single console.
    TPairRoleSource *Pair() const { return m_pair.get(); }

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
    PairFactory m_pairFactory;
    std::unique_ptr<TPairRoleSource> m_pair; // a pair's (its facade is the journal)
    std::unique_ptr<TNotifyJournal> m_journal; // a single console's
    qint64 m_unjournaledId = 0;
    QTimer *m_reopenTimer; // children
    QTimer *m_purgeTimer;
};
