#pragma once

#include "notify/TSenderQueue.h"
#include "notify/email/TEmailJobItem.h"

#include <QThread>
#include <atomic>
#include <memory>

class TConsoleServices;
class TSmtpClient;

// The e-mail sender. Woken by the channel's wake event, it sends every waiting job in queue
// order, each exactly once, and marks it finished whatever happened; a failure is an
// "Error 1108" status line and the next job goes. At detail High it also traces its progress,
// the SMTP dialogue and the TLS layer's steps. It never touches a window: its lines go to the
// console's status view, which takes them from any thread.
//
// A stop request (Stop, or a ClearOutbox that discards the job being sent) ends a transfer in
// progress within about a second.
class TEmailThread final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TEmailThread)

public:
    static constexpr int WakeTimeout = 20; // ms between looks at the stop request

    static inline const QString SendingText = QStringLiteral("Sending email");
    static inline const QString ConnectingText = QStringLiteral("Connecting email server %1:%2");
    static inline const QString ConnectedText = QStringLiteral("Email server connected.");
    static inline const QString SentText = QStringLiteral("Email sent successfully.");
    static inline const QString SmtpStatusText = QStringLiteral("SMTP Status: ");
    static inline const QString TlsStatusText = QStringLiteral("SSL IO Handler Status: ");
    static inline const QString ErrorText
        = QStringLiteral("Error 1108: Unable to send email. Error: ");

    TEmailThread(TSenderQueue<TEmailJobItem> &queue, TConsoleServices &console,
        std::unique_ptr<TSmtpClient> client, QObject *parent = nullptr);
    ~TEmailThread() override;

    // Asks the thread to end, wakes it and waits for it.
    void Stop();

protected:
    void run() override;

private:
    void sendJob(const TEmailJobItem &job);
    void report(const QString &text);
    bool traced() const;

    TSenderQueue<TEmailJobItem> &m_queue;
    TConsoleServices &m_console;
    std::unique_ptr<TSmtpClient> m_client;
    std::atomic<bool> m_stop { false };
};
