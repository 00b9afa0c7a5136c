/*
 * Keeps the operators' shelves in a map keyed by the upper-cased target, and mirrors every change
 * into an immutable name set that IsShelved reads from any thread without a lock. Shelve, Unshelve
 * and the expiry timer change the map on the window thread, then write the journal and the audit
 * trail and add a status line. FollowSaved and FollowRemoved take over a peer console's changes
 * without touching the journal or the audit trail. Load takes nothing unless SetJournal came
 * first. Every map change is followed by publish, which also runs the expiry timer only while
 * something is shelved.
 */
#include "app/TShelving.h"

#include "core/PeerText.h"
#include "core/TAppSettings.h"
#include "core/TAuditSink.h"
#include "core/TConsoleServices.h"
#include "journal/JournalRecords.h"
#include "journal/TNotifyJournal.h"
#include "suite/Clock.h"
#include "suite/SuiteLocale.h"

#include <QTimer>
#include <algorithm>

namespace {

QString untilText(const QDateTime &until)
{
    return SuiteLocale::current().formatPattern(QStringLiteral("mm/dd/yyyy hh:nn"), until);
}

// A station or sensor name as the alarms carry it: printable, no blanks at its ends, at most
// one dot between two non-empty parts.
bool isTargetName(const QString &target)
{
    // Length is checked on the name as given, and a name with blanks at its ends is refused rather
    // than trimmed, so the callers trim before they call.
    if (target.size() > TShelving::MaxTargetLength || target != target.trimmed())
        return false;
    for (QChar c : target)
        if (!c.isPrint())
            return false;
    // Example: "RIV1.HH" splits into two non-empty parts and passes; "RIV1." has an empty second
    // part and "A.B.C" has three parts, so both are refused.
    const QStringList parts = target.split(QLatin1Char('.'));
    return parts.size() <= 2 && std::none_of(parts.begin(), parts.end(), [](const QString &p) {
        return p.trimmed().isEmpty();
    });
}

} // namespace

