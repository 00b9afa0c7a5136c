/*
 * The main alarm window, built on a TAlarmConsole that it holds by reference and drives through
 * actions, and that drives it back through signals and through the prompt calls registered by
 * SetPrompts. The constructor must create the actions before the menus and tool bar that place
 * them, and the views before bindConsole, which writes into the labels and the filter. Most
 * settings dialogs are made on first use and kept as children, so their state carries over between
 * uses and into the group editor. Closing passes through closeEvent, the console's CloseQuery and
 * a non-modal question that calls close() again once answered.
 */
#include "app/ui/TfrmNBAlarm.h"

#include "app/TAlarmLineFilter.h"
#include "app/TAuditTrail.h"
#include "app/TConsoleLineList.h"
#include "app/TConsoleRole.h"
#include "app/TStatusDocument.h"
#include "app/TUserLogin.h"
#include "app/ui/TfrmLogin.h"
#include "groups/ui/TfrmAlarmGroups.h"
#include "notify/TNotificationScheduler.h"
#include "notify/TOutboxModel.h"
#include "notify/email/TEmailChannel.h"
#include "notify/email/ui/TfrmEmails.h"
#include "notify/fax/TFaxChannel.h"
#include "notify/fax/ui/TfrmFaxOptions.h"
#include "notify/pager/TPagerChannel.h"
#include "notify/pager/ui/TfrmPagers.h"
#include "notify/sound/ui/TfrmAlarmWaves.h"
#include "notify/ui/TfrmAppOptions.h"
#include "notify/voice/TVoiceChannel.h"
#include "notify/voice/ui/TfrmVoiceOptions.h"
#include "notify/webhook/TWebhookChannel.h"
#include "notify/webhook/ui/TfrmWebhooks.h"
#include "suite/TSetupServer.h"
#include "suite/ui/TfrmConnect.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Builds a bold caption row whose layout is caption, stretch and, when lastData is given, a "Last
// Data:" label and a value label. The value label is handed back through lastData for the caller
// to fill; with no pointer the row has only the caption and the stretch.
QWidget *header(const QString &caption, QLabel **lastData = nullptr)
{
    auto *panel = new QWidget;
    auto *layout = new QHBoxLayout(panel);
    layout->setContentsMargins(4, 2, 4, 2);
    auto *title = new QLabel(caption);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    layout->addStretch();
    if (lastData) {
        layout->addWidget(new QLabel(QStringLiteral("Last Data:")));
        *lastData = new QLabel;
        (*lastData)->setObjectName(QStringLiteral("lblLastData"));
        layout->addWidget(*lastData);
    }
    return panel;
}

// A channel dialog on a group's record: the group editor's copy, gone once the editor's button
// returns, so the dialog goes back to the channel's default record afterwards.
template<typename Dialog, typename Record> bool runOnGroupRecord(Dialog &dialog, Record &record)
{
    dialog.Rebind(record);
    // True only for an OK; Cancel or a closed dialog gives false, but the rebinding below runs in
    // both cases.
    const bool accepted = dialog.exec() == QDialog::Accepted;
    dialog.RebindDefault();
    return accepted;
}

} // namespace

TfrmNBAlarm::TfrmNBAlarm(TAlarmConsole &console, QWidget *parent)
    : QMainWindow(parent)
    , m_console(console)
{
    setObjectName(QStringLiteral("frmNBAlarm"));
    setWindowTitle(m_console.Caption());
    resize(900, 680);
    // The order matters: menus and tool bar place the actions made here, and createViews must run
    // before bindConsole, which fills lblLastData and the filter label.
    createCommands();
    createMenus();
    createToolBar();
    createViews();
    // The group editor works on the same setup server and sound settings as the console, so
    // changes made through it land in the console's own settings.
    m_groupEditor = new TfrmAlarmGroups(m_console.SetupServer(), m_console.Settings().Sounds, this);
    // The group's "Settings" button runs the pager dialog on a copy of the group's record; the
    // dialog goes back to the default record afterwards, so no binding outlives the copy.
    m_groupEditor->SetPagerDialog(
        [this](QWidget *, TPagerRec &record) { return runOnGroupRecord(pagers(), record); });
    m_groupEditor->SetFaxDialog(
        [this](QWidget *, TFaxRec &record) { return runOnGroupRecord(faxSettings(), record); });
    m_groupEditor->SetVoiceDialog(
        [this](QWidget *, TVoiceRec &record) { return runOnGroupRecord(voiceSettings(), record); });
    m_groupEditor->SetEmailDialog(
        [this](QWidget *, TEmailRec &record) { return editGroupEmail(record); });
    // Unlike the other channels, a fresh web hook dialog is made each time, on the parent the
    // editor passes; the record is written back only on OK, so a cancel leaves the group's record
    // as it was.
    m_groupEditor->SetWebhookDialog([this](QWidget *parent, TWebhookRec &record) {
        TfrmWebhooks dialog(&m_console.Scheduler().Webhook(), parent);
        dialog.Load(record);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        record = dialog.Record();
        return true;
    });
    bindConsole();
    // From here on the console may call back into this window for its questions; the destructor
    // withdraws the registration so the console never calls a destroyed window.
    m_console.SetPrompts(this);
}

TfrmNBAlarm::~TfrmNBAlarm()
{
    m_console.SetPrompts(nullptr);
}

// --- commands ------------------------------------------------------------------------------

QAction *TfrmNBAlarm::command(const char *name, const QString &caption, const QString &hint)
{
    // Parented to the window, so every action lives as long as the window, whether or not a menu
    // or tool bar shows it.
    auto *action = new QAction(caption, this);
    action->setObjectName(QLatin1String(name));
    // A hint is a short text and a long text, separated by a vertical bar; without the bar both
    // are the whole text.
    if (!hint.isEmpty()) {
        // For example "Ack all alarms|Acknowledge all alarms." gives the tooltip "Ack all alarms"
        // and the status tip "Acknowledge all alarms."; an empty hint sets neither.
        const qsizetype bar = hint.indexOf(QLatin1Char('|'));
        action->setToolTip(bar < 0 ? hint : hint.left(bar));
        action->setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
    }
    addAction(action); // shortcuts work wherever the action is placed, or not at all
    return action;
}

