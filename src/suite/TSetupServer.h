#pragma once

#include "suite/SensorSetupSource.h"
#include "suite/SettingSource.h"

#include <QDBusConnection>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

class INBSetupComProxy;
struct TGeneralSetup;
struct TRTUServerSetup;
struct TDataServerSetup;
struct TDecoderSetup;
struct TMuxSetup;
struct TDAPSSetup;
struct TDDSSetup;
struct TDataStoreGroupSetup;

// Access to the suite's setup server NBSetup on the suite bus: finding and starting it, connecting
// to it on this computer or on a remote node, its settings and its configuration records.
//
// Every query is bounded by the call time-out and fills the caller's record in every case: with
// the server's answer (true) or with the record's defaults (false) when the server is absent, does
// not answer in time, or answers something that cannot be decoded. On the thread that owns this
// object (the console's) queries go through the connection made by ConnectSetup; any other thread
// uses a connection of its own to the same node's bus and never touches the console's.
class TSetupServer final : public QObject, public SettingSource, public SensorSetupSource
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSetupServer)

public:
    // Answers with a longer text (setting or record field) or more elements are refused.
    static constexpr int MaxTextLength = 1024 * 1024;
    static constexpr int MaxRecordLength = 4096;
    // After a start the server's name is looked for once a second, this many times at most.
    static constexpr int StartChecks = 11;
    // GetSettings and FetchSensorSetups keep at most this many questions in flight at once.
    static constexpr int PipelineWindow = 64;

    explicit TSetupServer(QObject *parent = nullptr);
    ~TSetupServer() override;

    // True when the setup server owns its name on this computer's suite bus. With start, a server
    // that is not running is launched from the home's "bin/nbsetup" and looked for once a second,
    // at most StartChecks times; false when the launch fails or the name never appears.
    bool IsSetupRunning(bool start);

    // Drops the current connection, then connects to the setup server on node (empty: this
    // computer). False, with LastError, when the bus cannot be reached or the server is absent.
    bool ConnectSetup(const QString &node);
    void DisconnectSetup();
    bool IsConnected() const;
    QString Node() const;
    // The console's connection to the setup server's bus, for subscribing to its events.
    QDBusConnection Connection() const;

    // Why the last query, start or connection failed (any thread).
    QString LastError() const;

    // Time-out of each call in milliseconds (default TSuiteBus::CallTimeoutMs).
    void SetCallTimeout(int milliseconds);

    // False when the setting does not exist (the server answers "ERROR") or the query failed;
    // value is then empty.
    bool GetSetting(const QString &key, QString &value) override;
    // Each key as GetSetting asks it (same answers, same LastError, same time-out per question),
    // with up to PipelineWindow questions in flight; answers are handed on in the keys' order.
    // Questions in flight on a connection that before() dropped or replaced are asked again on
    // the current one, as one question after the other would have been.
    void GetSettings(const QStringList &keys, const BeforeAnswer &before,
        const SettingAnswer &answered) override;
    bool GetGeneralSetup(TGeneralSetup &setup);
    bool GetRTUServerSetup(TRTUServerSetup &setup);
    bool GetDataServerSetup(TDataServerSetup &setup);
    bool GetDecoderSetup(TDecoderSetup &setup);
    // name: the multiplexer, empty for the default one.
    bool GetMuxSetup(const QString &name, TMuxSetup &setup);
    bool GetDAPSSetup(TDAPSSetup &setup);
    bool GetDDSSetup(TDDSSetup &setup);
    // On failure every field takes its default for (station, sensor) except ENABLED, which keeps
    // the value the caller's record had.
    bool GetSensorSetup(
        const QString &station, const QString &sensor, TSensorSetup &setup) override;
    // An answer that is not a sensor record (the server knows no such sensor) is NoRecord; no
    // connection, an error reply or no reply in time is NoAnswer.
    Fetch FetchSensorSetup(
        const QString &station, const QString &sensor, TSensorSetup &setup) override;
    // Each sensor as FetchSensorSetup asks it, with up to PipelineWindow questions in flight;
    // answers are handed on in the requests' order.
    void FetchSensorSetups(
        const std::vector<Request> &requests, const SetupAnswer &answered) override;
    bool GetDataStoreGroupSetup(const QString &name, TDataStoreGroupSetup &setup);
    bool ReportUser(const QString &appId, const QString &userName, const QString &access);
    // Asks the setup server to have every suite application re-initialise.
    bool ResetAll(const QString &appId);

    // A setting key: section, then ":" and each qualifier given, then "," and the name if given
    // ("Station:RIVER1,Enable", "Sensor:RIVER1:STAGE,Enabled", "General,Stations").
    static QString SettingKey(const QString &section, const QString &first = {},
        const QString &second = {}, const QString &name = {});

private:
    template<typename Call> bool call(const char *what, Call &&call);
    template<typename Reply, typename Send, typename Take, typename Deliver>
    void pipeline(const char *what, qsizetype count, const std::function<void(qsizetype)> &before,
        Send &&send, Take &&take, Deliver &&deliver);
    template<typename Record, typename Query>
    bool queryRecord(const char *what, Query &&query, Record &out, bool *answered = nullptr);
    void setLastError(const QString &text);

    QDBusConnection m_bus;
    std::unique_ptr<INBSetupComProxy> m_proxy; // console's thread only
    quint64 m_generation = 0; // console's thread only: counts connections made and dropped
    std::atomic<int> m_timeout;

    mutable QMutex m_lock; // guards the members below, read by other threads
    QString m_node;
    QString m_lastError;
};
