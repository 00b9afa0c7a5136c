#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

// A loopback HTTP/1.1 server of the tests (plain, or TLS with a certificate of the test): it
// keeps every request it reads and answers each as the handler says (200 with an empty body
// unless set), then closes the connection. An answer may stream a large body, counting what it
// managed to write before the client went away. Runs on the thread that made it (its event
// loop must run: QTRY_* or QSignalSpy::wait).
class HttpTestServer final
{
public:
    struct Request
    {
        QByteArray Method;
        QByteArray Path;
        QMap<QByteArray, QByteArray> Headers; // names in lower case
        QByteArray Body;
    };
    struct Response
    {
        int Status = 200;
        QList<QPair<QByteArray, QByteArray>> Headers;
        QByteArray Body;
        qint64 StreamBytes = 0; // > 0: a body of this many bytes, written as the client reads
    };
    using Handler = std::function<Response(const Request &)>;

    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer &) = delete;
    HttpTestServer &operator=(const HttpTestServer &) = delete;

    // Listens on 127.0.0.1 at a free port; with certFile and keyFile it speaks TLS.
    bool Listen(const QString &certFile = {}, const QString &keyFile = {});
    quint16 Port() const;
    // "http://127.0.0.1:<port>" or "https://..."
    QString Url() const;

    void SetHandler(Handler handler) { m_handler = std::move(handler); }
    const QList<Request> &Requests() const { return m_requests; }
    void Clear() { m_requests.clear(); }
    // How many body bytes the last streamed answer wrote.
    qint64 Streamed() const { return m_streamed; }
    // Connections accepted (also those that sent nothing).
    int Connections() const { return m_connections; }

private:
    void accept(QTcpSocket *socket);
    void read(QTcpSocket *socket, QByteArray *buffer);
    void answer(QTcpSocket *socket, const Request &request);

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    Handler m_handler;
    QList<Request> m_requests;
    qint64 m_streamed = 0;
    int m_connections = 0;
};
