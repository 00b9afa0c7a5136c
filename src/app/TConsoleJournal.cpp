/*
 * Chooses, owns and keeps up the console's notification journal. Open reads the suite
 * configuration once and builds either the pair's shared journal (through the test factory or from
 * the [Journal] settings) or the local SQLite file beside the settings file. Journal() returns
 * whichever of the two exists, so every other method works the same on both, and before Open each
 * does nothing or keeps ids in memory. Open starts two child timers: one retries a closed journal,
 * the other purges old records daily.
 */
#include "app/TConsoleJournal.h"

#include "app/TPairRoleAdapter.h"
#include "core/TAppSettings.h"
#include "core/TConsoleServices.h"
#include "journal/TJournalSettings.h"
#include "journal/TPairJournal.h"
#include "journal/TSqliteJournal.h"
#include "suite/Clock.h"
#include "suite/TSuiteConfig.h"

#include <QTimer>

namespace {

// The pair's shared journal from the suite configuration's [Journal] section, or null when a
// setting cannot be used (each problem is an error line).
std::unique_ptr<TPairRoleSource> makePairJournal(const QString &settingsFile,
    const TSuiteConfig &config, const TConsoleJournal::StatusSink &report)
{
    // Settings that cannot be used report each problem as its own status line and give null, so
    // Open falls back to the local file.
    const TJournalSettings settings = TJournalSettings::FromSuite(config);
    if (!settings.Usable()) {
        for (const QString &problem : settings.Problems)
            report(problem);
        return nullptr;
    }
    // The facade's local file is the one FilePath names, so a pair console and a single console
    // share the same file beside the settings.
    return std::make_unique<TPairRoleAdapter<TPairJournal>>(
        std::make_unique<TPairJournal>(
            settings, TSqliteJournal::FileNameBeside(settingsFile), report),
        settings.LeaseSeconds);
}

} // namespace

QString TConsoleJournal::FilePath(const QString &settingsFile)
{
    return TSqliteJournal::FileNameBeside(settingsFile);
}

TConsoleJournal::TConsoleJournal(
    TConsoleServices &console, const TAppSettings &settings, QObject *parent)
    : QObject(parent)
    , m_console(console)
    , m_settings(settings)
    , m_reopenTimer(new QTimer(this))
    , m_purgeTimer(new QTimer(this))
{
    m_reopenTimer->setInterval(ReopenInterval);
    connect(m_reopenTimer, &QTimer::timeout, this, &TConsoleJournal::reopen);
    m_purgeTimer->setInterval(PurgeInterval);
    connect(m_purgeTimer, &QTimer::timeout, this, &TConsoleJournal::Purge);
}

TConsoleJournal::~TConsoleJournal() = default;

TNotifyJournal *TConsoleJournal::Journal() const
{
    // The pair comes first: when m_pair is set its facade is the journal and m_journal stays
    // empty, so both are never live at once.
    return m_pair ? &m_pair->Journal() : m_journal.get();
}

void TConsoleJournal::Open(const QString &settingsFile, const QString &suiteConfigFile)
{
    // A second call returns here, keeping the journal and timers already made.
    if (Journal())
        return;
    // The suite configuration is read once: its [Journal] section says which journal and how.
    const TSuiteConfig config = suiteConfigFile.isEmpty() ? TSuiteConfig::Load()
                                                          : TSuiteConfig::LoadFrom(suiteConfigFile);
    const QString &driver = config.JournalDriver;
    // The match ignores case, so "qpsql" selects the pair as well.
    if (driver.compare(PairDriver, Qt::CaseInsensitive) == 0) {
        const StatusSink status = [this](const QString &line) { m_console.AddStatusLine(line); };
        m_pair = m_pairFactory ? m_pairFactory(settingsFile, suiteConfigFile, status)
                               : makePairJournal(settingsFile, config, status);
        if (!m_pair)
            m_console.AddStatusLine(NoPairText);
    } else if (!driver.isEmpty()) {
        m_console.AddStatusLine(UnknownDriverText.arg(driver));
    }
    // Reached for an empty driver, an unknown one and a pair that could not be made; each of these
    // ends on the local file.
    if (!m_pair)
        m_journal = std::make_unique<TSqliteJournal>(
            FilePath(settingsFile), [this](const QString &line) { m_console.AddStatusLine(line); });
    // While it cannot be opened the channels work from memory; it is tried again every minute
    // (and, once open, whenever a write failed and closed it).
    Journal()->Open();
    m_reopenTimer->start();
    // If the journal did not open, this returns at once, and the daily timer tries again.
    Purge();
    m_purgeTimer->start();
}

