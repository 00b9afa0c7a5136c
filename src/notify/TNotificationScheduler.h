#pragma once

#include "groups/TAlarmGrpItem.h"
#include "model/TAlarmItem.h"
#include "notify/TEscalations.h"
#include "notify/TFloodIndicator.h"
#include "notify/TRateHolds.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>

class QTimer;
class SoundQueue;
class TAlarmGrpList;
class TAlarmList;
class TAuditSink;
class TConsoleServices;
class TEmailChannel;
class TFaxChannel;
class TNotifyJournal;
class TOutboxModel;
class TPagerChannel;
class TShelfCheck;
class TVoiceChannel;
class TWebhookChannel;
struct TAppSettings;
struct TJournalJob;

// The notification scheduler: every 2 seconds it takes the alarms waiting in the alarm list and
// runs the sound, e-mail, fax, pager and voice passes over the alarm groups, queueing jobs on the
// channels within each group's rate limits, making one fax document per cycle, and publishing
// the "$LAST..." items. It owns the e-mail, fax, pager and voice channels (their queues and
// outbox rows); the sound channel is reached through SoundQueue.
//
// Beyond the limits: an alarm of a shelved station or sensor is skipped (no sound, no
// notification, not counted); kinds named in LimitExemptKinds pass a limit that is reached (and
// still count toward it); what a limit holds back is summed up to the group when its window
// ends; an alarm a group with an escalation was notified of goes to the next group when nobody
// acknowledged it in time; and more than 10 alarms in 10 minutes is an alarm flood.
//
// Lives on the window thread. The alarm list, the groups, the settings and the console belong to
// the console and outlive the scheduler; the limits are read afresh by every cycle.
class TNotificationScheduler final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TNotificationScheduler)

