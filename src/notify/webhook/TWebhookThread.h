#pragma once

#include "notify/TSenderQueue.h"
#include "notify/webhook/TWebhookJobItem.h"

#include <QThread>
#include <atomic>

class TConsoleServices;
class TNotifyJournal;
class TWebhookClient;

// One web hook sender (the channel runs TSenderQueue::SenderCount of them over its one queue):
// the e-mail sender's loop. It takes the next job, claims it in the journal, makes one request,
// and then finishes the job (sent, or given up) or puts it back for its next try, which a 429's
// or 503's Retry-After may put later than the back-off would; it records every try in the
// journal.
//
// Every failed try is a "Web hook error" status line naming the reason, the group, the target
// (format, scheme, host and port: never the path, which may be the hook's secret) and the alarm;
// "Will try again at ..." follows at detail High, and a job given up gets an "ERROR: Gave up on
// the web hook ..." line at every level. At detail High it traces each request.
class TWebhookThread final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TWebhookThread)

public:
    static inline const QString SendingText = QStringLiteral("Posting web hook to %1");
    static inline const QString SentText = QStringLiteral("Web hook posted to %1 (HTTP %2).");
    static inline const QString ErrorText
        = QStringLiteral("Web hook error: Unable to post the alarm. Error: ");
    static inline const QString DroppedText
        = QStringLiteral("Web hook of seq %1 dropped: the journal no longer holds it for sending");

    TWebhookThread(TSenderQueue<TWebhookJobItem> &queue, int slot, TConsoleServices &console,
        TWebhookClient &client, TNotifyJournal *journal, QObject *parent = nullptr);
    ~TWebhookThread() override;

    void RequestStop() { m_stop = true; }

    static QString ErrorLine(const TWebhookJobItem &job, const QString &reason);

protected:
    void run() override;

private:
    void tryJob(TWebhookJobItem job);
    void record(const TWebhookJobItem &job, const QString &state, const QString &error);
    void report(const QString &text);
    bool traced() const;

    TSenderQueue<TWebhookJobItem> &m_queue;
    const int m_slot;
    TConsoleServices &m_console;
    TWebhookClient &m_client;
    TNotifyJournal *m_journal;
    std::atomic<bool> m_stop { false };
};
