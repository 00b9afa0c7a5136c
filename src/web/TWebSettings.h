#pragma once

#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <optional>

class TSuiteConfig;

// The [Web] section of the suite configuration, checked: the addresses the web face may serve
// and, for each that it may not, an error line that says why. An address on the loopback is
// served as plain HTTP without a password; any other only over TLS (CertFile, KeyFile) and with
// a password file (PasswordFile, mode 0600 or 0400). Nothing is listened on here: the console
// and --check-config both read the same verdict.
class TWebSettings final
{
public:
    static constexpr quint16 DefaultPort = 9470;

    struct Endpoint
    {
        QString Text; // as written ("127.0.0.1:9470")
        QHostAddress Address;
        quint16 Port = DefaultPort;
        bool Secure = false; // beyond the loopback: TLS and a password
    };

    static TWebSettings FromSuite(const TSuiteConfig &config);

    // "address:port", "[v6-address]:port", "address" (the default port) or "localhost[:port]";
    // port 0 is any free port. Nothing when the text is none of them.
    static std::optional<Endpoint> ParseEndpoint(const QString &text);
    // Why a password file may not be used (missing, unreadable, mode beyond 0600); empty: none.
    static QString PasswordFileProblem(const QString &path);
    // The page's address as others reach it (the first address served; a wildcard address
    // names this computer); empty when none is served.
    QString PageUrl() const;

    QList<Endpoint> Endpoints; // those that may be served
    QStringList Problems; // one error line per address that is not served
    QSslConfiguration Tls; // the certificate and key, when any endpoint is secure
    QString PasswordFile;
};