public:
    static constexpr int NotifyInterval = 2000; // ms, tmrSendNotify

    // Bounds of one cycle, so that a flood of alarms never stalls the window thread: a cycle
    // takes at most MaxAlarmsPerCycle alarms and, beyond the first, no more alarm text than
    // CycleTextBudget characters; an alarm text is notified with at most MaxAlarmText
    // characters. What a cycle leaves waits for the next one, which follows after BacklogPause ms.
    // The fax pass alone is not bound to the cycle's share: when the cycle takes an alarm that
    // no fax document holds yet, it puts every such waiting alarm into the cycle's document, so
    // that a burst, however many cycles the other channels need for it, is one fax document and
    // counts once against FaxNum.
    static constexpr int MaxAlarmsPerCycle = 1000;
    static constexpr int CycleTextBudget = 128 * 1024;
    static constexpr int MaxAlarmText = 4096;
    static constexpr int BacklogPause = 200; // ms

    static inline const QString StampPattern = QStringLiteral("[mm/dd/yyyy hh:nn:ss] ");
    static inline const QString FaxErrorText = QStringLiteral("Fax conversion error: ");
    static inline const QString EscalationPrefix
        = QStringLiteral("Not acknowledged after %1 min: ");
    static inline const QString EscalatedText
        = QStringLiteral("Escalated from alarm group %1 to alarm group %2: %3");
    static inline const QString EscalationNowhereText = QStringLiteral(
        "ERROR: Alarm group %1 sends no notification: an alarm escalated from alarm group %2 "
        "went nowhere: %3");
    static inline const QString EscalationLostText = QStringLiteral(
        "ERROR: Alarm group %1 escalates to alarm group %2, which does not exist: %3");
    // The error line of a job that is given up (channel as the journal names it).
    static QString GiveUpText(const QString &channel, const QString &group, const QString &targets,
        int tries, const QString &reason);

    // The per-channel sequence numbers of the next job; they start at 1 and only grow.
    struct SequenceCounters
    {
        int Email = 1;
        int Fax = 1;
        int SMS = 1; // there is no SMS channel: never used
        int Pager = 1;
        int Voice = 1;
        int Sound = 1;
    };

    TNotificationScheduler(TAlarmList &alarms, TAlarmGrpList &groups, const TAppSettings &settings,
        TConsoleServices &console, QObject *parent = nullptr);
    ~TNotificationScheduler() override;

    // The sound channel (not owned); null runs the cycle without sounds.
    void SetSoundQueue(SoundQueue *sound) { m_sound = sound; }
    // Where the jobs are kept (not owned; it outlives the scheduler): each cycle records its new
    // jobs there in one transaction before they reach the channels, which record their tries.
    // Null keeps them in memory only.
    void SetJournal(TNotifyJournal *journal);
    // What is shelved (not owned; outlives the scheduler); null: nothing is.
    void SetShelfCheck(const TShelfCheck *shelves) { m_shelves = shelves; }
    // Where escalations are recorded (not owned; outlives the scheduler); null: nowhere.
    void SetAuditSink(TAuditSink *audit) { m_audit = audit; }
    // Listens to the acknowledgements that end escalations: add it to the console's observers.
    TEscalations &Escalations() { return m_escalations; }
    const TRateHolds &Holds() const { return m_holds; }
    // Whether more than 10 alarms came in the last 10 minutes; any thread.
    bool InFlood() const { return m_flood.InFlood(); }

    // What ResumeJobs found in the journal and queued again, per channel.
    struct Resumed
    {
        int Email = 0;
        int Pager = 0;
        int Fax = 0;
        int Voice = 0;
        int Webhook = 0;
        int Total() const { return Email + Pager + Fax + Voice + Webhook; }
    };
    static inline const QString ResumedText = QStringLiteral("Resumed %1 notifications from the "
                                                             "journal (e-mail %2, pager %3, fax "
                                                             "%4, voice %5, web hook %6)");
    // At start, before the first cycle: the jobs the journal holds as queued or being sent go
    // back into their channels in their order, with new sequence numbers. An e-mail takes its
    // password from its group's current settings (the journal keeps none). A tried e-mail or
    // page whose RetryMinutes have passed is given up with an error line, as is a record that
    // cannot be read; a fax whose document file is gone gets it made again from its lines.
    Resumed ResumeJobs();
    // Where fax documents are made; empty is the system's directory for temporary files.
    void SetFaxDirectory(const QString &directory) { m_faxDirectory = directory; }
    // What makes a cycle's fax document from its lines: the image file's name, and the reason
    // in *error when a step failed. TFaxDocument::Make unless replaced (benchmarks, tests).
    using FaxDocumentMaker = std::function<QString(const QStringList &lines, QString *error)>;
    void SetFaxDocumentMaker(FaxDocumentMaker maker) { m_makeFaxDocument = std::move(maker); }

    TEmailChannel &Email() const { return *m_email; }
    TFaxChannel &Fax() const { return *m_fax; }
    TPagerChannel &Pager() const { return *m_pager; }
    TVoiceChannel &Voice() const { return *m_voice; }
    TWebhookChannel &Webhook() const { return *m_webhook; }
    // The "SMS Outbox" rows: there is no SMS channel, so it stays empty.
    TOutboxModel &SmsOutbox() const { return *m_smsOutbox; }

    // The e-mail, pager and web hook senders (threads of their own): started once the journal
    // they record in is set; stopped (a transfer on its way ends within a second) at close.
    void StartSenders(TConsoleServices &console);
    void StopSenders();
    // [OptionsSettings] RetryMinutes of the channels that try again.
    void SetRetryMinutes(int minutes);

    // One notification cycle (tmrSendNotify's work); does nothing while a cycle runs.
    void DispatchNotifications();
    bool NotifyBusy() const { return m_notifyBusy; }

    // Clear Notifications: the fax, e-mail, sound, pager and voice channels drop their queued
    // work, each on its own; a failure of one does not stop the others. Waiting alarms stay.
    void ClearNotifications();

    // --- a pair of consoles: only the leader sends ---

    // A standby console's cycles run as a single console's do (sound, rate counting, escalation
    // bookkeeping, the "$LAST..." items) but their jobs reach neither the journal nor the
    // channels, and the web hook channel posts nothing of its own. The alarms the cycles take
    // are kept for ReplayStandbyAlarms: the leader may have fallen before it notified them.
    // Off (a single console, a leader, a console alone): everything as ever.
    void SetStandby(bool standby);
    bool IsStandby() const { return m_standby; }
    // The channels' queues and rows go, in memory only: the journal keeps their jobs pending for
    // the console that sends them (a job being sent stops as at Clear Notifications).
    void DropQueues();
    // How long the alarms a standby cycle took are kept (a failover's span: twice the lease
    // and some); at most MaxReplayAlarms of them, the newest.
    static constexpr int DefaultReplaySeconds = 2 * 5 + 10;
    static constexpr int MaxReplayAlarms = 10000;
    void SetReplaySeconds(int seconds) { m_replaySeconds = qMax(0, seconds); }
    // Puts the kept alarms of the last ReplaySeconds back at the front of the alarm list, oldest
    // first, for the next cycle (which sounds them and counts them toward a flood no more); how
    // many. A job of theirs that the journal holds already (by its key) is not queued again.
    int ReplayStandbyAlarms();
    int ReplayWindowCount() const { return int(m_replay.size()); }

    // The key a job of one alarm is known by in a shared journal: the hex SHA-1 of its
    // channel, group, targets and alarm text; occurrence tells apart the identical jobs one
    // cycle makes of one alarm (several matching rules of a group), 0 for the first.
    static QString JobKey(const TJournalJob &job, int occurrence = 0);

    const SequenceCounters &Counters() const { return m_counters; }

    // A cycle's time stamp as the "$LAST..." items show it: "[mm/dd/yyyy hh:nn:ss] ".
    static QString CycleStamp(const QDateTime &now);

    QTimer *tmrSendNotify;

