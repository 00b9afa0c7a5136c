#pragma once

#include "notify/TChannelQueue.h"
#include "notify/voice/TSipPhone.h"
#include "notify/voice/TVoiceJobItem.h"

#include <QObject>
#include <memory>

class TConsoleServices;
class TNotifyJournal;
class TVoiceCaller;

// The voice call channel: its queue of calls (one number each), its "Page" outbox rows and the
// call in progress. Everything runs on the window thread; VoiceLock() still guards the queue and
// the rows against re-entry from nested event handling.
class TVoiceChannel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TVoiceChannel)

public:
    explicit TVoiceChannel(QObject *parent = nullptr);
    // Stops the caller (a call in progress is hung up) before the queue goes.
    ~TVoiceChannel() override;

    // Starts the caller: its send timer runs from now on and its status lines go to the console.
    void StartCaller(TConsoleServices &console, const TSipPhone::Options &phoneOptions = {});
    // Hangs up a call in progress, waits a few seconds at most for it to end and stops calling;
    // nothing when no caller runs.
    void StopCaller();
    TVoiceCaller *Caller() const { return m_caller.get(); }

    // A new call to number with a copy of the settings (its CallNumber set to number), queued at
    // the current time; lists its row. Nothing is woken: the send timer picks it up.
    void QueueVoiceCall(int seq, int priority, const QString &number, const TVoiceRec &settings,
        const QString &text);
    // A call made now, not queued yet (the scheduler records it in the journal first).
    static std::unique_ptr<TVoiceJobItem> MakeJob(int seq, int priority, const QString &group,
        const QString &number, const TVoiceRec &settings, const QString &text);
    // Lists the call's row and queues it as it is (also a call resumed from the journal).
    void Queue(std::unique_ptr<TVoiceJobItem> job);

    // Where the calls' outcomes are recorded (not owned); null keeps them in memory only.
    void SetJournal(TNotifyJournal *journal) { m_journal = journal; }
    TNotifyJournal *Journal() const { return m_journal; }
    // Before a call is placed: its claim in the journal. False when the journal says it is no
    // longer to be made: it is then removed.
    bool ClaimJob(TVoiceJobItem *job);

    // Discards every call and row and the current call, and announces outboxCleared so that a
    // call in progress is hung up.
    void ClearOutbox();
    // The same in memory only: the journal keeps the calls as they are (pending), for the
    // console that makes them (a pair's leader).
    void DropQueue();

    // The first call in queue order; null when empty.
    TVoiceJobItem *FirstJob() const;
    TVoiceJobItem *CurrentJob() const { return m_current; }
    void SetCurrentJob(TVoiceJobItem *job) { m_current = job; }
    // Removes a call and its row and drops it as the current call; the journal records it as
    // made, or as failed with error when error is not empty.
    void FinishJob(TVoiceJobItem *job, const QString &error = {});

    TOutboxModel &Outbox() { return m_queue.Outbox(); }
    QRecursiveMutex &VoiceLock() const { return m_queue.Lock(); }
    int Count() const { return m_queue.Count(); }
    std::vector<TVoiceJobItem> Jobs() const { return m_queue.Snapshot(); }

    // --- the settings the dialog shows and edits ---

    // The record the dialog is bound to outside the group editor (the main window's default
    // record; not stored in the settings file).
    TVoiceRec &DefaultSettings() { return m_default; }
    TVoiceRec &BoundSettings() const { return *m_bound; }
    // The dialog edits record from now on (the group editor's copy of a group's record).
    void Rebind(TVoiceRec &record) { m_bound = &record; }
    void RebindDefault() { m_bound = &m_default; }
    void CopyOut(TVoiceRec &into) const;
    // OK of the dialog: the edited fields into the bound record, under VoiceLock.
    void StoreSettings(const TVoiceRec &edited);
    // Test: one call with the bound record, sequence number 1, priority 10, text "test1", to the
    // first entry of its Phone list. False, and nothing queued, when the list is empty.
    bool QueueTestCall();

signals:
    void outboxCleared();

private:
    TVoiceRec m_default = TVoiceRec::fileDefaults();
    TVoiceRec *m_bound = &m_default;
    TChannelQueue<TVoiceJobItem> m_queue;
    TVoiceJobItem *m_current = nullptr;
    TNotifyJournal *m_journal = nullptr;
    std::unique_ptr<TVoiceCaller> m_caller; // declared last: it goes first
};
