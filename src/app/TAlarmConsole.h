#pragma once

#include "app/TConsoleJournal.h"
#include "app/TStatusLog.h"
#include "core/TAppSettings.h"
#include "core/TConsoleAnnouncer.h"
#include "core/TConsoleServices.h"
#include "datastore/TDataStoreGroups.h"
#include "links/TNBDataBaseWindow.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class AutoResetEvent;
class TAlarmBuffer;
class TAlarmGrpList;
class TAlarmList;
class TAlarmLog;
class TAppHeartBeat;
class TAppRegistry;
class TAuditTrail;
class TConsoleLineList;
class TConsoleRole;
class TDataListThread;
class TDdeService;
class TNotificationScheduler;
class TOperatorDesk;
class TSoundChannel;
class TNBAlarmDatabase;
class TSetupServer;
class TShelving;
class TStationSensorBuffer;
class TStationUpdate;
class TSuiteBusWatch;
class TSuiteLinks;
class TUserLogin;
class TMqttPublisher;
class TWebFace;

// The alarm console's core: owns everything that lives as long as the program (settings, item
// store, buffers, intake worker, alarm list, monitors, logs, the links to the suite servers),
// runs the start-up, re-initialisation and close sequences, and carries the console's commands.
// The window (TfrmNBAlarm) is a view over it: it shows the three line lists, the caption and
// the last-data text, and answers the console's questions (Prompts).
//
// Lives on the window thread. AddStatusLine, SetPublishedItem and LogDetail may be called from
// any thread; everything else only on the window thread.
class TAlarmConsole final : public QObject, public TConsoleServices, public TNBDataBaseWindow
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.nimbrel.NBAlarmConsole")
    Q_DISABLE_COPY_MOVE(TAlarmConsole)