void TfrmNBAlarm::createCommands()
{
    QStyle *s = style();
    FileReset1 = command("FileReset1", QStringLiteral("ReInitialize &Params"),
        QStringLiteral("Refresh setup parameters|Refresh setup parameters from Setup Server."));
    FileReset1->setIcon(s->standardIcon(QStyle::SP_BrowserReload));
    FileLoginUser1 = command("FileLoginUser1", QStringLiteral("&Login"));
    FileExit1 = command("FileExit1", QStringLiteral("&Exit"),
        QStringLiteral("Exit application|Exit NB Alarm applicaton."));
    AlarmsAckAllAlarms1 = command("AlarmsAckAllAlarms1", QStringLiteral("Ack &All Alarms"),
        QStringLiteral("Ack all alarms|Acknowledge all alarms."));
    AlarmsAckAllAlarms1->setIcon(s->standardIcon(QStyle::SP_DialogOkButton));
    AlarmsAckSelectedAlarms1
        = command("AlarmsAckSelectedAlarms1", QStringLiteral("Ack &Selected Alarms"),
            QStringLiteral("Ack selected alarms|Acknowledge selected alarms."));
    AlarmsAckSelectedAlarms1->setIcon(s->standardIcon(QStyle::SP_DialogApplyButton));
    AlarmsAckSelectedComment1
        = command("AlarmsAckSelectedComment1", QStringLiteral("Ack Selected Alarms..."),
            QStringLiteral("Ack selected alarms with a comment|Acknowledge selected alarms and say "
                           "why."));
    AlarmsErrorMsgs1 = command("AlarmsErrorMsgs1", QStringLiteral("Error messages only"),
        QStringLiteral("Show only error messages in status box."));
    AlarmsErrorMsgs1->setCheckable(true);
    ConnectNodes1 = command("ConnectNodes1", QStringLiteral("&Remote Nodes"),
        QStringLiteral("Select Nimbrel remote nodes|Select computer nodes where Nimbrel servers "
                       "are running."));
    ConnectNodes1->setIcon(s->standardIcon(QStyle::SP_DriveNetIcon));
    OptionsLogAlarms1 = command("OptionsLogAlarms1", QStringLiteral("Log Alarms"),
        QStringLiteral("Log incoming alarms|Log all incoming alarms to daily files into Nimbrel "
                       "Alarm subdirectory."));
    OptionsLogAlarms1->setCheckable(true);
    OptionsLogAlarms1->setIcon(s->standardIcon(QStyle::SP_DialogSaveButton));
    OptionsLogStatus1 = command("OptionsLogStatus1", QStringLiteral("Log status messages"),
        QStringLiteral("Log all status and error messages|Log status and error messages to "
                       "disk."));
    OptionsLogStatus1->setCheckable(true);
    OptionsLogStatus1->setIcon(s->standardIcon(QStyle::SP_FileDialogDetailedView));
    OptionsSounds1 = command("OptionsSounds1", QStringLiteral("&Wave File Settings"),
        QStringLiteral("Select and enable wave files for alarms|Select and enable wave files for "
                       "alarms."));
    OptionsSounds1->setIcon(s->standardIcon(QStyle::SP_MediaVolume));
    actOptionsEmails = command("actOptionsEmails", QStringLiteral("&Email Settings"));
    actOptionsFax = command("actOptionsFax", QStringLiteral("&Fax Settings"));
    actOptionsSMS = command("actOptionsSMS", QStringLiteral("&SMS Settings"));
    actOptionsAlarmGrp = command("actOptionsAlarmGrp", QStringLiteral("&Alarm Group Settings"),
        QStringLiteral("Configure alarm notification groups"));
    actOptionsAlarmGrp->setIcon(s->standardIcon(QStyle::SP_FileDialogContentsView));
    actOptions = command("actOptions", QStringLiteral("&Application Settings"),
        QStringLiteral("Configure the application settings"));
    actOptions->setIcon(s->standardIcon(QStyle::SP_ComputerIcon));
    OptionsClearStatus1 = command("OptionsClearStatus1", QStringLiteral("&Clear Status Messages"),
        QStringLiteral("Clear Status messages|Clear Status messages."));
    OptionsClearAlarms1 = command("OptionsClearAlarms1", QStringLiteral("Clear &Alarm Messages"),
        QStringLiteral("Clear Alarm messages|Clear Alarm messages."));
    OptionsClearAckAlarms1
        = command("OptionsClearAckAlarms1", QStringLiteral("Clear A&cked Alarm Messages"),
            QStringLiteral("Clear Acked Alarm messages|Clear Acked Alarm messages."));
    actClearNotifications = command("actClearNotifications", QStringLiteral("&Clear Notifications"),
        QStringLiteral("Clear all pending notifications including sound, fax and email."));
    riggerReInit1 = command("riggerReInit1", QStringLiteral("Trigger ReInitialze"));
    actOptionsPagers = command("actOptionsPagers", QStringLiteral("&Pager Settings"));
    actOptionsVoiceCall = command("actOptionsVoiceCall", QStringLiteral("&Voice Call Options"));
    actPauseAlarmMessage = command("actPauseAlarmMessage", QStringLiteral("&Pause Alarm Message"),
        QStringLiteral("Pause inserting new alarm message  into Alarms Window."));
    actPauseAlarmMessage->setCheckable(true);
    // The pause action is placed in no menu or tool bar, so this key, working through the window's
    // own action list, is the way to toggle it.
    actPauseAlarmMessage->setShortcut(QKeySequence(Qt::Key_Pause));
    HelpAlarmIndex1 = command("HelpAlarmIndex1", QStringLiteral("NB Alarm &Index"));
    HelpAlarmIndex1->setIcon(s->standardIcon(QStyle::SP_DialogHelpButton));
    HelpAlarmContents1 = command("HelpAlarmContents1", QStringLiteral("NB Alarm &Contents"));
    HelpAbout1 = command("HelpAbout1", QStringLiteral("&About..."));

    // Hidden settings entries; the SMS entry also does nothing.
    for (QAction *hidden :
        { OptionsSounds1, actOptionsEmails, actOptionsFax, actOptionsSMS, actOptionsPagers })
        hidden->setVisible(false);
    // SMS has no channel at all.
    actOptionsSMS->setEnabled(false);

    // With the console as the context object, the connection goes away together with the console.
    connect(FileReset1, &QAction::triggered, &m_console, [this] { m_console.ReInitialize(); });
    connect(FileLoginUser1, &QAction::triggered, this, &TfrmNBAlarm::loginCommand);
    connect(FileExit1, &QAction::triggered, this, &QWidget::close);
    connect(AlarmsAckAllAlarms1, &QAction::triggered, this, &TfrmNBAlarm::ackAll);
    connect(AlarmsAckSelectedAlarms1, &QAction::triggered, this, &TfrmNBAlarm::ackSelected);
    connect(
        AlarmsAckSelectedComment1, &QAction::triggered, this, &TfrmNBAlarm::ackSelectedWithComment);
    // The checkable action's triggered(bool) carries its new checked state straight to the console
    // setter; the pause action below works the same way.
    connect(AlarmsErrorMsgs1, &QAction::triggered, &m_console, &TAlarmConsole::SetErrorsOnly);
    connect(OptionsLogAlarms1, &QAction::triggered, &m_console,
        [this](bool on) { m_console.SetLogAlarms(on); });
    connect(OptionsLogStatus1, &QAction::triggered, &m_console,
        [this](bool on) { m_console.SetLogStatus(on); });
    connect(
        OptionsClearStatus1, &QAction::triggered, &m_console, &TAlarmConsole::ClearStatusMessages);
    connect(
        OptionsClearAlarms1, &QAction::triggered, &m_console, &TAlarmConsole::ClearAlarmMessages);
    connect(OptionsClearAckAlarms1, &QAction::triggered, &m_console,
        &TAlarmConsole::ClearAckedAlarmMessages);
    connect(
        actClearNotifications, &QAction::triggered, &m_console, &TAlarmConsole::ClearNotifications);
    connect(ConnectNodes1, &QAction::triggered, this, &TfrmNBAlarm::selectRemoteNodes);
    connect(actOptions, &QAction::triggered, this, &TfrmNBAlarm::showAppOptions);
    connect(actOptionsAlarmGrp, &QAction::triggered, this, &TfrmNBAlarm::editAlarmGroups);
    // Hidden, but it works for whoever triggers it.
    connect(OptionsSounds1, &QAction::triggered, this, &TfrmNBAlarm::showWaveFiles);
    connect(actOptionsPagers, &QAction::triggered, this, &TfrmNBAlarm::showPagers);
    // Hidden, but it works for whoever triggers it: the e-mail dialog on the default record.
    connect(actOptionsEmails, &QAction::triggered, this, &TfrmNBAlarm::showEmailSettings);
    // Hidden and not placed: the fax and voice dialogs on the default records.
    connect(actOptionsFax, &QAction::triggered, this,
        [this] { auditSettings(faxSettings().exec(), QStringLiteral("Fax Settings")); });
    connect(actOptionsVoiceCall, &QAction::triggered, this,
        [this] { auditSettings(voiceSettings().exec(), QStringLiteral("Voice Call Settings")); });
    connect(riggerReInit1, &QAction::triggered, &m_console, &TAlarmConsole::TriggerReInitialize);
    connect(actPauseAlarmMessage, &QAction::triggered, &m_console, &TAlarmConsole::SetPaused);
    connect(HelpAlarmIndex1, &QAction::triggered, this, &TfrmNBAlarm::openHelpIndex);
    connect(HelpAbout1, &QAction::triggered, this, &TfrmNBAlarm::showAbout);
}

