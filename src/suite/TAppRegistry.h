#pragma once

#include "suite/SuiteApps.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <vector>

// The suite's server applications (other than the setup server) as the console reaches them on
// the suite bus: whether one runs on this computer, starting it, and one connection per
// application to its object on this computer or on a remote node. Console's thread only.
class TAppRegistry final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TAppRegistry)

public:
    explicit TAppRegistry(QObject *parent = nullptr);
    ~TAppRegistry() override;

    // True when the application owns its name on this computer's suite bus; an application that
    // runs is never started again. With start, one that does not run is launched from the home's
    // bin/ folder and looked for once more, StartWait later (1 s): an application slower than
    // that counts as not running.
    bool IsRunning(SuiteApp app, bool start);

    // Drops the application's connection, then connects to its object on node (empty: this
    // computer): the bus must be reachable, the name owned and the object must offer the
    // application's interface. False, with LastError, otherwise.
    bool Connect(SuiteApp app, const QString &node);
    void Disconnect(SuiteApp app);
    bool IsConnected(SuiteApp app) const;
    // The connection to the application's bus (for its events: AppInfo(app).EventsInterface from
    // AppInfo(app).ServiceName, AppInfo(app).ObjectPath). Not connected when IsConnected is false.
    QDBusConnection Connection(SuiteApp app) const;
    QString Node(SuiteApp app) const;
    QString LastError(SuiteApp app) const;

    // Subscribes appId to change notices of item at a connected decoder or RTU poller.
    bool SubscribeItem(SuiteApp app, const QString &appId, const QString &item);

    // Wait between a start and the single re-test, in milliseconds.
    void SetStartWait(int milliseconds) { m_startWait = milliseconds; }

private:
    struct Link
    {
        QDBusConnection Bus { QStringLiteral("nbsuite-none") };
        QString Node;
        bool Connected = false;
        QString Error;
        quint64 Attempt = 0; // Connect calls so far
    };

    Link &link(SuiteApp app) { return m_links[std::size_t(app)]; }
    const Link &link(SuiteApp app) const { return m_links[std::size_t(app)]; }

    std::vector<Link> m_links;
    int m_startWait = 1000;
};
