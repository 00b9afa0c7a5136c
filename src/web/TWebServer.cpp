#include "web/TWebServer.h"

#include "web/TMetricsRenderer.h"
#include "web/TWebConnections.h"
#include "web/TWebPasswords.h"
#include "web/TWebStatusSource.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QSslSocket>
#include <QTcpSocket>

namespace {

const QByteArray Json = "application/json";
const QByteArray PlainText = "text/plain; charset=utf-8";

TWebServer::Reply text(int status, const QByteArray &body)
{
    return { status, PlainText, body + '\n', {} };
}

} // namespace

TWebServer::TWebServer(const TWebStatusSource &source, const TWebRecorder &recorder,
    TWebPasswords *passwords, TWebConnections &connections, TWebApi::Identity identity,
    QObject *parent)
    : QAbstractHttpServer(parent)
    , m_source(source)
    , m_recorder(recorder)
    , m_passwords(passwords)
    , m_connections(connections)
    , m_identity(std::move(identity))
{ }

TWebServer::Reply TWebServer::Answer(const Request &request)
{
    if (request.Method != "GET" && request.Method != "HEAD") {
        Reply reply = text(405, "Method Not Allowed: this server is read-only");
        reply.Headers.append({ QByteArray("Allow"), QByteArray("GET, HEAD") });
        return reply;
    }
    if (request.HasBody) {
        Reply reply = text(405, "Method Not Allowed: requests with a body are refused");
        reply.Headers.append({ QByteArray("Allow"), QByteArray("GET, HEAD") });
        return reply;
    }
    if (request.Secure
        && (request.Authorization.isEmpty() || !m_passwords
            || !m_passwords->Accepts(request.Authorization))) {
        Reply reply = text(401, "Unauthorized");
        reply.Headers.append({ QByteArray("WWW-Authenticate"),
            QByteArray("Basic realm=\"NB Alarm\", charset=\"UTF-8\"") });
        return reply;
    }
    return route(request);
}

TWebServer::Reply TWebServer::route(const Request &request)
{
    const QString &path = request.Path;
    if (path == QLatin1String("/api/v1/status"))
        return { 200, Json, TWebApi::Status(m_source, m_recorder, m_identity), {} };
    if (path == QLatin1String("/api/v1/alarms")) {
        int limit = -1;
        if (request.Query.hasQueryItem(QStringLiteral("limit"))) {
            bool ok = false;
            limit = request.Query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
            if (!ok || limit < 0)
                return text(400, "Bad Request: limit is a whole number of 0 or more");
        }
        return { 200, Json, TWebApi::Alarms(m_source, limit), {} };
    }
    if (path == QLatin1String("/metrics"))
        return { 200, TMetricsRenderer::ContentType,
            TMetricsRenderer::Render(m_source, m_recorder, m_identity.Version), {} };
    if (path == QLatin1String("/-/healthy"))
        return text(200, "NB Alarm is healthy.");
    if (path == QLatin1String("/-/ready")) {
        const QString reason = m_source.NotReadyReason();
        return reason.isEmpty() ? text(200, "NB Alarm is ready.")
                                : text(503, "NB Alarm is not ready: " + reason.toUtf8());
    }
    if (path == QLatin1String("/") || path == QLatin1String("/index.html"))
        return resource(QStringLiteral("index.html"), "text/html; charset=utf-8");
    if (path == QLatin1String("/status.js"))
        return resource(QStringLiteral("status.js"), "text/javascript; charset=utf-8");
    if (path == QLatin1String("/status.css"))
        return resource(QStringLiteral("status.css"), "text/css; charset=utf-8");
    return text(404, "Not Found");
}

TWebServer::Reply TWebServer::resource(const QString &name, const QByteArray &contentType)
{
    QFile file(QStringLiteral(":/web/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return text(404, "Not Found");
    Reply reply { 200, contentType, file.readAll(), {} };
    reply.Cached = true;
    return reply;
}

bool TWebServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    m_connections.RequestArrived(socket);
    Request asked;
    switch (request.method()) {
    case QHttpServerRequest::Method::Get:
        asked.Method = "GET";
        break;
    case QHttpServerRequest::Method::Head:
        asked.Method = "HEAD";
        break;
    default:
        asked.Method = "OTHER";
        break;
    }
    asked.Path = request.url().path();
    asked.Query = request.query();
    asked.Authorization = request.value("Authorization");
    const QByteArray length = request.value("Content-Length").trimmed();
    asked.HasBody = !request.body().isEmpty() || (!length.isEmpty() && length != "0")
        || !request.value("Transfer-Encoding").isEmpty();
    asked.Secure = qobject_cast<QSslSocket *>(socket) != nullptr;
    send(request, socket, Answer(asked), asked.Method != "HEAD");
    return true;
}

void TWebServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    send(request, socket, text(404, "Not Found"), true);
}

void TWebServer::send(
    const QHttpServerRequest &request, QTcpSocket *socket, const Reply &reply, bool withBody)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(QHttpServerResponder::StatusCode(reply.Status));
    responder.writeHeader("Content-Type", reply.ContentType);
    responder.writeHeader("Content-Security-Policy", "default-src 'self'");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeHeader("Referrer-Policy", "no-referrer");
    responder.writeHeader("Cache-Control", reply.Cached ? "no-cache" : "no-store");
    for (const auto &[name, value] : reply.Headers)
        responder.writeHeader(name, value);
    responder.writeHeader("Content-Length", QByteArray::number(reply.Body.size()));
    responder.writeBody(withBody ? reply.Body : QByteArray());
}
