#include "notify/email/TSmtpClient.h"

#include "core/PeerText.h"
#include "core/TEmailRec.h"
#include "notify/email/TMailMessage.h"

#include <QByteArrayList>
#include <QScopeGuard>
#include <QSysInfo>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace {

// The state of one message's transfer, shared with libcurl's callbacks.
struct Transfer
{
    // The observer is held by reference, so a Transfer must not outlive the Observer given to
    // Send; both live for the length of that one call.
    Transfer(const TSmtpClient::Observer &o, const QByteArray &c)
        : observer(o)
        , content(c)
    { }

    const TSmtpClient::Observer &observer;
    QByteArray content;
    // How many bytes of content readContent has handed to libcurl so far; it never passes
    // content.size().
    qsizetype sent = 0;
    // Set by the first 220 line, so Connected fires once per transfer.
    bool connected = false;
    bool inAuth = false; // between our AUTH and the server's verdict
    bool stopped = false;
    QByteArrayList secrets; // texts that no progress line may carry
};

// libcurl's upload callback: copies at most size*count bytes from offset sent, and returns 0 once
// everything is gone, which ends the message. Example: 1000 bytes of content and a 640-byte buffer
// give 640, then 360, then 0.
size_t readContent(char *buffer, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const qsizetype n = qMin(qsizetype(size * count), t->content.size() - t->sent);
    memcpy(buffer, t->content.constData() + t->sent, size_t(n));
    t->sent += n;
    return size_t(n);
}

// The four byte counts are ignored; the callback serves only to poll StopRequested. A nonzero
// return makes libcurl abort the transfer, and stopped lets Send report the stop instead of
// libcurl's own text.
int progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *t = static_cast<Transfer *>(user);
    if (t->observer.StopRequested && t->observer.StopRequested()) {
        t->stopped = true;
        return 1; // aborts the transfer
    }
    return 0;
}

// A line of the dialogue or the TLS layer as a status line may show it: never a secret, and
// nothing of the server's that could paint a terminal or forge a log line.
QString visible(const Transfer &t, const QByteArray &line)
{
    // A line holding any secret is replaced whole rather than partly masked, so no fragment of it
    // shows; the secrets include the base64 forms because AUTH LOGIN sends user and password that
    // way.
    for (const QByteArray &secret : t.secrets) {
        if (line.contains(secret))
            return TSmtpClient::HiddenText;
    }
    return PeerText::clean(line);
}

// Lines from the server: the greeting marks the connection; the AUTH exchange ends with the
// first answer that is not a further challenge.
void serverLines(Transfer &t, const QByteArray &data)
{
    for (QByteArray line : data.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        // Only the first 220 counts as the greeting; a later 220, such as the answer to STARTTLS,
        // does not fire Connected again.
        if (!t.connected && line.startsWith("220")) {
            t.connected = true;
            if (t.observer.Connected)
                t.observer.Connected();
        }
        // 334 is the server's challenge during AUTH LOGIN; any other reply, 235 or 535 alike, ends
        // the exchange so our next commands show again.
        if (t.inAuth && !line.startsWith("334"))
            t.inAuth = false;
        if (t.observer.SmtpStatus)
            t.observer.SmtpStatus(QStringLiteral("< ") + visible(t, line));
    }
}

// Our commands: the AUTH exchange shows its mechanism only.
void clientLines(Transfer &t, const QByteArray &data)
{
    for (QByteArray line : data.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        QString shown;
        // Matched case-insensitively. "AUTH LOGIN dXNlcg==" is shown as "AUTH LOGIN (credentials
        // hidden)"; a bare "AUTH LOGIN" shows as it is.
        if (line.left(5).toUpper() == "AUTH ") {
            t.inAuth = true;
            const QByteArrayList words = line.split(' ');
            shown = QString::fromLatin1(words.mid(0, 2).join(' '));
            if (words.size() > 2)
                shown += QLatin1Char(' ') + TSmtpClient::HiddenText;
        } else if (t.inAuth) {
            shown = TSmtpClient::HiddenText;
        } else {
            shown = visible(t, line);
        }
        if (t.observer.SmtpStatus)
            t.observer.SmtpStatus(QStringLiteral("> ") + shown);
    }
}

