#pragma once

#include "links/dde/TDdeAddress.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <optional>

class QIODevice;
class QTimer;

// One client conversation with a DDE server on one (service, topic). Transactions can be
// started and answered asynchronously (transactionFinished), or made blocking: the blocking
// forms run a local event loop until the answer comes or the time-out (10 s unless set) passes.
// Advise data arrives as adviseData at any time, in the order the server sent it.
class TDdeClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDdeClient)

public:
    enum class State
    {
        Unconnected,
        Connecting,
        Connected,
        Closing
    };

    struct Result
    {
        bool ok = false;
        QString data; // the value of a request
        QString error; // why it failed: the server's reason, "timed out", "disconnected"
    };

    explicit TDdeClient(QObject *parent = nullptr);
    ~TDdeClient() override;

    void setTimeout(int ms) { m_timeoutMs = ms; }
    int timeout() const { return m_timeoutMs; }
    void setMaxLineLength(qsizetype length) { m_maxLineLength = length; }
    // The shared secret that a server's TCP shares ask for in the greeting. It is sent over TCP
    // only, never to a local socket.
    void setSecret(const QString &secret) { m_secret = secret; }

    // Starts opening the conversation; connected() or connectFailed() follows.
    void beginConnect(const TDdeAddress &address, const QString &service, const QString &topic);
    // Opens the conversation and waits for the server's answer.
    bool connectToService(const TDdeAddress &address, const QString &service, const QString &topic);
    State state() const { return m_state; }
    bool isConnected() const { return m_state == State::Connected; }
    QString service() const { return m_service; }
    QString topic() const { return m_topic; }
    // Says goodbye and closes; pending transactions fail.
    void disconnectFromService();
    // The last failure: of a connect, a transaction, or the conversation.
    QString errorString() const { return m_errorString; }

    // Asynchronous transactions: the id that transactionFinished reports, or 0 when not connected.
    quint64 beginRequest(const QString &item, const QString &format = {});
    quint64 beginPoke(const QString &item, const QString &value, const QString &format = {});
    quint64 beginExecute(const QString &command);
    quint64 beginAdviseStart(const QString &item, const QString &format = {});
    quint64 beginAdviseStop(const QString &item);
    int pendingTransactions() const { return int(m_pending.size()); }

    // Blocking forms.
    Result waitFor(quint64 id);
    std::optional<QString> request(const QString &item);
    bool poke(const QString &item, const QString &value);
    bool execute(const QString &command);
    bool adviseStart(const QString &item);
    bool adviseStop(const QString &item);

Q_SIGNALS:
    void connected();
    void connectFailed(const QString &reason);
    void transactionFinished(quint64 id, const TDdeClient::Result &result);
    void adviseData(const QString &item, const QString &value);
    // The conversation ended (by the server, a protocol error or disconnectFromService).
    void disconnected();
    // The server reported an error, or sent something this client cannot read.
    void errorOccurred(const QString &message);

private:
    struct Pending
    {
        qint64 deadline;
    };

    quint64 begin(QByteArrayView verb, QStringList fields);
    void onConnected();
    void readLines();
    void dispatchAdviseData();
    void handleLine(const QStringList &fields);
    void finish(quint64 id, Result result);
    void failAll(const QString &reason);
    void closeWithError(const QString &message);
    void onSocketGone();
    void checkDeadlines();
    void armTimer();
    void resetSocket();
    void flushSocket();

    QIODevice *m_socket = nullptr; // child
    QTimer *m_timer = nullptr;
    State m_state = State::Unconnected;
    QString m_service, m_topic;
    QString m_secret;
    QString m_errorString;
    QByteArray m_input;
    qint64 m_connectDeadline = 0;
    quint64 m_nextId = 1;
    QMap<quint64, Pending> m_pending;
    int m_timeoutMs = DdeProtocol::DefaultTimeoutMs;
    qsizetype m_maxLineLength = 16 * 1024 * 1024;
    QList<QPair<QString, QString>> m_adviseQueue; // received, not yet delivered
    bool m_dispatchScheduled = false;
    bool m_dispatching = false;
    bool m_reading = false;
};
