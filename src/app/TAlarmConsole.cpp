#include "app/TAlarmConsole.h"

#include "app/TAlarmLog.h"
#include "app/TAuditTrail.h"
#include "app/TConsoleJournal.h"
#include "app/TConsoleLineList.h"
#include "app/TConsoleRole.h"
#include "app/TDataListThread.h"
#include "app/TOperatorDesk.h"
#include "app/TSettingsFile.h"
#include "app/TShelving.h"
#include "app/TUserLogin.h"
#include "core/PeerText.h"
#include "core/SystemUser.h"
#include "groups/TAlarmGrpList.h"
#include "links/TDdeService.h"
#include "links/TNBAlarmDatabase.h"
#include "links/TSuiteLinks.h"
#include "model/AutoResetEvent.h"
#include "model/TAlarmBuffer.h"
#include "model/TAlarmList.h"
#include "model/TAppHeartBeat.h"
#include "model/TStationSensorBuffer.h"
#include "model/TStationUpdate.h"
#include "mqtt/TMqttPublisher.h"
#include "mqtt/TMqttSettings.h"
#include "notify/OptionsSettings.h"
#include "notify/TNotificationScheduler.h"
#include "notify/email/TEmailChannel.h"
#include "notify/fax/TFaxChannel.h"
#include "notify/pager/TPagerChannel.h"
#include "notify/sound/TSoundChannel.h"
#include "notify/voice/TVoiceChannel.h"
#include "notify/webhook/TWebhookChannel.h"
#include "suite/Clock.h"
#include "suite/OwnAppID.h"
#include "suite/SuiteHome.h"
#include "suite/SuiteLocale.h"
#include "suite/SuiteTime.h"
#include "suite/TAppRegistry.h"
#include "suite/TDataServerSetup.h"
#include "suite/TDataStoreGroupSetup.h"
#include "suite/TSetupServer.h"
#include "suite/TSuiteBus.h"
#include "suite/TSuiteBusWatch.h"
#include "suite/TSuiteConfig.h"
#include "suite/TextFormat.h"
#include "web/TConsoleStatusReader.h"
#include "web/TWebFace.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <stdexcept>

namespace {

// The items of the DATA topic that exist from the start.
const QStringList &SystemItems()
{
    static const QStringList items { QStringLiteral("$LASTUPDATE"), QStringLiteral("$LASTALARM"),
        QStringLiteral("$LASTFAX"), QStringLiteral("$LASTEMAIL"), QStringLiteral("$LASTWAVE"),
        QStringLiteral("$LASTPAGE"), QStringLiteral("$LASTVOICE"), QStringLiteral("$LASTSMS"),
        QStringLiteral("$LASTWEBHOOK"), QStringLiteral("$DBCONNECT"), QStringLiteral("$ALARM") };
    return items;
}

const QString ItemFileName = QStringLiteral("ALARMDATA.DAT");

} // namespace

