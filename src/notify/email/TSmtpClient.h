#pragma once

#include "notify/TRetryPolicy.h"

#include <QString>
#include <functional>

class TMailMessage;
struct TEmailRec;

// The SMTP client of the e-mail sender (libcurl): one connection per message to HostName:Port,
// STARTTLS when UseTLS is set (implicit TLS from the first byte on port 465), AUTH LOGIN when
// Authentification is Login, then the message, then QUIT.
//
// TLS is 1.2 or newer, and the server's certificate and name are checked against the system's
// trusted certificates and the certificate authorities of CAFile, when one is given.
// Credentials never reach the progress texts: the AUTH exchange is shown with its secrets
// replaced. What the server sends reaches the progress texts and the error cleaned
// (PeerText::clean): control characters and escape sequences in a visible form.
//
// A failure is passing (worth another try later) when the server could not be reached or
// looked up, the connection or its TLS layer dropped or timed out, or the server answered 4xx;
// it is lasting when the server answered 5xx (a refused sender or recipient, a refused login),
// the certificate was not trusted or named another host, STARTTLS was not offered, or the
// settings cannot name a server.
//
// Send may run on several sender threads at once (each message has a connection of its own).
// Virtual so that the sender's loop can be tested with a client that fakes the network.
class TSmtpClient
{
public:
    struct Options
    {
        // To reach the server and get through its greeting, EHLO, STARTTLS and the login: a
        // server that takes the connection and never greets holds the sender this long.
        int ConnectTimeoutMs = 30000;
        int TotalTimeoutMs = 120000; // for the whole dialogue of one message
        QString CAFile; // PEM certificate authorities trusted besides the system's ones
    };

    // What the sender hears while one message goes. Any of them may be empty.
    struct Observer
    {
        bool Trace = false; // report the dialogue and the TLS progress (costs a little)
        std::function<void()> Connected; // the server greeted us
        std::function<void(const QString &)>
            SmtpStatus; // one line of the dialogue, "> ..." or "< ..."
        std::function<void(const QString &)> TlsStatus; // one step of the TLS layer
        std::function<bool()> StopRequested; // asked about once a second at least; true aborts
    };

    static inline const QString HiddenText = QStringLiteral("(credentials hidden)");

    TSmtpClient();
    explicit TSmtpClient(Options options);
    virtual ~TSmtpClient();
    TSmtpClient(const TSmtpClient &) = delete;
    TSmtpClient &operator=(const TSmtpClient &) = delete;

    const Options &Settings() const { return m_options; }

    // Sends message through the server that settings name. True when the server took it; false
    // with the reason in *error and its kind in *kind otherwise (never throws).
    virtual bool Send(const TEmailRec &settings, const TMailMessage &message,
        const Observer &observer, QString *error, TFailureKind *kind);

    // libcurl's process-wide set-up; called once from the window thread before any sender runs.
    static void InitLibrary();

private:
    Options m_options;
};
