/*
 * Sends one prepared web hook request per call with libcurl and sorts the outcome into success, a
 * passing failure or a lasting one. Send reads the credential through ReadToken, builds the header
 * list, and points libcurl's body, header and progress callbacks at one Transfer on its own stack.
 * It then performs the request, reads the status and, for a retryable answer, turns the saved
 * Retry-After value into seconds with ParseRetryAfter. The constructor runs libcurl's process-wide
 * set-up before any handle is made.
 */
#include "notify/webhook/TWebhookClient.h"

#include "core/PeerText.h"
#include "notify/email/TSmtpClient.h"
#include "suite/Clock.h"

#include <QFile>
#include <QFileDevice>
#include <QLocale>
#include <QScopeGuard>
#include <QTimeZone>
#include <curl/curl.h>
#include <memory>

namespace {

// Lets unique_ptr free the easy handle with curl_easy_cleanup on every return path of Send.
struct CurlDeleter
{
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};

// The state of one transfer, shared by the three callbacks: the body read so far, the last
// Retry-After value, whether the body reached MaxBody, the caller's stop predicate and whether
// that predicate ended the transfer.
struct Transfer
{
    QByteArray body;
    QByteArray retryAfter;
    bool full = false;
    const std::function<bool()> *stop = nullptr;
    bool stopped = false;
};

size_t writeBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const qsizetype bytes = qsizetype(size * count);
    // Room left before MaxBody. With 60 KiB read and an 8 KiB chunk, room is 4 KiB, so 4 KiB are
    // kept and full is set.
    const qsizetype room = TWebhookClient::MaxBody - t->body.size();
    if (bytes > room) {
        // Enough of the answer: the rest is not read at all.
        t->body.append(data, room);
        t->full = true;
        // Returning less than was given makes libcurl end the transfer with CURLE_WRITE_ERROR;
        // full tells Send that this was a cut answer and not a failure.
        return 0;
    }
    t->body.append(data, bytes);
    return size_t(bytes);
}

size_t readHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    // libcurl calls this once per header line, with its line ending, which trimmed removes.
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    static const QByteArray name = "retry-after:";
    // The prefix match ignores case. A line that is only the name, with no value, is skipped. A
    // later Retry-After overwrites an earlier one, and the value is cut to 100 bytes.
    if (line.size() > name.size() && line.left(name.size()).toLower() == name)
        t->retryAfter = line.mid(name.size()).trimmed().left(100);
    // Returning the full count keeps the transfer going.
    return size * count;
}

int progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *t = static_cast<Transfer *>(user);
    // An empty function object is never called. A nonzero return makes libcurl abort with
    // CURLE_ABORTED_BY_CALLBACK, which passingCode treats as passing.
    if (t->stop && *t->stop && (*t->stop)()) {
        t->stopped = true;
        return 1;
    }
    return 0;
}

// Transport failures worth another try: name resolution, connecting, time-outs, dropped or empty
// answers, the TLS handshake, memory and a stop request. Any other code, such as a rejected
// certificate, counts as lasting.
bool passingCode(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_ABORTED_BY_CALLBACK:
        return true;
    default:
        return false;
    }
}

} // namespace

TWebhookClient::TWebhookClient()
    : TWebhookClient(Options())
{ }

TWebhookClient::TWebhookClient(Options options)
    : m_options(std::move(options))
{
    // Runs in every constructor, since the default constructor delegates here.
    TSmtpClient::InitLibrary(); // libcurl's process-wide set-up, once
}

TWebhookClient::~TWebhookClient() = default;

