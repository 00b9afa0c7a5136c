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
    m_queue.push(Line { text, target });
    if (m_pushHook)
        m_pushHook();
}

bool TAlarmBuffer::Pop(QString &text, quint8 &target)
{
    Line line;
    if (!m_queue.pop(line))
        return false;
    text = std::move(line.Text);
    target = line.Target;
    return true;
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
