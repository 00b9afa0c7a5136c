#pragma once

#include "core/TConsoleObserver.h"
#include "core/TWebhookRec.h"
#include "notify/TSenderQueue.h"
#include "notify/webhook/TWebhookJobItem.h"

#include <QObject>
#include <array>
#include <memory>
#include <vector>

class QTimer;
class TConsoleServices;
class TNotifyJournal;
class TWebhookClient;
class TWebhookThread;

// The web hook channel: its queue, its "Message" outbox rows (with their "State" column) and
// its senders, which post over HTTP(S) as TWebhookFormat says, to different servers in
// parallel, to one server one at a time in queue order, with the e-mail channel's retries.
//
// It also follows what it told the services that hear about acknowledgements (Alertmanager and
// JSON targets): an Alertmanager alert is posted again every RepostInterval ms while its alarm
// is not acknowledged (Alertmanager resolves an alert that is not repeated), and once with
// endsAt when it is; a JSON target gets an "acknowledged" post with the raised post's id. It
// hears of acknowledgements as a console observer. Those posts are jobs of the channel (the
// resolves and acknowledgements in the journal and retried; the re-posts tried once and kept out
// of the journal, which a re-post a minute per alert would only fill), and they do not count
// against the group's rate limit: the alarm they belong to did. What it follows is kept in memory:
// after a restart, an alert that is not re-posted ends at Alertmanager's resolve_timeout.
//
// Everything but the senders runs on the window thread.
class TWebhookChannel final : public QObject, public TConsoleObserver
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TWebhookChannel)

public:
    static constexpr int OutboxCleanupInterval = 10000; // ms
    static constexpr int RepostInterval = 60000; // ms
    static constexpr int MaxFollowed = 10000; // raised posts waiting for their acknowledgement
    static inline const QString TestText = QStringLiteral("NB Alarm web hook test");

    explicit TWebhookChannel(QObject *parent = nullptr);
    ~TWebhookChannel() override;

    // The jobs one alarm notification of group makes: one per used target, made now, each
    // with its event (raised at now). Not queued: the scheduler records them first; Follow
    // then keeps what needs an acknowledgement.
    std::vector<std::unique_ptr<TWebhookJobItem>> MakeJobs(int priority, const QString &group,
        const TWebhookRec &settings, quint8 kind, const QString &station, const QString &sensor,
        const QString &text);
    // Keeps job's event for its re-posts and its acknowledgement (Alertmanager and JSON only).
    void Follow(const TWebhookJobItem &job);
    // The channel's sequence number for the next job (they start at 1 and only grow).
    int TakeSeq();
    // Lists the job and wakes the senders (its TxnId made when it has none).
    void Queue(std::unique_ptr<TWebhookJobItem> job);
    // Records the jobs in the journal in one transaction (when there is one), then queues them.
    void Post(std::vector<std::unique_ptr<TWebhookJobItem>> jobs);
    // The Test button: one test post to every used target.
    void QueueTests(const TWebhookRec &settings);
    // Posts every followed Alertmanager alert again (tmrRepost, every RepostInterval ms), one
    // post per alert and target, none while an earlier one of it waits; these are kept out of
    // the journal and tried once (the next minute brings the next).
    void Repost();
    // Discards every job, row and followed alert, and cancels the channel's jobs in the journal.
    void ClearOutbox();
    // The jobs and rows in memory only: the journal keeps the jobs as they are (pending), for
    // the console that sends them; what is followed stays followed.
    void DropQueue();
    // A pair's standby console follows what the scheduler makes but posts nothing of its own:
    // no re-posts, no acknowledgement posts (the leader makes them). Off: as a single console.
    void SetStandby(bool standby) { m_standby = standby; }
    bool IsStandby() const { return m_standby; }

    // The console's web page (generatorURL of the Alertmanager alerts); empty when not served.
    void SetPageUrl(const QString &url) { m_pageUrl = url; }
    // The "node" of the posts; the computer's host name unless set.
    void SetNode(const QString &node) { m_node = node; }
    void SetRepostInterval(int ms);
    void SetRetryMinutes(int minutes) { m_queue.SetRetryMinutes(minutes); }
    void SetJournal(TNotifyJournal *journal) { m_journal = journal; }

    // Starts the senders with the client of the suite configuration's [Web] CAFile, or the one
    // given; nothing while they run. Started again after Stop, they keep the first client.
    void Start(TConsoleServices &console);
    void Start(TConsoleServices &console, std::unique_ptr<TWebhookClient> client);
    void Stop();
    bool SenderRunning() const;

    // How many alerts and raised posts are followed for an acknowledgement.
    int Followed() const { return int(m_followed.size()); }

    TOutboxModel &Outbox() { return m_queue.Channel().Outbox(); }
    TSenderQueue<TWebhookJobItem> &SenderQueue() { return m_queue; }
    int Count() const { return m_queue.Channel().Count(); }
    TSenderCounts Counts() const { return m_queue.Counts(); }
    std::vector<TWebhookJobItem> Jobs() const { return m_queue.Channel().Snapshot(); }

    // TConsoleObserver
    void AlarmsAcknowledged(const QList<Alarm> &alarms) override;

    QTimer *tmrUpdate;
    QTimer *tmrRepost;

signals:
    void outboxCleared();

private:
    struct Tracked
    {
        QString Group;
        TWebhookTarget Target;
        TWebhookFormat::Event Event;
        int Priority = 0;
    };

    std::unique_ptr<TWebhookJobItem> makeJob(int priority, const QString &group,
        const TWebhookTarget &target, const TWebhookFormat::Event &event);

    TSenderQueue<TWebhookJobItem> m_queue;
    TNotifyJournal *m_journal = nullptr;
    QString m_pageUrl;
    QString m_node;
    int m_seq = 1;
    bool m_standby = false;
    std::vector<Tracked> m_followed;
    std::unique_ptr<TWebhookClient> m_client;
    std::array<std::unique_ptr<TWebhookThread>, TSenderQueue<TWebhookJobItem>::SenderCount>
        m_threads;
};
