#pragma once

#include "suite/SuiteApps.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class TSuiteLinks;

// One suite server's events, delivered to the console's links: the signals of the server's
// events interface, from its object, on the bus the console reaches it on. Advising connects
// them (the connection is the subscription cookie), unadvising disconnects them. Every server
// sends a heartbeat; what else a server sends is its sink class's business. A server that leaves
// the bus while advised (a crash, a kill) is reported to the links as lost.
//
// The links own their sinks and drop one with deleteLater(), since a command handled here (a
// refresh, a server's shutdown) may drop the very sink whose slot is running.
class TEventSink : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TEventSink)

public:
    ~TEventSink() override;

    SuiteApp App() const { return m_app; }

    // Connects every event of the server on bus. False when the bus refused one of them; none is
    // left connected then.
    bool Advise(const QDBusConnection &bus);
    // Disconnects the events; failures are ignored. Events already queued are dropped from now on.
    void Unadvise();
    bool IsAdvised() const { return m_advised; }
    // The bus the events come over is still there (a remote node's bus may go away).
    bool BusConnected() const { return m_bus.isConnected(); }

protected:
    TEventSink(SuiteApp app, TSuiteLinks &links, QObject *parent);

    // One signal of the events interface and the slot (SLOT(...)) that handles it.
    struct Event
    {
        const char *Signal;
        const char *Slot;
    };
    // The events this sink handles besides the heartbeat.
    virtual QList<Event> Events() const = 0;

    TSuiteLinks &m_links;

private slots:
    // Dispatch identifier 999 on every sink; the second argument is not used.
    void onHeartBeat(const QString &appId);

private:
    void disconnectEvents();
    void watchServer();

    const SuiteApp m_app;
    QDBusConnection m_bus { QStringLiteral("nbsuite-none") };
    QList<Event> m_connected; // what Unadvise disconnects
    QPointer<QDBusServiceWatcher> m_watcher; // notices the server leaving the bus
    bool m_advised = false;
};
