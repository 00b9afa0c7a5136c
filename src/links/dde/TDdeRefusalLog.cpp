/*
 * Turns refused connections into status lines through the report callback, keyed by address and
 * reason. refused() gives the first refusal of a key its own line and opens an entry; later ones
 * only raise its count. A one-second timer calls reportCounted, which tells each entry whose
 * minute has passed with refusals and starts it a new minute, and forgets entries whose minute
 * passed with none. Past MaxAddresses, new addresses share one entry; flushAll tells and forgets
 * everything.
 */
#include "links/dde/TDdeRefusalLog.h"

#include "suite/Clock.h"

#include <QStringList>
#include <QTimer>

namespace {

// How often the counts are looked at: the minutes end on Clock's time, not on the timer's.
constexpr int CheckIntervalMs = 1000;

// Marks the entry that counts the refusals of every address beyond MaxAddresses.
const QString OtherAddresses = QStringLiteral("other addresses");

} // namespace

TDdeRefusalLog::TDdeRefusalLog(std::function<void(const QString &)> report, QObject *parent)
    : QObject(parent)
    , m_report(std::move(report))
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(CheckIntervalMs);
    connect(m_timer, &QTimer::timeout, this,
        [this] { reportCounted(Clock::currentMSecsSinceEpoch(), false); });
}

void TDdeRefusalLog::refused(
    const QString &address, const QString &reason, const QString &firstLine)
{
    const qint64 now = Clock::currentMSecsSinceEpoch();
    Key key { address, reason };
    // Only a key not yet followed is folded into the shared entry, so an address that already has
    // an entry of its own keeps counting there after the cap is reached.
    if (!m_counts.contains(key) && m_addressed >= MaxAddresses)
        key.first = OtherAddresses;
    const auto found = m_counts.find(key);
    if (found != m_counts.end()) {
        ++found->refusals;
        return;
    }
    if (key.first != OtherAddresses)
        ++m_addressed;
    // The count starts at 0 because this refusal is told by firstLine, not counted.
    m_counts.insert(key, { now, 0 });
    if (!m_timer->isActive())
        m_timer->start();
    m_report(firstLine);
}

void TDdeRefusalLog::flushAll()
{
    // With all set, now is never read, so 0 serves: each entry is told if it has refusals and then
    // erased.
    reportCounted(0, true);
}

void TDdeRefusalLog::reportCounted(qint64 now, bool all)
{
    // Deleting a key while the map is walked would break the iterator, so the lines are gathered
    // first.
    QStringList lines; // told after the walk: a report may come back here
    for (auto it = m_counts.begin(); it != m_counts.end();) {
        if (!all && now - it->since < PeriodMs) {
            ++it;
            continue;
        }
        if (it->refusals > 0)
            lines.append(countLine(it.key(), it->refusals));
        // An entry that had refusals stays for another minute; one that had none is erased, so its
        // next refusal gets its own line again.
        if (it->refusals > 0 && !all) {
            it->since = now;
            it->refusals = 0;
            ++it;
            continue;
        }
        if (it.key().first != OtherAddresses)
            --m_addressed;
        it = m_counts.erase(it);
    }
    if (m_counts.isEmpty())
        m_timer->stop();
    for (const QString &line : std::as_const(lines))
        m_report(line);
}

QString TDdeRefusalLog::countLine(const Key &key, int refusals)
{
    return QStringLiteral("%1 %2 refused from %3 in the last minute: %4")
        .arg(QString::number(refusals),
            refusals == 1 ? QStringLiteral("connection") : QStringLiteral("connections"), key.first,
            key.second);
}
