#pragma once

#include "app/TAlarmConsole.h"
#include "core/TEmailRec.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QMessageBox;
class QPlainTextEdit;
class QTabWidget;
class QToolBar;
class QTreeView;
class QWidget;
class TAlarmLineFilter;
class TOutboxModel;
class TStatusDocument;
class TfrmAlarmGroups;
class TfrmAlarmWaves;
class TfrmAppOptions;
class TfrmPagers;
class TfrmEmails;
class TfrmFaxOptions;
class TfrmVoiceOptions;
class TfrmConnect;

// The console's main window: tool bar, menus and the list pop-up menu over the console's
// commands, the Alarms and Acked Alarms lists, the page control with the status view and the
// outboxes, and the status bar. A view over TAlarmConsole; it also answers the console's
// questions with dialogs.
//
// The lists show each alarm line in its kind's colours. A filter box in the Alarms header shows
// only the lines of a station or sensor ("Showing 3 of 50" beside it); Ack Selected Alarms acts
// on the selected lines that are shown, Ack All Alarms on every line, and asks first while the
// filter hides some. The caption and the status bar count the unacknowledged alarms (the lines
// of the Alarms list, shown or not).
class TfrmNBAlarm final : public QMainWindow, public TAlarmConsole::Prompts
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmNBAlarm)