TShelving::TShelving(const TAppSettings &settings, TConsoleServices &console, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_console(console)
    , m_names(std::make_shared<const Names>())
    , m_expiry(new QTimer(this))
{
    m_expiry->setInterval(ExpiryCheckMs);
    connect(m_expiry, &QTimer::timeout, this, [this] { ExpireDue(); });
}

TShelving::~TShelving() = default;

void TShelving::Load()
{
    if (!m_journal)
        return;
    // A record that fails the name or time check is dropped from the journal, so it is not met
    // again at the next start. Records that have merely expired are kept here, so that ExpireDue
    // below audits them and reports them.
    for (const TJournalShelf &s : m_journal->Shelves()) {
        const QString target = s.Target.trimmed();
        if (!isTargetName(target) || !s.Until.isValid()) {
            m_journal->RemoveShelf(s.Target); // a record that cannot be read shelves nothing
            continue;
        }
        // Records whose targets differ only in case share one key, so the last one read wins.
        m_shelves.insert(key(target), Shelf { target, s.Since, s.Until, s.Operator, s.Reason });
    }
    publish();
    ExpireDue(); // the shelves whose time ran out while the program was not running
}

TShelfCommands::Outcome TShelving::Shelve(
    const QString &target, int minutes, const QString &reason, const QString &operatorName)
{
    const QString name = target.trimmed();
    if (name.isEmpty())
        return { false, NoTargetText, 0 };
    if (!isTargetName(name))
        return { false, BadTargetText.arg(PeerText::clean(name)), 0 };
    // A MaxShelveHours below 1 still allows one hour. With 8 hours, most is 480, so 1 to 480
    // minutes are accepted.
    const int most = qMax(1, m_settings.MaxShelveHours) * 60;
    if (minutes < 1 || minutes > most)
        return { false, MinutesText.arg(most), 0 };

    const QDateTime now = Clock::currentDateTime();
    // The product is formed in 64 bits so that minutes times 60 cannot overflow an int.
    const Shelf shelf { name, now, now.addSecs(qint64(minutes) * 60), operatorName, reason };
    // A target that is already shelved is replaced: the new shelf starts now, and the old end time
    // is dropped.
    m_shelves.insert(key(name), shelf);
    publish();
    // The shelf in memory stands even if the journal refuses it; only the status line warns that
    // it will be lost at a restart.
    if (m_journal
        && !m_journal->SaveShelf(
            TJournalShelf { shelf.Target, shelf.Since, shelf.Until, shelf.Operator, shelf.Reason }))
        m_console.AddStatusLine(JournalErrorText.arg(PeerText::clean(name)));
    if (m_audit)
        m_audit->Audit(operatorName, QStringLiteral("shelve"), name, reason);
    m_console.AddStatusLine(
        ShelvedText.arg(PeerText::clean(name))
            .arg(minutes)
            .arg(untilText(shelf.Until), PeerText::clean(operatorName), PeerText::clean(reason)));
    return { true, {}, 1 };
}

TShelfCommands::Outcome TShelving::Unshelve(const QString &target, const QString &operatorName)
{
    // The lookup goes through key, so "riv1" ends the shelf of "RIV1".
    const QString k = key(target.trimmed());
    if (!m_shelves.contains(k))
        return { false, NotShelvedText.arg(PeerText::clean(target.trimmed())), 0 };
    remove(k, operatorName, false);
    return { true, {}, 1 };
}

QList<TShelfCommands::Shelf> TShelving::Shelved() const
{
    QList<Shelf> shelves = m_shelves.values();
    std::stable_sort(shelves.begin(), shelves.end(),
        [](const Shelf &a, const Shelf &b) { return a.Until < b.Until; });
    return shelves;
}

bool TShelving::IsShelved(const QString &station, const QString &sensor) const
{
    // The acquire load pairs with publish's release store, so the set read here is complete. The
    // shared_ptr keeps that set alive even if publish replaces it meanwhile.
    const std::shared_ptr<const Names> names = m_names.load(std::memory_order_acquire);
    if (names->isEmpty() || station.isEmpty())
        return false;
    const QString s = key(station);
    if (names->contains(s))
        return true;
    // A sensor is shelved by its own shelf or by its station's: "RIV1" with "HH" matches a shelf
    // on "RIV1" and one on "RIV1.HH".
    return !sensor.isEmpty() && names->contains(s + QLatin1Char('.') + key(sensor));
}

int TShelving::ExpireDue()
{
    const QDateTime now = Clock::currentDateTime();
    // Keys are collected first and removed afterwards, because remove takes entries from the very
    // map being walked.
    QStringList due;
    for (auto it = m_shelves.cbegin(); it != m_shelves.cend(); ++it)
        if (it->Until <= now)
            due.append(it.key());
    for (const QString &k : due)
        remove(k, SystemOperator, true);
    return int(due.size());
}

void TShelving::FollowSaved(const TJournalShelf &shelf)
{
    const QString target = shelf.Target.trimmed();
    if (!isTargetName(target) || !shelf.Until.isValid() || shelf.Until <= Clock::currentDateTime())
        return;
    m_shelves.insert(
        key(target), Shelf { target, shelf.Since, shelf.Until, shelf.Operator, shelf.Reason });
    publish();
    // The shelf's whole span is rounded up to minutes, with at least 1: a span of 61 seconds gives
    // (61+59)/60 = 2 min.
    const qint64 minutes = qMax<qint64>(1, (shelf.Since.secsTo(shelf.Until) + 59) / 60);
    m_console.AddStatusLine(ShelvedText.arg(PeerText::clean(target))
                                .arg(minutes)
                                .arg(untilText(shelf.Until), PeerText::clean(shelf.Operator),
                                    PeerText::clean(shelf.Reason)));
}

void TShelving::FollowRemoved(const QString &target)
{
    const auto it = m_shelves.find(key(target.trimmed()));
    if (it == m_shelves.end())
        return;
    const QString shown = it->Target;
    // Only the memory copy goes: the journal entry and the audit record belong to the console that
    // ended the shelf.
    m_shelves.erase(it);
    publish();
    m_console.AddStatusLine(
        UnshelvedText.arg(PeerText::clean(shown), QStringLiteral("the other console")));
}

void TShelving::remove(const QString &k, const QString &operatorName, bool expired)
{
    // take yields the shelf's shown name before the entry leaves the map; every caller passes a
    // key that is present.
    const Shelf shelf = m_shelves.take(k);
    publish();
    if (m_journal)
        m_journal->RemoveShelf(shelf.Target);
    if (m_audit)
        m_audit->Audit(operatorName,
            expired ? QStringLiteral("unshelve-expired") : QStringLiteral("unshelve"), shelf.Target,
            {});
    m_console.AddStatusLine(expired
            ? ExpiredText.arg(PeerText::clean(shelf.Target))
            : UnshelvedText.arg(PeerText::clean(shelf.Target), PeerText::clean(operatorName)));
}

void TShelving::publish()
{
    // A fresh set is built each time instead of editing the shared one, so that a reader on
    // another thread never sees a set change under it.
    auto names = std::make_shared<Names>();
    names->reserve(m_shelves.size());
    for (auto it = m_shelves.cbegin(); it != m_shelves.cend(); ++it)
        names->insert(it.key());
    m_names.store(std::move(names), std::memory_order_release);
    if (m_shelves.isEmpty())
        m_expiry->stop();
    else if (!m_expiry->isActive())
        m_expiry->start();
}
