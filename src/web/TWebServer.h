#pragma once

#include "web/TWebApi.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>
#include <functional>

class TOperatorCommands;
class TWebConnections;
class TWebPasswords;
class TWebRecorder;
class TWebStatusSource;

// The web face's HTTP server (Qt HTTP Server, on the console's event loop): GET and HEAD, and
// POST on the operator's routes only (docs/operator.md). Every answer carries the content security
// policy "default-src 'self'" and "nosniff"; the API, metrics and health answers are never cached.
// A request over TLS (an address beyond the loopback) must name a user of the password file (HTTP
// basic authentication); the loopback asks for none.
//
//   /                  the status page (with /status.js and /status.css, from Qt resources)
//   /api/v1/alarms     the Alarms and Acked Alarms lists (?limit=N: the newest N of each)
//   /api/v1/status     the console, its servers, data stores, outboxes and status lines
//   /metrics           Prometheus text format 0.0.4
//   /-/healthy         200 while the event loop runs
//   /-/ready           200 once the setup server and the decoders in use are subscribed; its
//                      header NB-Alarm-Role names the console's role (single, leader, ...)
//   /api/v1/audit      the audit trail (?from=&to=, ISO 8601; the newest 200 without them)
//   /api/v1/shelved    what is shelved
//   POST /api/v1/alarms/ack, /api/v1/shelve, /api/v1/unshelve: the operator's commands
//
// A POST must pass a cross-site check (Sec-Fetch-Site, Origin), carry a credential (HTTP basic
// of the password file over TLS; on the loopback the start's operator token as a bearer
// credential, or HTTP basic when a password file is loaded) and a JSON body of at most
// BodyLimit bytes.
class TWebServer final : public QAbstractHttpServer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TWebServer)

public:
    using AuditReader
        = std::function<QList<TJournalAudit>(const QDateTime &from, const QDateTime &to, int)>;
    static constexpr qsizetype BodyLimit = 64 * 1024;
    static constexpr int AuditShown = 200; // without bounds
    static constexpr int AuditLimit = 10000; // with bounds
    static inline const QByteArray RoleHeader = QByteArrayLiteral("NB-Alarm-Role");

    struct Request
    {
        QByteArray Method; // "GET"
        QString Path;
        QUrlQuery Query;
        QByteArray Authorization; // the header's value; empty: none
        bool HasBody = false;
        bool Secure = false; // came over TLS
        // A POST's body and the headers its checks read (empty: not sent).
        QByteArray Body {};
        QByteArray ContentType {};
        QByteArray Origin {};
        QByteArray FetchSite {}; // Sec-Fetch-Site
        QByteArray Host {};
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

    // The operator's commands and the audit trail's reader (null: the POST routes answer 503,
    // the audit is empty).
    void SetOperator(TOperatorCommands *commands, AuditReader audit);
    // The operator token the loopback accepts as "Authorization: Bearer <token>" (empty: none).
    void SetToken(const QByteArray &token) { m_token = token; }

    // The answer to one request, without the common headers (benchmarks and tests call it
    // without a socket).
    Reply Answer(const Request &request);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Reply route(const Request &request);
    Reply post(const Request &request);
    // The operator of a request's credential; empty when it carries none that is accepted.
    QString credentialUser(const Request &request);
    Reply audit(const Request &request);
    static Reply resource(const QString &name, const QByteArray &contentType);
    void send(
        const QHttpServerRequest &request, QTcpSocket *socket, const Reply &reply, bool withBody);

    const TWebStatusSource &m_source;
    const TWebRecorder &m_recorder;
    TWebPasswords *m_passwords;
    TWebConnections &m_connections;
    TWebApi::Identity m_identity;
    TOperatorCommands *m_commands = nullptr;
    AuditReader m_audit;
    QByteArray m_token;
};