// Only lines starting with one of these prefixes (compared case-sensitively) count as TLS steps;
// libcurl's other informational text is dropped.
bool isTlsText(const QByteArray &line)
{
    static const char *const starts[]
        = { "TLS", "SSL", "ALPN", "CAfile", "CApath", "Server certificate",
              "subject:", "start date:", "expire date:", "issuer:", "subjectAltName", "common name",
              "successfully set certificate", "old SSL session" };
    for (const char *start : starts) {
        if (line.startsWith(start))
            return true;
    }
    return false;
}

// Installed only when observer.Trace is set; it must return 0 for libcurl to go on.
int debug(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const QByteArray text(data, qsizetype(size));
    switch (type) {
    case CURLINFO_HEADER_IN:
        serverLines(*t, text);
        break;
    case CURLINFO_HEADER_OUT:
        clientLines(*t, text);
        break;
    case CURLINFO_TEXT:
        for (QByteArray line : text.split('\n')) {
            line = line.trimmed();
            if (isTlsText(line) && t->observer.TlsStatus)
                t->observer.TlsStatus(visible(*t, line));
        }
        break;
    default:
        break; // message data and raw TLS records
    }
    return 0;
}

// Refuses control characters, blanks, DEL and the characters that would change the URL's
// structure: path, query, fragment, user part, brackets and percent escapes. A colon passes so an
// IPv6 literal can be bracketed later; an empty name is refused.
bool isHostName(const QString &host)
{
    for (const QChar c : host) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f
            || QStringLiteral("/?#@[]\\%<>\"").contains(c))
            return false;
    }
    return !host.isEmpty();
}

// The name we give in EHLO: this machine's, where it is a plain host name.
QByteArray ehloName()
{
    const QByteArray name = QSysInfo::machineHostName().toLatin1();
    for (const char c : name) {
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'))
            return "localhost";
    }
    return name.isEmpty() ? QByteArray("localhost") : name;
}

// Whether a failed transfer is worth another try. The server's last reply decides where it was a
// refusal (4xx: try later, 5xx: no); else the transfer's own failure does.
TFailureKind failureKind(CURLcode result, long replyCode)
{
    // The reply code wins over libcurl's result: 421 gives Passing and 550 gives Lasting. With no
    // reply at all the code is 0 and the result decides.
    if (replyCode >= 400 && replyCode < 500)
        return TFailureKind::Passing;
    if (replyCode >= 500 && replyCode < 600)
        return TFailureKind::Lasting;
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR: // the TLS connection dropped before it stood
    case CURLE_AGAIN:
    // Local shortages at the moment of sending, not faults of the settings, so a later try may
    // succeed.
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
        return TFailureKind::Passing;
    default:
        // A refused login or certificate, STARTTLS not offered, a reply that is no SMTP: the
        // same try would fail the same way.
        return TFailureKind::Lasting;
    }
}

struct CurlDeleter
{
    // Lets the unique_ptr free the easy handle on every return of Send.
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};

} // namespace

TSmtpClient::TSmtpClient()
    : TSmtpClient(Options())
{ }

// Each client runs the global set-up; call_once keeps further calls from repeating it.
TSmtpClient::TSmtpClient(Options options)
    : m_options(std::move(options))
{
    InitLibrary();
}

TSmtpClient::~TSmtpClient() = default;

