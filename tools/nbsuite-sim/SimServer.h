#pragma once

#include "suite/SuiteApps.h"

#include <QDBusContext>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QVariantList>

class SimNetwork;

// The object a stand-in serves at /<App>: the setup server's queries (answered from the network
// configuration) or a data server's item subscription, and the events of either. The generated
// adaptors call the slots by name and relay the signals.
class SimServer final : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SimServer)

public:
    // Faults the setup server can be told to commit in its answers, for the tests of bad input.
    enum class Misbehave
    {
        None,
        Short,
        Types,
        Empty,
        Huge,
        Signature,
        Silent,
        Error,
        Late
    };
    // A late answer comes this long after its question (answers to later questions before it).
    static constexpr int LateMs = 300;

    SimServer(SuiteApp app, const QString &appId, const SimNetwork &network, QObject *parent);

    SuiteApp app() const { return m_app; }
    QString appId() const { return m_appId; }

    // "SetupLoad" is answered "OK" only this long after the start.
    void setLoadDelay(int milliseconds) { m_loadDelay = milliseconds; }
    // Mode names: none short types empty huge signature silent error late. With only, just the
    // answer to that setting key, or to that sensor's setup ("STATION.SENSOR"), misbehaves.
    bool setMisbehave(const QString &mode, const QString &only = {});

    QStringList subscriptions() const { return m_subscriptions; }
    QStringList users() const { return m_users; }
    // Unique bus names of the clients that have called, in order of their first call.
    QStringList callers() const { return m_callers; }

public slots:
    QString GetSetting(const QString &Key);
    void ResetAll(const QString &AppID);
    QVariantList GetGeneralSetup();
    QVariantList GetRTUServerSetup();
    QVariantList GetDataServerSetup();
    QVariantList GetDecoderSetup();
    QVariantList GetMuxSetup(const QString &Name);
    QVariantList GetDAPSSetup();
    QVariantList GetDDSSetup();
    QVariantList GetSensorSetup(const QString &Station, const QString &Sensor);
    QVariantList GetDataStoreGroupSetup(const QString &Name);
    void ReportUser(const QString &AppID, const QString &UserName, const QString &Access);
    void SubscribeItem(const QString &AppID, const QString &ItemName);

signals:
    void OnRefresh(const QString &AppID);
    void OnResetAll(const QString &AppID);
    void OnShutdown(const QString &AppID);
    void OnIdentity(const QString &AppID);
    void OnItemChange(const QString &AppID, const QString &ItemName, const QString &Data);
    void OnHeartBeat(const QString &AppID, const QString &Info);
    // Not on the bus: a client subscribed an item.
    void subscribed();

private:
    // The answer as the misbehaviour in force spoils it; what names the question for "only".
    QVariantList answer(QVariantList record, const QString &what = {});
    bool spoilSetting(QString &value, const QString &key);
    Misbehave misbehaviourFor(const QString &what) const;
    void answerLate(const QVariant &value);
    void log(const QString &text) const;
    void noteCaller();

    SuiteApp m_app;
    QString m_appId;
    const SimNetwork &m_network;
    QElapsedTimer m_started;
    int m_loadDelay = 0;
    Misbehave m_misbehave = Misbehave::None;
    QString m_misbehaveOnly; // empty: every answer
    QStringList m_subscriptions; // "APPID ITEM"
    QStringList m_users; // "APPID,USER,ACCESS"
    QStringList m_callers;
};
