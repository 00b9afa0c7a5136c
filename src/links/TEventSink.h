#pragma once

#include "suite/SuiteApps.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>

class TSuiteLinks;

// One suite server's events, delivered to the console's links: the signals of the server's
// events interface, from its object, on the bus the console reaches it on. Advising connects
// them (the connection is the subscription cookie), unadvising disconnects them. Every server
// sends a heartbeat; what else a server sends is its sink class's business. The events are
// matched on the server's name, so they come from whichever process owns it: a sink advised
// before a server's restart hears the restarted server (the links watch the name itself).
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
    // Advised on bus (the same connection, still there).
    bool IsAdvisedOn(const QDBusConnection &bus) const
    {
        return m_advised && m_bus.isConnected() && m_bus.name() == bus.name();
    }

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

    const SuiteApp m_app;
    QDBusConnection m_bus { QStringLiteral("nbsuite-none") };
    QList<Event> m_connected; // what Unadvise disconnects
    bool m_advised = false;
};
