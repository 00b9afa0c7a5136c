#pragma once

#include <QString>

// Whether the alarms of a station or sensor are shelved: still evaluated, logged and shown, but
// never notified. Asked by the intake worker for every alarm and by the notification cycle, so
// an answer is cheap and may be asked from any thread.
class TShelfCheck
{
public:
    virtual ~TShelfCheck() = default;
    // True when the station, or the station's sensor, is shelved now. An alarm that names no
    // station is never shelved.
    virtual bool IsShelved(const QString &station, const QString &sensor) const = 0;
};
