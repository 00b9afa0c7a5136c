#pragma once

#include "notify/TSenderQueue.h"
#include "notify/pager/TPagerJobItem.h"
#include "notify/pager/TSnppClient.h"

#include <QThread>
#include <atomic>

class TConsoleServices;
class TNotifyJournal;

// One pager sender of the channel (the channel runs TSenderQueue::SenderCount of them over its
// one queue, each with its own slot). It takes the next job the queue gives it, claims it in the
// journal, and makes one try: one SNPP dialogue per pager id still to be paged. Then it finishes
// the job (every id paged, or given up) or puts it back to wait for its next try, and records
// the try with each id's outcome in the journal. An id refused for a lasting reason is given up
// at once; one that failed for a passing reason is paged again on the next try.
//
// Progress goes to the console's status view ("Sending page", "Page sent successfully." at
// detail High). Every page that did not go out gives an "Error 1111" line naming the reason, the
// group, the pager id and the alarm, at every detail level; a try to come adds "Will try again
// at ..." at High, an id given up an "ERROR: Gave up on the page ..." line at every level.
class TPagerThread final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TPagerThread)

public:
    static inline const QString SendingText = QStringLiteral("Sending page");
    static inline const QString SentText = QStringLiteral("Page sent successfully.");
    static inline const QString ErrorText
        = QStringLiteral("Error 1111: Unable to send page. Error: %p");
    static inline const QString DroppedText
        = QStringLiteral("Page of seq %1 dropped: the journal no longer holds it for sending");

    // The queue, the console and the journal (may be null) outlive the thread.
    TPagerThread(TSenderQueue<TPagerJobItem> &queue, int slot, TConsoleServices &console,
        TNotifyJournal *journal, TSnppClient::Timeouts timeouts = {}, QObject *parent = nullptr);
    ~TPagerThread() override;

    // Asks the thread to end (a dialogue in progress is abandoned within a second); the caller
    // wakes the queue and waits.
    void RequestStop() { m_stop = true; }

    // The "Error 1111" line for a reason.
    static QString ErrorLine(const QString &reason);
    // The "Error 1111" line of a failed page of job to pagerId.
    static QString ErrorLine(
        const TPagerJobItem &job, const QString &pagerId, const QString &reason);

protected:
    void run() override;

private:
    void tryJob(TPagerJobItem job);
    // Pages every id of job still queued; false when a stop or a Clear cut the try short.
    bool pageTargets(TPagerJobItem &job, QString *lastError);
    void record(const TPagerJobItem &job, const QString &state, const QString &error);
    void giveUp(const TPagerJobItem &job, const TJournalTarget &target);
    bool high() const;
    void report(const QString &text);

    TSenderQueue<TPagerJobItem> &m_queue;
    const int m_slot;
    TConsoleServices &m_console;
    TNotifyJournal *m_journal;
    TSnppClient::Timeouts m_timeouts;
    std::atomic<bool> m_stop { false };
};