public:
    static constexpr int ConfirmTimeoutMs = 180000;
    static inline const QString PartNumber = QStringLiteral("XXXX-XXXX");
    // "<caption> — 3 unacknowledged" while the Alarms list holds lines.
    static inline const QString UnackedCaption = QStringLiteral("%1 \u2014 %2");
    static inline const QString UnackedText = QStringLiteral("%1 unacknowledged");
    static inline const QString AckAllHiddenText = QStringLiteral(
        "The filter hides %1 of the %2 alarms.  Acknowledge all %2 alarms, also the hidden ones?");

    explicit TfrmNBAlarm(TAlarmConsole &console, QWidget *parent = nullptr);
    ~TfrmNBAlarm() override;

    // How long the close confirmation waits for an answer before it refuses (tests shorten it).
    void SetConfirmTimeout(int milliseconds) { m_confirmTimeoutMs = milliseconds; }

    // A last word on a user close, asked after the console's own confirmation allowed it and
    // never on a forced close; false keeps the window open.
    void SetCloseGuard(std::function<bool()> guard) { m_closeGuard = std::move(guard); }

    // Brings the window back from the minimised state and to the front.
    void RestoreWindow();

    // --- TAlarmConsole::Prompts ---
    // Shows the "Exit..." question without blocking the window and refuses this close; the
    // question's OK closes the window again, and that close is confirmed.
    bool ConfirmClose(bool privileged) override;
    void ShowRefreshException() override;
    QString AskStatusLogFile(const QString &initialDirectory) override;
    bool AskOverwrite(const QString &fileName) override;
    TNBDataBaseWindow::Answer AskMemoryProblem(
        const QString &text, const QString &caption) override;

    // The text the status view shows (all lines, or the error lines only).
    QString StatusText() const;
    QMenu *PopupMenu() const { return m_popup; }
    TfrmAlarmGroups &GroupEditor() const { return *m_groupEditor; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    QAction *command(const char *name, const QString &caption, const QString &hint = {});
    void createCommands();
    void createMenus();
    void createToolBar();
    void createViews();
    void bindConsole();
    void layoutViews();
    void showAbout();
    void openHelpIndex();
    void ackSelected();
    // "Ack Selected Alarms...": the same after a dialog that asks for a comment.
    void ackSelectedWithComment();
    // A settings dialog closed with OK: one audit record ("settings", the dialog's name).
    void auditSettings(int result, const QString &dialog);
    void ackAll();
    // The caption with the count of unacknowledged alarms, the count panel and the filter note.
    void showCounts();
    void showAppOptions();
    void showWaveFiles();
    TfrmAlarmWaves &waveFiles();
    void editAlarmGroups();
    TfrmPagers &pagers();
    void showPagers();
    TfrmEmails &emailSettings();
    void showEmailSettings();
    TfrmFaxOptions &faxSettings();
    TfrmVoiceOptions &voiceSettings();
    void selectRemoteNodes();
    bool editGroupEmail(TEmailRec &record);
    QTreeView *outbox(const char *name, TOutboxModel &rows, const QIcon &icon);
    void showPopup(QWidget *widget, const QPoint &position);
    void showLoginState();
    // The role panel of a pair's console.
    void showRole();
    void loginCommand();
    // Shows the close question, not modal; its OK closes the window again.
    void askClose(bool privileged);

    TAlarmConsole &m_console;
    int m_confirmTimeoutMs = ConfirmTimeoutMs;
    QPointer<QMessageBox> m_confirmation; // the close question while it is open
    bool m_closeConfirmed = false; // while the close that the question's OK makes runs
    std::function<bool()> m_closeGuard;

    // Commands, named as the console's command table names them.
    QAction *FileReset1 = nullptr;
    QAction *FileLoginUser1 = nullptr;
    QAction *FileExit1 = nullptr;
    QAction *AlarmsAckAllAlarms1 = nullptr;
    QAction *AlarmsAckSelectedAlarms1 = nullptr;
    QAction *AlarmsAckSelectedComment1 = nullptr;
    QAction *AlarmsErrorMsgs1 = nullptr;
    QAction *ConnectNodes1 = nullptr;
    QAction *OptionsLogAlarms1 = nullptr;
    QAction *OptionsLogStatus1 = nullptr;
    QAction *OptionsSounds1 = nullptr;
    QAction *actOptionsEmails = nullptr;
    QAction *actOptionsFax = nullptr;
    QAction *actOptionsSMS = nullptr;
    QAction *actOptionsAlarmGrp = nullptr;
    QAction *actOptions = nullptr;
    QAction *OptionsClearStatus1 = nullptr;
    QAction *OptionsClearAlarms1 = nullptr;
    QAction *OptionsClearAckAlarms1 = nullptr;
    QAction *actClearNotifications = nullptr;
    QAction *riggerReInit1 = nullptr;
    QAction *actOptionsPagers = nullptr;
    QAction *actOptionsVoiceCall = nullptr;
    QAction *actPauseAlarmMessage = nullptr;
    QAction *HelpAlarmIndex1 = nullptr;
    QAction *HelpAlarmContents1 = nullptr;
    QAction *HelpAbout1 = nullptr;

    QToolBar *m_toolBar = nullptr;
    QMenu *m_popup = nullptr;
    QWidget *m_topPanel = nullptr;
    QWidget *m_alarmsHeader = nullptr;
    QWidget *m_ackedHeader = nullptr;
    QLabel *lblLastData = nullptr;
    QListView *lstAlarms = nullptr;
    QLineEdit *edtAlarmFilter = nullptr;
    QLabel *lblAlarmFilter = nullptr; // "Showing 3 of 50" while the filter is set
    TAlarmLineFilter *m_alarmFilter = nullptr; // child, between lstAlarms and the console's list
    QListView *lstAckedAlarms = nullptr;
    QTabWidget *PageControl1 = nullptr;
    QPlainTextEdit *memStatus = nullptr;
    TStatusDocument *m_statusDocument = nullptr; // child, keeps memStatus's text
    QTreeView *lstOutbox = nullptr; // the fax outbox
    QTreeView *lstEmailOutbox = nullptr;
    QTreeView *lstSMSOutbox = nullptr;
    QTreeView *lstPagerOutbox = nullptr;
    QTreeView *lstVoiceOutbox = nullptr;
    QTreeView *lstWebhookOutbox = nullptr;
    QLabel *m_userPanel = nullptr;
    QLabel *m_hintPanel = nullptr;
    QLabel *m_unackedPanel = nullptr;
    QLabel *m_rolePanel = nullptr; // a pair's console: leader, standby or alone

    // Settings dialogs, made on first use and kept, so that they show again as they were left.
    TfrmAppOptions *m_appOptions = nullptr; // children
    TfrmAlarmWaves *m_waveFiles = nullptr;
    TfrmPagers *m_pagers = nullptr;
    TfrmAlarmGroups *m_groupEditor = nullptr; // made with the window
    TfrmEmails *m_emails = nullptr;
    TfrmFaxOptions *m_faxOptions = nullptr;
    TfrmVoiceOptions *m_voiceOptions = nullptr;
    TfrmConnect *m_connect = nullptr;
    // The e-mail dialog's record when no group has it; never stored in the settings file.
    TEmailRec m_defaultEmail;
};
