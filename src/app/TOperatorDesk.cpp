/*
 * Carries out operator acknowledgements over the console's Alarms and Acked Alarms lists. Each
 * entry point turns its input into distinct, valid row numbers sorted from the bottom up and hands
 * them to move. move copies each row with the operator, time and comment, removes the rows and
 * appends the copies to the Acked list. Only when record is set does it write the journal and
 * audit trail, but it always announces the moved alarms. Shelving goes to the shelf keeper, or is
 * refused without one.
 */
#include "app/TOperatorDesk.h"

#include "app/TAuditTrail.h"
#include "app/TConsoleJournal.h"
#include "app/TConsoleLineList.h"
#include "suite/Clock.h"

#include <QHash>
#include <algorithm>

TOperatorDesk::TOperatorDesk(Wiring wiring)
    : m_wiring(std::move(wiring))
{ }

int TOperatorDesk::AcknowledgeRows(
    const QList<int> &rows, const QString &comment, const QString &operatorName)
{
    QList<int> bottomUp;
    bottomUp.reserve(rows.size());
    for (const int row : rows)
        if (row >= 0 && row < m_wiring.Alarms.Count())
            bottomUp.append(row);
    // Sorting downward puts duplicates next to each other, so std::unique can drop them. With 6
    // rows, {2, 5, 2, 9} becomes {5, 2}: 9 is out of range and the second 2 is a duplicate.
    std::sort(bottomUp.begin(), bottomUp.end(), std::greater<int>());
    bottomUp.erase(std::unique(bottomUp.begin(), bottomUp.end()), bottomUp.end());
    return move(bottomUp, comment, operatorName, Clock::currentDateTime(), true);
}

int TOperatorDesk::AcknowledgeAll(const QString &comment, const QString &operatorName)
{
    QList<int> bottomUp;
    bottomUp.reserve(m_wiring.Alarms.Count());
    // Bottom row first, the same order move expects from AcknowledgeRows.
    for (int row = m_wiring.Alarms.Count() - 1; row >= 0; --row)
        bottomUp.append(row);
    return move(bottomUp, comment, operatorName, Clock::currentDateTime(), true);
}

int TOperatorDesk::FollowAcknowledged(const QList<qint64> &ids, const QDateTime &at,
    const QString &operatorName, const QString &comment)
{
    const QList<int> rows = rowsOf(ids);
    if (rows.isEmpty())
        return 0;
    // rowsOf finds rows in rising order, each once, so reversing them gives the bottom-up order
    // without sorting.
    QList<int> bottomUp(rows.crbegin(), rows.crend());
    return move(
        bottomUp, comment, operatorName, at.isValid() ? at : Clock::currentDateTime(), false);
}

QList<int> TOperatorDesk::rowsOf(const QList<qint64> &ids) const
{
    QHash<qint64, int> wanted;
    // Id 0 is never looked for. The scan stops once it has found as many rows as there are
    // distinct ids wanted.
    for (const qint64 id : ids)
        if (id != 0)
            wanted.insert(id, 0);
    QList<int> rows; // top down
    const TConsoleLineList &alarms = m_wiring.Alarms;
    for (int row = 0; row < alarms.Count() && rows.size() < wanted.size(); ++row)
        if (wanted.contains(alarms.At(row).Id))
            rows.append(row);
    return rows;
}

int TOperatorDesk::move(const QList<int> &bottomUp, const QString &comment,
    const QString &operatorName, const QDateTime &now, bool record)
{
    TConsoleLineList &alarms = m_wiring.Alarms;
    // Oldest first to the bottom of the Acked Alarms list.
    QList<TConsoleLineList::Entry> moved;
    moved.reserve(bottomUp.size());
    for (const int row : bottomUp) {
        TConsoleLineList::Entry entry = alarms.At(row);
        entry.AckOperator = operatorName;
        entry.AckedAt = now;
        entry.AckComment = comment;
        moved.append(std::move(entry));
    }
    // With distinct, valid rows, an equal count means every row goes, so one Clear replaces the
    // removals.
    if (bottomUp.size() == alarms.Count()) {
        alarms.Clear();
    } else {
        // From the bottom up, so the rows above keep their numbers.
        for (const int row : bottomUp)
            alarms.Remove(row);
    }
    if (record)
        m_wiring.Journal.Acknowledge(moved, operatorName, comment);
    m_wiring.Acked.Append(moved);
    if (m_wiring.TrimAcked)
        m_wiring.TrimAcked();
    if (m_wiring.StopSound)
        m_wiring.StopSound();
    if (moved.isEmpty())
        return 0;

    QStringList targets;
    QList<TConsoleObserver::Alarm> announced;
    targets.reserve(moved.size());
    announced.reserve(moved.size());
    for (const TConsoleLineList::Entry &entry : std::as_const(moved)) {
        // The audit target is the journal id when positive, else the line's text: id 42 gives
        // "42".
        targets.append(entry.Id > 0 ? QString::number(entry.Id) : entry.Text);
        announced.append(entry.Announced());
    }
    if (record)
        m_wiring.Audit.AuditAll(operatorName, AcknowledgeAction, targets, comment);
    m_wiring.Observer.AlarmsAcknowledged(announced);
    return int(moved.size());
}

QList<TConsoleObserver::Alarm> TOperatorDesk::Waiting() const
{
    QList<TConsoleObserver::Alarm> alarms;
    alarms.reserve(m_wiring.Alarms.Count());
    for (int row = 0; row < m_wiring.Alarms.Count(); ++row)
        alarms.append(m_wiring.Alarms.At(row).Announced());
    return alarms;
}

TShelfCommands::Outcome TOperatorDesk::Acknowledge(
    const QList<qint64> &ids, const QString &comment, const QString &operatorName)
{
    // Only positive ids are looked up. When none matches, the outcome is a failure with
    // NoneToAcknowledgeText rather than a success with count 0.
    QList<qint64> known;
    for (const qint64 id : ids)
        if (id > 0)
            known.append(id);
    const QList<int> rows = rowsOf(known);
    if (rows.isEmpty())
        return { false, NoneToAcknowledgeText, 0 };
    return { true, {}, AcknowledgeRows(rows, comment, operatorName) };
}

TShelfCommands::Outcome TOperatorDesk::Shelve(
    const QString &target, int minutes, const QString &reason, const QString &operatorName)
{
    // Without a shelf keeper, Shelve and Unshelve both fail with NoShelvingText and Shelved
    // returns an empty list.
    if (!m_shelves)
        return { false, NoShelvingText, 0 };
    return m_shelves->Shelve(target, minutes, reason, operatorName);
}

TShelfCommands::Outcome TOperatorDesk::Unshelve(const QString &target, const QString &operatorName)
{
    if (!m_shelves)
        return { false, NoShelvingText, 0 };
    return m_shelves->Unshelve(target, operatorName);
}

QList<TShelfCommands::Shelf> TOperatorDesk::Shelved() const
{
    return m_shelves ? m_shelves->Shelved() : QList<Shelf>();
}
