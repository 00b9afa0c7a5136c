#include "app/TConsoleJournal.h"

#include "core/TAppSettings.h"
#include "core/TConsoleServices.h"
#include "journal/TSqliteJournal.h"
#include "suite/Clock.h"

#include <QTimer>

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

void TConsoleJournal::Open(const QString &settingsFile)
{
    if (m_journal)
        return;
    m_journal = std::make_unique<TSqliteJournal>(
        FilePath(settingsFile), [this](const QString &line) { m_console.AddStatusLine(line); });
    // While it cannot be opened the channels work from memory; it is tried again every minute
    // (and, once open, whenever a write failed and closed it).
    m_journal->Open();
    m_reopenTimer->start();
    Purge();
    m_purgeTimer->start();
}

void TConsoleJournal::reopen()
{
    if (m_journal && !m_journal->IsOpen())
        m_journal->Open();
}

void TConsoleJournal::Purge()
{
    if (!m_journal || !m_journal->IsOpen())
        return;
    const int days = m_settings.JournalDays > 0 ? m_settings.JournalDays : 30;
    m_journal->Purge(Clock::currentDateTime().addDays(-days));
}

void TConsoleJournal::RecordAlarms(QList<TConsoleLineList::Entry> &alarms)
{
    if (alarms.isEmpty())
        return;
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
    if (m_journal) {
        m_journal->RecordAlarms(records);
    } else {
        // Not opened (a console that was never started): ids of this run only.
        for (TJournalAlarm &r : records)
            r.Id = ++m_unjournaledId;
    }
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
    if (!m_journal)
        return;
    QList<qint64> ids;
    ids.reserve(alarms.size());
    for (const TConsoleLineList::Entry &a : alarms)
        if (a.Id != 0)
            ids.append(a.Id);
    if (!ids.isEmpty())
        m_journal->AcknowledgeAlarms(ids, Clock::currentDateTime(), operatorName, comment);
}

QList<TConsoleLineList::Entry> TConsoleJournal::RestoreAlarms()
{
    QList<TConsoleLineList::Entry> entries;
    if (!m_journal || !m_journal->IsOpen())
        return entries;
    const QList<TJournalAlarm> alarms = m_journal->UnacknowledgedAlarms(); // oldest first
    entries.reserve(alarms.size());
    for (auto it = alarms.crbegin(); it != alarms.crend(); ++it)
        entries.append({ it->Text, it->Kind, it->Station, it->Sensor, it->Id, it->Raised });
    if (!entries.isEmpty())
        m_console.AddStatusLine(RestoredText.arg(entries.size()));
    return entries;
}

int TConsoleJournal::WaitingJobs() const
{
    return m_journal && m_journal->IsOpen() ? m_journal->PendingJobCount() : 0;
}
