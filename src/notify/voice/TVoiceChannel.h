#pragma once

#include "notify/TChannelQueue.h"
#include "notify/voice/TVoiceJobItem.h"

#include <QObject>

// The voice call channel: its queue of calls (one number each), its "Page" outbox rows and the
// call in progress. Everything runs on the window thread; VoiceLock() still guards the queue and
// the rows against re-entry from nested event handling.
class TVoiceChannel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TVoiceChannel)

public:
    explicit TVoiceChannel(QObject *parent = nullptr);
    ~TVoiceChannel() override;

    // A new call to number with a copy of the settings (its CallNumber set to number), queued at
    // the current time; lists its row. Nothing is woken: the send timer picks it up.
    void QueueVoiceCall(int seq, int priority, const QString &number, const TVoiceRec &settings,
        const QString &text);
    // Discards every call and row and the current call, and announces outboxCleared so that a
    // call in progress is hung up.
    void ClearOutbox();

    // The first call in queue order; null when empty.
    TVoiceJobItem *FirstJob() const;
    TVoiceJobItem *CurrentJob() const { return m_current; }
    void SetCurrentJob(TVoiceJobItem *job) { m_current = job; }
    // Removes a call and its row and drops it as the current call.
    void FinishJob(TVoiceJobItem *job);

    TOutboxModel &Outbox() { return m_queue.Outbox(); }
    QRecursiveMutex &VoiceLock() const { return m_queue.Lock(); }
    int Count() const { return m_queue.Count(); }
    std::vector<TVoiceJobItem> Jobs() const { return m_queue.Snapshot(); }

signals:
    void outboxCleared();

private:
    TChannelQueue<TVoiceJobItem> m_queue;
    TVoiceJobItem *m_current = nullptr;
};
