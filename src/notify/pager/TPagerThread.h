#pragma once

#include "notify/TSenderQueue.h"
#include "notify/pager/TPagerJobItem.h"
#include "notify/pager/TSnppClient.h"

#include <QThread>
#include <atomic>

class TConsoleServices;

// The pager sender: waits for the channel's wake event (20 ms at a time) and, once woken, sends
// every waiting job in queue order, each attempted once and marked finished whatever happened.
// A job is one SNPP dialogue per pager id of its settings. Progress goes to the console's status
// view ("Sending page", "Page sent successfully." at detail High); every page that did not go out
// gives an "Error 1111" line at every detail level.
class TPagerThread final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TPagerThread)

public:
    static constexpr int WakeWaitMs = 20;

    static inline const QString SendingText = QStringLiteral("Sending page");
    static inline const QString SentText = QStringLiteral("Page sent successfully.");
    static inline const QString ErrorText
        = QStringLiteral("Error 1111: Unable to send page. Error: %p");

    // The queue and the console outlive the thread.
    TPagerThread(TSenderQueue<TPagerJobItem> &queue, TConsoleServices &console,
        TSnppClient::Timeouts timeouts = {}, QObject *parent = nullptr);
    ~TPagerThread() override;

    // Ends the thread: the wait returns, a dialogue in progress is abandoned within a second.
    void RequestStop();

    // The "Error 1111" line for a reason.
    static QString ErrorLine(const QString &reason);

protected:
    void run() override;

private:
    void sendWaiting();
    void sendJob(const TPagerJobItem &job);
    bool high() const;
    void report(const QString &text);

    TSenderQueue<TPagerJobItem> &m_queue;
    TConsoleServices &m_console;
    TSnppClient::Timeouts m_timeouts;
    std::atomic<bool> m_stop { false };
};
