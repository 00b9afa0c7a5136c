#pragma once

#include "notify/TChannelQueue.h"
#include "notify/fax/TFaxJobItem.h"

#include <QObject>
#include <memory>

class TConsoleServices;
class TFaxSender;
class TNotifyJournal;

// The fax channel: its queue of fax documents to send, its "Fax" outbox rows and the job whose
// numbers are being sent. Everything runs on the window thread; FaxLock() still guards the
// queue, the rows and the current job against re-entry from nested event handling.
//
// A document file is removed once no queued job names it any more.
class TFaxChannel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFaxChannel)

public:
    explicit TFaxChannel(QObject *parent = nullptr);
    // Stops the sender (a send run in progress is cancelled) before the queue goes.
    ~TFaxChannel() override;

    // Starts the send timer; the send runs' status lines go to the console, at its detail level.
    // The modems are those of the suite configuration suiteConfigFile (the usual one when empty).
    void StartSender(TConsoleServices &console, const QString &suiteConfigFile = {});
    // Cancels a send run in progress and waits (a few seconds at most) for it to end; nothing
    // when the sender is not running.
    void StopSender();
    // Null until StartSender.
    TFaxSender *Sender() const { return m_sender.get(); }

    // A new job for the group's fax settings, queued at the current time, starting at its first
    // number; lists its row. Nothing is woken: the send timer picks it up.
    void QueueFax(int seq, int priority, const QString &file, const TFaxRec &settings);
    // A job made now for the group's fax settings, not queued yet (the scheduler records it in
    // the journal first); lines are the document's, to make it again after a restart.
    static std::unique_ptr<TFaxJobItem> MakeJob(int seq, int priority, const QString &group,
        const QString &file, const QStringList &lines, const TFaxRec &settings);
    // Lists the job's row and queues it as it is (also a job resumed from the journal).
    void Queue(std::unique_ptr<TFaxJobItem> job);

    // Where the jobs' tries are recorded (not owned); null keeps them in memory only.
    void SetJournal(TNotifyJournal *journal) { m_journal = journal; }
    TNotifyJournal *Journal() const { return m_journal; }
    // Before a job's send run: its claim in the journal. False when the journal says the job is
    // no longer to be sent: it is then removed.
    bool ClaimJob(TFaxJobItem *job);
    // Records what became of the current number of the job (sent or failed).
    void RecordNumber(TFaxJobItem *job, bool sent, const QString &error = {});
    // Discards every job and row and the current job, removes their documents, and announces
    // outboxCleared so that a send run in progress is cancelled.
    void ClearOutbox();
    // The same in memory only: the journal keeps the jobs as they are (pending; a document is
    // made again from its lines by whoever resumes them), for the console that sends them.
    void DropQueue();

    // The first job in queue order (the most urgent kind, then the oldest); null when empty.
    TFaxJobItem *FirstJob() const;
    // The queued job with sequence number seq; null when there is none.
    TFaxJobItem *FindJob(int seq) const;
    TFaxJobItem *CurrentJob() const { return m_current; }
    void SetCurrentJob(TFaxJobItem *job) { m_current = job; }
    // Removes a job and its row, drops it as the current job, and removes its document unless
    // another queued job names the same file. The journal records it as sent when every number
    // went out, else as failed with error (the numbers not reached fail with it).
    void FinishJob(TFaxJobItem *job, const QString &error = {});

    TOutboxModel &Outbox() { return m_queue.Outbox(); }
    QRecursiveMutex &FaxLock() const { return m_queue.Lock(); }
    int Count() const { return m_queue.Count(); }
    std::vector<TFaxJobItem> Jobs() const { return m_queue.Snapshot(); }

    // --- the settings the dialog shows and edits ---

    // The record the dialog is bound to outside the group editor (the main window's default
    // record; not stored in the settings file).
    TFaxRec &DefaultSettings() { return m_default; }
    TFaxRec &BoundSettings() const { return *m_bound; }
    // The dialog edits record from now on (the group editor's copy of a group's record).
    void Rebind(TFaxRec &record) { m_bound = &record; }
    void RebindDefault() { m_bound = &m_default; }
    void CopyOut(TFaxRec &into) const;
    // OK of the dialog: the edited fields into the bound record, under FaxLock.
    void StoreSettings(const TFaxRec &edited);

signals:
    void outboxCleared();

private:
    TFaxRec m_default = TFaxRec::fileDefaults();
    TFaxRec *m_bound = &m_default;
    TChannelQueue<TFaxJobItem> m_queue;
    TFaxJobItem *m_current = nullptr;
    TNotifyJournal *m_journal = nullptr;
    std::unique_ptr<TFaxSender> m_sender; // declared after the queue: it goes first
};
