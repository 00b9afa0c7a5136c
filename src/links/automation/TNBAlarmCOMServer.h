#pragma once

#include "links/TNBAlarmDatabase.h"

#include <QDBusConnection>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

class QDBusServiceWatcher;
class TNBAlarmCOM;

// The automation class on the suite bus: serves the class object /NBAlarmCOM (a shared object
// for one-shot calls, and CreateObject for objects of a client's own), keeps LiveObjects (every
// object a client created and has not released, oldest first), releases a client's objects and
// sinks when it leaves the bus, and is the store's item link target: the oldest live object
// stands for the class's registration, so linked items raise OnItemChange on it.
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

    // statusLine: the console's AddStatusLine; ackAll: its "Ack All Alarms" command.
    TNBAlarmCOMServer(TNBAlarmDatabase &items, std::function<void(const QString &)> statusLine,
        std::function<void()> ackAll, QObject *parent = nullptr);
    ~TNBAlarmCOMServer() override;

    // Serves the class on bus under Service, unless another connection (a running copy of the
    // program) owns that name: then nothing is served and the result is false. Becomes the
    // store's link target when it serves.
    bool Publish(const QDBusConnection &bus);
    bool IsServing() const { return m_serving; }
    QDBusConnection Bus() const { return m_bus; }

    // A new live object of the client owner (its bus name), on /NBAlarmCOM/<n>.
    TNBAlarmCOM *CreateObject(const QString &owner);
    // Ends a live object; the last one ending emits lastObjectReleased.
    void Release(TNBAlarmCOM *object);
    QList<TNBAlarmCOM *> LiveObjects() const;
    // The oldest live object (null when none lives).
    TNBAlarmCOM *ActiveObject() const;

    // OnAppShutdown with the program's id to every sink of every live object; a sink whose
    // client has gone gets the "Error 306" status line and is skipped.
    void AppShutdown();
    void AckAll();
    TNBAlarmDatabase &Items() const { return m_items; }
    // Releases the client's objects and drops its sinks when it leaves the bus.
    void WatchClient(const QString &name);

    // --- TNBAlarmDatabase::ItemLinkTarget ---
    bool SetItemChange(const QString &item, const QString &value) override;

signals:
    void lastObjectReleased();

private:
    void clientGone(const QString &name);

    TNBAlarmDatabase &m_items;
    std::function<void(const QString &)> m_statusLine;
    std::function<void()> m_ackAll;
    QDBusConnection m_bus;
    bool m_serving = false;
    TNBAlarmCOM *m_shared = nullptr; // child
    QDBusServiceWatcher *m_watcher = nullptr; // child
    QSet<QString> m_watched;
    mutable QMutex m_liveLock; // LiveObjects; held for a whole broadcast
    QList<TNBAlarmCOM *> m_live; // children
    quint64 m_lastObjectNumber = 0;
};