public:
    // The console's own place on the suite bus: another start of the program asks the running
    // one, through Restore, to bring its window back.
    static inline const QString BusService = QStringLiteral("org.nimbrel.NBAlarm");
    static inline const QString BusPath = QStringLiteral("/NBAlarm");
    static inline const QString BusInterface = QStringLiteral("org.nimbrel.NBAlarmConsole");

    static constexpr int StatusLineLimit = 640; // at this many lines the view is trimmed ...
    static constexpr int StatusLinesKept = 511; // ... to this many before the new line
    // The Acked Alarms list keeps the newest acknowledged lines: beyond AckedLineLimit lines the
    // oldest go until AckedLinesKept remain (the day's alarm log keeps them all). The Alarms
    // list has no bound: an alarm stays there until it is acknowledged or cleared.
    static constexpr int AckedLineLimit = 10000;
    static constexpr int AckedLinesKept = 8000;
    static inline const QString StatusSeparator = QStringLiteral("    ");

    // The texts of the console's status lines.
    static inline const QString RetrievingText
        = QStringLiteral("Retrieving setup parameters from NB Setup..");
    static inline const QString SetupAbsentText = QStringLiteral(
        "Error 4: An instance of the \"NBSetup.Applications\" OLE Automation class could not be "
        "created.  Is NB Setup running?");
    static inline const QString SetupLoadFailedText
        = QStringLiteral("Error 6: An error occurred while retrieving parameters from NBSetup");
    static inline const QString ReadyText = QStringLiteral("Ready..");
    static inline const QString ShuttingDownCaption
        = QStringLiteral("*** Shutting Down NB Alarm ... Please Wait ***");
    static inline const QString BusLostText
        = QStringLiteral("Error: The suite bus was lost; waiting for it to return");
    static inline const QString BusBackText = QStringLiteral("The suite bus is back");
    static inline const QString SetupServerId
        = QStringLiteral("{2849C8ED-3A55-4F9D-AFDE-BBFD64221914}");

    // The questions the console asks the operator. The window answers them with dialogs; tests
    // answer them with recorders. Without prompts every question is answered "no".
    class Prompts
    {
    public:
        virtual ~Prompts() = default;
        // The "Exit..." confirmation. Privileged: OK and Cancel, true for OK (a time-out is a
        // Cancel). Otherwise the notice that the user may not shut down, whose answer is ignored.
        // A window may ask without waiting: it refuses now and closes again after an OK.
        virtual bool ConfirmClose(bool privileged) = 0;
        // "Error 1004: Unknown Refresh Exception".
        virtual void ShowRefreshException() = 0;
        // The status log's save dialog; empty when cancelled.
        virtual QString AskStatusLogFile(const QString &initialDirectory) = 0;
        // "<file> exists.  Do you wish to overwrite file?"; true for Yes.
        virtual bool AskOverwrite(const QString &fileName) = 0;
        // The item store's "Memory Problem" question.
        virtual TNBDataBaseWindow::Answer AskMemoryProblem(
            const QString &text, const QString &caption)
            = 0;
    };

    struct Options
    {
        QString SettingsFile; // empty: NBAlarm.XFG in the suite home
        // Reachable by other programs: own org.nimbrel.NBAlarm (Restore), and let DDE clients
        // connect to the "NBSetup" service (local socket, and the network shares over TCP as
        // the suite configuration says). Off, the console publishes nothing (tests).
        bool PublishOnBus = true;
        // The DDE service's local socket folder; empty: the user's runtime directory.
        QString DdeSocketDirectory;
        // The GStreamer sink of the sound channel; empty: NB_AUDIO_SINK or the default.
        QString AudioSink;
        // The suite configuration that holds the users; empty: TSuiteConfig::FilePath().
        QString SuiteConfigFile;
        // Runs as a service (no window): a new settings file has alarm logging on.
        bool Service = false;
        // Tests: in place of the pair's shared journal when the suite configuration names one.
        TConsoleJournal::PairFactory PairJournal {};
    };

    explicit TAlarmConsole(const Options &options, QObject *parent = nullptr);
    ~TAlarmConsole() override;

    void SetPrompts(Prompts *prompts) { m_prompts = prompts; }

    // --- start-up, re-initialisation, close ---

    // The start-up sequence: suite home and setup server, item store and its items, settings,
    // ReInitialize, the stations' items, the saved item values. The window shows itself after.
    void Start();
    void ReInitialize() override;
    // The close decision: false refuses the close.
    bool CloseQuery();
    // The close sequence, once the close is allowed; failures end it silently.
    void Shutdown();
    bool IsForcedClose() const { return m_forcedClose; }
    bool IsClosing() const { return m_closing; }

    // --- TConsoleServices ---

    void AddStatusLine(const QString &text) override;
    void SetPublishedItem(const QString &item, const QString &value) override;
    int LogDetail() const override { return m_settings.LogDetail; }
    void PushStationMessage(const QString &station, const QString &sensor, const QString &value,
        double dataTime, const QString &source) override;
    void PushNoticeValue(const QString &notice, QStringView station, QStringView sensor,
        QStringView value, double dataTime, const QString &source) override;
    void SetLastDataText(const QString &text) override;
    void ForcedClose() override;
    TConsoleObserver *Observer() override { return &m_announcer; }

    // --- console operations ---

    void AddAlarmLine(const QString &text);
    // Moves the alarm buffer's lines into the lists (nothing while paused).
    void DrainAlarmBuffer();

    // --- commands ---

    // Both record the operator (OperatorName) in the journal and the audit trail.
    void AckAllAlarms();
    // rows: the selected rows of the Alarms list (any order); comment: the operator's reason.
    void AckSelectedAlarms(const QList<int> &rows, const QString &comment = {});
    // Who acts at the console: the logged-in suite user, else the operating system user.
    QString OperatorName() const;
    void ClearStatusMessages();
    void ClearAlarmMessages();
    void ClearAckedAlarmMessages();
    void SetPaused(bool paused);
    bool IsPaused() const { return m_paused; }
    void SetErrorsOnly(bool on);
    bool ErrorsOnly() const { return m_settings.ErrorsOnly; }
    // Log Alarms: the resulting state (false when the Alarms directory cannot be created).
    bool SetLogAlarms(bool on);
    bool LogAlarms() const { return m_settings.LogAlarms; }
    // Log status messages: asks for the file; the resulting state.
    bool SetLogStatus(bool on);
    bool LogStatus() const { return m_statusLog.IsOn(); }
    QString StatusLogPath() const { return m_statusLog.Path(); }
    // Trigger ReInitialze: the setup server's ResetAll with our identity; failures ignored.
    void TriggerReInitialize();
    // OK of the Application Options dialog: the edited options are taken at once, with the
    // heartbeat and no-data thresholds and the intake buffer's SkipSensorAlarms; they are written
    // to the settings file at close. Failures are ignored.
    void ApplyOptions(const TAppSettings &edited);
    // Remote Nodes, once the operator chose: local empties the five node names, remote sets all
    // five to computer, do-nothing changes nothing. Re-initialises when the setup server's node
    // changed (case aside); true when it did.
    enum class NodeChoice
    {
        Local,
        Remote,
        DoNothing
    };
    bool ChooseRemoteNodes(NodeChoice choice, const QString &computer);
    // Clear Notifications: the channels drop their queued work and the sound stops.
    void ClearNotifications();

    // --- what the window shows ---

    TConsoleLineList &StatusLines() const { return *m_statusLines; }
    TConsoleLineList &AlarmLines() const { return *m_alarmLines; }
    TConsoleLineList &AckedLines() const { return *m_ackedLines; }
    QString Caption() const { return m_caption; }
    QString LastDataText() const { return m_lastDataText; }
    // Panel 0 of the status bar: user and access level.
    QString UserText() const;
    // The HTML manual's index page; empty when none is installed.
    QString HelpFile() const;
    // A status line (as the view holds it) whose message is an error.
    static bool IsErrorLine(const QString &line);
    // The message of a status line, without its time stamp.
    static QString StatusMessage(const QString &line);

    // --- state and owned objects (for the window, the links and tests) ---

    const TAppSettings &Settings() const { return m_settings; }
    TAppSettings &Settings() { return m_settings; }
    QString SettingsFile() const { return m_settingsFile; }
    QString AlarmLogDirectory() const { return m_alarmLogDirectory; }
    bool WorkerStopped() const { return m_workerStopped; }
    // Access bits of the logged-in user (0: nobody logged in yet).
    int AccessBits() const;
    void SetAccessBits(int bits);
    TUserLogin &Login() const { return *m_login; }

    TNBAlarmDatabase &Items() const { return *m_items; }
    TDdeService &Dde() const { return *m_dde; }
    TAlarmGrpList &Groups() const { return *m_groups; }
    TNotificationScheduler &Scheduler() const { return *m_scheduler; }
    // What is shelved: the operator desk's shelf commands (TShelfCommands).
    TShelving &Shelving() const { return *m_shelving; }
    // The notification journal (open from Start on).
    TConsoleJournal &Journal() const { return *m_journal; }
    // The console's part in a redundant pair ("single" without one).
    TConsoleRole &Role() const { return *m_role; }
    TSoundChannel &Sound() const { return *m_sound; }
    TAlarmBuffer &AlarmBuffer() const { return *m_alarmBuffer; }
    TStationSensorBuffer &IntakeBuffer() const { return *m_intakeBuffer; }
    TAlarmList &Alarms() const { return *m_alarmList; }
    TStationUpdate &StationMonitor() const { return *m_stationUpdate; }
    TAppHeartBeat &HeartBeatMonitor() const { return *m_heartBeat; }
    TSetupServer &SetupServer() const { return *m_setup; }
    TSuiteLinks &Links() const { return *m_links; }
    // This computer's suite bus, watched from Start on: the console takes its name back and
    // subscribes again when the bus returns; the automation server follows it too.
    TSuiteBusWatch &BusWatch() const { return *m_busWatch; }
    TDataListThread *Worker() const { return m_worker.get(); }
    // The status page, JSON API and metrics (served from Start when PublishOnBus).
    TWebFace &Web() const { return *m_web; }
    // The operator's commands of every face, and the audit trail they write.
    TOperatorDesk &Desk() const { return *m_desk; }
    TAuditTrail &Audit() const { return *m_audit; }
    TMqttPublisher &Mqtt() const { return *m_mqtt; }
    // The console's data store list (read it while the worker is stopped).
    const TDataStoreGroups &DataStores() const { return m_dataStores; }

    // Tests: in place of the sound channel's StopSound (called by both acknowledge commands).
    void SetStopSoundHook(std::function<void()> hook) { m_stopSound = std::move(hook); }
    // Tests: the wait of each new worker between its timeout passes.
    void SetWorkerWaitTimeout(int milliseconds) { m_workerWaitTimeout = milliseconds; }

    // --- TNBDataBaseWindow ---

    Answer askMemoryProblem(const QString &text, const QString &caption) override;
    void postCloseRequest() override;
    QString caption() const override { return m_caption; }
    void setCaption(const QString &caption) override;

