#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QIODevice;
class QLocalSocket;
class QTcpSocket;
class QTimer;
class TDdeServer;

// One accepted connection of a TDdeServer: reads and bounds the client's lines, queues the
// server's answers and advise data, and ends exactly once, telling the server why. Closing is
// never done inside a call from the server, so the server may send while it walks its lists.
class TDdeServerConversation final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDdeServerConversation)

public:
    enum class State
    {
        Greeting,
        Open,
        Closing,
        Ended
    };

    TDdeServerConversation(TDdeServer &server, QLocalSocket *socket);
    // address: the peer's address as the server counts it (an IPv4 peer of an IPv6 listener as
    // its IPv4 address).
    TDdeServerConversation(TDdeServer &server, QTcpSocket *socket, const QString &address);
    ~TDdeServerConversation() override;

    State state() const { return m_state; }
    bool isTcp() const { return m_tcp != nullptr; }
    // "local client" or the client's address and port.
    QString peer() const { return m_peer; }
    // "local client" or the client's address.
    QString address() const { return m_address; }

    // A TCP connection still to greet reads at once what its client sent; a greeting among it
    // is handled before this returns.
    void readWaiting();

    // Set by the server once the greeting was accepted.
    void open(const QString &service, const QString &topic);
    QString service() const { return m_service; }
    QString topic() const { return m_topic; }

    // Queues a line for the client; a client that lets too much pile up is dropped, and so is
    // the slowest client when all of them together let too much pile up.
    void send(const QByteArray &line);
    // Data waiting for the client beyond what its socket took; counted while the conversation is
    // open (a closing one drops or flushes what it holds).
    qint64 queuedBytes() const { return m_queued; }
    // Tells the client why with an ERROR line, then closes; the reason reaches the error callback.
    void fail(const QString &reason);
    // Tells the client with a final line (REFUSED ..., BYE), then closes quietly.
    void finishWith(const QByteArray &line);
    // Drops the connection without a word; a non-empty reason reaches the error callback.
    void drop(const QString &reason);
    // For the server's shutdown: ends at once, without callbacks.
    void detach();

    // Advise loops of this conversation: folded item name -> item as the client wrote it.
    QHash<QString, QString> adviseLoops;

private:
    void init(QIODevice *socket);
    bool connectedSocket() const;
    void readLines();
    void closeLater(bool graceful);
    void closeNow(bool graceful);
    void end();
    void countQueued();

    TDdeServer &m_server;
    QIODevice *m_socket = nullptr;
    QLocalSocket *m_local = nullptr;
    QTcpSocket *m_tcp = nullptr;
    QString m_peer;
    QString m_address;
    int m_greetingTimeoutMs;
    QTimer *m_greetingTimer = nullptr;
    QByteArray m_input;
    State m_state = State::Greeting;
    QString m_service, m_topic;
    QString m_reason; // why the layer closed it, for the error callback
    bool m_reading = false;
    bool m_endPending = false;
    qint64 m_queued = 0; // as last told to the server
};
