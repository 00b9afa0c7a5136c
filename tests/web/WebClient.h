#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QSslSocket>
#include <QTest>
#include <memory>

// A small HTTP/1.1 client for the web face's tests: one request per connection, over plain TCP
// or TLS, waiting (with the event loop running, since the server lives on this thread) for a
// complete answer or the connection's end.
namespace WebClient {

struct Answer
{
    int Status = 0; // 0: no answer (refused, closed, timed out)
    QHash<QByteArray, QByteArray> Headers; // names in lower case
    QByteArray Body;
    QJsonDocument json() const { return QJsonDocument::fromJson(Body); }
};

// Parses what came so far; true once a whole answer (headers and Content-Length bytes) is there.
inline bool parse(const QByteArray &data, Answer &answer)
{
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QList<QByteArray> lines = data.left(end).split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    Answer parsed;
    parsed.Status = statusLine.value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            parsed.Headers.insert(
                lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qint64 length = parsed.Headers.value("content-length", "0").toLongLong();
    if (data.size() - (end + 4) < length)
        return false;
    parsed.Body = data.mid(end + 4, length);
    answer = parsed;
    return true;
}

inline std::unique_ptr<QTcpSocket> connectTo(quint16 port, bool tls,
    const QHostAddress &host = QHostAddress::LocalHost, const QHostAddress &from = {})
{
    std::unique_ptr<QTcpSocket> socket;
    if (tls) {
        auto *ssl = new QSslSocket;
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone); // the test's own self-signed certificate
        socket.reset(ssl);
    } else {
        socket = std::make_unique<QTcpSocket>();
    }
    if (!from.isNull())
        socket->bind(from);
    if (tls)
        static_cast<QSslSocket *>(socket.get())->connectToHostEncrypted(host.toString(), port);
    else
        socket->connectToHost(host, port);
    return socket;
}

// Sends request on socket and waits for the answer.
inline Answer exchange(QTcpSocket &socket, const QByteArray &request, int timeoutMs = 10000)
{
    socket.write(request);
    QByteArray data;
    Answer answer;
    (void)QTest::qWaitFor(
        [&] {
            data += socket.readAll();
            return parse(data, answer) || socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    data += socket.readAll();
    parse(data, answer);
    return answer;
}

inline Answer request(quint16 port, const QByteArray &request, bool tls = false,
    const QHostAddress &host = QHostAddress::LocalHost)
{
    std::unique_ptr<QTcpSocket> socket = connectTo(port, tls, host);
    return exchange(*socket, request);
}

// GET path, with an Authorization header when authorization is given.
inline Answer get(quint16 port, const QByteArray &path, bool tls = false,
    const QByteArray &authorization = {}, const QHostAddress &host = QHostAddress::LocalHost)
{
    QByteArray text = "GET " + path + " HTTP/1.1\r\nHost: test\r\n";
    if (!authorization.isEmpty())
        text += "Authorization: " + authorization + "\r\n";
    return request(port, text + "\r\n", tls, host);
}

inline QByteArray basic(const QByteArray &user, const QByteArray &password)
{
    return "Basic " + (user + ':' + password).toBase64();
}

} // namespace WebClient
