#pragma once

#include "model/TAlarmItem.h"

#include <QRecursiveMutex>
#include <QStringList>
#include <functional>
#include <vector>

class SettingSource;

// Watches every enabled station for silence: a station whose newest data is older than the
// no-data span raises a NoData alarm (kind 2), then again every span while it stays silent.
// Shared between the window thread and the intake worker; one re-entrant lock serialises all
// operations (loading the station list processes pending events while holding it).
class TStationUpdate final
{
public:
    TStationUpdate() = default;
    Q_DISABLE_COPY_MOVE(TStationUpdate)

    void Clear();
    // Adds the station with no data yet unless it is present (names compare without ASCII case).
    void AddStation(const QString &name);
    // Moves the station's newest data time forward; older times and unknown names are ignored.
    void UpdateStation(const QString &name, double dataTime);
    // Clears result, then appends one NoData alarm per station silent for longer than the
    // threshold, and restarts that station's silence at now. Stations without data are skipped.
    // At logDetail 2 the status line "Checking station Last Update" goes to the status sink.
    void CheckStations(TAlarmItems &result, int logDetail = 0);
    // Threshold = minutes / 60 / 24 days.
    void SetThreshold(int minutes);
    // Adds every station of "General,Stations" whose "Station:<name>,Enable" answer is YES.
    // Does not clear first.
    void LoadStations(SettingSource &settings);

    // The no-data option is hours with a fraction; the threshold takes whole minutes (fraction
    // dropped). Not-a-number and negative hours give 0, huge ones the largest count.
    static int HoursToMinutes(double hours);

    void SetStatusSink(std::function<void(const QString &)> addStatusLine);
    // Run for every station name while loading, so the window thread stays responsive.
    void SetProcessMessages(std::function<void()> processMessages);

    double Threshold() const;
    int Count() const;
    QStringList Names() const;
    // The station's newest data time; 0 for none yet, -1 when the station is not watched.
    double LastData(const QString &name) const;

private:
    struct Item
    {
        QString Name;
        double LastData = 0;
    };
    // Position of the name, or where it would be inserted.
    size_t search(const QString &name, bool &found) const;

    mutable QRecursiveMutex m_mutex;
    std::vector<Item> m_items;
    double m_threshold = 0;
    std::function<void(const QString &)> m_statusSink;
    std::function<void()> m_processMessages;
};
