#pragma once

#include "web/TWebSettings.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class TConsoleObserver;
class TWebConnections;
class TWebPasswords;
class TWebRecorder;
class TWebServer;
class TWebStatusSource;

// The console's web face: the status page, the JSON API and the Prometheus metrics, served on
// the addresses of the suite configuration's [Web] section (docs/web.md). It hears the console
// through its observer (Observer()) and reads the rest through its status source. Window thread.
//
// Start says on the status sink, for each address, that it is served or why it is not (an
// address in use, one beyond the loopback without TLS and a password file); the console goes
// on whatever happens here.
class TWebFace final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TWebFace)

public:
    using StatusSink = std::function<void(const QString &line)>;

    TWebFace(
        std::unique_ptr<TWebStatusSource> source, StatusSink status, QObject *parent = nullptr);
    ~TWebFace() override;

    // What the console announces reaches the web face here.
    TConsoleObserver &Observer() const;

    // Stops what was served and serves settings' addresses.
    void Start(const TWebSettings &settings);
    // Closes every listener and connection.
    void Stop();

    // The ports listened on, in the order of the served addresses (tests: port 0 takes any).
    QList<quint16> Ports() const;
    TWebServer &Server() const { return *m_server; }
    TWebConnections &Connections() const { return *m_connections; }

private:
    std::unique_ptr<TWebStatusSource> m_source;
    StatusSink m_status;
    std::unique_ptr<TWebRecorder> m_recorder;
    std::unique_ptr<TWebPasswords> m_passwords;
    TWebConnections *m_connections; // children
    TWebServer *m_server;
    QList<quint16> m_ports;
};
