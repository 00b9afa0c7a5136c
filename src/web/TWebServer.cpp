/*
 * Turns each HTTP request into a Request, answers it through Answer and writes the Reply with a
 * fixed set of headers. Answer sends the three command paths to post, which checks the origin, the
 * credentials and a JSON body before calling the operator's commands. Every other path must be a
 * GET or HEAD without a body, with Basic credentials on TLS, and goes to route. HEAD gets the same
 * headers and Content-Length as GET, but no body.
 */
#include "web/TWebServer.h"

#include "core/SystemUser.h"
#include "core/TOperatorCommands.h"
#include "web/TMetricsRenderer.h"
#include "web/TWebConnections.h"
#include "web/TWebPasswords.h"
#include "web/TWebStatusSource.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>
#include <limits>
#include <optional>

namespace {

const QByteArray Json = "application/json";
const QByteArray PlainText = "text/plain; charset=utf-8";

TWebServer::Reply text(int status, const QByteArray &body)
{
    // Every text body ends with a newline, which the Content-Length written in send includes.
    return { status, PlainText, body + '\n', {} };
}

TWebServer::Reply json(int status, const QJsonObject &object)
{
    return { status, Json, QJsonDocument(object).toJson(QJsonDocument::Compact), {} };
}

TWebServer::Reply methodNotAllowed(const QByteArray &body, const QByteArray &allow)
{
    TWebServer::Reply reply = text(405, body);
    reply.Headers.append({ QByteArray("Allow"), allow });
    return reply;
}

const QStringList WriteRoutes {
    QStringLiteral("/api/v1/alarms/ack"),
    QStringLiteral("/api/v1/shelve"),
    QStringLiteral("/api/v1/unshelve"),
};

// Equal without telling by its time how much of it was: both are hashed first.
bool SameSecret(const QByteArray &a, const QByteArray &b)
{
    // Hashing first gives both sides 32 bytes, so the loop runs the same number of steps whatever
    // the lengths of the token and the offered value.
    const QByteArray ha = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray hb = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    unsigned char differ = 0;
    for (qsizetype i = 0; i < ha.size(); ++i)
        differ |= uchar(ha[i] ^ hb[i]);
    return differ == 0;
}

// A time of the audit's range: ISO 8601, with or without an offset (local time without).
std::optional<QDateTime> isoTime(const QUrlQuery &query, const QString &name)
{
    // An absent parameter gives an invalid QDateTime inside the optional, meaning no bound. Only a
    // present but unreadable value gives nullopt, which audit turns into a 400.
    if (!query.hasQueryItem(name))
        return QDateTime();
    const QDateTime time
        = QDateTime::fromString(query.queryItemValue(name, QUrl::FullyDecoded), Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

TWebServer::Reply outcome(const TShelfCommands::Outcome &done)
{
    // A refused command is 409 with the command's reason; a carried-out one is 200 with its count.
    if (!done.Ok)
        return json(
            409, { { QStringLiteral("ok"), false }, { QStringLiteral("error"), done.Error } });
    return json(200, { { QStringLiteral("ok"), true }, { QStringLiteral("count"), done.Count } });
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

void TWebServer::SetOperator(TOperatorCommands *commands, AuditReader audit)
{
    m_commands = commands;
    m_audit = std::move(audit);
}

TWebServer::Reply TWebServer::Answer(const Request &request)
{
    // The command paths are checked first, so a GET to one of them is 405 rather than route's 404.
    if (WriteRoutes.contains(request.Path)) {
        if (request.Method != "POST")
            return methodNotAllowed(
                "Method Not Allowed: the operator's commands are POSTed", "POST");
        return post(request);
    }
    if (request.Method != "GET" && request.Method != "HEAD")
        return methodNotAllowed("Method Not Allowed: this address is read-only", "GET, HEAD");
    // HasBody also covers a declared non-zero length or a Transfer-Encoding, not only the bytes
    // received.
    if (request.HasBody)
        return methodNotAllowed(
            "Method Not Allowed: requests with a body are refused", "GET, HEAD");
    // On TLS every read needs Basic credentials. On the loopback reads are open, and only post
    // checks the token.
    if (request.Secure
        && (request.Authorization.isEmpty() || !m_passwords
            || !m_passwords->Accepts(request.Authorization))) {
        Reply reply = text(401, "Unauthorized");
        // A 401 with this Basic challenge makes a browser ask for a user and password.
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
            // "abc", "-1" or an empty value give 400; 0 is accepted.
            if (!ok || limit < 0)
                return text(400, "Bad Request: limit is a whole number of 0 or more");
        }
        return { 200, Json, TWebApi::Alarms(m_source, limit), {} };
    }
    if (path == QLatin1String("/api/v1/audit"))
        return audit(request);
    if (path == QLatin1String("/api/v1/shelved")) {
        QList<TShelfCommands::Shelf> shelves;
        // Without operator commands the list is empty rather than an error.
        if (m_commands)
            shelves = m_commands->Shelved();
        return { 200, Json, TWebApi::Shelved(shelves), {} };
    }
    if (path == QLatin1String("/metrics"))
        return { 200, TMetricsRenderer::ContentType,
            TMetricsRenderer::Render(m_source, m_recorder, m_identity.Version), {} };
    if (path == QLatin1String("/-/healthy"))
        return text(200, "NB Alarm is healthy.");
    if (path == QLatin1String("/-/ready")) {
        const QString reason = m_source.NotReadyReason();
        Reply reply = reason.isEmpty() ? text(200, "NB Alarm is ready.")
                                       : text(503, "NB Alarm is not ready: " + reason.toUtf8());
        // A standby is ready too: a load balancer that wants the sending console asks this.
        reply.Headers.append({ RoleHeader, m_source.PairRole().Role.toUtf8() });
        return reply;
    }
    if (path == QLatin1String("/") || path == QLatin1String("/index.html"))
        return resource(QStringLiteral("index.html"), "text/html; charset=utf-8");
    if (path == QLatin1String("/status.js"))
        return resource(QStringLiteral("status.js"), "text/javascript; charset=utf-8");
    if (path == QLatin1String("/status.css"))
        return resource(QStringLiteral("status.css"), "text/css; charset=utf-8");
    return text(404, "Not Found");
}

TWebServer::Reply TWebServer::audit(const Request &request)
{
    const std::optional<QDateTime> from = isoTime(request.Query, QStringLiteral("from"));
    const std::optional<QDateTime> to = isoTime(request.Query, QStringLiteral("to"));
    if (!from || !to)
        return text(400, "Bad Request: from and to are ISO 8601 times (2026-05-01T10:00:00+02:00)");
    // With from or to given, the larger AuditLimit applies; with neither, the smaller AuditShown
    // applies.
    const int limit = from->isValid() || to->isValid() ? AuditLimit : AuditShown;
    return { 200, Json,
        TWebApi::Audit(m_audit ? m_audit(*from, *to, limit) : QList<TJournalAudit>()), {} };
}

QString TWebServer::credentialUser(const Request &request)
{
    const QByteArray &authorization = request.Authorization;
    // A Basic header is judged on its own: when it fails, the token is not tried.
    if (authorization.startsWith("Basic ")) {
        if (!m_passwords || !m_passwords->Accepts(authorization))
            return {};
        const QByteArray pair = QByteArray::fromBase64(authorization.mid(6).trimmed());
        // The user is the part before the first colon, which Accepts has already required to
        // exist.
        return QString::fromUtf8(pair.left(pair.indexOf(':')));
    }
    // The token only on the loopback: beyond it the password is asked.
    if (!request.Secure && !m_token.isEmpty() && authorization.startsWith("Bearer ")
        && SameSecret(authorization.mid(7).trimmed(), m_token))
        return SystemUser::name();
    return {};
}

TWebServer::Reply TWebServer::post(const Request &request)
{
    // A page of another site must not act through the operator's browser.
    const QByteArray site = request.FetchSite.toLower();
    // A missing header passes, and so does "none" for a request the user made directly;
    // "same-site" and "cross-site" are refused.
    if (!site.isEmpty() && site != "same-origin" && site != "none")
        return text(403, "Forbidden: a request from another site");
    if (!request.Origin.isEmpty()) {
        const QByteArray own = (request.Secure ? "https://" : "http://") + request.Host.toLower();
        if (request.Origin.toLower() != own)
            return text(403, "Forbidden: a request from another origin");
    }
    // Credentials are checked before the body's size and type, so an unauthenticated request gets
    // 401 whatever its body is.
    const QString operatorName = credentialUser(request);
    if (operatorName.isEmpty()) {
        Reply reply = text(401,
            "Unauthorized: the operator's commands need a password or the "
            "operator token");
        reply.Headers.append({ QByteArray("WWW-Authenticate"),
            request.Secure ? QByteArray("Basic realm=\"NB Alarm\", charset=\"UTF-8\"")
                           : QByteArray("Bearer realm=\"NB Alarm\"") });
        return reply;
    }
    if (request.Body.size() > BodyLimit)
        return text(413, "Content Too Large: at most 64 KiB");
    // Parameters after ';' are dropped and case is ignored, so "Application/JSON; charset=utf-8"
    // is accepted.
    const QByteArray type = request.ContentType.split(';').value(0).trimmed().toLower();
    if (type != Json)
        return text(415, "Unsupported Media Type: the body is application/json");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.Body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return text(400, "Bad Request: the body is not a JSON object");
    if (!m_commands)
        return text(503, "Service Unavailable: the operator's commands are not available");
    const QJsonObject body = document.object();
    const QString target = body.value(QStringLiteral("target")).toString().trimmed();

    if (request.Path == QLatin1String("/api/v1/alarms/ack")) {
        const QJsonValue ids = body.value(QStringLiteral("ids"));
        const QJsonValue comment = body.value(QStringLiteral("comment"));
        // The comment may be absent or null, and toString turns either into an empty string.
        if (!ids.isArray() || !(comment.isString() || comment.isUndefined() || comment.isNull()))
            return text(400, "Bad Request: {\"ids\": [...], \"comment\": \"...\"}");
        // An empty ids array passes and reaches Acknowledge as an empty list.
        QList<qint64> list;
        for (const QJsonValue &id : ids.toArray()) {
            // A number, or its digits as a string.
            const qint64 value = id.isString() ? id.toString().toLongLong() : id.toInteger();
            if (value <= 0)
                return text(400, "Bad Request: an id is a whole number above 0");
            list.append(value);
        }
        return outcome(m_commands->Acknowledge(list, comment.toString(), operatorName));
    }
    if (request.Path == QLatin1String("/api/v1/shelve")) {
        const QJsonValue minutes = body.value(QStringLiteral("minutes"));
        // minutes must be a whole JSON number: 60 passes, while 1.5 and "60" give 400.
        if (target.isEmpty() || !minutes.isDouble() || minutes.toDouble() != minutes.toInteger())
            return text(
                400, "Bad Request: {\"target\": \"RIV1\", \"minutes\": 60, \"reason\": \"...\"}");
        const qint64 count = minutes.toInteger();
        // The count is clamped to -1 .. INT_MAX before the int cast, so -5 reaches Shelve as -1
        // and 1e12 reaches it as INT_MAX.
        return outcome(m_commands->Shelve(target,
            int(std::clamp<qint64>(count, -1, std::numeric_limits<int>::max())),
            body.value(QStringLiteral("reason")).toString(), operatorName));
    }
    // Any write path that is neither ack nor shelve is unshelve, the last one in WriteRoutes.
    if (target.isEmpty())
        return text(400, "Bad Request: {\"target\": \"RIV1\"}");
    return outcome(m_commands->Unshelve(target, operatorName));
}

TWebServer::Reply TWebServer::resource(const QString &name, const QByteArray &contentType)
{
    // Reads from the resources that TWebFace registers under :/web/; a missing file is 404.
    QFile file(QStringLiteral(":/web/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return text(404, "Not Found");
    Reply reply { 200, contentType, file.readAll(), {} };
    // Cached makes send write no-cache, so the browser may keep the file but revalidates it; every
    // other reply is no-store.
    reply.Cached = true;
    return reply;
}

bool TWebServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Every parsed request restarts the connection's time-out before it is answered.
    m_connections.RequestArrived(socket);
    Request asked;
    switch (request.method()) {
    case QHttpServerRequest::Method::Get:
        asked.Method = "GET";
        break;
    case QHttpServerRequest::Method::Head:
        asked.Method = "HEAD";
        break;
    case QHttpServerRequest::Method::Post:
        asked.Method = "POST";
        break;
    default:
        // Any other method becomes OTHER, which Answer refuses with 405.
        asked.Method = "OTHER";
        break;
    }
    asked.Path = request.url().path();
    asked.Query = request.query();
    asked.Authorization = request.value("Authorization");
    const QByteArray length = request.value("Content-Length").trimmed();
    asked.HasBody = !request.body().isEmpty() || (!length.isEmpty() && length != "0")
        || !request.value("Transfer-Encoding").isEmpty();
    // Secure follows from the socket's type, and only a TLS listener creates QSslSocket.
    asked.Secure = qobject_cast<QSslSocket *>(socket) != nullptr;
    asked.Body = request.body();
    asked.ContentType = request.value("Content-Type");
    asked.Origin = request.value("Origin");
    asked.FetchSite = request.value("Sec-Fetch-Site");
    asked.Host = request.value("Host");
    // HEAD is answered exactly like GET, with only the body left out.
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
    // Content-Length is always the full body's size, also for HEAD, where writeBody sends nothing.
    responder.writeHeader("Content-Length", QByteArray::number(reply.Body.size()));
    responder.writeBody(withBody ? reply.Body : QByteArray());
}
