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
    const QList<Event> events = Events() << Event { "OnHeartBeat", SLOT(onHeartBeat(QString)) };
    for (const Event &event : events) {
        if (!m_bus.connect(info.ServiceName, info.ObjectPath, info.EventsInterface,
                QLatin1String(event.Signal), this, event.Slot)) {
            disconnectEvents();
            return false;
        }
        m_connected << event;
    }
    watchServer();
    m_advised = true;
    return true;
}

void TEventSink::watchServer()
{
    m_watcher = new QDBusServiceWatcher(
        AppInfo(m_app).ServiceName, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        if (m_advised)
            m_links.OnServerLost(m_app); // may drop this sink: nothing may follow
    });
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
    if (m_watcher) {
        m_watcher->disconnect(this);
        m_watcher->deleteLater(); // its signal may be the one being handled
    }
    m_bus = QDBusConnection(QStringLiteral("nbsuite-none"));
}

void TEventSink::onHeartBeat(const QString &appId)
{
    if (m_advised)
        m_links.OnHeartBeat(appId);
}
