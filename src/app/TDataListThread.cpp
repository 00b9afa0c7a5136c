#include "app/TDataListThread.h"

#include "app/TAlarmLog.h"
#include "core/TAppSettings.h"
#include "core/TConsoleObserver.h"
#include "core/TConsoleServices.h"
#include "core/TShelfCheck.h"
#include "datastore/StoreTypes.h"
#include "model/AlarmEvaluation.h"
#include "model/AlarmTexts.h"
#include "model/AutoResetEvent.h"
#include "model/DaySpan.h"
#include "model/TAlarmBuffer.h"
#include "model/TAlarmList.h"
#include "model/TAppHeartBeat.h"
#include "model/TStationSensorBuffer.h"
#include "model/TStationUpdate.h"
#include "suite/SuiteTime.h"
#include "suite/TextFormat.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <exception>

namespace {

QString FailureText(const std::exception &e)
{
    return QString::fromLocal8Bit(e.what());
}

} // namespace

TDataListThread::TDataListThread(const Collaborators &with, QObject *parent)
    : QThread(parent)
    , m_with(with)
    , m_cache(with.Setups)
{
    // A value that cannot be evaluated for want of its sensor's setup is said so.
    m_cache.SetErrorSink([this](const QString &line) { post(line, TAlarmBuffer::StatusLine); });
    // A setup to fetch is fetched together with those the waiting values will need.
    // The rest of the batch in hand comes first (it has left the buffer), then what waits there.
    m_cache.SetLookahead([this](const TStationSensorCache::Visit &visit) {
        for (size_t i = size_t(m_batchNext); i < m_batch.size(); ++i)
            if (!visit(m_batch[i].Station(), m_batch[i].Sensor()))
                return;
        m_with.Buffer.VisitWaiting(visit);
    });
}

TDataListThread::~TDataListThread()
{
    if (isRunning())
        Stop();
    // These are the console's connections; what closing them says is of no interest here.
    try {
        QString disconnected, errors;
        m_stores.DisconnectAll(disconnected, errors);
    } catch (...) { }
}