void TfrmNBAlarm::createMenus()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("File1"));
    file->addAction(FileReset1);
    file->addSeparator();
    file->addAction(FileLoginUser1);
    file->addSeparator();
    file->addAction(FileExit1);

    QMenu *alarms = menuBar()->addMenu(QStringLiteral("&Alarms"));
    alarms->setObjectName(QStringLiteral("Alarms1"));
    alarms->addAction(AlarmsAckAllAlarms1);
    alarms->addAction(AlarmsAckSelectedAlarms1);
    alarms->addAction(AlarmsAckSelectedComment1);
    alarms->addSeparator();
    alarms->addAction(AlarmsErrorMsgs1);

    QMenu *options = menuBar()->addMenu(QStringLiteral("&Options"));
    options->setObjectName(QStringLiteral("Options1"));
    options->addAction(ConnectNodes1);
    options->addSeparator();
    options->addAction(OptionsLogAlarms1);
    options->addAction(OptionsLogStatus1);
    options->addSeparator();
    // The hidden actions are still added here; they stay invisible because visibility belongs to
    // the action, not to its place.
    options->addActions({ OptionsSounds1, actOptionsEmails, actOptionsFax, actOptionsSMS,
        actOptionsAlarmGrp, actOptions });
    options->addSeparator();
    options->addActions({ OptionsClearStatus1, OptionsClearAlarms1, OptionsClearAckAlarms1,
        actClearNotifications });
    options->addSeparator();
    options->addAction(riggerReInit1);

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("Help1"));
    help->addAction(HelpAlarmIndex1);
    help->addAction(HelpAlarmContents1);
    help->addSeparator();
    help->addAction(HelpAbout1);

    // The pop-up repeats a subset of the menu commands: the acknowledge commands, the two logging
    // switches and the clear commands.
    m_popup = new QMenu(this);
    m_popup->setObjectName(QStringLiteral("PopupMenu1"));
    m_popup->addActions(
        { AlarmsAckAllAlarms1, AlarmsAckSelectedAlarms1, AlarmsAckSelectedComment1 });
    m_popup->addSeparator();
    m_popup->addActions({ OptionsLogAlarms1, OptionsLogStatus1 });
    m_popup->addSeparator();
    m_popup->addActions({ OptionsClearStatus1, OptionsClearAlarms1, OptionsClearAckAlarms1,
        actClearNotifications });
}

