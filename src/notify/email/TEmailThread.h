#pragma once

#include "notify/TSenderQueue.h"
#include "notify/email/TEmailJobItem.h"

#include <QThread>
#include <atomic>

class TConsoleServices;
class TNotifyJournal;
class TSmtpClient;

// One e-mail sender of the channel (the channel runs TSenderQueue::SenderCount of them over its
// one queue, each with its own slot). It takes the next job the queue gives it, claims it in the
// journal, makes one try, and then either finishes the job (sent, or given up) or puts it back
// to wait for its next try, and records the try in the journal.
//
// Every failed try is an "Error 1108" status line naming the reason, the group, the recipients
// and the alarm; a job to be tried again adds "Will try again at ..." at detail High, a job given
// up an "ERROR: Gave up on the email ..." line at every level. At detail High it also traces its
// progress, the SMTP dialogue and the TLS layer's steps. It never touches a window: its lines go
// to the console's status view, which takes them from any thread.
//
// A stop request (RequestStop, or a ClearOutbox that discards the job being sent) ends a
// transfer in progress within about a second; a discarded job is not tried again.
class TEmailThread final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TEmailThread)

public:
    static inline const QString SendingText = QStringLiteral("Sending email");
    static inline const QString ConnectingText = QStringLiteral("Connecting email server %1:%2");
    static inline const QString ConnectedText = QStringLiteral("Email server connected.");
    static inline const QString SentText = QStringLiteral("Email sent successfully.");
    static inline const QString SmtpStatusText = QStringLiteral("SMTP Status: ");
    static inline const QString TlsStatusText = QStringLiteral("SSL IO Handler Status: ");
    static inline const QString ErrorText
        = QStringLiteral("Error 1108: Unable to send email. Error: ");
    static inline const QString DroppedText
        = QStringLiteral("Email of seq %1 dropped: the journal no longer holds it for sending");

    // The queue, the console, the client (shared by the channel's senders) and the journal (may
    // be null) outlive the thread.
    TEmailThread(TSenderQueue<TEmailJobItem> &queue, int slot, TConsoleServices &console,
        TSmtpClient &client, TNotifyJournal *journal, QObject *parent = nullptr);
    ~TEmailThread() override;

    // Asks the thread to end; the caller wakes the queue and waits.
    void RequestStop() { m_stop = true; }

    // The "Error 1108" line of a failed try of job.
    static QString ErrorLine(const TEmailJobItem &job, const QString &reason);

protected:
    void run() override;

private:
    struct Try
    {
        bool Sent = false;
        TFailureKind Kind = TFailureKind::Lasting;
        QString Error;
    };

    void tryJob(TEmailJobItem job);
    Try send(const TEmailJobItem &job);
    void record(const TEmailJobItem &job, const QString &state, const QString &error);
    void report(const QString &text);
    bool traced() const;

    TSenderQueue<TEmailJobItem> &m_queue;
    const int m_slot;
    TConsoleServices &m_console;
    TSmtpClient &m_client;
    TNotifyJournal *m_journal;
    std::atomic<bool> m_stop { false };
};
