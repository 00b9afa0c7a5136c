/*
 * Turns the suite configuration's web listen addresses into a checked verdict without opening any
 * socket: a list of endpoints that may be served, and one error line for each address that may
 * not. FromSuite parses each address with ParseEndpoint. Loopback addresses pass straight through.
 * The first address beyond the loopback triggers a single TLS load (certificate chain and key) and
 * a single password-file check, and that outcome is reused for every later secure address. PageUrl
 * then builds the page's address from the first accepted endpoint.
 */
#include "web/TWebSettings.h"

#include "core/PasswordFile.h"
#include "suite/TSuiteConfig.h"

#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslKey>
#include <QSysInfo>
#include <QUrl>

namespace {

QString notServed(const QString &endpoint, const QString &why)
{
    return QStringLiteral("Error: Web: %1 is not served: %2").arg(endpoint, why);
}

// The certificate chain and key of the TLS listeners; the problem when they cannot be read.
QString loadTls(const TSuiteConfig &config, QSslConfiguration &tls)
{
    // Both paths are needed; when either is empty nothing is read and the listener is refused with
    // this hint.
    if (config.WebCertFile.isEmpty() || config.WebKeyFile.isEmpty())
        return QStringLiteral("an address beyond the loopback needs TLS: set CertFile and KeyFile");
    // Every certificate found in the file is kept, in order, as the chain; a file with none that
    // can be read fails.
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(config.WebCertFile);
    if (chain.isEmpty())
        return QStringLiteral("no certificate can be read from %1").arg(config.WebCertFile);
    QFile keyFile(config.WebKeyFile);
    if (!keyFile.open(QIODevice::ReadOnly))
        return QStringLiteral("the key %1 cannot be read (%2)")
            .arg(config.WebKeyFile, keyFile.errorString());
    const QByteArray pem = keyFile.readAll();
    // The same PEM bytes are tried as an RSA key and then as an EC key; if neither reading yields
    // a key, the file is rejected.
    QSslKey key(pem, QSsl::Rsa);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Ec);
    if (key.isNull())
        return QStringLiteral("the key %1 is no PEM RSA or EC key").arg(config.WebKeyFile);
    tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    // Clients are not asked for a certificate; over TLS they name themselves through the password
    // file instead.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    // An empty string means success, with tls filled in; on every earlier return tls is left as it
    // was.
    return {};
}

} // namespace

std::optional<TWebSettings::Endpoint> TWebSettings::ParseEndpoint(const QString &text)
{
    QString host = text.trimmed();
    QString port;
    // Bracketed IPv6, e.g. "[::1]:8080": close is 4, rest ":8080", so port "8080" and host "::1";
    // "[::1]" keeps the default port, while "[::1]:" or "[::1]x" is refused.
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        const QString rest = host.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return std::nullopt;
        port = rest.mid(1);
        host = host.mid(1, close - 1);
        if (!rest.isEmpty() && port.isEmpty())
            return std::nullopt;
    } else if (host.count(QLatin1Char(':')) == 1) {
        port = host.section(QLatin1Char(':'), 1);
        host = host.section(QLatin1Char(':'), 0, 0);
        if (port.isEmpty())
            return std::nullopt;
    }
    Endpoint endpoint;
    endpoint.Text = text.trimmed();
    if (!port.isEmpty()) {
        bool ok = false;
        const uint number = port.toUInt(&ok);
        // Non-digits fail toUInt and "70000" exceeds the range, so both are refused; port 0
        // passes.
        if (!ok || number > 65535)
            return std::nullopt;
        endpoint.Port = quint16(number);
    }
    // Only "localhost" is mapped, to the IPv4 loopback; any other name is not resolved, so
    // QHostAddress stays null and the text is refused.
    endpoint.Address = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        ? QHostAddress(QHostAddress::LocalHost)
        : QHostAddress(host);
    // An empty host, as in ":9470" or "[]:9470", is refused even if the address parse did not
    // fail.
    if (endpoint.Address.isNull() || host.isEmpty())
        return std::nullopt;
    endpoint.Secure = !endpoint.Address.isLoopback();
    return endpoint;
}

QString TWebSettings::PasswordFileProblem(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("an address beyond the loopback needs a PasswordFile");
    return PasswordFile::Problem(path);
}

TWebSettings TWebSettings::FromSuite(const TSuiteConfig &config)
{
    TWebSettings settings;
    settings.PasswordFile = config.WebPasswordFile;
    // Stays empty while only loopback addresses are seen, so such a configuration never reads the
    // certificate, key or password file.
    std::optional<QString> secureProblem; // checked once, at the first secure endpoint
    for (const QString &text : config.WebListen) {
        const std::optional<Endpoint> endpoint = ParseEndpoint(text);
        if (!endpoint) {
            settings.Problems.append(
                QStringLiteral("Error: Web: %1 is not an address and port to listen on").arg(text));
            continue;
        }
        if (endpoint->Secure) {
            if (!secureProblem) {
                QString problem = loadTls(config, settings.Tls);
                // The password file is checked only once TLS has loaded, so the reason given is
                // the first problem found.
                if (problem.isEmpty())
                    problem = PasswordFileProblem(config.WebPasswordFile);
                secureProblem = problem;
            }
            // After a failure every secure address gets its own error line with the same reason;
            // loopback addresses are still served.
            if (!secureProblem->isEmpty()) {
                settings.Problems.append(notServed(endpoint->Text, *secureProblem));
                continue;
            }
        }
        settings.Endpoints.append(*endpoint);
    }
    return settings;
}

QString TWebSettings::PageUrl() const
{
    if (Endpoints.isEmpty())
        return {};
    const Endpoint &e = Endpoints.first();
    // A wildcard address can't be dialled by others, so the machine's host name is shown instead.
    const bool any = e.Address == QHostAddress::Any || e.Address == QHostAddress::AnyIPv6
        || e.Address == QHostAddress::AnyIPv4;
    QUrl page;
    page.setScheme(e.Secure ? QStringLiteral("https") : QStringLiteral("http"));
    page.setHost(any ? QSysInfo::machineHostName() : e.Address.toString());
    page.setPort(e.Port);
    page.setPath(QStringLiteral("/"));
    return page.toString();
}
