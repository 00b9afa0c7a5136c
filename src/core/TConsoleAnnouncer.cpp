/*
 * Passes each console announcement to every added observer in the order they were added, with the
 * arguments unchanged. The vector is only read while announcing, so every Add must come before any
 * thread announces.
 */
#include "core/TConsoleAnnouncer.h"

void TConsoleAnnouncer::Add(TConsoleObserver *observer)
{
    // Null and the announcer itself are skipped, because adding itself would make each
    // announcement recurse without end. Duplicates are kept, so an observer added twice hears
    // everything twice.
    if (observer && observer != this)
        m_observers.push_back(observer);
}

void TConsoleAnnouncer::AlarmShown(const Alarm &alarm)
{
    for (TConsoleObserver *o : m_observers)
        o->AlarmShown(alarm);
}

void TConsoleAnnouncer::AlarmsAcknowledged(const QList<Alarm> &alarms)
{
    for (TConsoleObserver *o : m_observers)
        o->AlarmsAcknowledged(alarms);
}

void TConsoleAnnouncer::StatusLineAdded(const QString &line)
{
    for (TConsoleObserver *o : m_observers)
        o->StatusLineAdded(line);
}

void TConsoleAnnouncer::ServerLinkChanged(const QString &app, bool up)
{
    for (TConsoleObserver *o : m_observers)
        o->ServerLinkChanged(app, up);
}

void TConsoleAnnouncer::OutboxChanged(Channel channel)
{
    for (TConsoleObserver *o : m_observers)
        o->OutboxChanged(channel);
}

void TConsoleAnnouncer::ItemChanged(const QString &item, const QString &value)
{
    for (TConsoleObserver *o : m_observers)
        o->ItemChanged(item, value);
}

void TConsoleAnnouncer::ValuesEvaluated(qint64 count)
{
    for (TConsoleObserver *o : m_observers)
        o->ValuesEvaluated(count);
}

void TConsoleAnnouncer::AlarmRaised(quint8 kind)
{
    for (TConsoleObserver *o : m_observers)
        o->AlarmRaised(kind);
}

void TConsoleAnnouncer::NotificationFinished(
    Channel channel, Result result, const QDateTime &raisedAt, int count)
{
    // count is passed on as given (1 by default), so a batch of refused notifications reaches each
    // observer as one call.
    for (TConsoleObserver *o : m_observers)
        o->NotificationFinished(channel, result, raisedAt, count);
}