void TfrmNBAlarm::createToolBar()
{
    m_toolBar = addToolBar(QStringLiteral("Tool bar"));
    m_toolBar->setObjectName(QStringLiteral("ToolBar1"));
    // Fixed in place, so the layoutViews calculation can count the tool bar's height as part of
    // the window's top.
    m_toolBar->setMovable(false);
    m_toolBar->addAction(FileReset1);
    m_toolBar->addSeparator();
    m_toolBar->addActions({ AlarmsAckAllAlarms1, AlarmsAckSelectedAlarms1 });
    m_toolBar->addSeparator();
    m_toolBar->addActions({ OptionsLogAlarms1, OptionsLogStatus1 });
    m_toolBar->addSeparator();
    m_toolBar->addActions({ ConnectNodes1, actOptionsAlarmGrp, actOptions });
    m_toolBar->addSeparator();
    m_toolBar->addAction(HelpAlarmIndex1);
    m_toolBar->addActions({ OptionsSounds1, actOptionsEmails, actOptionsFax, actOptionsPagers });
}

// --- views ---------------------------------------------------------------------------------

void TfrmNBAlarm::createViews()
{
    QStyle *s = style();
    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_topPanel = new QWidget;
    auto *top = new QVBoxLayout(m_topPanel);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    m_alarmsHeader = header(QStringLiteral("Alarms"), &lblLastData);
    // The filter sits in the Alarms header, right of its caption: the lists keep their sizes.
    edtAlarmFilter = new QLineEdit;
    edtAlarmFilter->setObjectName(QStringLiteral("edtAlarmFilter"));
    edtAlarmFilter->setPlaceholderText(QStringLiteral("Filter: station or sensor"));
    edtAlarmFilter->setClearButtonEnabled(true);
    edtAlarmFilter->setMaximumWidth(220);
    edtAlarmFilter->setToolTip(QStringLiteral("Show only the alarms of a station or sensor"));
    edtAlarmFilter->setStatusTip(QStringLiteral("Show only the alarms of a station or sensor; "
                                                "hidden alarms are not acknowledged."));
    lblAlarmFilter = new QLabel;
    lblAlarmFilter->setObjectName(QStringLiteral("lblAlarmFilter"));
    QFont bold = lblAlarmFilter->font();
    bold.setBold(true);
    lblAlarmFilter->setFont(bold);
    // The cast holds because header() always gives its panel a QHBoxLayout.
    auto *alarmsRow = static_cast<QHBoxLayout *>(m_alarmsHeader->layout());
    // The row is caption (0) then stretch (1); inserting at 1 and 2 puts the filter and its count
    // label between the caption and the stretch, with Last Data still on the right.
    alarmsRow->insertWidget(1, edtAlarmFilter);
    alarmsRow->insertWidget(2, lblAlarmFilter);
    // The alarm list shows the filter, not the console's lines directly, so its selection holds
    // filter indexes that have to go through SourceRows before they reach the console.
    m_alarmFilter = new TAlarmLineFilter(m_console.AlarmLines(), this);
    connect(edtAlarmFilter, &QLineEdit::textChanged, m_alarmFilter, &TAlarmLineFilter::SetText);
    lstAlarms = new QListView;
    lstAlarms->setObjectName(QStringLiteral("lstAlarms"));
    lstAlarms->setModel(m_alarmFilter);
    lstAlarms->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstAlarms->setUniformItemSizes(true);
    lstAlarms->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_ackedHeader = header(QStringLiteral("Acked Alarms"));
    lstAckedAlarms = new QListView;
    lstAckedAlarms->setObjectName(QStringLiteral("lstAckedAlarms"));
    // The acked list has no filter and keeps the default single selection; no acknowledge command
    // reads its selection.
    lstAckedAlarms->setModel(&m_console.AckedLines());
    lstAckedAlarms->setUniformItemSizes(true);
    lstAckedAlarms->setEditTriggers(QAbstractItemView::NoEditTriggers);
    top->addWidget(m_alarmsHeader);
    top->addWidget(lstAlarms);
    top->addWidget(m_ackedHeader);
    // Only the acked list stretches: layoutViews fixes the alarm list's height, and the acked list
    // takes whatever the top panel has left.
    top->addWidget(lstAckedAlarms, 1);

    // The same pop-up menu on both lists and their headers.
    for (QWidget *widget : { static_cast<QWidget *>(lstAlarms),
             static_cast<QWidget *>(lstAckedAlarms), m_alarmsHeader, m_ackedHeader }) {
        widget->setContextMenuPolicy(Qt::CustomContextMenu);
        // The lambda captures the widget so that the click position, which is in that widget's
        // coordinates, is mapped to the screen from the widget that asked.
        connect(widget, &QWidget::customContextMenuRequested, this,
            [this, widget](const QPoint &position) { showPopup(widget, position); });
    }

    PageControl1 = new QTabWidget;
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setTabPosition(QTabWidget::South);
    memStatus = new QPlainTextEdit;
    memStatus->setObjectName(QStringLiteral("memStatus"));
    memStatus->setReadOnly(true);
    // No wrapping and both scroll bars always on, so long status lines scroll sideways and the
    // view's width does not jump as lines come and go.
    memStatus->setLineWrapMode(QPlainTextEdit::NoWrap);
    memStatus->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TNotificationScheduler &scheduler = m_console.Scheduler();
    // One list per outbox, each on its own channel's model; the SMS list reads the scheduler's SMS
    // outbox, since there is no SMS channel.
    lstOutbox = outbox("lstOutbox", scheduler.Fax().Outbox(), s->standardIcon(QStyle::SP_FileIcon));
    lstEmailOutbox = outbox("lstEmailOutbox", scheduler.Email().Outbox(),
        s->standardIcon(QStyle::SP_MessageBoxInformation));
    lstSMSOutbox = outbox(
        "lstSMSOutbox", scheduler.SmsOutbox(), s->standardIcon(QStyle::SP_MessageBoxInformation));
    lstPagerOutbox = outbox(
        "lstPagerOutbox", scheduler.Pager().Outbox(), s->standardIcon(QStyle::SP_DriveNetIcon));
    lstVoiceOutbox = outbox(
        "lstVoiceOutbox", scheduler.Voice().Outbox(), s->standardIcon(QStyle::SP_MediaVolume));
    lstWebhookOutbox = outbox(
        "lstWebhookOutbox", scheduler.Webhook().Outbox(), s->standardIcon(QStyle::SP_DriveNetIcon));
    PageControl1->addTab(memStatus, QStringLiteral("Status"));
    PageControl1->addTab(lstOutbox, QStringLiteral("Fax Outbox"));
    PageControl1->addTab(lstEmailOutbox, QStringLiteral("Email Outbox"));
    PageControl1->addTab(lstSMSOutbox, QStringLiteral("SMS Outbox"));
    PageControl1->addTab(lstPagerOutbox, QStringLiteral("Pager Outbox"));
    PageControl1->addTab(lstVoiceOutbox, QStringLiteral("Voice Call Outbox"));
    PageControl1->addTab(lstWebhookOutbox, QStringLiteral("Web Hook Outbox"));
    PageControl1->setCurrentIndex(0);

    layout->addWidget(m_topPanel, 1);
    layout->addWidget(PageControl1);
    setCentralWidget(central);

    // Panel 0 shows the login state and panel 1 the long hint text from event(); the permanent
    // widgets sit at the right end of the bar.
    m_userPanel = new QLabel;
    m_userPanel->setObjectName(QStringLiteral("StatusPanel0"));
    m_userPanel->setFixedWidth(120);
    m_hintPanel = new QLabel;
    m_hintPanel->setObjectName(QStringLiteral("StatusPanel1"));
    m_hintPanel->setMinimumWidth(50);
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    statusBar()->addWidget(m_userPanel);
    statusBar()->addWidget(m_hintPanel, 1);
    m_unackedPanel = new QLabel;
    m_unackedPanel->setObjectName(QStringLiteral("StatusPanelUnacked"));
    statusBar()->addPermanentWidget(m_unackedPanel);
    // A pair's console says whether it sends (hidden for a single console).
    m_rolePanel = new QLabel;
    m_rolePanel->setObjectName(QStringLiteral("StatusPanelRole"));
    m_rolePanel->setVisible(false);
    statusBar()->addPermanentWidget(m_rolePanel);
    // Run once here with the window's starting size; resizeEvent runs it again on every resize.
    layoutViews();
}

