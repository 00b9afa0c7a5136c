/*
 * Wraps a BoundedQueue of Line entries: each push form ends in Push(Line), which queues the entry,
 * waiting while the queue is full, then runs the push hook. Pops and counts pass straight to the
 * queue.
 */
#include "model/TAlarmBuffer.h"

TAlarmBuffer::TAlarmBuffer()
    : m_queue(Places)
{ }

void TAlarmBuffer::SetWaitHook(std::function<void()> hook)
{
    m_queue.setWaitHook(std::move(hook));
}

void TAlarmBuffer::Push(const QString &text, quint8 target)
{
    Push(Line { text, target });
}

void TAlarmBuffer::Push(const TAlarmItem &alarm)
{
    Push(Line { alarm.Text, AlarmLine, alarm.Kind, alarm.Station, alarm.Sensor, alarm.Shelved });
}

void TAlarmBuffer::Push(Line line)
{
    m_queue.push(std::move(line));
    if (m_pushHook)
        m_pushHook();
}

bool TAlarmBuffer::Pop(QString &text, quint8 &target)
{
    Line line;
    // An empty queue returns here, before text or target is touched.
    if (!m_queue.pop(line))
        return false;
    text = std::move(line.Text);
    target = line.Target;
    return true;
}

bool TAlarmBuffer::Pop(Line &line)
{
    return m_queue.pop(line);
}

bool TAlarmBuffer::HasItems() const
{
    return m_queue.hasItems();
}

int TAlarmBuffer::Count() const
{
    return m_queue.count();
}

int TAlarmBuffer::FreePlaces() const
{
    return m_queue.freePlaces();
}
