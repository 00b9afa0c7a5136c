/*
 * Subscribes to one suite server's D-Bus event signals and forwards its heartbeat to the links.
 * Advise first unadvises, then connects each event from Events() plus the heartbeat, recording
 * every success in m_connected so that a failure part-way undoes exactly those; m_advised turns
 * true only when all connected. disconnectEvents walks that record and resets the bus to the
 * placeholder connection the sink starts with.
 */
#include "links/TEventSink.h"

#include "links/TSuiteLinks.h"

TEventSink::TEventSink(SuiteApp app, TSuiteLinks &links, QObject *parent)
    : QObject(parent)
    , m_links(links)
    , m_app(app)
{ }

TEventSink::~TEventSink()
{
    Unadvise();
}

bool TEventSink::Advise(const QDBusConnection &bus)
{
    Unadvise();
    if (!bus.isConnected())
        return false;
    const SuiteAppInfo &info = AppInfo(m_app);
    m_bus = bus;
    // The heartbeat is connected last, after the subclass's events.
    const QList<Event> events = Events() << Event { "OnHeartBeat", SLOT(onHeartBeat(QString)) };
    for (const Event &event : events) {
        if (!m_bus.connect(info.ServiceName, info.ObjectPath, info.EventsInterface,
                QLatin1String(event.Signal), this, event.Slot)) {
            disconnectEvents();
            return false;
        }
        m_connected << event;
    }
    m_advised = true;
    return true;
}

void TEventSink::Unadvise()
{
    m_advised = false;
    disconnectEvents();
}

void TEventSink::disconnectEvents()
{
    const SuiteAppInfo &info = AppInfo(m_app);
    for (const Event &event : std::as_const(m_connected))
        m_bus.disconnect(info.ServiceName, info.ObjectPath, info.EventsInterface,
            QLatin1String(event.Signal), this, event.Slot);
    m_connected.clear();
    m_bus = QDBusConnection(QStringLiteral("nbsuite-none"));
}

void TEventSink::onHeartBeat(const QString &appId)
{
    // Signals that arrive after Unadvise are ignored because the flag was cleared first.
    if (m_advised) {
        m_links.Noticed(m_app);
        m_links.OnHeartBeat(appId);
    }
}