void TfrmNBAlarm::showRole()
{
    // The panel shows only while the console is part of a pair; a single console returns before
    // any text is set.
    const TConsoleRole &role = m_console.Role();
    m_rolePanel->setVisible(role.InPair());
    if (!role.InPair())
        return;
    const QString name = role.Name();
    // Only the first letter is raised: a role named "standby" shows as "Standby".
    m_rolePanel->setText(name.left(1).toUpper() + name.mid(1));
    // With no holder known the tooltip is just the epoch, e.g. "Epoch 3"; otherwise, for example,
    // "X leads the pair (epoch 3)".
    m_rolePanel->setToolTip(role.Holder().isEmpty()
            ? QStringLiteral("Epoch %1").arg(role.Epoch())
            : QStringLiteral("%1 leads the pair (epoch %2)").arg(role.Holder()).arg(role.Epoch()));
}

QTreeView *TfrmNBAlarm::outbox(const char *name, TOutboxModel &rows, const QIcon &icon)
{
    // The icon goes on the model, so it appears in the rows of every view of that outbox.
    rows.SetRowDecoration(icon);
    auto *list = new QTreeView;
    list->setObjectName(QLatin1String(name));
    list->setModel(&rows);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Narrow number columns, a time column as wide as its longest text, and the rest for the
    // alarm text; fixed from the font, so that a long outbox costs nothing to lay out.
    const QFontMetrics metrics(list->font());
    // Every fixed width gets the same padding of three average characters on top of its measured
    // text.
    const int padding = 3 * metrics.averageCharWidth();
    const int iconWidth = list->style()->pixelMetric(QStyle::PM_SmallIconSize);
    QHeaderView *columns = list->header();
    // Without this the last section would stretch; the text column takes the spare width instead,
    // wherever it sits among the columns.
    columns->setStretchLastSection(false);
    columns->resizeSection(TOutboxModel::SeqColumn,
        iconWidth + metrics.horizontalAdvance(QStringLiteral("000000")) + padding);
    columns->resizeSection(TOutboxModel::PriorityColumn,
        metrics.horizontalAdvance(QStringLiteral("Priority")) + padding);
    int timeWidth = 0;
    // TimeText may render months at different widths, so a sample from each month is measured and
    // the widest kept; the 28th exists in every month and 23:59:59 gives two-digit fields.
    for (int month = 1; month <= 12; ++month) {
        const QDateTime sample(QDate(2000, month, 28), QTime(23, 59, 59));
        timeWidth = qMax(timeWidth, metrics.horizontalAdvance(TOutboxModel::TimeText(sample)));
    }
    columns->resizeSection(TOutboxModel::TimeColumn, timeWidth + padding);
    // Only models with a state column get one sized, to a sample text of a retry with a two-digit
    // try count.
    if (rows.HasStateColumn())
        columns->resizeSection(TOutboxModel::StateColumn,
            metrics.horizontalAdvance(QStringLiteral("Retry at 23:59:59 (try 99)")) + padding);
    columns->setSectionResizeMode(TOutboxModel::TextColumn, QHeaderView::Stretch);
    return list;
}

