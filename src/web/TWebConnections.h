#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QTcpSocket;

// The web face's connections across all its listeners: at most MaxConnections at once and
// MaxPerAddress from one remote address; each must bring a complete request within
// RequestTimeoutMs of its arrival or of its previous request, or it is closed (a TLS handshake
// included). A connection's read buffer is bounded: a request larger than that never completes
// and goes with the time-out.
class TWebConnections final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TWebConnections)

public:
    static constexpr int MaxConnections = 64;
    static constexpr int MaxPerAddress = 16;
    static constexpr int RequestTimeoutMs = 10000;
    static constexpr qint64 MaxRequestBytes = 64 * 1024;

    explicit TWebConnections(QObject *parent = nullptr);

    // Counts a new connection in (until the socket is destroyed) and starts its time-out; false
    // when a limit refuses it (the caller closes it).
    bool Admit(QTcpSocket *socket);
    // A request came on the socket: its time-out starts again.
    void RequestArrived(QTcpSocket *socket);

    int Count() const { return m_count; }
    // Tests: a shorter time-out for the connections admitted from now on.
    void SetRequestTimeout(int milliseconds) { m_timeoutMs = milliseconds; }

private:
    int m_count = 0;
    QHash<QString, int> m_perAddress;
    int m_timeoutMs = RequestTimeoutMs;
};
