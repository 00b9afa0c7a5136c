/*
 * Adapts a TPairJournal, which it owns, to the console's TPairRoleSource view. The constructor
 * forwards the journal's role, acknowledgement and shelf signals, translating only the role. The
 * getters read the journal's current state directly rather than caching the last signal.
 */
#include "app/TPairJournalSource.h"

#include "journal/TPairJournal.h"

namespace {

// Maps the journal's role onto the console's. Alone, and any value that is neither Leader nor
// Standby, comes out as Alone.
TPairRoleSource::Role roleOf(TPairJournal::Role role)
{
    switch (role) {
    case TPairJournal::Role::Leader:
        return TPairRoleSource::Role::Leader;
    case TPairJournal::Role::Standby:
        return TPairRoleSource::Role::Standby;
    case TPairJournal::Role::Alone:
        break;
    }
    return TPairRoleSource::Role::Alone;
}

} // namespace

TPairJournalSource::TPairJournalSource(std::unique_ptr<TPairJournal> journal, QObject *parent)
    : TPairRoleSource(parent)
    , m_journal(std::move(journal))
{
    TPairJournal *j = m_journal.get();
    // The epoch, holder and reason pass through unchanged; only the role is translated by roleOf.
    connect(j, &TPairJournal::roleChanged, this,
        [this](TPairJournal::Role role, qint64 epoch, const QString &holder,
            const QString &reason) { emit roleChanged(roleOf(role), epoch, holder, reason); });
    connect(j, &TPairJournal::alarmsAcknowledged, this, &TPairRoleSource::alarmsAcknowledged);
    connect(j, &TPairJournal::shelfSaved, this, &TPairRoleSource::shelfSaved);
    connect(j, &TPairJournal::shelfRemoved, this, &TPairRoleSource::shelfRemoved);
}

TPairJournalSource::~TPairJournalSource() = default;

TNotifyJournal &TPairJournalSource::Journal()
{
    return *m_journal;
}

TPairRoleSource::Role TPairJournalSource::CurrentRole() const
{
    return roleOf(m_journal->CurrentRole());
}

qint64 TPairJournalSource::Epoch() const
{
    return m_journal->Epoch();
}

QString TPairJournalSource::Holder() const
{
    return m_journal->Holder();
}

int TPairJournalSource::LeaseSeconds() const
{
    // The lease length comes from the journal's own settings, so the base class's default of 5
    // seconds is not used here.
    return m_journal->settings().LeaseSeconds;
}