void TfrmNBAlarm::bindConsole()
{
    // Each display is set from the console's current state before its change signal is connected,
    // so the window starts in step and then follows the console.
    showLoginState();
    connect(&m_console.Login(), &TUserLogin::changed, this, &TfrmNBAlarm::showLoginState);
    lblLastData->setText(m_console.LastDataText());
    AlarmsErrorMsgs1->setChecked(m_console.ErrorsOnly());
    OptionsLogAlarms1->setChecked(m_console.LogAlarms());
    OptionsLogStatus1->setChecked(m_console.LogStatus());
    actPauseAlarmMessage->setChecked(m_console.IsPaused());

    connect(&m_console, &TAlarmConsole::captionChanged, this, &TfrmNBAlarm::showCounts);
    connect(m_alarmFilter, &TAlarmLineFilter::countsChanged, this, &TfrmNBAlarm::showCounts);
    // Called after both connections so the caption, the unacked count and the filter label show
    // the state at start.
    showCounts();
    connect(&m_console, &TAlarmConsole::lastDataTextChanged, lblLastData, &QLabel::setText);
    connect(&m_console, &TAlarmConsole::errorsOnlyChanged, AlarmsErrorMsgs1, &QAction::setChecked);
    connect(&m_console, &TAlarmConsole::logAlarmsChanged, OptionsLogAlarms1, &QAction::setChecked);
    connect(&m_console, &TAlarmConsole::logStatusChanged, OptionsLogStatus1, &QAction::setChecked);
    connect(&m_console, &TAlarmConsole::pausedChanged, actPauseAlarmMessage, &QAction::setChecked);
    connect(&m_console, &TAlarmConsole::closeRequested, this, [this] {
        // A shutdown order ends an open close question and every other open dialog of the
        // window, each as if cancelled; the close then goes ahead. No dialog stays open on the
        // groups and settings that the close sequence saves and frees.
        if (!m_console.IsForcedClose())
            return;
        // Closing the question with Cancel runs its finished handler, which clears m_confirmation
        // and returns without closing, because no OK was clicked.
        if (m_confirmation)
            m_confirmation->done(QMessageBox::Cancel);
        const QList<QDialog *> dialogs = findChildren<QDialog *>();
        for (auto dialog = dialogs.crbegin(); dialog != dialogs.crend(); ++dialog) {
            if ((*dialog)->isVisible())
                (*dialog)->done(QDialog::Rejected); // the innermost first
        }
    });
    // The second handler of the same signal is queued, so close() runs later from the event loop,
    // after the lambda above has ended the open dialogs and the emitting call has returned.
    connect(
        &m_console, &TAlarmConsole::closeRequested, this, &QWidget::close, Qt::QueuedConnection);
    connect(&m_console, &TAlarmConsole::restoreRequested, this, &TfrmNBAlarm::RestoreWindow);
    connect(&m_console.Role(), &TConsoleRole::changed, this, &TfrmNBAlarm::showRole);
    showRole();

    // The status view follows the console's status lines (and its error filter) edit by edit.
    m_statusDocument = new TStatusDocument(m_console, *memStatus->document(), this);
}

QString TfrmNBAlarm::StatusText() const
{
    // The text as the status view holds it, so with the error filter on it contains only the lines
    // the filter lets through.
    return memStatus->toPlainText();
}

void TfrmNBAlarm::layoutViews()
{
    // The page control takes a third of what the bars leave; the Alarms list half of the top
    // panel that the headers leave.
    const int bars = (m_toolBar ? m_toolBar->height() : 0) + statusBar()->height();
    // For example, with a height of 680, a 30-pixel tool bar and a 20-pixel status bar, bars is 50
    // and pages is (680 - 50 - 50) / 3 = 193. A 22-pixel menu bar leaves 415 for the top panel,
    // and two 24-pixel headers give the alarm list (415 - 48) / 2 = 183. qMax keeps every height
    // at zero or above in a very small window.
    const int pages = qMax(0, (height() - bars - 50) / 3);
    PageControl1->setFixedHeight(pages);
    const int topPanel = qMax(0, height() - bars - menuBar()->height() - pages);
    const int alarms = qMax(0,
        (topPanel - m_alarmsHeader->sizeHint().height() - m_ackedHeader->sizeHint().height()) / 2);
    lstAlarms->setFixedHeight(alarms);
}

void TfrmNBAlarm::resizeEvent(QResizeEvent *event)
{
    // The base handler runs first so that height() and the bar heights are the new ones when the
    // views are laid out.
    QMainWindow::resizeEvent(event);
    layoutViews();
}

