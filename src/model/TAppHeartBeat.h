#pragma once

#include "model/TAlarmItem.h"

#include <QRecursiveMutex>
#include <vector>

// Watches the suite applications this program is connected to: one that sent no heartbeat for
// longer than the heartbeat span raises a NoApp alarm (kind 0), then again every span. Shared
// between the window thread and the intake worker; one lock serialises all operations.
class TAppHeartBeat final
{
public:
    TAppHeartBeat() = default;
    Q_DISABLE_COPY_MOVE(TAppHeartBeat)

    void Clear();
    // Watches key (the application's identifier) under name from now on, unless the key is
    // present already: the first name registered for a key stays.
    void Register(const QString &key, const QString &name);
    // A heartbeat of key at time; unknown keys are ignored.
    void Beat(const QString &key, double time);
    // Clears result, then appends one NoApp alarm per application silent for longer than the
    // threshold and restarts its silence at now.
    void CheckApps(TAlarmItems &result);
    // Threshold = minutes / 60 / 24 days.
    void SetThreshold(int minutes);

    double Threshold() const;
    int Count() const;
    // The name registered for key; empty when the key is not watched.
    QString Name(const QString &key) const;
    // Time of the last heartbeat (or registration, or alarm); -1 when the key is not watched.
    double LastBeat(const QString &key) const;

private:
    struct Item
    {
        QString Key;
        QString Name;
        double LastBeat = 0;
    };
    size_t search(const QString &key, bool &found) const;

    mutable QRecursiveMutex m_mutex;
    std::vector<Item> m_items;
    double m_threshold = 0;
};
