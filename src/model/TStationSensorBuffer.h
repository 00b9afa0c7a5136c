#pragma once

#include "model/BoundedQueue.h"
#include "model/TStationSensorBufferItem.h"

#include <atomic>
#include <vector>

// The intake queue: the window thread pushes one entry per reported value, the intake worker takes
// them in batches. 65536 places; a push into a full buffer waits (see BoundedQueue). Count and
// HasItems include the entries of a batch in the worker's hand until it ends.
class TStationSensorBuffer final
{
public:
    static constexpr int Places = 65536;

    TStationSensorBuffer();
    Q_DISABLE_COPY_MOVE(TStationSensorBuffer)

    // Runs on the pushing thread after each 10 ms slice that found the buffer full; the console
    // installs "process pending events" here.
    void SetWaitHook(std::function<void()> hook);

    // The caller sets the worker's IntakeEvent after a push.
    void Push(const QString &station, const QString &sensor, const QString &valueText,
        double dataTime, const QString &source);
    // The same for a value whose texts are spans of notice, which the entry shares.
    void Push(const QString &notice, QStringView station, QStringView sensor, QStringView valueText,
        double dataTime, const QString &source);
    void Push(TStationSensorBufferItem item);

    // False when empty; the out values are then left unchanged.
    bool Pop(
        QString &station, QString &sensor, QString &valueText, double &dataTime, QString &source);
    bool Pop(TStationSensorBufferItem &item);

    // Calls visit(station, sensor) for the waiting entries, oldest first, until it returns false.
    // Holds the buffer's lock meanwhile: pushes wait, so visit must be short.
    void VisitWaiting(const std::function<bool(QStringView, QStringView)> &visit) const;

    // The intake worker's way: takes up to most of the oldest entries, in order, into batch
    // (emptied first) under one lock; returns how many. Their places stay taken until EndBatch.
    int TakeBatch(std::vector<TStationSensorBufferItem> &batch, int most);
    // Ends the batch: its entries from done on go back to the front of the buffer, in order (a
    // worker asked to stop leaves them there); the places of the others are free at once.
    void EndBatch(std::vector<TStationSensorBufferItem> &batch, int done);

    bool HasItems() const;
    int Count() const;
    int FreePlaces() const;

    // While set, the worker only records each entry's arrival instead of evaluating it.
    bool SkipSensorAlarms() const { return m_skipSensorAlarms.load(std::memory_order_relaxed); }
    void SetSkipSensorAlarms(bool skip)
    {
        m_skipSensorAlarms.store(skip, std::memory_order_relaxed);
    }

private:
    BoundedQueue<TStationSensorBufferItem> m_queue;
    std::atomic<bool> m_skipSensorAlarms { false };
};