bool TfrmNBAlarm::event(QEvent *event)
{
    if (event->type() == QEvent::StatusTip) {
        // The long part of a hint goes to panel 1.
        m_hintPanel->setText(static_cast<QStatusTipEvent *>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

void TfrmNBAlarm::showPopup(QWidget *widget, const QPoint &position)
{
    m_popup->popup(widget->mapToGlobal(position));
}

void TfrmNBAlarm::ackSelected()
{
    // Only what is selected and shown: a line the filter hides is not selected.
    m_console.AckSelectedAlarms(
        m_alarmFilter->SourceRows(lstAlarms->selectionModel()->selectedIndexes()));
}

void TfrmNBAlarm::ackSelectedWithComment()
{
    // The rows are taken before the dialog, so the count in its label matches the rows passed on.
    const QList<int> rows
        = m_alarmFilter->SourceRows(lstAlarms->selectionModel()->selectedIndexes());
    if (rows.isEmpty())
        return;
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("AckCommentDialog"));
    dialog.setWindowTitle(QStringLiteral("Ack Selected Alarms"));
    dialog.setLabelText(QStringLiteral("Acknowledge %1 alarm(s). Comment:").arg(rows.size()));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setOkButtonText(QStringLiteral("Acknowledge"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The comment is trimmed but may be empty; OK with no text still acknowledges.
    m_console.AckSelectedAlarms(rows, dialog.textValue().trimmed());
}

void TfrmNBAlarm::ackAll()
{
    const int total = m_alarmFilter->Total();
    // For example, with 10 alarms and 4 shown, hidden is 6 and the question is asked with 6 and
    // 10; with no filter hidden is 0 and the alarms are acknowledged at once.
    const int hidden = total - m_alarmFilter->Shown();
    if (hidden > 0) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Ack All Alarms"),
            AckAllHiddenText.arg(hidden).arg(total), QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName(QStringLiteral("AckAllHiddenQuestion"));
        box.setDefaultButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes)
            return;
    }
    // Acknowledges every alarm line, the hidden ones included, which is why the question above is
    // asked first.
    m_console.AckAllAlarms();
}

void TfrmNBAlarm::showCounts()
{
    // The count is of the console's lines, not the filter's, so the caption and the panel show
    // every unacked alarm whatever the filter hides.
    const int unacked = m_console.AlarmLines().Count();
    const QString count = UnackedText.arg(unacked);
    // While the window shuts down its caption says so, and nothing else.
    setWindowTitle(unacked > 0 && !m_console.IsClosing()
            ? UnackedCaption.arg(m_console.Caption(), count)
            : m_console.Caption());
    m_unackedPanel->setText(count);
    lblAlarmFilter->setText(m_alarmFilter->ShowingText());
    // The "showing" label appears only while the filter is active; with an empty filter the header
    // shows no count.
    lblAlarmFilter->setVisible(m_alarmFilter->IsActive());
}

void TfrmNBAlarm::showAppOptions()
{
    try {
        // Made once and kept, so the dialog opens again with its last state; its detail-level
        // connection is made only at creation.
        if (!m_appOptions) {
            m_appOptions = new TfrmAppOptions(m_console.Settings(), m_console.LogDetail(), this);
            // The detail level changes at once; Cancel keeps it.
            connect(m_appOptions, &TfrmAppOptions::statusDetailChanged, &m_console,
                [this](int level) { m_console.Settings().LogDetail = level; });
        }
        if (m_appOptions->exec() == QDialog::Accepted) {
            // Only an accepted dialog changes the console and writes the audit entry.
            m_console.ApplyOptions(m_appOptions->Options());
            auditSettings(QDialog::Accepted, QStringLiteral("Application Options"));
        }
    } catch (...) {
        // The options stay as they were.
    }
}

TfrmAlarmWaves &TfrmNBAlarm::waveFiles()
{
    // Made on first use: its controls load once, from the settings read at start.
    if (!m_waveFiles)
        m_waveFiles = new TfrmAlarmWaves(m_console.Settings().Sounds, this);
    return *m_waveFiles;
}

void TfrmNBAlarm::showWaveFiles()
{
    auditSettings(waveFiles().exec(), QStringLiteral("Alarm Sounds"));
}

TfrmPagers &TfrmNBAlarm::pagers()
{
    // Made on first use on the pager channel; the Options command and the group editor share this
    // one dialog.
    if (!m_pagers)
        m_pagers = new TfrmPagers(m_console.Scheduler().Pager(), this);
    return *m_pagers;
}

void TfrmNBAlarm::showPagers()
{
    // Outside the group editor the dialog edits the default record.
    auditSettings(pagers().exec(), QStringLiteral("Pagers"));
}

void TfrmNBAlarm::editAlarmGroups()
{
    // The editor's Sound button shows the same wave file dialog as the Options menu.
    m_groupEditor->SetWaveDialog(&waveFiles());
    // The editor's Edit result is compared to QDialog::Accepted, so only an accepted group edit is
    // audited.
    auditSettings(m_groupEditor->Edit(m_console.Groups()), QStringLiteral("Alarm Groups"));
}

TfrmEmails &TfrmNBAlarm::emailSettings()
{
    if (!m_emails)
        m_emails = new TfrmEmails(m_console.Scheduler().Email(), m_defaultEmail, this);
    return *m_emails;
}

void TfrmNBAlarm::showEmailSettings()
{
    auditSettings(emailSettings().exec(), QStringLiteral("Email Settings"));
}

void TfrmNBAlarm::auditSettings(int result, const QString &dialog)
{
    // Only an accepted dialog is recorded, under the current operator name, with the category
    // "settings", the dialog's name and no detail.
    if (result == QDialog::Accepted)
        m_console.Audit().Audit(m_console.OperatorName(), QStringLiteral("settings"), dialog, {});
}

TfrmFaxOptions &TfrmNBAlarm::faxSettings()
{
    if (!m_faxOptions)
        m_faxOptions = new TfrmFaxOptions(m_console.Scheduler().Fax(), this);
    return *m_faxOptions;
}

TfrmVoiceOptions &TfrmNBAlarm::voiceSettings()
{
    if (!m_voiceOptions)
        m_voiceOptions = new TfrmVoiceOptions(m_console.Scheduler().Voice(), this);
    return *m_voiceOptions;
}

void TfrmNBAlarm::selectRemoteNodes()
{
    try {
        // Made on first use and kept: the network tree found so far shows again at once.
        if (!m_connect)
            m_connect = new TfrmConnect(this);
        // Starts as Local with an empty computer name; SelectNode fills both only when it returns
        // true.
        TfrmConnect::Choice choice = TfrmConnect::Local;
        QString computer;
        if (!m_connect->SelectNode(choice, computer))
            return;
        // Any choice other than Local or Remote maps to DoNothing, which still goes to the console
        // but is not audited.
        const auto nodeChoice = choice == TfrmConnect::Local ? TAlarmConsole::NodeChoice::Local
            : choice == TfrmConnect::Remote                  ? TAlarmConsole::NodeChoice::Remote
                                                             : TAlarmConsole::NodeChoice::DoNothing;
        m_console.ChooseRemoteNodes(nodeChoice, computer);
        if (nodeChoice != TAlarmConsole::NodeChoice::DoNothing)
            auditSettings(QDialog::Accepted, QStringLiteral("Remote Nodes"));
    } catch (...) {
        // The node names stay as they were.
    }
}

bool TfrmNBAlarm::editGroupEmail(TEmailRec &record)
{
    // The dialog edits the group's record while the editor has it, then the default one again:
    // the group's record is the editor's copy, gone once it returns.
    TfrmEmails &dialog = emailSettings();
    dialog.Rebind(record);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    dialog.Rebind(m_defaultEmail);
    return accepted;
}

void TfrmNBAlarm::RestoreWindow()
{
    // Only the minimized bit is cleared, so a window that was maximized before it was minimized
    // comes back maximized.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

// --- users ---------------------------------------------------------------------------------

void TfrmNBAlarm::showLoginState()
{
    const TUserLogin &login = m_console.Login();
    // The status panel text, the command caption and its enabled state all come from the login
    // object, so the command reads as whatever that object says it does next.
    m_userPanel->setText(login.StatusText());
    FileLoginUser1->setText(login.CommandCaption());
    FileLoginUser1->setEnabled(login.CommandEnabled());
}

void TfrmNBAlarm::loginCommand()
{
    // RunCommand decides whether to call this; the dialog is made only then, and a cancel gives
    // nullopt.
    const auto ask = [this]() -> std::optional<TUserLogin::Credentials> {
        TfrmLogin dialog(this);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return TUserLogin::Credentials { dialog.UserName(), dialog.Password() };
    };
    // Only a refused login shows the error box; every other outcome returns silently.
    if (m_console.Login().RunCommand(ask) != TUserLogin::Outcome::Refused)
        return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
        QStringLiteral("Invalid user/password settings."), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("LoginError"));
    box.exec();
}

// --- close ---------------------------------------------------------------------------------

void TfrmNBAlarm::closeEvent(QCloseEvent *event)
{
    // A close while the console is already closing is accepted at once, so the queued close after
    // a shutdown order does not ask again.
    if (m_console.IsClosing()) {
        event->accept();
        return;
    }
    // CloseQuery may refuse, for example while a confirmation question is still waiting for its
    // answer.
    if (!m_console.CloseQuery()) {
        event->ignore();
        return;
    }
    // A forced close skips the guard; otherwise a set guard that returns false keeps the window
    // open.
    if (!m_console.IsForcedClose() && m_closeGuard && !m_closeGuard()) {
        event->ignore();
        return;
    }
    // Shutdown runs only after every check has passed, just before the event is accepted.
    m_console.Shutdown();
    event->accept();
}

bool TfrmNBAlarm::ConfirmClose(bool privileged)
{
    // The operator's OK on the question closes the window again: this is that close.
    if (m_closeConfirmed)
        return true;
    // A second close request while the question is open shows no second question.
    if (!m_confirmation)
        askClose(privileged);
    return false; // refused for now; the question, once answered, decides
}

void TfrmNBAlarm::askClose(bool privileged)
{
    // Not modal: while the question waits, the window goes on showing and acknowledging alarms.
    auto *box = new QMessageBox(this);
    // The box deletes itself when it closes, and the timer, being its child, goes with it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setObjectName(QStringLiteral("ExitConfirmation"));
    box->setWindowTitle(QStringLiteral("Exit..."));
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->setIcon(privileged ? QMessageBox::Question : QMessageBox::Information);
    box->setText(privileged
            ? QStringLiteral("Are you sure you want to close this application?")
            : QStringLiteral("You don't have the previlige to shut down the application."));
    QPushButton *ok = box->addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole);
    if (privileged)
        box->setEscapeButton(box->addButton(QStringLiteral("&Cancel"), QMessageBox::RejectRole));
    else
        box->setEscapeButton(ok);
    box->setDefaultButton(ok);
    // Left unanswered, the question closes itself and the program stays.
    auto *timeout = new QTimer(box);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, box, [box] { box->done(QMessageBox::Cancel); });
    connect(box, &QDialog::finished, this, [this, box, ok, timeout, privileged] {
        m_confirmation = nullptr;
        // Only a privileged OK clicked while the timer still runs closes the window: once the
        // timer has fired it is no longer active, and the timeout's done(Cancel) leaves no clicked
        // button.
        if (!privileged || box->clickedButton() != ok || !timeout->isActive())
            return;
        timeout->stop();
        m_closeConfirmed = true;
        close();
        // The flag is true only for the length of this close() call, so a later close goes through
        // the question again.
        m_closeConfirmed = false;
    });
    m_confirmation = box;
    // The timer starts when the box is shown; m_confirmTimeoutMs is how long the question waits
    // for an answer.
    timeout->start(m_confirmTimeoutMs);
    box->show();
}

