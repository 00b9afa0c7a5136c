#pragma once

#include "links/TNBAlarmDatabase.h"
#include "links/automation/TNBAlarmOperator.h"

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QDBusServiceWatcher;
class TNBAlarmCOM;
class TSuiteBusWatch;

// The automation class on the suite bus: serves the class object /NBAlarmCOM (a shared object
// for one-shot calls, and CreateObject for objects of a client's own), keeps LiveObjects (every
// object a client created and has not released, oldest first), releases a client's objects and
// sinks when it leaves the bus, and is the store's item link target: the oldest live object
// stands for the class's registration, so linked items raise OnItemChange on it.
//
// What one client can hold is bounded (ObjectLimit, SinkLimit). Every client that holds objects
// or sinks is watched on the bus while it holds them: its departure releases them at once, so
// the sink lists only ever name clients the bus has not reported gone and no broadcast needs to
// ask the bus about a sink.
//
// Lives on the window thread; SetItemChange may be called on any thread.
class TNBAlarmCOMServer final : public QObject, public TNBAlarmDatabase::ItemLinkTarget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TNBAlarmCOMServer)

public:
    static inline const QString Service = QStringLiteral("org.nimbrel.NBAlarm");
    static inline const QString ClassPath = QStringLiteral("/NBAlarmCOM");
    static inline const QString ShutdownErrorText
        = QStringLiteral("Error 306: COM Client not responding NB Setup Shutdown..");
    static inline const QString NotOwnerError = QStringLiteral("org.nimbrel.Error.NotOwner");
    static inline const QString NoSuchSinkError = QStringLiteral("org.nimbrel.Error.NoSuchSink");
    static inline const QString NoActiveObjectError
        = QStringLiteral("org.nimbrel.Error.NoActiveObject");
    static inline const QString FailedError = QStringLiteral("org.nimbrel.Error.Failed");
    static inline const QString LimitError = QStringLiteral("org.nimbrel.Error.LimitReached");
    // What one client may hold at a time: objects it created, and event sinks it advised (on
    // any object).
    static constexpr int ObjectLimit = 1000;
    static constexpr int SinkLimit = 1000;

    // statusLine: the console's AddStatusLine; ackAll: its "Ack All Alarms" command.
    TNBAlarmCOMServer(TNBAlarmDatabase &items, std::function<void(const QString &)> statusLine,
        std::function<void()> ackAll, QObject *parent = nullptr);
    ~TNBAlarmCOMServer() override;

    // The operator's commands (org.nimbrel.NBAlarmOperator) on the class object, from the next
    // Publish on; without them the class has its other interfaces only.
    void SetOperator(TNBAlarmOperator::Wiring wiring) { m_operator = std::move(wiring); }

    // Serves the class on bus under Service, unless another connection (a running copy of the
    // program) owns that name: then nothing is served and the result is false. Becomes the
    // store's link target when it serves.
    bool Publish(const QDBusConnection &bus);
    bool IsServing() const { return m_serving; }
    // Ends the serving on a bus that went away: every client was on it, so their objects and
    // sinks end with it (the last object's end is a release like any other).
    void Withdraw();
    // Withdraws when the suite bus is lost and serves again on the new connection when it is
    // back, taking the program's name back.
    void Follow(TSuiteBusWatch &bus);
    QDBusConnection Bus() const { return m_bus; }

    // A new live object of the client owner (its bus name), on /NBAlarmCOM/<n>; null when the
    // owner already holds ObjectLimit objects (or the object cannot be served). An empty owner
    // (an in-process caller) is not bounded.
    TNBAlarmCOM *CreateObject(const QString &owner);
    bool HoldsObjectLimit(const QString &client) const;
    // Ends a live object and returns its sinks; the last one ending emits lastObjectReleased.
    void Release(TNBAlarmCOM *object);
    QList<TNBAlarmCOM *> LiveObjects() const;
    // The oldest live object (null when none lives).
    TNBAlarmCOM *ActiveObject() const;

    // OnAppShutdown with the program's id to every sink of every live object. A sink whose
    // client the bus has reported gone gets the "Error 306" status line and is dropped.
    void AppShutdown();
    void AckAll();
    TNBAlarmDatabase &Items() const { return m_items; }

    // Sinks are counted per client (the objects call these): TakeSink is false when the client
    // already holds SinkLimit sinks.
    bool TakeSink(const QString &client);
    void ReturnSink(const QString &client);
    // The clients that hold objects or sinks, each watched on the bus until it leaves or holds
    // nothing more.
    QStringList Clients() const { return m_clients.keys(); }

    // --- TNBAlarmDatabase::ItemLinkTarget ---
    bool SetItemChange(const QString &item, const QString &value) override;

signals:
    void lastObjectReleased();

private:
    // What one client holds.
    struct Holding
    {
        int objects = 0;
        int sinks = 0;
    };

    Holding &hold(const QString &client);
    void letGoIfEmpty(const QString &client);
    void clientGone(const QString &name);

    TNBAlarmDatabase &m_items;
    std::function<void(const QString &)> m_statusLine;
    std::function<void()> m_ackAll;
    std::optional<TNBAlarmOperator::Wiring> m_operator;
    QDBusConnection m_bus;
    bool m_serving = false;
    TNBAlarmCOM *m_shared = nullptr; // child
    QDBusServiceWatcher *m_watcher = nullptr; // child
    QHash<QString, Holding> m_clients; // window thread only
    mutable QMutex m_liveLock; // LiveObjects; held for a whole broadcast
    QList<TNBAlarmCOM *> m_live; // children
    quint64 m_lastObjectNumber = 0;
};
