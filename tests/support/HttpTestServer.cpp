/*
 * Serves HTTP, or HTTPS when given a certificate and key, on a free loopback port for tests. Each
 * connection gathers bytes until a full request head and body, records the parsed Request in
 * m_requests and answers it from m_handler, or with a default Response when there is none. Every
 * answer closes its connection; one with StreamBytes sends that many filler bytes only as fast as
 * the client takes them.
 */
#include "support/HttpTestServer.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    default:
        // Statuses not named here get the phrase "Status".
        return "Status";
    }
}

} // namespace

HttpTestServer::HttpTestServer() = default;
HttpTestServer::~HttpTestServer() = default;

bool HttpTestServer::Listen(const QString &certFile, const QString &keyFile)
{
    if (!certFile.isEmpty()) {
        QFile cert(certFile);
        QFile key(keyFile);
        // If either file cannot be read no server is made and Listen() fails.
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
            return false;
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(&cert, QSsl::Pem));
        // The key is read as an elliptic-curve key in PEM form.
        tls.setPrivateKey(QSslKey(&key, QSsl::Ec, QSsl::Pem));
        // Clients are not asked for certificates.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(tls);
        m_server = std::move(server);
        m_tls = true;
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    QObject::connect(
        m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(), [this] {
            // Takes every connection waiting, not just one per signal.
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                accept(socket);
        });
    // Port 0 lets the system choose; Port() tells which.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 HttpTestServer::Port() const
{
    // Zero before Listen() has made a server.
    return m_server ? m_server->serverPort() : 0;
}

QString HttpTestServer::Url() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(Port());
}

void HttpTestServer::accept(QTcpSocket *socket)
{
    ++m_connections;
    // One buffer per connection, freed together with the socket when the client disconnects.
    auto *buffer = new QByteArray;
    QObject::connect(
        socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] { read(socket, buffer); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
        delete buffer;
        socket->deleteLater();
    });
    // Bytes that came before the slots were connected would raise no readyRead, so they are read
    // now.
    if (socket->bytesAvailable() > 0)
        read(socket, buffer);
}

void HttpTestServer::read(QTcpSocket *socket, QByteArray *buffer)
{
    buffer->append(socket->readAll());
    const qsizetype end = buffer->indexOf("\r\n\r\n");
    // Nothing is parsed until the blank line ending the head has arrived.
    if (end < 0)
        return;
    const QList<QByteArray> lines = buffer->left(end).split('\n');
    Request request;
    // "GET /x HTTP/1.1" gives Method "GET" and Path "/x".
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.Method = first.value(0);
    request.Path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Names are lower-cased and trimmed; lines without a colon, or starting with one, are
        // ignored.
        if (colon > 0)
            request.Headers.insert(
                line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // Without content-length the body is empty.
    const qsizetype length = request.Headers.value("content-length", "0").toLongLong();
    // Waits for the whole body: a head ending at 100 with length 10 needs 114 bytes buffered.
    if (buffer->size() < end + 4 + length)
        return;
    request.Body = buffer->mid(end + 4, length);
    // Cleared once answered, since the answer closes the connection.
    buffer->clear();
    m_requests.append(request);
    answer(socket, request);
}

void HttpTestServer::answer(QTcpSocket *socket, const Request &request)
{
    const Response response = m_handler ? m_handler(request) : Response();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.Status) + ' '
        + reason(response.Status) + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : response.Headers)
        head += name + ": " + value + "\r\n";
    // A positive StreamBytes replaces Body's size in Content-Length.
    const qint64 length = response.StreamBytes > 0 ? response.StreamBytes : response.Body.size();
    head += "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
    socket->write(head);
    if (response.StreamBytes <= 0) {
        socket->write(response.Body);
        socket->disconnectFromHost();
        return;
    }
    // Written as the client takes it: never more than a little ahead of it.
    m_streamed = 0;
    const QByteArray chunk(64 * 1024, 'x');
    auto more = [this, socket, chunk, length] {
        // Keeps at most 256 KiB waiting in the socket, writing 64 KiB parts (the last one shorter)
        // each time bytes leave.
        while (socket->state() == QAbstractSocket::ConnectedState && m_streamed < length
            && socket->bytesToWrite() < 256 * 1024) {
            const qint64 part = qMin<qint64>(chunk.size(), length - m_streamed);
            socket->write(chunk.constData(), part);
            m_streamed += part;
        }
        if (m_streamed >= length)
            socket->disconnectFromHost();
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
    // With TLS, writes of encrypted bytes also wake the loop.
    if (m_tls)
        QObject::connect(
            static_cast<QSslSocket *>(socket), &QSslSocket::encryptedBytesWritten, socket, more);
    more();
}
