/*
 * Owns the web face's parts and wires them together. The server reads the status source and
 * recorder, checks passwords and counts connections. Each Start opens one TWebListener per served
 * address and binds it to that server. Secure listeners open only when the password file loads.
 * The first plain listener that opens makes the operator token, writes it to a private file and
 * passes it to the server. The destructor stops everything before it deletes the server.
 */
#include "web/TWebFace.h"

#include "suite/Clock.h"
#include "suite/RuntimeFolder.h"
#include "web/TWebConnections.h"
#include "web/TWebListener.h"
#include "web/TWebPasswords.h"
#include "web/TWebRecorder.h"
#include "web/TWebServer.h"
#include "web/TWebStatusSource.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTcpSocket>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef NB_VERSION
#define NB_VERSION "0.0.0"
#endif

// The page's files are compiled into the core library: a static library's resources are
// registered by hand.
static void initWebResources()
{
    Q_INIT_RESOURCE(web);
}

namespace {

QString url(const TWebSettings::Endpoint &endpoint, quint16 port)
{
    const QString host = endpoint.Address.protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + endpoint.Address.toString() + QLatin1Char(']')
        : endpoint.Address.toString();
    return QStringLiteral("%1://%2:%3/")
        .arg(endpoint.Secure ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(port);
}

// A new token: 32 random bytes from the system's generator, in hex.
QByteArray newToken()
{
    // Eight quint32 words fill the 32 bytes, so the hex token is 64 characters long.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(
        reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / sizeof(quint32));
    return bytes.toHex();
}

// Writes the token to a file only this user may read; why not, or nothing.
QString writePrivate(const QString &path, const QByteArray &content)
{
    if (const QString problem = PrepareRuntimeFolder(); !problem.isEmpty())
        return problem;
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW refuses to open through a symbolic link at the path, and mode 0600 applies only
    // to a newly made file; the fchmod below narrows a file that already existed.
    const int fd
        = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    const QByteArray line = content + '\n';
    const bool written = ::fchmod(fd, 0600) == 0
        && ::write(fd, line.constData(), size_t(line.size())) == ssize_t(line.size());
    const QString reason = written ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return reason;
}

} // namespace

QString TWebFace::TokenFile()
{
    return QDir(RuntimeFolder()).filePath(QStringLiteral("nbalarm-web-token"));
}

void TWebFace::SetOperator(TOperatorCommands *commands, TWebServer::AuditReader audit)
{
    m_server->SetOperator(commands, std::move(audit));
}

TWebFace::TWebFace(std::unique_ptr<TWebStatusSource> source, StatusSink status, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_status(std::move(status))
    , m_recorder(std::make_unique<TWebRecorder>())
    , m_passwords(std::make_unique<TWebPasswords>())
    , m_connections(new TWebConnections(this))
{
    initWebResources();
    TWebApi::Identity identity { QStringLiteral(NB_VERSION), QSysInfo::machineHostName(),
        Clock::currentDateTime() };
    m_server
        = new TWebServer(*m_source, *m_recorder, m_passwords.get(), *m_connections, identity, this);
}

TWebFace::~TWebFace()
{
    Stop();
    delete m_server; // before the source and recorder it reads
    m_server = nullptr;
}

TConsoleObserver &TWebFace::Observer() const
{
    return *m_recorder;
}

void TWebFace::Start(const TWebSettings &settings)
{
    // Stopping first means a second Start drops the old listeners, ports and token before opening
    // new ones.
    Stop();
    for (const QString &problem : settings.Problems)
        m_status(problem);
    bool secure = false;
    for (const TWebSettings::Endpoint &endpoint : settings.Endpoints)
        secure = secure || endpoint.Secure;
    // The password file is loaded only when some address is secure. If it fails, each secure
    // address is reported and secure becomes false, so the loop below skips them all.
    if (secure) {
        QString problem;
        if (!m_passwords->Load(settings.PasswordFile, &problem)) {
            for (const TWebSettings::Endpoint &endpoint : settings.Endpoints)
                if (endpoint.Secure)
                    m_status(QStringLiteral("Error: Web: %1 is not served: %2")
                                 .arg(endpoint.Text, problem));
            secure = false;
        }
    }
    for (const TWebSettings::Endpoint &endpoint : settings.Endpoints) {
        if (endpoint.Secure && !secure)
            continue;
        auto *listener
            = new TWebListener(*m_connections, endpoint.Secure ? &settings.Tls : nullptr, this);
        // A listener that cannot bind is reported and deleted, and the remaining addresses are
        // still tried.
        if (!listener->listen(endpoint.Address, endpoint.Port)) {
            m_status(QStringLiteral("Error: Web: cannot listen at %1 (%2); the console goes on "
                                    "without it")
                         .arg(endpoint.Text, listener->errorString()));
            delete listener;
            continue;
        }
        // serverPort is the port really bound: a configured port 0 shows here as the one the
        // system chose.
        m_ports.append(listener->serverPort());
        m_server->bind(listener); // the server owns it from here
        m_status(QStringLiteral("Web status page at ") + url(endpoint, listener->serverPort()));
        // Only the first plain listener makes a token, and later plain ones share it. If the file
        // cannot be written, the token is still handed to the server, but no one can read it from
        // the file.
        if (!endpoint.Secure && m_token.isEmpty()) {
            m_token = newToken();
            if (const QString problem = writePrivate(TokenFile(), m_token); problem.isEmpty())
                m_status(TokenText.arg(TokenFile()));
            else
                m_status(QStringLiteral("Error: Web: the operator token cannot be written to %1 "
                                        "(%2): the loopback takes no operator's command")
                             .arg(TokenFile(), problem));
        }
    }
    // Without a plain listener this hands over an empty token, and credentialUser then accepts no
    // Bearer header at all.
    m_server->SetToken(m_token);
}

void TWebFace::Stop()
{
    m_ports.clear();
    // The file is removed only while a token is held, so a Stop before any plain listener leaves
    // an existing file alone.
    if (!m_token.isEmpty()) {
        m_token.clear();
        m_server->SetToken({});
        QFile::remove(TokenFile());
    }
    // The listeners and their connections (the server's children) go; the server stays.
    for (QTcpServer *listener : m_server->servers()) {
        listener->close();
        delete listener;
    }
    // Aborting does not delete a socket; TWebConnections keeps counting each one until its object
    // is destroyed.
    for (QTcpSocket *socket : m_server->findChildren<QTcpSocket *>())
        socket->abort();
}

QList<quint16> TWebFace::Ports() const
{
    return m_ports;
}
