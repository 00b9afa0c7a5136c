#pragma once

#include "model/BoundedQueue.h"
#include "model/TAlarmItem.h"

#include <QString>

// Display lines on their way to the console: alarm lines (target 0) for the Alarms list and
// status lines (target 1) for the status view. Several threads push, the window thread drains.
// 8192 places; a push into a full buffer waits (see BoundedQueue). An alarm line carries its
// alarm's kind, station and sensor along, for the list to colour and filter it.
class TAlarmBuffer final
{
public:
    static constexpr int Places = 8192;
    enum Target : quint8
    {
        AlarmLine = 0,
        StatusLine = 1
    };

    struct Line
    {
        QString Text;
        quint8 Target = 0;
        quint8 Kind = AlarmKind::None;
        QString Station {};
        QString Sensor {};
        bool Shelved = false; // an alarm line of a shelved station or sensor
    };

    TAlarmBuffer();
    Q_DISABLE_COPY_MOVE(TAlarmBuffer)

    // Runs on the pushing thread after each 10 ms slice that found the buffer full. The console
    // installs its drain here; the hook must itself check that it runs on the window thread
    // (a worker thread just waits for the window thread's drain to make room).
    void SetWaitHook(std::function<void()> hook);
    // Runs on the pushing thread after every push, outside the lock: the console schedules its
    // drain here. Install before the buffer is shared.
    void SetPushHook(std::function<void()> hook) { m_pushHook = std::move(hook); }

    // Target codes other than 0 and 1 are queued as given; the drain drops them.
    void Push(const QString &text, quint8 target);
    // The alarm's line (target 0) with its kind, station and sensor.
    void Push(const TAlarmItem &alarm);
    void Push(Line line);
    // False when empty; the out values are then left unchanged.
    bool Pop(QString &text, quint8 &target);
    bool Pop(Line &line);
    bool HasItems() const;
    int Count() const;
    int FreePlaces() const;

private:
    BoundedQueue<Line> m_queue;
    std::function<void()> m_pushHook;
};