void TSmtpClient::InitLibrary()
{
    static std::once_flag once;
    // curl_global_init is run only by the first caller; threads arriving meanwhile wait until it
    // has finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool TSmtpClient::Send(const TEmailRec &settings, const TMailMessage &message,
    const Observer &observer, QString *error, TFailureKind *kind)
{
    // The settings' own faults stay until someone edits them.
    *kind = TFailureKind::Lasting;
    // Until the handle exists every failure comes from the settings; only later failures change
    // kind.
    const QString host = settings.HostName.trimmed();
    if (host.isEmpty()) {
        *error = QStringLiteral("No SMTP host: the host name is empty");
        return false;
    }
    if (!isHostName(host)) {
        *error = QStringLiteral("The SMTP host name holds a character that no host name has");
        return false;
    }
    if (settings.Port < 1 || settings.Port > 65535) {
        *error = QStringLiteral("Port %1 is not a TCP port (1 to 65535)").arg(settings.Port);
        return false;
    }

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        *error = QStringLiteral("The SMTP client could not be made");
        *kind = TFailureKind::Passing;
        return false;
    }
    CURL *c = curl.get();
    Transfer transfer(observer, message.Content);
    const bool login = settings.Authentification == TEmailRec::AuthLogin;
    if (login) {
        const QByteArray user = settings.UserName.toUtf8();
        const QByteArray password = settings.Password.toUtf8();
        // An empty secret is skipped because it is contained in every line and would hide the
        // whole dialogue.
        for (const QByteArray &secret : { user.toBase64(), password.toBase64() })
            if (!secret.isEmpty())
                transfer.secrets.append(secret);
        // A raw password shorter than 3 bytes is not masked in its plain form, only as base64.
        if (password.size() >= 3)
            transfer.secrets.append(password);
    }

    // Implicit TLS is what port 465 speaks; every other port upgrades with STARTTLS.
    const bool implicitTls = settings.UseTLS && settings.Port == 465;
    const QString hostPart
        = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    const QByteArray url
        = (implicitTls ? QByteArrayLiteral("smtps://") : QByteArrayLiteral("smtp://"))
        + hostPart.toUtf8() + ':' + QByteArray::number(settings.Port) + '/' + ehloName();

    // The guard frees the list on every return, including a failure part way through building it.
    curl_slist *recipients = nullptr;
    const auto freeRecipients = qScopeGuard([&] { curl_slist_free_all(recipients); });
    for (const QString &r : message.Recipients) {
        // On failure curl_slist_append returns null and leaves the old list as it was, so
        // recipients keeps only what was built and the guard still frees it.
        curl_slist *grown = curl_slist_append(recipients, ('<' + r.toUtf8() + '>').constData());
        if (!grown) {
            *error = QStringLiteral("Out of memory for the recipient list");
            *kind = TFailureKind::Passing;
            return false;
        }
        recipients = grown;
    }
    const QByteArray sender = '<' + message.Sender.toUtf8() + '>';
    // Zeroed so that an empty first byte means libcurl wrote no message.
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    // Limits the transfer to the two SMTP schemes.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Keeps libcurl from using signals for its timeouts, which matters when Send runs on several
    // threads at once.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The connection is closed after this one message and never kept for another.
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(m_options.ConnectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(m_options.TotalTimeoutMs));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, sender.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readContent);
    curl_easy_setopt(c, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(transfer.content.size()));
    // Progress reporting must be switched on, or libcurl never calls progress and StopRequested is
    // never asked.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

    // With ALL, a server that offers no STARTTLS makes the transfer fail instead of going on in
    // plain text; without UseTLS even port 465 is spoken without TLS.
    curl_easy_setopt(c, CURLOPT_USE_SSL, long(settings.UseTLS ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // Value 2 requires the certificate's name to match the host.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without CAFile only libcurl's default trust store is used.
    const QByteArray caFile = m_options.CAFile.toLocal8Bit();
    if (!caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());

    const QByteArray user = settings.UserName.toUtf8();
    const QByteArray password = settings.Password.toUtf8();
    if (login) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
        // Restricts the login to the LOGIN mechanism, the one clientLines and serverLines mask.
        curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }

    if (observer.Trace) {
        curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, debug);
        curl_easy_setopt(c, CURLOPT_DEBUGDATA, &transfer);
    }

    const CURLcode result = curl_easy_perform(c);
    if (result == CURLE_OK)
        return true;
    long replyCode = 0;
    // The last SMTP reply code, or 0 when the server never answered.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &replyCode);
    *kind = failureKind(result, replyCode);
    // A stop is reported first, since libcurl's own text would only say that a callback aborted.
    if (transfer.stopped)
        *error = QStringLiteral("Sending stopped before the server took the message");
    else if (errorText[0])
        *error = PeerText::clean(QByteArray(errorText).trimmed()); // may quote the server
    else
        *error = QString::fromUtf8(curl_easy_strerror(result));
    return false;
}
