/*
 * Turns each accepted descriptor into a socket, counts it through TWebConnections and puts it in
 * the QTcpServer's pending queue, where the HTTP server picks it up. A TLS socket is queued only
 * after its handshake has reached the encrypted state; until then it stays a child of this
 * listener.
 */
#include "web/TWebListener.h"

#include "web/TWebConnections.h"

#include <QSslSocket>

TWebListener::TWebListener(
    TWebConnections &connections, const QSslConfiguration *tls, QObject *parent)
    : QTcpServer(parent)
    , m_connections(connections)
    , m_secure(tls != nullptr)
    , m_tls(tls ? *tls : QSslConfiguration())
{ }

void TWebListener::incomingConnection(qintptr descriptor)
{
    if (!m_secure) {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // The 503 is queued before the close, which waits for it to be written. deleteLater
        // follows the disconnect, or runs at once if the socket has already ended.
        if (!m_connections.Admit(socket)) {
            socket->write("HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n"
                          "Content-Length: 0\r\n\r\n");
            socket->disconnectFromHost();
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            if (socket->state() == QAbstractSocket::UnconnectedState)
                socket->deleteLater();
            return;
        }
        addPendingConnection(socket); // the HTTP server takes it from here
        return;
    }

    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // A refused TLS client gets no answer at all, since nothing can be sent before a handshake.
    if (!m_connections.Admit(socket)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setSslConfiguration(m_tls);
    // Until the handshake is done the socket is this listener's: a failure or the time-out
    // ends it here.
    auto failed = connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    auto errors = connect(socket, &QAbstractSocket::errorOccurred, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    // Once encrypted, the failure connections are cut, so a later disconnect or error is left to
    // the HTTP server instead of deleting the socket here.
    connect(socket, &QSslSocket::encrypted, this, [this, socket, failed, errors] {
        disconnect(failed);
        disconnect(errors);
        addPendingConnection(socket);
    });
    socket->startServerEncryption();
}