public slots:
    // From another start of the program: bring the window back from the minimised state.
    Q_SCRIPTABLE void Restore();

signals:
    void captionChanged(const QString &caption);
    void lastDataTextChanged(const QString &text);
    void errorsOnlyChanged(bool on);
    void pausedChanged(bool paused);
    void logAlarmsChanged(bool on);
    void logStatusChanged(bool on);
    // The window is asked to close (it asks CloseQuery as for any close).
    void closeRequested();
    void restoreRequested();
    // Every status line as it enters the view (time-stamped), and every alarm line as it is
    // shown, oldest first: for the operators' logs (standard error, the journal).
    void statusLineAdded(const QString &line);
    void alarmLineAdded(const QString &line);

private:
    void publishOnBus();
    void addSystemItems();
    void addStationItems();
    void loadSettings();
    QString itemFile() const;

    void createBuffers();
    void connectDataStores();
    void failUncheckedStoreItems();
    void createWorker();
    void stopWorker();
    bool startWorker();
    void setDrainOnIdle(bool on);
    void scheduleDrain();
    void drainScheduled();
    void insertStatusLine(const QString &line);
    void trimAckedLines();
    void flushPendingStatus();
    QString stampedLine(const QString &text) const;
    void stopSound();
    void processEventsOnWindowThread();
    // The faces (web, ...) that listen to the console's announcements: made and wired here.
    void wireFaces();

    Options m_options;
    Prompts *m_prompts = nullptr;
    TAppSettings m_settings;
    std::unique_ptr<TAlarmGrpList> m_groups;
    QString m_settingsFile;
    QString m_alarmLogDirectory;

    TConsoleLineList *m_statusLines; // children
    TConsoleLineList *m_alarmLines;
    TConsoleLineList *m_ackedLines;
    QString m_caption;
    QString m_lastDataText;

    std::unique_ptr<TSetupServer> m_setup;
    std::unique_ptr<TAppRegistry> m_registry;
    std::unique_ptr<TDdeService> m_dde; // before the item store, which posts to it
    std::unique_ptr<TNBAlarmDatabase> m_items;
    std::unique_ptr<TAlarmList> m_alarmList;
    std::unique_ptr<TStationUpdate> m_stationUpdate;
    std::unique_ptr<TAppHeartBeat> m_heartBeat;
    std::unique_ptr<TSuiteLinks> m_links;
    std::unique_ptr<TSuiteBusWatch> m_busWatch;
    std::unique_ptr<TSoundChannel> m_sound;
    std::unique_ptr<TUserLogin> m_login;
    // Declared before the scheduler: its channels and sender threads use the journal.
    std::unique_ptr<TConsoleJournal> m_journal;
    std::unique_ptr<TNotificationScheduler> m_scheduler;
    // Asked by the scheduler and the worker: freed after both.
    std::unique_ptr<TShelving> m_shelving;
    // The configured data stores, loaded at every setup load; owns their data servers, which
    // the worker's copy of the list borrows while it runs.
    TDataStoreGroups m_dataStores { 5 };

    // Rebuilt by every ReInitialize; the worker is freed before the objects it uses.
    std::unique_ptr<TStationSensorBuffer> m_intakeBuffer;
    std::unique_ptr<TAlarmBuffer> m_alarmBuffer;
    std::unique_ptr<AutoResetEvent> m_intakeEvent;
    std::unique_ptr<TAlarmLog> m_alarmLog;
    std::unique_ptr<TDataListThread> m_worker;
    bool m_workerStopped = true;
    int m_workerGeneration = 0;
    int m_workerWaitTimeout = 0; // 0: the worker's own

    TStatusLog m_statusLog;
    QMutex m_pendingLock; // status lines from other threads, oldest first
    QStringList m_pendingStatus;

    std::atomic<bool> m_drainScheduled { false };
    bool m_drainOnIdle = false;
    bool m_paused = false;
    bool m_draining = false;
    bool m_reinitializing = false;
    bool m_reinitializeAgain = false;
    bool m_asking = false;
    bool m_forcedClose = false;
    bool m_closing = false;
    bool m_started = false;
    std::function<void()> m_stopSound;

    TConsoleAnnouncer m_announcer;
    std::unique_ptr<TAuditTrail> m_audit;
    std::unique_ptr<TOperatorDesk> m_desk;
    std::unique_ptr<TWebFace> m_web;
    std::unique_ptr<TMqttPublisher> m_mqtt;
    std::unique_ptr<TConsoleRole> m_role; // acts on the scheduler, the desk, the MQTT face
};