signals:
    // A cycle made its fax document (also when no group receives it, or making it failed).
    void faxDocumentMade(const QString &imageFile);

private:
    struct Record
    {
        QString Text;
        quint8 Kind;
        QString Station;
        QString Sensor;
        bool Replayed = false; // taken once before, by a standby cycle
    };
    struct Kept
    {
        QDateTime Taken; // UTC
        TAlarmItem Alarm;
    };
    struct Cycle;

    void tmrSendNotifyTimer();
    void beginCycle(Cycle &cycle, const QDateTime &now);
    bool isShelved(const TAlarmItem &item) const;
    // The summaries of the windows that ended, the escalations due, the end of a flood.
    void runDue(const QDateTime &now);
    void escalate(Cycle &cycle, const TEscalations::Entry &entry);
    void reportFlood(TFloodIndicator::Change change);
    // Whether the group may have jobs of the alarm on the channel; a refusal is held back for
    // the window's summary (an exempt kind is never refused).
    bool withinLimit(Cycle &cycle, TAlarmGrpItem &g, TAlarmGrpItem::RateChannel channel, int num,
        int min, const Record &r, int jobs);
    void hold(TAlarmGrpItem &g, TAlarmGrpItem::RateChannel channel, int num, int min, quint8 kind,
        const QString &first, const QString &last, int count);
    // Makes the group's jobs of r on the channel (no matching rule, no rate check); how many.
    int notifyGroup(
        Cycle &cycle, TAlarmGrpItem &g, TAlarmGrpItem::RateChannel channel, const Record &r);
    void escalateLater(const Cycle &cycle, const TAlarmGrpItem &g, const Record &r);
    void runPasses(Cycle &cycle);
    void soundPass(Cycle &cycle);
    void emailPass(Cycle &cycle);
    void faxPass(Cycle &cycle);
    void pagerPass(Cycle &cycle);
    void voicePass(Cycle &cycle);
    void webhookPass(Cycle &cycle);
    // The shape of the e-mail, pager and voice passes: for every alarm and every group that
    // takes the channel and passes its rate check, queueJob once per matching entry; then the
    // channel's "$LAST..." item and "$LASTALARM".
    template<typename QueueJob>
    void perAlarmPass(Cycle &cycle, bool (TAlarmGrpItem::*takes)() const,
        TAlarmGrpItem::RateChannel channel, int num, int min, const QString &lastItem,
        QueueJob queueJob);
    void publish(const QString &item, const QString &value);
    // Records the cycle's new jobs in the journal, then hands them to their channels.
    void queueStaged(Cycle &cycle);
    void giveUp(const TJournalJob &job, const QString &reason);
    void keep(const TAlarmItems &items, qsizetype count, const QDateTime &now);
    void pruneReplay(const QDateTime &now);

    TAlarmList &m_alarms;
    TAlarmGrpList &m_groups;
    const TAppSettings &m_settings;
    TConsoleServices &m_console;
    SoundQueue *m_sound = nullptr;
    const TShelfCheck *m_shelves = nullptr;
    TAuditSink *m_audit = nullptr;
    TEscalations m_escalations;
    TRateHolds m_holds;
    TFloodIndicator m_flood;
    TNotifyJournal *m_journal = nullptr;
    QString m_faxDirectory;
    FaxDocumentMaker m_makeFaxDocument;

    TEmailChannel *m_email; // children
    TFaxChannel *m_fax;
    TPagerChannel *m_pager;
    TVoiceChannel *m_voice;
    TWebhookChannel *m_webhook;
    TOutboxModel *m_smsOutbox;

    SequenceCounters m_counters;
    bool m_notifyBusy = false;
    // How many alarms at the front of the alarm list an earlier fax document already holds.
    qsizetype m_faxedAhead = 0;
    bool m_standby = false;
    int m_replaySeconds = DefaultReplaySeconds;
    std::deque<Kept> m_replay; // oldest first
    // How many alarms at the front of the alarm list were put back by ReplayStandbyAlarms.
    qsizetype m_replayAhead = 0;
    QTimer *m_backlogTimer;
};
