/*
 * Wraps a BoundedQueue sized to Places and forwards each call to it, converting between entries
 * and separate strings and clamping counts. The window thread pushes, and the worker takes
 * batches. The worker must end each batch it takes, so that the batch's places are freed or its
 * entries return to the front.
 */
#include "model/TStationSensorBuffer.h"

TStationSensorBuffer::TStationSensorBuffer()
    : m_queue(Places)
{ }

void TStationSensorBuffer::SetWaitHook(std::function<void()> hook)
{
    m_queue.setWaitHook(std::move(hook));
}

void TStationSensorBuffer::Push(const QString &station, const QString &sensor,
    const QString &valueText, double dataTime, const QString &source)
{
    m_queue.push(TStationSensorBufferItem(station, sensor, valueText, dataTime, source));
}

void TStationSensorBuffer::Push(const QString &notice, QStringView station, QStringView sensor,
    QStringView valueText, double dataTime, const QString &source)
{
    m_queue.push(TStationSensorBufferItem(notice, station, sensor, valueText, dataTime, source));
}

void TStationSensorBuffer::Push(TStationSensorBufferItem item)
{
    m_queue.push(std::move(item));
}

bool TStationSensorBuffer::Pop(
    QString &station, QString &sensor, QString &valueText, double &dataTime, QString &source)
{
    TStationSensorBufferItem item;
    if (!m_queue.pop(item))
        return false;
    // The views point into the local item's text, which is released on return, so each is copied
    // into an owned QString.
    station = item.Station().toString();
    sensor = item.Sensor().toString();
    valueText = item.ValueText().toString();
    dataTime = item.DataTime();
    source = item.Source().toString();
    return true;
}

bool TStationSensorBuffer::Pop(TStationSensorBufferItem &item)
{
    return m_queue.pop(item);
}

void TStationSensorBuffer::VisitWaiting(
    const std::function<bool(QStringView, QStringView)> &visit) const
{
    m_queue.visit(
        [&](const TStationSensorBufferItem &item) { return visit(item.Station(), item.Sensor()); });
}

int TStationSensorBuffer::TakeBatch(std::vector<TStationSensorBufferItem> &batch, int most)
{
    batch.clear();
    // A negative most counts as zero and takes nothing, instead of converting to a huge size_t.
    return int(m_queue.takeBatch(batch, size_t(qMax(most, 0))));
}

void TStationSensorBuffer::EndBatch(std::vector<TStationSensorBufferItem> &batch, int done)
{
    // A negative done counts as zero: every entry of the batch goes back to the front.
    m_queue.endBatch(batch, size_t(qMax(done, 0)));
}

bool TStationSensorBuffer::HasItems() const
{
    return m_queue.hasItems();
}

int TStationSensorBuffer::Count() const
{
    return m_queue.count();
}

int TStationSensorBuffer::FreePlaces() const
{
    return m_queue.freePlaces();
}