void TConsoleJournal::reopen()
{
    if (TNotifyJournal *journal = Journal(); journal && !journal->IsOpen())
        journal->Open();
}

void TConsoleJournal::Purge()
{
    TNotifyJournal *journal = Journal();
    if (!journal || !journal->IsOpen())
        return;
    // A JournalDays of zero or below means 30 days. For example, JournalDays 0 removes records
    // older than now minus 30 days.
    const int days = m_settings.JournalDays > 0 ? m_settings.JournalDays : 30;
    journal->Purge(Clock::currentDateTime().addDays(-days));
}

void TConsoleJournal::RecordAlarms(QList<TConsoleLineList::Entry> &alarms)
{
    if (alarms.isEmpty())
        return;
    // One timestamp serves the whole batch, so alarms recorded together share their Raised time.
    const QDateTime now = Clock::currentDateTime();
    QList<TJournalAlarm> records;
    records.reserve(alarms.size());
    for (const TConsoleLineList::Entry &a : std::as_const(alarms)) {
        TJournalAlarm r;
        r.Raised = now;
        r.Kind = a.Kind;
        r.Station = a.Station;
        r.Sensor = a.Sensor;
        r.Text = a.Text;
        records.append(std::move(r));
    }
    // The journal fills in each record's Id; without one, ids only count up within this run.
    if (TNotifyJournal *journal = Journal()) {
        journal->RecordAlarms(records);
    } else {
        // Not opened (a console that was never started): ids of this run only.
        for (TJournalAlarm &r : records)
            r.Id = ++m_unjournaledId;
    }
    // The ids are copied back by index, because records was built in the order of alarms, so
    // records[i] belongs to alarms[i].
    for (qsizetype i = 0; i < alarms.size(); ++i) {
        alarms[i].Id = records[i].Id;
        alarms[i].Raised = now;
    }
}

void TConsoleJournal::Acknowledge(const QList<TConsoleLineList::Entry> &alarms)
{
    Acknowledge(alarms, QString(), QString());
}

void TConsoleJournal::Acknowledge(const QList<TConsoleLineList::Entry> &alarms,
    const QString &operatorName, const QString &comment)
{
    TNotifyJournal *journal = Journal();
    if (!journal)
        return;
    QList<qint64> ids;
    ids.reserve(alarms.size());
    // Plain lines and never-recorded alarms carry id 0 and are skipped. If none remain, the
    // journal is not called at all.
    for (const TConsoleLineList::Entry &a : alarms)
        if (a.Id != 0)
            ids.append(a.Id);
    if (!ids.isEmpty())
        journal->AcknowledgeAlarms(ids, Clock::currentDateTime(), operatorName, comment);
}

QList<TConsoleLineList::Entry> TConsoleJournal::RestoreAlarms()
{
    QList<TConsoleLineList::Entry> entries;
    TNotifyJournal *journal = Journal();
    if (!journal || !journal->IsOpen())
        return entries;
    const QList<TJournalAlarm> alarms = journal->UnacknowledgedAlarms(); // oldest first
    entries.reserve(alarms.size());
    // The journal's order is reversed so that the newest alarm lands at row 0, where the Alarms
    // list shows it.
    for (auto it = alarms.crbegin(); it != alarms.crend(); ++it)
        entries.append({ it->Text, it->Kind, it->Station, it->Sensor, it->Id, it->Raised });
    if (!entries.isEmpty())
        m_console.AddStatusLine(RestoredText.arg(entries.size()));
    return entries;
}

int TConsoleJournal::WaitingJobs() const
{
    TNotifyJournal *journal = Journal();
    // This count comes only from an open journal; a closed or missing one reports 0.
    return journal && journal->IsOpen() ? journal->PendingJobCount() : 0;
}