TAlarmConsole::TAlarmConsole(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_groups(std::make_unique<TAlarmGrpList>())
    , m_statusLines(new TConsoleLineList(this))
    , m_alarmLines(new TConsoleLineList(this))
    , m_ackedLines(new TConsoleLineList(this))
    , m_caption(QStringLiteral("NB Alarm"))
    , m_lastDataText(QStringLiteral("00/00/0000 00:00:00"))
    , m_setup(std::make_unique<TSetupServer>())
    , m_registry(std::make_unique<TAppRegistry>())
    , m_alarmList(std::make_unique<TAlarmList>())
    , m_stationUpdate(std::make_unique<TStationUpdate>())
    , m_heartBeat(std::make_unique<TAppHeartBeat>())
    , m_busWatch(std::make_unique<TSuiteBusWatch>())
{
    // The DDE service comes first: the item store reads its service name when it is made.
    TDdeService::Options dde;
    dde.Listen = m_options.PublishOnBus;
    dde.SocketDirectory = m_options.DdeSocketDirectory;
    m_dde = std::make_unique<TDdeService>(*this, dde);
    m_items = std::make_unique<TNBAlarmDatabase>(&m_dde->Server());
    m_dde->SetStore(m_items.get());
    m_items->SetWindow(this);
    m_stationUpdate->SetStatusSink([this](const QString &line) { AddStatusLine(line); });
    m_stationUpdate->SetProcessMessages([this] { processEventsOnWindowThread(); });
    m_links = std::make_unique<TSuiteLinks>(
        *this, *m_setup, *m_registry, *m_heartBeat, *m_stationUpdate, m_settings.RemoteNode);
    createBuffers();
    connect(m_busWatch.get(), &TSuiteBusWatch::lost, this, [this] {
        AddStatusLine(BusLostText);
        m_links->OnSuiteBusLost();
    });
    connect(m_busWatch.get(), &TSuiteBusWatch::back, this, [this] {
        if (m_options.PublishOnBus)
            publishOnBus();
        AddStatusLine(BusBackText);
        m_links->OnSuiteBusBack();
    });
    // Every setup load reloads the data stores (an empty id list keeps those loaded before).
    m_links->SetDataStoreRebuild([this](const TDataServerSetup &setup) {
        m_dataStores.LoadFromSetup(
            setup.DataStores, [this](const QString &id, TDataStoreGroupSetup &definition) {
                m_setup->GetDataStoreGroupSetup(id, definition);
            });
        failUncheckedStoreItems();
    });

    m_sound = std::make_unique<TSoundChannel>(m_settings.Sounds, m_options.AudioSink);
    connect(m_sound.get(), &TSoundChannel::statusLine, this, &TAlarmConsole::AddStatusLine);
    m_journal = std::make_unique<TConsoleJournal>(*this, m_settings);
    m_scheduler
        = std::make_unique<TNotificationScheduler>(*m_alarmList, *m_groups, m_settings, *this);
    m_scheduler->SetSoundQueue(m_sound.get());
    m_shelving = std::make_unique<TShelving>(m_settings, *this);
    m_scheduler->SetShelfCheck(m_shelving.get());
    m_announcer.Add(&m_scheduler->Escalations()); // an acknowledgement ends its escalation
    m_scheduler->Fax().StartSender(*this, m_options.SuiteConfigFile);
    TSipPhone::Options phone;
    phone.SuiteConfigFile = m_options.SuiteConfigFile;
    m_scheduler->Voice().StartCaller(*this, phone);

    m_login = std::make_unique<TUserLogin>(
        m_options.SuiteConfigFile.isEmpty() ? TSuiteConfig::FilePath() : m_options.SuiteConfigFile);
    connect(m_login.get(), &TUserLogin::errorLine, this, &TAlarmConsole::AddStatusLine);
    wireFaces();
    connect(m_login.get(), &TUserLogin::loggedOff, this, [this](const QString &user) {
        AddStatusLine(user + QStringLiteral(" logged off"));
        // The setup server keeps track of who works where; it may well be gone.
        try {
            m_setup->ReportUser(OwnAppID(), TUserLogin::Nobody, QString());
        } catch (...) { }
    });
}

TAlarmConsole::~TAlarmConsole()
{
    // The worker goes first: it uses the buffers, the monitors and the alarm list. It and the
    // senders announce to the faces from their threads, so they stop before the faces go.
    try {
        stopWorker();
        m_worker.reset();
        m_scheduler->StopSenders();
        m_role.reset(); // it acts on what follows
        m_web.reset(); // it reads everything below
        m_mqtt.reset(); // so does the MQTT publisher, which also acts through the desk
        m_desk.reset();
        m_intakeBuffer.reset();
        m_alarmBuffer.reset();
        m_intakeEvent.reset();
        m_alarmLog.reset();
        m_links.reset();
        m_scheduler.reset();
        m_shelving.reset();
        m_journal.reset(); // after the senders that record in it
        m_sound.reset();
        m_items.reset();
        m_dde.reset(); // ends its conversations
        m_alarmList.reset();
        m_stationUpdate.reset();
        m_heartBeat.reset();
        m_busWatch.reset();
    } catch (...) { }
    if (m_options.PublishOnBus) {
        QDBusConnection bus = TSuiteBus::Connect({});
        if (bus.isConnected())
            bus.unregisterObject(BusPath);
    }
}

// --- start-up ------------------------------------------------------------------------------

void TAlarmConsole::Start()
{
    if (m_started)
        return;
    m_started = true;
    if (m_options.PublishOnBus)
        publishOnBus();
    m_busWatch->Start();

    const QString home = GetHomeDir();
    m_setup->IsSetupRunning(true);

    m_settings.RemoteNode = {};
    m_settingsFile = m_options.SettingsFile.isEmpty() ? TSettingsFile::defaultFileName(home)
                                                      : m_options.SettingsFile;
    m_alarmLogDirectory = home + QStringLiteral("Alarms");
    m_audit->SetDirectory(m_alarmLogDirectory);

    // The item store: DATA is the advise topic, unknown names are created empty.
    m_items->SetAdviseTopic(TDdeService::DataTopic);
    m_dde->AddTopics();
    if (!m_dde->LocalSocket().isEmpty())
        AddStatusLine(QStringLiteral("DDE clients on this computer reach NBSetup at ")
            + m_dde->LocalSocket());
    m_items->SetAutoAdd(true, QString());
    addSystemItems();
    if (m_options.PublishOnBus) {
        const TSuiteConfig suite = TSuiteConfig::Load();
        const TWebSettings web = TWebSettings::FromSuite(suite);
        m_web->Start(web);
        m_mqtt->Start(TMqttSettings::FromSuite(suite));
        m_scheduler->Webhook().SetPageUrl(web.PageUrl()); // the Alertmanager alerts link to it
    }

    m_paused = false;
    loadSettings();
    m_login->CheckUsersReadable(); // an unreadable users' file must not pass unnoticed

    // What the previous run left: the alarms not acknowledged are shown again, the
    // notifications not yet sent go out (they need the groups, just loaded, for their
    // passwords).
    if (m_options.PairJournal)
        m_journal->SetPairFactory(m_options.PairJournal);
    m_journal->Open(m_settingsFile, m_options.SuiteConfigFile);
    m_scheduler->SetJournal(m_journal->Journal());
    m_audit->SetJournal(m_journal->Journal());
    // Shelves that ran out while the console was off are unshelved now, with their audit record.
    m_shelving->SetJournal(m_journal->Journal());
    m_shelving->Load();
    m_scheduler->SetRetryMinutes(m_settings.RetryMinutes);
    // The senders record in the journal from their first job on. A pair's console sends only
    // while it leads (or is alone): its role, taken now, starts them.
    TPairRoleSource *pair = m_journal->Pair();
    if (!pair)
        m_scheduler->StartSenders(*this);
    m_alarmLines->InsertTop(m_journal->RestoreAlarms());
    if (pair) {
        m_scheduler->SetReplaySeconds(2 * pair->LeaseSeconds() + 10);
        m_role->Attach(pair);
    } else {
        m_scheduler->ResumeJobs();
    }

    ReInitialize();
    if (m_closing)
        return;

    if (m_settings.SaveDataItems) {
        m_items->LoadItems(itemFile());
        failUncheckedStoreItems();
    }
}

void TAlarmConsole::publishOnBus()
{
    QDBusConnection bus = TSuiteBus::Connect({});
    if (!bus.isConnected())
        return;
    bus.registerObject(BusPath, this, QDBusConnection::ExportScriptableSlots);
    bus.interface()->registerService(BusService, QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
}

void TAlarmConsole::addSystemItems()
{
    for (const QString &item : SystemItems())
        m_items->AddItem(item);
}

void TAlarmConsole::addStationItems()
{
    for (const QString &name : ScanNames(m_links->GeneralSetup().Stations)) {
        m_items->AddItem(name + QStringLiteral(".$LASTUPDATE"));
        m_items->AddItem(name + QStringLiteral(".$LASTALARM"));
        m_items->AddItem(name + QStringLiteral(".$ALARM"));
    }
}

void TAlarmConsole::loadSettings()
{
    TSettingsFile file(
        m_settingsFile, [this](const QString &line) { AddStatusLine(line); },
        m_options.Service ? TSettingsFile::NewFile::Service : TSettingsFile::NewFile::Window);
    file.load(m_settings, *m_groups);
    emit errorsOnlyChanged(m_settings.ErrorsOnly);
    emit logAlarmsChanged(m_settings.LogAlarms);
}

QString TAlarmConsole::itemFile() const
{
    // The program's directory is not writable on this platform: the item values are kept in the
    // suite home, beside the settings file.
    return HomeDir() + ItemFileName;
}

QString TAlarmConsole::HelpFile() const
{
    const QStringList candidates {
        HomeDir() + QStringLiteral("Tools/NBAlarm/index.html"),
        // An installed program finds the manual that `cmake --install` put beside it.
        QCoreApplication::applicationDirPath()
            + QStringLiteral("/../share/nbalarm/manual/index.html"),
        // A program run from its build tree finds the manual of its source tree.
        QFileInfo(QStringLiteral(__FILE__)).absolutePath()
            + QStringLiteral("/../../docs/manual/index.html"),
    };
    for (const QString &candidate : candidates) {
        if (QFileInfo::exists(candidate))
            return QFileInfo(candidate).canonicalFilePath();
    }
    return {};
}

// --- ReInitialize --------------------------------------------------------------------------

void TAlarmConsole::ReInitialize()
{
    // A refresh command that arrives while a ReInitialize waits for the setup server runs once
    // the current one has finished, never inside it (it would free what the outer one uses).
    if (m_reinitializing) {
        m_reinitializeAgain = true;
        return;
    }
    if (m_closing)
        return;
    m_reinitializing = true;
    do {
        m_reinitializeAgain = false;
        AddStatusLine(RetrievingText);

        // The worker writes into the alarm log: it stops before the log goes.
        stopWorker();
        m_worker.reset();
        m_alarmLog.reset();
        createBuffers();
        createWorker();

        m_links->UnsubscribeForReInitialize();
        m_heartBeat->Clear();
        m_stationUpdate->Clear();

        if (!m_setup->IsSetupRunning(true)
            || !m_setup->ConnectSetup(m_settings.RemoteNode.NBSetup)) {
            AddStatusLine(SetupAbsentText);
            // Why (a node that does not resolve or answer, ...), for those who look closer.
            if (LogDetail() >= DetailHigh && !m_setup->LastError().isEmpty())
                AddStatusLine(PeerText::clean(m_setup->LastError()));
        }

        bool startIt = false;
        if (m_closing)
            break;
        const bool setupLoaded = m_links->SetupLoad();
        if (!setupLoaded) {
            AddStatusLine(SetupLoadFailedText);
            setDrainOnIdle(false);
            // The suite's servers may start after the console: it initialises once the setup
            // server is there, without waiting for an operator.
            if (!m_closing)
                m_links->WaitForSetup();
        } else if (!m_closing) {
            // Logging may have been switched on in an earlier run: its folder is made here as
            // the Log Alarms command makes it (a failure shows with the first alarm).
            if (m_settings.LogAlarms)
                TAlarmLog::EnsureDirectory(m_alarmLogDirectory);
            m_alarmLog = std::make_unique<TAlarmLog>(
                m_alarmLogDirectory, [this](const QString &line) { AddStatusLine(line); });
            setDrainOnIdle(true);
            try {
                if (!m_links->SubscribeSetup())
                    throw std::runtime_error("setup subscription");
                m_heartBeat->SetThreshold(m_settings.AppHeartBeatMin);
                m_heartBeat->Register(SetupServerId, QStringLiteral("NBSetup"));
                m_stationUpdate->SetThreshold(
                    TStationUpdate::HoursToMinutes(m_settings.StnDataHour));
                m_stationUpdate->LoadStations(*m_setup);

                // Open the data stores and say how it went. A data store (or server) that cannot
                // be reached is reported, checked again by the worker, and never keeps alarms
                // from being evaluated: the worker starts whatever the stores did.
                connectDataStores();
                // The window may have been closed while the stores were being opened.
                if (!m_closing) {
                    m_links->ConnectServers(true);
                    m_links->EnableReconnect();
                    startIt = true;
                }
            } catch (...) {
                if (m_prompts)
                    m_prompts->ShowRefreshException();
                setDrainOnIdle(false);
            }
        }
        if (startIt && !m_closing)
            startWorker();
        // Also when the setup server came only after the start; items already there keep
        // their values.
        if (setupLoaded && !m_closing)
            addStationItems();

        const QString node = m_settings.RemoteNode.NBSetup;
        setCaption(node.isEmpty() ? QStringLiteral("NB Alarm (local)")
                                  : QStringLiteral("NB Alarm (") + node + QLatin1Char(')'));
        AddStatusLine(ReadyText);
    } while (m_reinitializeAgain && !m_closing);
    m_reinitializing = false;
}

bool TAlarmConsole::ChooseRemoteNodes(NodeChoice choice, const QString &computer)
{
    const QString before = m_settings.RemoteNode.NBSetup;
    TAppSettings::RemoteNodes &nodes = m_settings.RemoteNode;
    switch (choice) {
    case NodeChoice::Local:
        nodes = {};
        break;
    case NodeChoice::Remote:
        nodes.NBSetup = nodes.NBRtu = nodes.NBMBRtu = nodes.NBDecode = nodes.NBMDecode = computer;
        break;
    case NodeChoice::DoNothing:
        return false;
    }
    if (nodes.NBSetup.compare(before, Qt::CaseInsensitive) == 0)
        return false;
    try {
        ReInitialize();
    } catch (...) {
        // The links report their own failures; the command ends here whatever happened.
    }
    return true;
}

void TAlarmConsole::createBuffers()
{
    // Lines and messages still waiting in the old buffers move into the new ones: an alarm that
    // was raised is shown, and a value that arrived is evaluated, whatever the ReInitialize.
    auto intake = std::make_unique<TStationSensorBuffer>();
    auto alarms = std::make_unique<TAlarmBuffer>();
    if (m_intakeBuffer) {
        TStationSensorBufferItem message;
        while (m_intakeBuffer->Pop(message))
            intake->Push(std::move(message));
    }
    if (m_alarmBuffer) {
        TAlarmBuffer::Line line;
        while (m_alarmBuffer->Pop(line))
            alarms->Push(std::move(line));
    }
    intake->SetSkipSensorAlarms(m_settings.SkipSensorAlarms);
    intake->SetWaitHook([this] { processEventsOnWindowThread(); });
    alarms->SetPushHook([this] { scheduleDrain(); });
    alarms->SetWaitHook([this] {
        // Only the window thread can make room; a worker waits for it.
        if (QThread::currentThread() != thread())
            return;
        if (m_paused)
            QCoreApplication::processEvents();
        else
            DrainAlarmBuffer();
    });
    m_intakeBuffer = std::move(intake);
    m_alarmBuffer = std::move(alarms);
    m_intakeEvent = std::make_unique<AutoResetEvent>();
    if (m_alarmBuffer->HasItems())
        scheduleDrain();
}

// Opening a store waits on the network (name look-up, login, queries, a few seconds each at
// worst): a helper thread opens them while this thread goes on serving its events. The worker
// is stopped and a refresh waits for this ReInitialize, so nothing else uses the stores
// meanwhile.
void TAlarmConsole::connectDataStores()
{
    const QString appName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QString connected, errors;
    bool ok = false;
    std::unique_ptr<QThread> helper(QThread::create([&] {
        try {
            ok = m_dataStores.ConnectAll(appName, connected, errors);
        } catch (...) {
            ok = false;
            errors = TDataStoreGroups::UnableToConnectText;
        }
    }));
    QEventLoop loop;
    connect(helper.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    helper->start();
    loop.exec();
    helper->wait();
    AddStatusLine(ok ? connected : errors);
}

// A store that is no longer checked (disabled, of a kind without a check, or whose definition
// could not be read) would leave its status item at its last value: nobody may read a stale
// "OK" there.
void TAlarmConsole::failUncheckedStoreItems()
{
    const QStringList stale
        = m_dataStores.StaleStatusItems(m_items->ItemNames(), [this](const QString &name) {
              QString value;
              m_items->GetItemValue(name, value);
              return value;
          });
    for (const QString &name : stale) {
        SetPublishedItem(name, TDataStoreGroups::StatusFail);
        AddStatusLine(FormatText(TDataStoreGroups::NotCheckedFormat, { PeerText::clean(name) }));
    }
}

void TAlarmConsole::createWorker()
{
    TDataListThread::Collaborators with {
        *m_intakeBuffer,
        *m_alarmBuffer,
        *m_intakeEvent,
        *m_alarmList,
        *m_stationUpdate,
        *m_heartBeat,
        *this,
        m_settings,
        *m_setup,
        [this] { return m_alarmLog.get(); },
        [this] { m_setup->ResetAll(OwnAppID()); },
    };
    with.Shelves = m_shelving.get();
    m_worker = std::make_unique<TDataListThread>(with);
    if (m_workerWaitTimeout > 0)
        m_worker->SetWaitTimeout(m_workerWaitTimeout);
    const int generation = ++m_workerGeneration;
    connect(
        m_worker.get(), &QThread::finished, this,
        [this, generation] {
            if (generation == m_workerGeneration)
                m_workerStopped = true;
        },
        Qt::QueuedConnection);
    m_workerStopped = true;
}

void TAlarmConsole::stopWorker()
{
    if (m_worker && m_worker->isRunning())
        m_worker->Stop();
    m_workerStopped = true;
}

bool TAlarmConsole::startWorker()
{
    if (!m_worker)
        return false;
    m_workerStopped = false;
    m_worker->CopyFrom(m_dataStores);
    m_worker->Start();
    return true;
}

// --- status and alarm lines ----------------------------------------------------------------

QString TAlarmConsole::stampedLine(const QString &text) const
{
    return SuiteLocale::current().shortDateLongTime(Clock::currentDateTime()) + StatusSeparator
        + text;
}

QString TAlarmConsole::StatusMessage(const QString &line)
{
    const qsizetype at = line.indexOf(StatusSeparator);
    return at < 0 ? line : line.mid(at + StatusSeparator.size());
}

bool TAlarmConsole::IsErrorLine(const QString &line)
{
    const QString message = StatusMessage(line);
    return message.startsWith(QLatin1String("Error")) || message.startsWith(QLatin1String("ERROR"));
}

void TAlarmConsole::AddStatusLine(const QString &text)
{
    const QString line = stampedLine(text);
    if (QThread::currentThread() != thread()) {
        // Lines of other threads reach the view in the order they were made.
        QMutexLocker lock(&m_pendingLock);
        m_pendingStatus.append(line);
        if (m_pendingStatus.size() == 1)
            QMetaObject::invokeMethod(
                this, &TAlarmConsole::flushPendingStatus, Qt::QueuedConnection);
        return;
    }
    flushPendingStatus();
    insertStatusLine(line);
}

void TAlarmConsole::flushPendingStatus()
{
    QStringList lines;
    {
        QMutexLocker lock(&m_pendingLock);
        lines.swap(m_pendingStatus);
    }
    for (const QString &line : std::as_const(lines))
        insertStatusLine(line);
}

void TAlarmConsole::insertStatusLine(const QString &line)
{
    if (m_statusLines->Count() >= StatusLineLimit)
        m_statusLines->Truncate(StatusLinesKept);
    m_statusLines->InsertTop(line);
    emit statusLineAdded(line);
    if (!m_statusLog.Append(line)) {
        // Straight into the view: a line about the log is not logged again.
        if (m_statusLines->Count() >= StatusLineLimit)
            m_statusLines->Truncate(StatusLinesKept);
        const QString error = stampedLine(
            QStringLiteral("ERROR: Unable to write status message to ") + m_statusLog.Path());
        m_statusLines->InsertTop(error);
        emit statusLineAdded(error);
    }
}

void TAlarmConsole::AddAlarmLine(const QString &text)
{
    m_alarmLines->InsertTop(text);
    emit alarmLineAdded(text);
}

void TAlarmConsole::DrainAlarmBuffer()
{
    if (m_paused || m_draining || !m_alarmBuffer)
        return;
    m_draining = true;
    // One pass takes what is there now, so a busy worker cannot hold the window thread; what
    // arrives meanwhile is taken by the next pass.
    QList<TConsoleLineList::Entry> alarms; // oldest first
    TAlarmBuffer::Line line;
    for (int left = m_alarmBuffer->Count(); left > 0 && m_alarmBuffer->Pop(line); --left) {
        if (line.Target == TAlarmBuffer::AlarmLine) {
            TConsoleLineList::Entry alarm { std::move(line.Text), line.Kind,
                std::move(line.Station), std::move(line.Sensor) };
            alarm.Shelved = line.Shelved;
            alarms.append(std::move(alarm));
        } else if (line.Target == TAlarmBuffer::StatusLine)
            AddStatusLine(line.Text);
        // Any other target code is dropped.
    }
    if (!alarms.isEmpty()) {
        m_journal->RecordAlarms(alarms); // each gets its id and time
        QList<TConsoleLineList::Entry> newestFirst;
        newestFirst.reserve(alarms.size());
        for (auto it = alarms.crbegin(); it != alarms.crend(); ++it)
            newestFirst.append(*it);
        m_alarmLines->InsertTop(newestFirst);
        for (const TConsoleLineList::Entry &alarm : std::as_const(alarms)) {
            emit alarmLineAdded(alarm.Text);
            m_announcer.AlarmShown(alarm.Announced());
        }
    }
    m_draining = false;
    if (m_alarmBuffer->HasItems())
        scheduleDrain();
}

void TAlarmConsole::scheduleDrain()
{
    // Coalesced: one queued drain at a time, however many lines are pushed meanwhile.
    if (!m_drainScheduled.exchange(true))
        QMetaObject::invokeMethod(this, &TAlarmConsole::drainScheduled, Qt::QueuedConnection);
}

void TAlarmConsole::drainScheduled()
{
    m_drainScheduled = false;
    if (m_drainOnIdle)
        DrainAlarmBuffer();
}

void TAlarmConsole::setDrainOnIdle(bool on)
{
    m_drainOnIdle = on;
    if (on && m_alarmBuffer && m_alarmBuffer->HasItems())
        scheduleDrain();
}

void TAlarmConsole::SetPublishedItem(const QString &item, const QString &value)
{
    m_items->SetItemValue(item, value);
    m_items->ItemChanged(item);
    m_announcer.ItemChanged(item, value);
}

void TAlarmConsole::PushStationMessage(const QString &station, const QString &sensor,
    const QString &value, double dataTime, const QString &source)
{
    try {
        m_intakeBuffer->Push(station, sensor, value, dataTime, source);
        m_intakeEvent->set();
    } catch (...) { }
}

void TAlarmConsole::PushNoticeValue(const QString &notice, QStringView station, QStringView sensor,
    QStringView value, double dataTime, const QString &source)
{
    try {
        m_intakeBuffer->Push(notice, station, sensor, value, dataTime, source);
        m_intakeEvent->set();
    } catch (...) { }
}

void TAlarmConsole::SetLastDataText(const QString &text)
{
    if (text == m_lastDataText)
        return;
    m_lastDataText = text;
    emit lastDataTextChanged(text);
}

// --- commands ------------------------------------------------------------------------------

void TAlarmConsole::stopSound()
{
    try {
        if (m_stopSound)
            m_stopSound();
        else
            m_sound->StopSound();
    } catch (...) { }
}

void TAlarmConsole::AckAllAlarms()
{
    m_desk->AcknowledgeAll(QString(), OperatorName());
}

void TAlarmConsole::AckSelectedAlarms(const QList<int> &rows, const QString &comment)
{
    if (!rows.isEmpty())
        m_desk->AcknowledgeRows(rows, comment, OperatorName());
}

QString TAlarmConsole::OperatorName() const
{
    return m_login->LoggedIn() && m_login->UserName() != TUserLogin::Nobody ? m_login->UserName()
                                                                            : SystemUser::name();
}

void TAlarmConsole::trimAckedLines()
{
    // In steps, like the status view, so that the list is not shifted for every acknowledgement.
    if (m_ackedLines->Count() > AckedLineLimit)
        m_ackedLines->DropTop(m_ackedLines->Count() - AckedLinesKept);
}

void TAlarmConsole::ClearStatusMessages()
{
    m_statusLines->Clear();
}

void TAlarmConsole::ClearAlarmMessages()
{
    // Cleared alarms were dismissed by the operator: they do not come back at the next start.
    m_journal->Acknowledge(m_alarmLines->Entries());
    m_alarmLines->Clear();
}

void TAlarmConsole::ClearAckedAlarmMessages()
{
    m_ackedLines->Clear();
}

void TAlarmConsole::SetPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    emit pausedChanged(paused);
    if (!paused && m_alarmBuffer && m_alarmBuffer->HasItems())
        scheduleDrain();
}

void TAlarmConsole::SetErrorsOnly(bool on)
{
    if (on == m_settings.ErrorsOnly)
        return;
    m_settings.ErrorsOnly = on;
    emit errorsOnlyChanged(on);
}

bool TAlarmConsole::SetLogAlarms(bool on)
{
    if (on && !TAlarmLog::EnsureDirectory(m_alarmLogDirectory)) {
        AddStatusLine(QStringLiteral("Error 102: Unable to create ") + m_alarmLogDirectory);
        on = false;
    }
    m_settings.LogAlarms = on;
    emit logAlarmsChanged(on);
    return on;
}

bool TAlarmConsole::SetLogStatus(bool on)
{
    auto result = [this](bool state) {
        if (!state)
            m_statusLog.Stop();
        emit logStatusChanged(state);
        return state;
    };
    if (!on || !m_prompts)
        return result(false);
    const QString path = m_prompts->AskStatusLogFile(HomeDir());
    if (path.isEmpty())
        return result(false);
    if (QFileInfo::exists(path)) {
        if (!m_prompts->AskOverwrite(path) || !QFile::remove(path))
            return result(false);
    }
    m_statusLog.Start(path);
    return result(true);
}

void TAlarmConsole::TriggerReInitialize()
{
    try {
        m_links->TriggerResetAll();
    } catch (...) { }
}

void TAlarmConsole::ApplyOptions(const TAppSettings &edited)
{
    try {
        CopyOptionsSettings(edited, m_settings);
        m_heartBeat->SetThreshold(m_settings.AppHeartBeatMin);
        m_stationUpdate->SetThreshold(TStationUpdate::HoursToMinutes(m_settings.StnDataHour));
        if (m_intakeBuffer)
            m_intakeBuffer->SetSkipSensorAlarms(m_settings.SkipSensorAlarms);
        m_scheduler->SetRetryMinutes(m_settings.RetryMinutes);
    } catch (...) { }
}

void TAlarmConsole::ClearNotifications()
{
    m_scheduler->ClearNotifications();
}

// --- users ---------------------------------------------------------------------------------

QString TAlarmConsole::UserText() const
{
    return m_login->StatusText();
}

int TAlarmConsole::AccessBits() const
{
    return m_login->AccessBits();
}

void TAlarmConsole::SetAccessBits(int bits)
{
    m_login->SetAccessBits(bits);
}

// --- close ---------------------------------------------------------------------------------

bool TAlarmConsole::CloseQuery()
{
    if (m_asking)
        return false;
    if (m_forcedClose)
        return true;
    m_asking = true;
    bool allow = true;
    try {
        const bool privileged = m_login->MayClose();
        const bool answer = m_prompts && m_prompts->ConfirmClose(privileged);
        allow = privileged && answer;
    } catch (...) {
        allow = true;
    }
    m_asking = false;
    // The setup server ordered the shutdown while the question was open: it is not the
    // operator's to refuse.
    return allow || m_forcedClose;
}

void TAlarmConsole::Shutdown()
{
    if (m_closing)
        return;
    m_closing = true;
    try {
        setCaption(ShuttingDownCaption);
        stopWorker();
        m_scheduler->Fax().StopSender(); // a fax on its way is cancelled within a few seconds
        if (m_settings.SaveDataItems)
            m_items->SaveItems(itemFile(), this);
        m_busWatch->Stop();
        m_web->Stop();
        m_mqtt->Stop(); // publishes the offline status
        m_links->DisableReconnect();
        m_links->UnsubscribeForClose();
        m_heartBeat->Clear();
        m_stationUpdate->Clear();
        m_scheduler->StopSenders(); // a message, page or post on its way stops within a second
        m_scheduler->Voice().StopCaller(); // a call in progress is hung up
        // The queues are not waited for: what is left goes out at the next start.
        if (const int waiting = m_journal->WaitingJobs(); waiting > 0)
            AddStatusLine(TConsoleJournal::WaitingText.arg(waiting));
        if (!m_settingsFile.isEmpty()) {
            TSettingsFile file(
                m_settingsFile, [this](const QString &line) { AddStatusLine(line); });
            file.save(m_settings, *m_groups);
        }
        m_groups->clear();
    } catch (...) { }
}

void TAlarmConsole::ForcedClose()
{
    m_forcedClose = true;
    emit closeRequested();
}

void TAlarmConsole::Restore()
{
    qInfo("NB Alarm: Restore requested by another start");
    emit restoreRequested();
}

// --- TNBDataBaseWindow ---------------------------------------------------------------------

TNBDataBaseWindow::Answer TAlarmConsole::askMemoryProblem(
    const QString &text, const QString &caption)
{
    return m_prompts ? m_prompts->AskMemoryProblem(text, caption) : Answer::Ignore;
}

void TAlarmConsole::postCloseRequest()
{
    QMetaObject::invokeMethod(this, &TAlarmConsole::closeRequested, Qt::QueuedConnection);
}

void TAlarmConsole::setCaption(const QString &caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    emit captionChanged(caption);
}

void TAlarmConsole::wireFaces()
{
    m_audit = std::make_unique<TAuditTrail>(
        QString(), [this](const QString &line) { AddStatusLine(line); });
    m_desk = std::make_unique<TOperatorDesk>(TOperatorDesk::Wiring { *m_alarmLines, *m_ackedLines,
        *m_journal, *m_audit, m_announcer, [this] { stopSound(); }, [this] { trimAckedLines(); } });
    m_web = std::make_unique<TWebFace>(std::make_unique<TConsoleStatusReader>(*this),
        [this](const QString &line) { AddStatusLine(line); });
    m_announcer.Add(&m_web->Observer());
    // The operator's shelving commands, and the system's own audit records (expiry, escalation).
    m_desk->SetShelves(m_shelving.get());
    m_shelving->SetAuditSink(m_audit.get());
    m_scheduler->SetAuditSink(m_audit.get());
    m_web->SetOperator(m_desk.get(), [this](const QDateTime &from, const QDateTime &to, int limit) {
        return m_audit->Records(from, to, limit);
    });
    // Acknowledgements from the broker go through the operator's commands like any other face.
    m_mqtt = std::make_unique<TMqttPublisher>(std::make_unique<TConsoleStatusReader>(*this),
        m_desk.get(), [this](const QString &line) { AddStatusLine(line); });
    m_announcer.Add(&m_mqtt->Observer());

    connect(this, &TAlarmConsole::statusLineAdded, this,
        [this](const QString &line) { m_announcer.StatusLineAdded(line); });
    // Alertmanager and JSON targets hear of acknowledgements.
    m_announcer.Add(&m_scheduler->Webhook());
    m_role = std::make_unique<TConsoleRole>(
        TConsoleRole::Wiring { *this, *m_scheduler, *m_audit, *m_desk, *m_shelving, *m_mqtt });
}

void TAlarmConsole::processEventsOnWindowThread()
{
    if (QThread::currentThread() == thread())
        QCoreApplication::processEvents();
}
