#pragma once

#include "notify/TRetryPolicy.h"
#include "notify/webhook/TWebhookFormat.h"

#include <QString>
#include <functional>

// The HTTP client of the web hook senders (libcurl): one request per try, TLS 1.2 or newer with
// the server's certificate and name checked against the system's trusted certificates and the
// authorities of CAFile ([Web] CAFile of the suite configuration), redirects never followed, and
// at most MaxBody bytes of the answer read (the transfer stops there).
//
// The credential comes from the target's TokenFile at every try (a renewed token counts at
// once): its first line is "user:password" (basic authentication) or a bearer token. The file
// must be private to its owner. No secret reaches an error text.
//
// A 2xx answer is success. A 5xx, a 429 (with its Retry-After), a time-out or a connection
// that failed or dropped is a passing failure; any other answer (another 4xx, a redirect) and
// an untrusted certificate are lasting ones. Send may run on several threads at once.
class TWebhookClient
{
public:
    static constexpr qsizetype MaxBody = 64 * 1024;

    struct Options
    {
        int ConnectTimeoutMs = 10000;
        int TotalTimeoutMs = 30000;
        QString CAFile;
    };

    struct Result
    {
        bool Sent = false;
        TFailureKind Kind = TFailureKind::Lasting;
        QString Error;
        long Status = 0; // the HTTP status; 0 when none came
        int RetryAfterSeconds = -1; // a 429's or 503's Retry-After; -1 when none
        qsizetype BodyRead = 0; // how much of the answer was read
    };

    TWebhookClient();
    explicit TWebhookClient(Options options);
    virtual ~TWebhookClient();
    TWebhookClient(const TWebhookClient &) = delete;
    TWebhookClient &operator=(const TWebhookClient &) = delete;

    const Options &Settings() const { return m_options; }

    // Makes the request; stopRequested (may be empty) is asked about once a second at least and
    // ends the transfer when true.
    virtual Result Send(const TWebhookFormat::Request &request, const QString &tokenFile,
        const std::function<bool()> &stopRequested);

    // The first line of a private token file, or nothing with the reason in *error.
    static std::optional<QString> ReadToken(const QString &path, QString *error);
    // Retry-After as seconds from now: "120" or an HTTP date; -1 when it says neither.
    static int ParseRetryAfter(const QByteArray &value, const QDateTime &now);

private:
    Options m_options;
};
