#pragma once

#include "web/TWebApi.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

class TWebConnections;
class TWebPasswords;
class TWebRecorder;
class TWebStatusSource;

// The web face's HTTP server (Qt HTTP Server, on the console's event loop): read-only, GET and
// HEAD only. Every answer carries the content security policy "default-src 'self'" and
// "nosniff"; the API, metrics and health answers are never cached. A request over TLS (an
// address beyond the loopback) must name a user of the password file (HTTP basic
// authentication); the loopback asks for none.
//
//   /                  the status page (with /status.js and /status.css, from Qt resources)
//   /api/v1/alarms     the Alarms and Acked Alarms lists (?limit=N: the newest N of each)
//   /api/v1/status     the console, its servers, data stores, outboxes and status lines
//   /metrics           Prometheus text format 0.0.4
//   /-/healthy         200 while the event loop runs
//   /-/ready           200 once the setup server and the decoders in use are subscribed
class TWebServer final : public QAbstractHttpServer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TWebServer)

public:
    struct Request
    {
        QByteArray Method; // "GET"
        QString Path;
        QUrlQuery Query;
        QByteArray Authorization; // the header's value; empty: none
        bool HasBody = false;
        bool Secure = false; // came over TLS
    };
    struct Reply
    {
        int Status = 200;
        QByteArray ContentType;
        QByteArray Body;
        QList<QPair<QByteArray, QByteArray>> Headers; // beyond the common ones
        bool Cached = false; // the page's files: may be cached (revalidated)
    };

    // Everything is the web face's and outlives the server; passwords may be null when no
    // address is secure.
    TWebServer(const TWebStatusSource &source, const TWebRecorder &recorder,
        TWebPasswords *passwords, TWebConnections &connections, TWebApi::Identity identity,
        QObject *parent = nullptr);

    // The answer to one request, without the common headers (benchmarks and tests call it
    // without a socket).
    Reply Answer(const Request &request);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Reply route(const Request &request);
    static Reply resource(const QString &name, const QByteArray &contentType);
    void send(
        const QHttpServerRequest &request, QTcpSocket *socket, const Reply &reply, bool withBody);

    const TWebStatusSource &m_source;
    const TWebRecorder &m_recorder;
    TWebPasswords *m_passwords;
    TWebConnections &m_connections;
    TWebApi::Identity m_identity;
};