void TDataListThread::CopyFrom(const TDataStoreGroups &stores)
{
    m_stores.CopyFrom(stores);
    if (m_appName.isEmpty() && QCoreApplication::instance())
        m_appName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

void TDataListThread::Start()
{
    start(QThread::LowPriority);
}

void TDataListThread::RequestStop()
{
    m_stopRequested.store(true, std::memory_order_release);
    m_with.IntakeEvent.set();
}

void TDataListThread::Stop()
{
    RequestStop();
    wait();
}

void TDataListThread::run()
{
    // The setup queries of this thread go through a suite bus connection of its own, made on
    // first use and dropped when the thread ends; there is nothing to set up here.
    try {
        execute();
    } catch (const std::exception &e) {
        // The loop is over; say why, and let the termination notice tell the console.
        try {
            post(FailureText(e), TAlarmBuffer::StatusLine);
        } catch (...) { }
    } catch (...) { }
}

void TDataListThread::execute()
{
    LoopState state;
    state.Now = DateTimeNow();
    state.LastSystemData = state.Now;
    state.LastStoreCheck = state.Now;
    state.LastStoreAttempt = state.Now;
    state.LastTimeoutWork = state.Now;
    state.StoreDown.assign(size_t(m_stores.Count()), false);

    while (!StopRequested()) {
        if (!m_with.IntakeEvent.wait(m_waitTimeoutMs)) {
            timeoutWork(state);
            continue;
        }
        if (StopRequested())
            break;
        drain(state);
    }
}

void TDataListThread::drain(LoopState &state)
{
    // The waiting messages are taken in batches, one lock and one release of places per batch
    // rather than per message, and handled one by one as before: each gets its two traces, its
    // evaluation and the timeout work check after it. A stop leaves the rest of the batch in the
    // buffer, in its place at the front.
    while (m_with.Buffer.TakeBatch(m_batch, BatchSize) > 0) {
        m_batchNext = 0;
        int &done = m_batchNext;
        struct BatchEnd
        {
            TStationSensorBuffer &buffer;
            std::vector<TStationSensorBufferItem> &batch;
            const int &done;
            ~BatchEnd() { buffer.EndBatch(batch, done); }
        } end { m_with.Buffer, m_batch, done };
        bool stop = false;
        while (done < int(m_batch.size()) && !stop) {
            const TStationSensorBufferItem &message = m_batch[size_t(done++)];
            trace(QStringLiteral("Preparing to Pop next message from DataBuffer..."));
            trace(QStringLiteral("Pop next message from DataBuffer..."));
            processMessage(state, message);
            if (m_evaluatedUntold >= EvaluatedBatch)
                tellEvaluated();
            const double now = m_cache.ClockNow();
            state.LastSystemData = now;
            stop = StopRequested();
            // The next value of the batch is evaluated at once: at this time, unless the
            // timeout work ran in between.
            if (!stop && !runTimeoutWorkIfDue(state, now) && done < int(m_batch.size()))
                m_cache.ReuseNow(now);
        }
        if (stop)
            break;
    }
    tellEvaluated();
}

void TDataListThread::tellEvaluated()
{
    if (m_evaluatedUntold == 0)
        return;
    if (TConsoleObserver *observer = m_with.Console.Observer())
        observer->ValuesEvaluated(m_evaluatedUntold);
    m_evaluatedUntold = 0;
}

void TDataListThread::processMessage(LoopState &state, const TStationSensorBufferItem &message)
{
    // A failure loses this message only: report it and go on with the next.
    try {
        if (m_with.Buffer.SkipSensorAlarms()) {
            trace(QStringLiteral("Preparing to SetLastUpdateInfo..."));
            m_cache.SetLastUpdateInfo(message.Station(), message.Sensor());
            trace(QStringLiteral("Finished SetLastUpdateInfo..."));
            return;
        }
        m_cache.UseSpecialLogic = m_with.Settings.UseSpecialLogic;
        m_cache.SendAlarmOnce = m_with.Settings.SendAlarmOnce;
        trace(QStringLiteral("Processing alarm message"));
        const bool evaluated = m_evaluation
            ? m_evaluation(m_cache, message, state.Alarms)
            : Evaluate(m_cache, message.Station(), message.Sensor(), state.Alarms,
                message.ValueText(), message.DataTime(), message.Source());
        ++m_evaluatedUntold;
        if (evaluated) {
            trace(QStringLiteral("Finished processing alarm message"));
            raiseAll(state.Alarms);
        }
        trace(QStringLiteral("Finished processing alarm message"));
    } catch (const std::exception &e) {
        post(FailureText(e), TAlarmBuffer::StatusLine);
    } catch (...) {
        post(QStringLiteral("Unknown failure while processing an alarm message"),
            TAlarmBuffer::StatusLine);
    }
}

// Mended: messages arriving less than five seconds apart keep the wait from ever timing out,
// which left the system No Data check, the station no-data monitor and the heartbeat monitor
// silent on a busy network (and the data store check waiting for a quiet moment). The timeout
// work therefore also runs once five seconds have passed since its last run, whatever woke
// the worker; the data store check comes with it when due.
bool TDataListThread::runTimeoutWorkIfDue(LoopState &state, double now)
{
    // A clock set back counts as due, so the work cannot stall until the clock catches up.
    const double elapsedMs = DaySpan::toMs(now - state.LastTimeoutWork);
    if (elapsedMs >= 0 && elapsedMs < TimeoutWorkMs)
        return false;
    timeoutWork(state);
    return true;
}

void TDataListThread::timeoutWork(LoopState &state)
{
    state.Now = DateTimeNow();
    state.LastTimeoutWork = state.Now;
    const int logDetail = m_with.Settings.LogDetail;
    trace(QStringLiteral("Checking system Last Update"));
    const double appDataHour = m_with.Settings.AppDataHour;
    if (DaySpan::moreThan(state.LastSystemData, state.Now, appDataHour / 24)) {
        raise(TAlarmItem { AlarmLineHead(state.Now)
                + QStringLiteral("No Data Alarm - No data for system ")
                + FormatAlarmNumber(appDataHour) + QStringLiteral(" hour(s)."),
            AlarmKind::NoData, false });
        state.LastSystemData = state.Now;
    } else if (tracing()) {
        trace(QStringLiteral("Last system data: ") + AlarmLineHead(state.LastSystemData));
    }

    trace(QStringLiteral("Checking station Last Update"));
    m_with.StationMonitor.CheckStations(state.Alarms, logDetail);
    raiseAll(state.Alarms);

    trace(QStringLiteral("Checking application heartbeats"));
    m_with.HeartBeatMonitor.CheckApps(state.Alarms);
    raiseAll(state.Alarms);

    if (storeCheckDue(state))
        checkStores(state);
}

// Mended: a failing check ran again on every pass of the loop, that is after every batch of
// messages, each time a connection attempt on this thread and a "Database connection failed"
// alarm: a store that was down flooded the alarm groups. The check now comes only with the
// timeout work: 18 s after the last one that every store passed, and while one does not, again
// five seconds after the last attempt (a clock set back behind that attempt does not hold it).
bool TDataListThread::storeCheckDue(const LoopState &state)
{
    if (!DaySpan::moreThan(state.LastStoreCheck, state.Now, StoreCheckSpan))
        return false;
    if (state.LastStoreAttempt <= state.LastStoreCheck)
        return true;
    const double sinceAttemptMs = DaySpan::toMs(state.Now - state.LastStoreAttempt);
    return sinceAttemptMs < 0 || sinceAttemptMs >= TimeoutWorkMs;
}

void TDataListThread::checkStores(LoopState &state)
{
    if (tracing())
        trace(FormatText(
            QStringLiteral("Checking datastore options: %i"), { qint64(m_stores.Count()) }));
    state.LastStoreAttempt = state.Now;
    state.ResetAllTriggered = false;
    bool passed = true;
    for (int index = 0; index < m_stores.Count(); ++index) {
        const TDataStoreGroupItem &store = m_stores.Item(index);
        if (tracing())
            trace(FormatText(QStringLiteral("Checking database connectivity to %p"),
                { store.Setup.DatabaseName }));
        if (!store.Setup.Enabled || !StoreTypes::IsChecked(store.Setup.StoreType)
            || !store.Server())
            continue;
        // Mended: a data server that raises an error no longer ends the worker (and with it all
        // alarm intake); the store counts as failed.
        try {
            checkStore(index, state);
        } catch (const std::exception &e) {
            storeFailed(
                index, state, QStringLiteral("Database connection failed. ") + FailureText(e));
        } catch (...) {
            storeFailed(index, state, QStringLiteral("Database connection failed"));
        }
        passed = passed && !state.StoreDown[size_t(index)];
    }
    // While a store stays down, the next timeout work checks again.
    if (passed)
        state.LastStoreCheck = state.Now;
}

void TDataListThread::checkStore(int index, LoopState &state)
{
    TGenServer &server = *m_stores.Item(index).Server();
    QStringList stations;
    QString error;

    if (server.IsConnected()) {
        trace(QStringLiteral("Datastore connected..."));
        trace(QStringLiteral("Executing SQL query to read sites..."));
        if (server.GetStationList(false, stations, error)) {
            if (tracing())
                trace(QStringLiteral("SQL results: Stations num - ")
                    + QString::number(stations.size()));
            storeAnswered(index, state, false);
        } else {
            storeFailed(index, state, QStringLiteral("Database connection failed"));
        }
        return;
    }

    trace(QStringLiteral("Setting database connection parameters..."));
    server.SetConnectionParams();
    if (!server.Connect(m_appName, error)) {
        storeFailed(index, state, QStringLiteral("Database connection failed. ") + error);
        try {
            server.Close();
        } catch (...) { }
        return;
    }
    trace(QStringLiteral("Executing SQL query to read sites..."));
    if (server.GetStationList(false, stations, error))
        storeAnswered(index, state, true);
    else
        storeFailed(index, state, QStringLiteral("Database connection failed"));
    trace(QStringLiteral("Closing datastore..."));
    try {
        server.Close();
    } catch (...) { }
}

// One alarm per outage of a store: the failure that begins it. Later failures only keep its
// status at FAIL (and are traced at LogDetail 2).
void TDataListThread::storeFailed(int index, LoopState &state, const QString &what)
{
    const TDataStoreGroupItem &store = m_stores.Item(index);
    if (state.StoreDown[size_t(index)]) {
        trace(what);
    } else {
        state.StoreDown[size_t(index)] = true;
        raise(TAlarmItem { AlarmLineHead(state.Now) + what, AlarmKind::DataStore, false });
    }
    m_with.Console.SetPublishedItem(
        TDataStoreGroups::StatusItem(store.Setup.DatabaseName), TDataStoreGroups::StatusFail);
}

// A store that comes back ends its outage: one restoration alarm, and the suite asked once per
// check to re-initialise.
void TDataListThread::storeAnswered(int index, LoopState &state, bool traceReset)
{
    const TDataStoreGroupItem &store = m_stores.Item(index);
    if (state.StoreDown[size_t(index)]) {
        state.StoreDown[size_t(index)] = false;
        if (!state.ResetAllTriggered) {
            if (traceReset)
                trace(QStringLiteral("Triggering ResetAll to apps..."));
            triggerResetAll();
            state.ResetAllTriggered = true;
        }
        raise(
            TAlarmItem { AlarmLineHead(state.Now) + QStringLiteral("Database connection restored"),
                AlarmKind::DataStore, false });
    }
    m_with.Console.SetPublishedItem(
        TDataStoreGroups::StatusItem(store.Setup.DatabaseName), TDataStoreGroups::StatusOk);
}

void TDataListThread::triggerResetAll()
{
    if (!m_with.ResetAll)
        return;
    try {
        m_with.ResetAll();
    } catch (...) { }
}

void TDataListThread::raise(const TAlarmItem &item)
{
    if (m_with.Shelves && !item.Station.isEmpty()
        && m_with.Shelves->IsShelved(item.Station, item.Sensor)) {
        TAlarmItem shelved = item;
        shelved.Shelved = true;
        raiseChecked(shelved);
    } else {
        raiseChecked(item);
    }
}

void TDataListThread::raiseChecked(const TAlarmItem &item)
{
    if (m_with.Settings.LogAlarms && m_with.AlarmLog) {
        if (TAlarmLog *log = m_with.AlarmLog())
            log->LogAlarmLine(SuiteNow(), item.Text);
    }
    m_with.AlarmBuffer.Push(item); // with its kind, station, sensor and shelf for the list
    if (TConsoleObserver *observer = m_with.Console.Observer())
        observer->AlarmRaised(item.Kind);
    // A suppressed or shelved record has been shown and logged; it is not notified.
    if (!item.Suppressed && !item.Shelved)
        m_with.Alarms.Add(item);
}

void TDataListThread::raiseAll(const TAlarmItems &items)
{
    for (const TAlarmItem &item : items)
        raise(item);
}

void TDataListThread::post(const QString &text, quint8 target)
{
    m_with.AlarmBuffer.Push(text, target);
}
