/*
 * Counts web connections against a global limit and a per-address limit. Each admitted socket gets
 * a single-shot timer, owned by the socket, that aborts it unless RequestArrived restarts it. The
 * counts fall only when the socket object is destroyed, so every admitted socket must eventually
 * be deleted.
 */
#include "web/TWebConnections.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace {

const char *const TimeoutName = "nbWebRequestTimeout";

QString addressKey(const QHostAddress &peer)
{
    bool v4 = false;
    const quint32 address = peer.toIPv4Address(&v4); // an IPv4-mapped IPv6 address counts as IPv4
    return v4 ? QHostAddress(address).toString() : peer.toString();
}

} // namespace

TWebConnections::TWebConnections(QObject *parent)
    : QObject(parent)
{ }

bool TWebConnections::Admit(QTcpSocket *socket)
{
    const QString key = addressKey(socket->peerAddress());
    // operator[] inserts a zero entry for a new address, so a refusal removes that entry again;
    // otherwise refused addresses would pile up in the hash.
    int &fromAddress = m_perAddress[key];
    if (m_count >= MaxConnections || fromAddress >= MaxPerAddress) {
        if (fromAddress == 0)
            m_perAddress.remove(key);
        return false;
    }
    ++m_count;
    ++fromAddress;
    connect(socket, &QObject::destroyed, this, [this, key] {
        --m_count;
        auto it = m_perAddress.find(key);
        if (it != m_perAddress.end() && --*it <= 0)
            m_perAddress.erase(it);
    });
    socket->setReadBufferSize(MaxRequestBytes);
    auto *timeout = new QTimer(socket);
    timeout->setObjectName(QLatin1String(TimeoutName));
    timeout->setSingleShot(true);
    timeout->setInterval(m_timeoutMs);
    // The abort comes from the timer, so a connection that stalls mid-request or never finishes
    // its TLS handshake is dropped.
    connect(timeout, &QTimer::timeout, socket, &QAbstractSocket::abort);
    timeout->start();
    return true;
}

void TWebConnections::RequestArrived(QTcpSocket *socket)
{
    if (auto *timeout
        = socket->findChild<QTimer *>(QLatin1String(TimeoutName), Qt::FindDirectChildrenOnly))
        timeout->start();
}
