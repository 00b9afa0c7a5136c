#pragma once

#include "core/TAppSettings.h"
#include "core/TConsoleServices.h"
#include "datastore/TDataStoreGroups.h"
#include "model/TAlarmItem.h"
#include "model/TStationSensorBufferItem.h"
#include "model/TStationSensorCache.h"

#include <QThread>
#include <atomic>
#include <functional>
#include <vector>

class AutoResetEvent;
class SensorSetupSource;
class TAlarmBuffer;
class TAlarmList;
class TAlarmLog;
class TAppHeartBeat;
class TConsoleServices;
class TStationSensorBuffer;
class TShelfCheck;
class TStationUpdate;
struct TAppSettings;

// The intake worker: drains the station/sensor buffer, evaluates every message against its own
// sensor cache and raises the resulting alarms (daily alarm log, Alarms list, TAlarmList). Every
// five seconds it raises the system No Data alarm when nothing arrived for AppDataHour and
// collects the alarms of the station no-data and heartbeat monitors; about every 20 seconds it
// checks that the database-type data stores answer, and with every timeout work (every five
// seconds, never between two batches of messages) while one of them does not.
//
// Constructed suspended: the console wires it up, copies its data store list in and calls Start.
// The console stops it with Stop (or RequestStop, then wait) before it frees the worker or the
// objects the worker uses. QThread::finished is the termination notice: it is emitted whenever
// the loop ends, also when a failure ended it, and reaches a receiver on the console's thread
// through a queued connection.
class TDataListThread final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDataListThread)

public:
    // The console's objects the worker uses; all must outlive it.
    struct Collaborators
    {
        TStationSensorBuffer &Buffer;
        TAlarmBuffer &AlarmBuffer;
        AutoResetEvent &IntakeEvent;
        TAlarmList &Alarms;
        TStationUpdate &StationMonitor;
        TAppHeartBeat &HeartBeatMonitor;
        TConsoleServices &Console;
        // Read without a lock, the way the console's dialogs change them: LogDetail, LogAlarms,
        // AppDataHour, UseSpecialLogic, SendAlarmOnce. A change takes effect at the next use.
        const TAppSettings &Settings;
        // Sensor setups for the worker's cache; called on the worker's thread.
        SensorSetupSource &Setups;
        // The daily alarm log in force, or nullptr; asked at every alarm while LogAlarms is on.
        std::function<TAlarmLog *()> AlarmLog;
        // Asks the setup server to have the suite re-initialise (ResetAll with our own
        // identity); runs on the worker's thread, failures are ignored.
        std::function<void()> ResetAll;
        // What is shelved (not owned; outlives the worker), or nullptr: nothing is.
        const TShelfCheck *Shelves = nullptr;
    };

    // Pass of the timeout work, and the span after which the data stores are checked again.
    static constexpr int TimeoutWorkMs = 5000;
    static constexpr double StoreCheckSpan = 18.0 / 86400; // days; exactly 18 s does not check

    explicit TDataListThread(const Collaborators &with, QObject *parent = nullptr);
    // Stops the loop if it still runs, then disconnects the stores of its list (the console's
    // servers, which stay the console's).
    ~TDataListThread() override;

    // Empties the worker's data store list and fills it with copies of the given list's entries,
    // which keep referring to the console's servers. Only while the worker is not running.
    void CopyFrom(const TDataStoreGroups &stores);
    const TDataStoreGroups &DataStores() const { return m_stores; }

    // How long one wait for IntakeEvent lasts before the timeout work runs (default 5000 ms).
    // Before Start only; tests shorten it.
    void SetWaitTimeout(int milliseconds) { m_waitTimeoutMs = milliseconds; }
    int WaitTimeout() const { return m_waitTimeoutMs; }

    // Replaces the evaluation of each message (Evaluate with the message's fields). Before Start
    // only; tests put failing or made-up evaluations here.
    using Evaluation = std::function<bool(
        TStationSensorCache &cache, const TStationSensorBufferItem &message, TAlarmItems &result)>;
    void SetEvaluation(Evaluation evaluation) { m_evaluation = std::move(evaluation); }

    // Runs the loop one step below normal priority.
    void Start();
    // The loop ends after the message or data store check in hand.
    void RequestStop();
    bool StopRequested() const { return m_stopRequested.load(std::memory_order_acquire); }
    // RequestStop, then wait for the loop to end.
    void Stop();

    // The worker's sensor cache; read it only while the thread does not run.
    const TStationSensorCache &Cache() const { return m_cache; }

protected:
    void run() override;

private:
    // State of one run of the loop. Times are local date-times in days.
    struct LoopState
    {
        double Now = 0; // refreshed by the timeout work
        double LastSystemData = 0; // last message processed, or last system No Data alarm
        double LastStoreCheck = 0; // last data store check that every store passed
        double LastStoreAttempt = 0; // last data store check
        double LastTimeoutWork = 0;
        // Per store of the list: in an outage, whose failure has been raised once and whose
        // return is raised once.
        std::vector<bool> StoreDown;
        bool ResetAllTriggered = false; // in the data store check in hand
        TAlarmItems Alarms; // filled by the evaluation and the monitors
    };

    void execute();
    void drain(LoopState &state);
    void processMessage(LoopState &state, const TStationSensorBufferItem &message);
    // True when the work ran.
    bool runTimeoutWorkIfDue(LoopState &state, double now);
    void timeoutWork(LoopState &state);
    static bool storeCheckDue(const LoopState &state);
    void checkStores(LoopState &state);
    void checkStore(int index, LoopState &state);
    void storeFailed(int index, LoopState &state, const QString &what);
    void storeAnswered(int index, LoopState &state, bool traceReset);
    void triggerResetAll();

    // Marks the alarm shelved when its station or sensor is, then raises it.
    void tellEvaluated();
    void raise(const TAlarmItem &item);
    void raiseChecked(const TAlarmItem &item);
    void raiseAll(const TAlarmItems &items);
    void post(const QString &text, quint8 target);
    // Inline: every value passes four traces, which cost nothing below the high detail level.
    bool tracing() const { return m_with.Settings.LogDetail == 2; }
    void trace(const QString &text)
    {
        if (tracing())
            m_with.Console.AddStatusLine(text);
    }

    Collaborators m_with;
    TStationSensorCache m_cache;
    TDataStoreGroups m_stores;
    QString m_appName; // Connect's application name: the executable's file name
    std::atomic<bool> m_stopRequested { false };
    int m_waitTimeoutMs = TimeoutWorkMs;
    Evaluation m_evaluation; // empty: Evaluate
    // Messages taken from the buffer at most this many at a time; the batch in hand. The vector
    // keeps its room, so a busy worker allocates nothing per batch.
    static constexpr int BatchSize = 256;
    std::vector<TStationSensorBufferItem> m_batch;
    int m_batchNext = 0; // the batch's next message to handle
    // Values evaluated and not yet told to the faces: told per EvaluatedBatch and when the
    // buffer is drained.
    static constexpr qint64 EvaluatedBatch = 1024;
    qint64 m_evaluatedUntold = 0;
};
