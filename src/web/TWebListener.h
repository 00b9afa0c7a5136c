#pragma once

#include <QSslConfiguration>
#include <QTcpServer>

class TWebConnections;

// One address the web face listens on. A plain listener (the loopback) hands each admitted
// connection on at once; a TLS listener first completes the handshake, and a client that does
// not speak TLS (plain HTTP on the TLS port) is closed without an answer. Connections beyond the
// limits are closed at once: a plain one is told "503 Service Unavailable".
class TWebListener final : public QTcpServer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TWebListener)

public:
    // tls: null for a plain listener.
    TWebListener(
        TWebConnections &connections, const QSslConfiguration *tls, QObject *parent = nullptr);

    bool IsSecure() const { return m_secure; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    TWebConnections &m_connections;
    bool m_secure;
    QSslConfiguration m_tls;
};