// Checks run in order: existence, then that no group or other permission bit is set (a mode of
// 0640 fails, 0600 passes), then readability. Only a bounded first line is read, and it must not
// be blank after trimming.
std::optional<QString> TWebhookClient::ReadToken(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.exists()) {
        *error = QStringLiteral("The token file %1 does not exist").arg(path);
        return std::nullopt;
    }
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
        | QFileDevice::ExeOther;
    if (file.permissions() & others) {
        *error = QStringLiteral("The token file %1 may be read by others: make it private "
                                "(chmod 600)")
                     .arg(path);
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error
            = QStringLiteral("The token file %1 cannot be read: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QString token = QString::fromUtf8(file.readLine(4096)).trimmed();
    if (token.isEmpty()) {
        *error = QStringLiteral("The token file %1 holds no token on its first line").arg(path);
        return std::nullopt;
    }
    return token;
}

// A plain integer is taken as seconds: "120" gives 120, a negative gives -1, and anything above a
// day is capped at 86400. Otherwise the value is read as an HTTP date in the C locale with a
// trailing " GMT" removed. It is taken as UTC and turned into seconds from now, clamped to 0 for a
// past date and to one day at most. An empty or unreadable value gives -1.
int TWebhookClient::ParseRetryAfter(const QByteArray &value, const QDateTime &now)
{
    bool ok = false;
    const qint64 seconds = value.trimmed().toLongLong(&ok);
    if (ok)
        return seconds < 0 ? -1 : int(qMin<qint64>(seconds, 24 * 3600));
    QDateTime at = QLocale::c().toDateTime(
        QString::fromLatin1(value.trimmed()).chopped(value.trimmed().endsWith(" GMT") ? 4 : 0),
        QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    if (!at.isValid())
        return -1;
    at.setTimeSpec(Qt::UTC);
    return int(qBound(qint64(0), now.secsTo(at), qint64(24 * 3600)));
}

TWebhookClient::Result TWebhookClient::Send(const TWebhookFormat::Request &request,
    const QString &tokenFile, const std::function<bool()> &stopRequested)
{
    Result result;
    QString token;
    // An empty or blank token file name means the request carries no credential.
    if (!tokenFile.trimmed().isEmpty()) {
        const std::optional<QString> read = ReadToken(tokenFile.trimmed(), &result.Error);
        if (!read)
            return result; // lasting until someone fixes the file
        token = *read;
    }

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        result.Error = QStringLiteral("The HTTP client could not be made");
        // Only failures judged temporary set Passing; the token-file and header failures keep the
        // default Lasting.
        result.Kind = TFailureKind::Passing;
        return result;
    }
    CURL *c = curl.get();
    Transfer transfer;
    transfer.stop = &stopRequested;
    char errorText[CURL_ERROR_SIZE] = {};

    curl_slist *headers = nullptr;
    const auto freeHeaders = qScopeGuard([&] { curl_slist_free_all(headers); });
    QList<QByteArray> lines = request.Headers;
    lines.append("Expect:"); // no 100-continue round trip
    const QByteArray userPassword = token.toUtf8();
    // A token with a colon is a user and password for basic authentication; any other token goes
    // out as a bearer header.
    const bool basic = token.contains(QLatin1Char(':'));
    if (!token.isEmpty() && !basic)
        lines.append("Authorization: Bearer " + token.toUtf8());
    for (const QByteArray &line : lines) {
        // Each header, the caller's included, is checked so that no value can split into extra
        // header lines; such a request fails as lasting.
        if (line.contains('\r') || line.contains('\n')) {
            result.Error = QStringLiteral("A header of the request would hold a line break");
            return result;
        }
        // Only a non-null result replaces headers, so the scope guard frees whatever list was
        // built.
        curl_slist *grown = curl_slist_append(headers, line.constData());
        if (!grown) {
            result.Error = QStringLiteral("Out of memory for the request's headers");
            result.Kind = TFailureKind::Passing;
            return result;
        }
        headers = grown;
    }

    curl_easy_setopt(c, CURLOPT_URL, request.Url.constData());
    // Only http and https are allowed and redirects are not followed, so a 3xx reaches the status
    // check below.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Signals are turned off because Send may run on several threads at once.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(m_options.ConnectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(m_options.TotalTimeoutMs));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    // The method comes from the request (POST or PUT). POSTFIELDS with an explicit size sends the
    // body as given, an empty one included.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.Method.constData());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.Body.constData());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.Body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "NBAlarm");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    // The progress callback runs only with NOPROGRESS off; it is what lets stopRequested end the
    // transfer.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // TLS 1.2 is the lowest version allowed, and both the certificate and the host name are
    // checked.
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // The CA file option is set only when CAFile is not empty; the local copy stays alive until
    // the transfer ends.
    const QByteArray caFile = m_options.CAFile.toLocal8Bit();
    if (!caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
    QByteArray user;
    QByteArray password;
    if (basic) {
        // The token is split at the first colon: "u:p:q" gives user "u" and password "p:q".
        const qsizetype colon = userPassword.indexOf(':');
        user = userPassword.left(colon);
        password = userPassword.mid(colon + 1);
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    }

    const CURLcode code = curl_easy_perform(c);
    // Status stays 0 when no response came.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.Status);
    result.BodyRead = transfer.body.size();
    // An answer cut at MaxBody still told its status.
    const bool answered = code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.full);
    if (answered && result.Status >= 200 && result.Status < 300) {
        result.Sent = true;
        return result;
    }
    if (answered) {
        // At most 200 bytes of the answer, collapsed to one line and passed through
        // PeerText::clean, go into the error.
        const QString said = PeerText::clean(transfer.body.left(200).simplified());
        result.Error = QStringLiteral("the server answered %1").arg(result.Status);
        if (result.Status >= 300 && result.Status < 400)
            result.Error += QStringLiteral(" (a redirect, which is not followed)");
        if (!said.isEmpty())
            result.Error += QStringLiteral(": ") + said;
        // Only 5xx and 429 answers are passing, and their Retry-After is parsed against the
        // current UTC time; it stays -1 when absent or unreadable. Other non-2xx answers, 1xx and
        // 3xx included, keep Kind Lasting.
        if (result.Status >= 500 || result.Status == 429) {
            result.Kind = TFailureKind::Passing;
            result.RetryAfterSeconds
                = ParseRetryAfter(transfer.retryAfter, Clock::currentDateTime().toUTC());
        }
        return result;
    }
    // The stop message takes precedence. Otherwise libcurl's detailed error buffer is used, and
    // failing that its generic text for the code.
    result.Kind = passingCode(code) ? TFailureKind::Passing : TFailureKind::Lasting;
    if (transfer.stopped)
        result.Error = QStringLiteral("Sending stopped before the server answered");
    else if (errorText[0])
        result.Error = PeerText::clean(QByteArray(errorText).trimmed());
    else
        result.Error = QString::fromUtf8(curl_easy_strerror(code));
    return result;
}