// --- questions and messages ----------------------------------------------------------------

void TfrmNBAlarm::ShowRefreshException()
{
    QMessageBox::critical(this, QStringLiteral("Error"),
        QStringLiteral("Error 1004: Unknown Refresh Exception"), QMessageBox::Ok);
}

QString TfrmNBAlarm::AskStatusLogFile(const QString &initialDirectory)
{
    QFileDialog dialog(this, QStringLiteral("Log Status Messages"), initialDirectory,
        QStringLiteral("Log Files (*.log);;All Files (*)"));
    dialog.setObjectName(QStringLiteral("SaveDialog1"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("log"));
    // The console asks about an existing file itself.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // The dialog is Qt's own rather than the platform's, so the object name and the options set
    // here apply to it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // A cancel, or an accept with no file, returns an empty string; with the default suffix a
    // typed name "status" comes back as "status.log".
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

bool TfrmNBAlarm::AskOverwrite(const QString &fileName)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"),
        fileName + QStringLiteral(" exists.  Do you wish to overwrite file?"),
        QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("OverwriteQuestion"));
    // Only Yes counts; No or closing the box means keep the file.
    return box.exec() == QMessageBox::Yes;
}

TNBDataBaseWindow::Answer TfrmNBAlarm::AskMemoryProblem(const QString &text, const QString &caption)
{
    // The box is owned by the window that has the focus, such as an open dialog, and by this
    // window when nothing has focus.
    QWidget *owner = QApplication::focusWidget() ? QApplication::focusWidget()->window() : this;
    const auto answer = QMessageBox::warning(
        owner, caption, text, QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
    if (answer == QMessageBox::Abort)
        return TNBDataBaseWindow::Answer::Abort;
    if (answer == QMessageBox::Retry)
        return TNBDataBaseWindow::Answer::Retry;
    // Any answer other than Abort or Retry counts as Ignore.
    return TNBDataBaseWindow::Answer::Ignore;
}

void TfrmNBAlarm::showAbout()
{
    // On the stack and modal: its labels and buttons are children of the dialog and are freed with
    // it when this method returns.
    QDialog about(this);
    about.setObjectName(QStringLiteral("AboutBox"));
    about.setWindowTitle(QStringLiteral("About NB Alarm"));
    auto *layout = new QVBoxLayout(&about);
    auto *icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto *name = new QLabel(QStringLiteral("NB Alarm"));
    name->setObjectName(QStringLiteral("ProductName"));
    QFont big = name->font();
    // The product name is one and a half times the dialog's font size, in bold.
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    name->setFont(big);
    layout->addWidget(name, 0, Qt::AlignHCenter);
    auto *part = new QLabel(PartNumber);
    part->setObjectName(QStringLiteral("PartNumber"));
    layout->addWidget(part, 0, Qt::AlignHCenter);
    auto *version = new QLabel(QStringLiteral("Version ") + QApplication::applicationVersion());
    version->setObjectName(QStringLiteral("Version"));
    layout->addWidget(version, 0, Qt::AlignHCenter);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, &about, &QDialog::accept);
    layout->addWidget(buttons);
    about.exec();
}

void TfrmNBAlarm::openHelpIndex()
{
    const QString file = m_console.HelpFile();
    // A missing help file name, or a file the desktop cannot open, is reported as a status line
    // rather than a message box.
    if (file.isEmpty() || !QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
        m_console.AddStatusLine(QStringLiteral("Error: unable to open the NB Alarm help"));
}
