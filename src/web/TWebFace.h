#pragma once

#include "web/TWebServer.h"
#include "web/TWebSettings.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class TConsoleObserver;
class TOperatorCommands;
class TWebConnections;
class TWebPasswords;
class TWebRecorder;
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

    // The operator's commands the POST routes carry out, and the audit trail's reader.
    void SetOperator(TOperatorCommands *commands, TWebServer::AuditReader audit);

    // Stops what was served and serves settings' addresses. With an address on the loopback
    // served, a new operator token is made and written to TokenFile (mode 0600); a status line
    // names the file, never the token.
    void Start(const TWebSettings &settings);
    // Closes every listener and connection, and removes the token's file.
    void Stop();

    // The file of the operator token: "nbalarm-web-token" in the runtime folder.
    static QString TokenFile();
    static inline const QString TokenText = QStringLiteral("Web operator token: in %1");
    // The token of this start (empty: none); tests.
    QByteArray Token() const { return m_token; }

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
    QByteArray m_token;
};
