/*
 * Drives the main window, TfrmNBAlarm, over a TAlarmConsole made with PublishOnBus off, and checks
 * it from the outside: its command table, menus, tool bar and popup, its views, layout and
 * caption, the colouring, filtering and acknowledgement of alarm lines, the close question and
 * forced close, the outboxes, and the settings dialogs with the records they edit. Each test
 * builds a fresh Window, so no state passes from one test to the next. Alarm lines come in either
 * straight through AddAlarmLine, which gives no kind, or through raise(), which goes through the
 * alarm buffer as the worker does. Modal dialogs are answered by whenModal polls, which fire
 * inside the dialog's own event loop while the triggering call is still blocked. cleanup deletes
 * any poll left waiting so that it cannot answer a dialog in a later test.
 */
#include "app/TAlarmConsole.h"
#include "app/TAuditTrail.h"
#include "app/TConsoleLineList.h"
#include "app/ui/TfrmNBAlarm.h"
#include "groups/TAlarmGrpList.h"
#include "groups/ui/TfrmAlarmGroups.h"
#include "model/TAlarmBuffer.h"
#include "model/TAlarmList.h"
#include "model/TAppHeartBeat.h"
#include "model/TStationUpdate.h"
#include "notify/TNotificationScheduler.h"
#include "notify/TOutboxModel.h"
#include "notify/email/ui/TfrmEmails.h"
#include "notify/fax/TFaxChannel.h"
#include "notify/fax/ui/TfrmFaxOptions.h"
#include "notify/pager/TPagerChannel.h"
#include "notify/pager/ui/TfrmPagers.h"
#include "notify/sound/ui/TfrmAlarmWaves.h"
#include "notify/ui/TfrmAppOptions.h"
#include "notify/voice/TVoiceChannel.h"
#include "notify/voice/ui/TfrmVoiceOptions.h"
#include "support/PinnedLocale.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <cmath>
#include <functional>

namespace {

// The contrast ratio of two colours by their relative luminance (WCAG): what is left of them on
// a greyscale screen.
double contrast(const QColor &a, const QColor &b)
{
    // Relative luminance of a colour: each channel is turned from its gamma-encoded form into
    // linear light, then the three are weighted and summed.
    const auto luminance = [](const QColor &c) {
        const auto linear = [](double v) {
            // At or below 0.04045 the curve is a straight line; above it, the power curve applies.
            // Example: a channel of 0.5 gives ((0.5 + 0.055) / 1.055)^2.4 = 0.526^2.4 ≈ 0.214.
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        // The weights add up to 1, so white has a luminance of 1.0 and black 0.0. Green counts
        // most and blue least.
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The brighter colour goes on top, so the ratio is never below 1. White on black gives 1.05 /
    // 0.05 = 21. The red #b71c1c (luminance about 0.110) with white gives about 6.6, and amber
    // #ffc107 (about 0.594) with black about 12.9; both clear the 4.5 the colour test asks for.
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// An alarm line the way the worker raises it: through the alarm buffer, drained by the console.
void raise(TAlarmConsole &console, const QString &text, quint8 kind, const QString &station = {},
    const QString &sensor = {})
{
    // The kind decides the line's colours, and station and sensor are what the alarm filter
    // matches. An AddAlarmLine line carries neither.
    console.AlarmBuffer().Push(TAlarmItem { text, kind, false, station, sensor });
    // Draining here, on the test's thread, puts the line into both the model and the view before
    // raise returns, so the checks that follow can read them at once.
    console.DrainAlarmBuffer();
}

// Reads column 0 of the list's own model, top row first, so it gives what the view shows after any
// filter. The tests show that the newest line is on top.
QStringList shownLines(QListView *list)
{
    // Rows come back in display order: with ST1, ST2, app and ST10 raised in that order, the list
    // reads ST10.RAIN, app, ST2.WL, ST1.WL.
    QStringList lines;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        lines << list->model()->index(row, 0).data().toString();
    return lines;
}

// The texts of a menu or tool bar in order, "-" for a separator, hidden entries left out.
QStringList entries(const QList<QAction *> &actions)
{
    // Uses object names, not captions, so a menu's order is checked apart from its texts, which
    // commandTable checks on its own.
    QStringList out;
    for (QAction *action : actions) {
        // A separator always yields "-", even when hidden, while a hidden command is dropped. This
        // keeps the hidden but working commands, such as OptionsSounds1, out of every expected
        // list.
        if (action->isSeparator())
            out << QStringLiteral("-");
        else if (action->isVisible())
            out << action->objectName();
    }
    return out;
}

QMenu *menuNamed(QMainWindow &window, const QString &title)
{
    // The title must match exactly, mnemonic ampersand included, for example "&File". When no menu
    // matches, the result is null.
    for (QAction *action : window.menuBar()->actions()) {
        if (action->text() == title)
            return action->menu();
    }
    return nullptr;
}

// Polls of whenModal still waiting; each test ends them (a poll must not answer the dialog of a
// later test).
QList<QPointer<QTimer>> &pendingPolls()
{
    // A function-local static, so the list lasts across tests and cleanup can reach it. A QPointer
    // goes null on its own once its timer deletes itself after answering.
    static QList<QPointer<QTimer>> polls;
    return polls;
}

// Runs answer on the next modal dialog (other than the one already open, if given) as soon as it
// is on screen.
void whenModal(std::function<void(QWidget *)> answer, QWidget *open = nullptr)
{
    // The timer has no parent. pendingPolls or its own deleteLater is all that ends it.
    auto *poll = new QTimer;
    pendingPolls().append(poll);
    // A 5 ms tick lets the poll run inside the nested event loop of the dialog's exec, so it
    // answers a dialog that blocks the trigger() call that opened it.
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, answer, open] {
        QWidget *modal = QApplication::activeModalWidget();
        // Skipping the dialog already open lets a poll set from inside an editor's answer wait for
        // the dialog the editor opens, instead of answering the editor itself again.
        if (!modal || modal == open)
            return;
        // The poll stops and queues its own deletion before answering, because answer may open
        // further dialogs and run nested event loops. Without this the same timer could fire again
        // and answer a second dialog.
        poll->stop();
        poll->deleteLater();
        answer(modal);
    });
    poll->start();
}

QAbstractButton *buttonNamed(QWidget *dialog, const QString &text)
{
    // Compares the full button text, mnemonic included ("&OK", "&No"). Returns null when no button
    // matches; callers click the result directly.
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

QStringList buttonTexts(QMessageBox *box)
{
    QStringList texts;
    for (QAbstractButton *button : box->buttons())
        texts << button->text();
    // Sorted so that the comparison does not depend on how the message box orders its buttons:
    // "&Cancel" comes before "&OK".
    texts.sort();
    return texts;
}

// The close question of the window while it is on screen.
QMessageBox *closeQuestion(QWidget &window)
{
    // The close question is found by its object name, ExitConfirmation. Only a visible one counts,
    // so after an answer or a time-out this returns null even if the box object still exists.
    for (QMessageBox *box : window.findChildren<QMessageBox *>(QStringLiteral("ExitConfirmation")))
        if (box->isVisible())
            return box;
    return nullptr;
}

int closeQuestions(QWidget &window)
{
    int n = 0;
    // Counts the visible close questions: the bool adds 0 or 1. It shows that a second close while
    // one is open adds no second question.
    for (QMessageBox *box : window.findChildren<QMessageBox *>(QStringLiteral("ExitConfirmation")))
        n += box->isVisible();
    return n;
}

struct Window
{
    // The window is built over the console, which must already exist. Members are initialised in
    // declaration order, and console is declared first.
    Window()
        : console(consoleOptions())
        , window(console)
    {
        // Shown at once, because visibility, geometry, grabbing and the close flow all need a
        // window on screen.
        window.show();
    }
    static TAlarmConsole::Options consoleOptions()
    {
        TAlarmConsole::Options options;
        // Every test's console is made this way. No test in this file starts a bus or suite
        // processes.
        options.PublishOnBus = false;
        return options;
    }
    template<typename T> T *child(const char *name) const
    {
        // Searches all descendants for a child of type T with that object name. Returns null when
        // none matches.
        return window.findChild<T *>(QLatin1String(name));
    }
    // Declared before window, so it is constructed first and destroyed last, after the window that
    // refers to it.
    TAlarmConsole console;
    TfrmNBAlarm window;
};

} // namespace

class TestGuiConsole : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before any window is made, so every test sees the same pinned locale.
    void initTestCase() { pinTestLocale(); }
    void cleanup()
    {
        // Deletes the polls still waiting. For ones that already answered and deleted themselves
        // the QPointer is null, and deleting null does nothing. std::as_const keeps the static
        // list from detaching while it is being walked.
        for (const QPointer<QTimer> &poll : std::as_const(pendingPolls()))
            delete poll.data();
        pendingPolls().clear();
    }

    // One row per command, where the data tag is the action's object name. commandTable looks up
    // the action by that tag.
    void commandTable_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("shortHint");
        QTest::addColumn<QString>("longHint");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("visible");

        auto row = [](const char *name, const char *caption, const char *shortHint,
                       const char *longHint, bool enabled = true, bool visible = true) {
            // An empty shortHint means the tool tip is not checked; an empty longHint means no
            // status tip at all. The last two flags default to enabled and visible.
            QTest::newRow(name) << QString::fromUtf8(caption) << QString::fromUtf8(shortHint)
                                << QString::fromUtf8(longHint) << enabled << visible;
        };
        row("FileReset1", "ReInitialize &Params", "Refresh setup parameters",
            "Refresh setup parameters from Setup Server.");
        row("FileLoginUser1", "&Login", "", "");
        row("FileExit1", "&Exit", "Exit application", "Exit NB Alarm applicaton.");
        row("AlarmsAckAllAlarms1", "Ack &All Alarms", "Ack all alarms", "Acknowledge all alarms.");
        row("AlarmsAckSelectedAlarms1", "Ack &Selected Alarms", "Ack selected alarms",
            "Acknowledge selected alarms.");
        row("AlarmsAckSelectedComment1", "Ack Selected Alarms...",
            "Ack selected alarms with a comment", "Acknowledge selected alarms and say why.");
        row("AlarmsErrorMsgs1", "Error messages only", "Show only error messages in status box.",
            "Show only error messages in status box.");
        row("ConnectNodes1", "&Remote Nodes", "Select Nimbrel remote nodes",
            "Select computer nodes where Nimbrel servers are running.");
        row("OptionsLogAlarms1", "Log Alarms", "Log incoming alarms",
            "Log all incoming alarms to daily files into Nimbrel Alarm subdirectory.");
        row("OptionsLogStatus1", "Log status messages", "Log all status and error messages",
            "Log status and error messages to disk.");
        row("OptionsSounds1", "&Wave File Settings", "Select and enable wave files for alarms",
            "Select and enable wave files for alarms.", false,
            false); // hidden: never enabled, but works
        row("actOptionsEmails", "&Email Settings", "", "", false, false); // hidden, but it works
        row("actOptionsFax", "&Fax Settings", "", "", false, false);
        row("actOptionsSMS", "&SMS Settings", "", "", false, false);
        row("actOptionsAlarmGrp", "&Alarm Group Settings", "Configure alarm notification groups",
            "Configure alarm notification groups");
        row("actOptions", "&Application Settings", "Configure the application settings",
            "Configure the application settings");
        row("OptionsClearStatus1", "&Clear Status Messages", "Clear Status messages",
            "Clear Status messages.");
        row("OptionsClearAlarms1", "Clear &Alarm Messages", "Clear Alarm messages",
            "Clear Alarm messages.");
        row("OptionsClearAckAlarms1", "Clear A&cked Alarm Messages", "Clear Acked Alarm messages",
            "Clear Acked Alarm messages.");
        row("actClearNotifications", "&Clear Notifications",
            "Clear all pending notifications including sound, fax and email.",
            "Clear all pending notifications including sound, fax and email.");
        // The tag must match the action's object name exactly as it is written.
        row("riggerReInit1", "Trigger ReInitialze", "", "");
        row("actOptionsPagers", "&Pager Settings", "", "", false, false);
        // Enabled and visible but in no menu or tool bar (compare menusToolBarAndPopup); the
        // command still works when triggered.
        row("actOptionsVoiceCall", "&Voice Call Options", "", ""); // not placed, but it works
        row("actPauseAlarmMessage", "&Pause Alarm Message",
            "Pause inserting new alarm message  into Alarms Window.",
            "Pause inserting new alarm message  into Alarms Window.");
        row("HelpAlarmIndex1", "NB Alarm &Index", "", "");
        row("HelpAlarmContents1", "NB Alarm &Contents", "", "");
        row("HelpAbout1", "&About...", "", "");
    }
    void commandTable()
    {
        QFETCH(QString, caption);
        QFETCH(QString, shortHint);
        QFETCH(QString, longHint);
        QFETCH(bool, enabled);
        QFETCH(bool, visible);
        Window w;
        // The data tag doubles as the object name, so a row whose action does not exist fails here
        // rather than later.
        QAction *action = w.child<QAction>(QTest::currentDataTag());
        QVERIFY(action);
        QCOMPARE(action->text(), caption);
        // A QAction with no tool tip of its own returns its text as the tool tip, so rows that
        // leave it empty skip this check instead of pinning the caption twice.
        if (!shortHint.isEmpty())
            QCOMPARE(action->toolTip(), shortHint);
        // The status tip is compared even when the row gives an empty one, so an empty longHint
        // asserts that no long hint is set.
        QCOMPARE(action->statusTip(), longHint);
        QCOMPARE(action->isEnabled(), enabled);
        // The rows marked false, false are hidden and disabled yet still reachable by trigger();
        // later tests trigger OptionsSounds1 and the settings commands this way.
        QCOMPARE(action->isVisible(), visible);
    }

    void menusToolBarAndPopup()
    {
        Window w;
        // Menu bar titles in order, each with its mnemonic ampersand.
        const QStringList menus { "&File", "&Alarms", "&Options", "&Help" };
        QStringList titles;
        for (QAction *action : w.window.menuBar()->actions())
            titles << action->text();
        QCOMPARE(titles, menus);

        // Hidden commands are absent here because entries drops them; the separators show where
        // the groups split.
        QCOMPARE(entries(menuNamed(w.window, "&File")->actions()),
            QStringList({ "FileReset1", "-", "FileLoginUser1", "-", "FileExit1" }));
        QCOMPARE(entries(menuNamed(w.window, "&Alarms")->actions()),
            QStringList({ "AlarmsAckAllAlarms1", "AlarmsAckSelectedAlarms1",
                "AlarmsAckSelectedComment1", "-", "AlarmsErrorMsgs1" }));
        QCOMPARE(entries(menuNamed(w.window, "&Options")->actions()),
            QStringList({ "ConnectNodes1", "-", "OptionsLogAlarms1", "OptionsLogStatus1", "-",
                "actOptionsAlarmGrp", "actOptions", "-", "OptionsClearStatus1",
                "OptionsClearAlarms1", "OptionsClearAckAlarms1", "actClearNotifications", "-",
                "riggerReInit1" }));
        QCOMPARE(entries(menuNamed(w.window, "&Help")->actions()),
            QStringList({ "HelpAlarmIndex1", "HelpAlarmContents1", "-", "HelpAbout1" }));

        // Takes the first tool bar found. The window is expected to have only one.
        QToolBar *bar = w.window.findChild<QToolBar *>();
        QVERIFY(bar);
        QCOMPARE(entries(bar->actions()),
            QStringList({ "FileReset1", "-", "AlarmsAckAllAlarms1", "AlarmsAckSelectedAlarms1", "-",
                "OptionsLogAlarms1", "OptionsLogStatus1", "-", "ConnectNodes1",
                "actOptionsAlarmGrp", "actOptions", "-", "HelpAlarmIndex1" }));

        // The popup reuses the same actions as the menus, so object names identify them across all
        // three places.
        QCOMPARE(entries(w.window.PopupMenu()->actions()),
            QStringList(
                { "AlarmsAckAllAlarms1", "AlarmsAckSelectedAlarms1", "AlarmsAckSelectedComment1",
                    "-", "OptionsLogAlarms1", "OptionsLogStatus1", "-", "OptionsClearStatus1",
                    "OptionsClearAlarms1", "OptionsClearAckAlarms1", "actClearNotifications" }));
    }

    void viewsAndTheirTexts()
    {
        Window w;
        // Tabs are checked by their texts, in order: Status first, then one outbox for each
        // channel.
        auto *pages = w.child<QTabWidget>("PageControl1");
        QVERIFY(pages);
        QStringList tabs;
        for (int i = 0; i < pages->count(); ++i)
            tabs << pages->tabText(i);
        QCOMPARE(tabs,
            QStringList({ "Status", "Fax Outbox", "Email Outbox", "SMS Outbox", "Pager Outbox",
                "Voice Call Outbox", "Web Hook Outbox" }));
        // The window opens on the Status tab, and the tabs sit at the bottom.
        QCOMPARE(pages->currentIndex(), 0);
        QCOMPARE(pages->tabPosition(), QTabWidget::South);

        // Each outbox is paired with the header of its third column: the fax outbox shows the fax
        // document, and the pager and voice outboxes show the page text.
        const QList<std::pair<const char *, QString>> outboxes { { "lstOutbox", "Fax" },
            { "lstEmailOutbox", "Message" }, { "lstSMSOutbox", "Message" },
            { "lstPagerOutbox", "Page" }, { "lstVoiceOutbox", "Page" },
            { "lstWebhookOutbox", "Message" } };
        // Tab i holds outboxes[i - 1], because tab 0 is Status. For example, tab 1 must be
        // lstOutbox.
        for (int tab = 1; tab <= int(outboxes.size()); ++tab) {
            const auto &[name, what] = outboxes[tab - 1];
            // qobject_cast yields null for a page that is not a tree view, so both a wrong widget
            // type and a wrong name fail with the name in the message.
            auto *list = qobject_cast<QTreeView *>(pages->widget(tab));
            QVERIFY2(list && list->objectName() == QLatin1String(name), name);
            QStringList columns;
            for (int c = 0; c < list->model()->columnCount(); ++c)
                columns << list->model()->headerData(c, Qt::Horizontal).toString();
            // The channels that try again show each job's state.
            QStringList expected { "Seq", "Priority", what, "Time" };
            // Three channels get a fifth column, State: e-mail, pager and web hook. The other
            // three have four columns.
            if (QLatin1String(name) == "lstEmailOutbox" || QLatin1String(name) == "lstPagerOutbox"
                || QLatin1String(name) == "lstWebhookOutbox")
                expected << "State";
            QCOMPARE(columns, expected);
            // The views start empty, select whole rows and cannot be edited.
            QCOMPARE(list->model()->rowCount(), 0);
            QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
            QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
        }

        QStringList labels;
        for (QLabel *label : w.window.findChildren<QLabel *>())
            labels << label->text();
        // The headers are found among all the window's labels, wherever they sit.
        for (const char *text : { "Alarms", "Acked Alarms", "Last Data:" })
            QVERIFY2(labels.contains(QLatin1String(text)), text);
        // Before any data arrives the label shows a zero date placeholder. SetLastDataText on the
        // console changes it without waiting for an event.
        QCOMPARE(w.child<QLabel>("lblLastData")->text(), QStringLiteral("00/00/0000 00:00:00"));
        w.console.SetLastDataText(QStringLiteral("03/05/2024 10:00:00"));
        QCOMPARE(w.child<QLabel>("lblLastData")->text(), QStringLiteral("03/05/2024 10:00:00"));
        // Panel 0 has a fixed width of 120, while panel 1 only has a minimum of 50, so it takes
        // what is left.
        QCOMPARE(w.child<QLabel>("StatusPanel0")->text(), QStringLiteral("NONE\\NONE"));
        QCOMPARE(w.child<QLabel>("StatusPanel0")->width(), 120);
        QVERIFY(w.child<QLabel>("StatusPanel1")->width() >= 50);
        QCOMPARE(
            w.child<QListView>("lstAlarms")->selectionMode(), QAbstractItemView::ExtendedSelection);

        // The long part of a hint shows in panel 1.
        w.child<QAction>("AlarmsAckAllAlarms1")->showStatusText(&w.window);
        QCOMPARE(
            w.child<QLabel>("StatusPanel1")->text(), QStringLiteral("Acknowledge all alarms."));
    }

    void layoutFollowsTheWindowSize()
    {
        Window w;
        // processEvents lets the resize reach the layouts before any heights are read.
        w.window.resize(800, 650);
        QCoreApplication::processEvents();
        QToolBar *bar = w.window.findChild<QToolBar *>();
        // The page control gets a third of what is left after the tool bar, the status bar and 50
        // pixels. With, say, a 30 pixel tool bar and a 20 pixel status bar at 650 high: (650 − 30
        // − 20 − 50) / 3 = 183, the integer division dropping the remainder.
        const int expected
            = (w.window.height() - bar->height() - w.window.statusBar()->height() - 50) / 3;
        QCOMPARE(w.child<QTabWidget>("PageControl1")->height(), expected);
        // The status bar sits right under the page control.
        auto *pages = w.child<QTabWidget>("PageControl1");
        // Maps the bottom edge of the page control into window coordinates. The status bar may be
        // one pixel off, to allow for rounding.
        const int pagesBottom = pages->mapTo(&w.window, QPoint(0, pages->height())).y();
        QVERIFY(qAbs(w.window.statusBar()->y() - pagesBottom) <= 1);
        // The Alarms list takes half of what the two headers leave of the top panel.
        QWidget *top = w.child<QListView>("lstAlarms")->parentWidget();
        int headers = 0;
        // Adds up the heights of the widgets that hold the two headers, not of the labels
        // themselves, since each header strip may hold more than its label (the filter box sits in
        // the Alarms header).
        for (QLabel *label : top->findChildren<QLabel *>()) {
            if (label->text() == QLatin1String("Alarms")
                || label->text() == QLatin1String("Acked Alarms"))
                headers += label->parentWidget()->height();
        }
        // The Alarms list takes half of the top panel's height minus the headers. The tolerance of
        // 1 pixel covers an odd remainder.
        QVERIFY(
            qAbs(w.child<QListView>("lstAlarms")->height() - (top->height() - headers) / 2) <= 1);
    }

    void captionFollowsTheConsole()
    {
        Window w;
        // setCaption is called on the console, and the window's title follows it.
        w.console.setCaption(TAlarmConsole::ShuttingDownCaption);
        QCOMPARE(w.window.windowTitle(), TAlarmConsole::ShuttingDownCaption);
    }

    void ackSelectedTakesTheViewsSelection()
    {
        Window w;
        // Lines added this way carry no kind, station or sensor.
        for (int i = 1; i <= 6; ++i)
            w.console.AddAlarmLine(QStringLiteral("A%1").arg(i));
        auto *list = w.child<QListView>("lstAlarms");
        // Rows 1 and 4 are A2 and A5. Both go to the Acked list in their order, leaving 6 − 2 = 4
        // alarm lines.
        list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::Select);
        list->selectionModel()->select(list->model()->index(4, 0), QItemSelectionModel::Select);
        w.child<QAction>("AlarmsAckSelectedAlarms1")->trigger();
        QCOMPARE(w.console.AckedLines().Lines(), QStringList({ "A2", "A5" }));
        QCOMPARE(w.console.AlarmLines().Count(), 4);
    }

    // "Ack Selected Alarms..." asks for a comment first; the acknowledgement keeps it with the
    // operator, and the Acked Alarms list shows who (the line itself stays as it was).
    void ackSelectedWithAComment_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("Acknowledge") << true;
        QTest::newRow("Cancel") << false;
    }
    void ackSelectedWithAComment()
    {
        QFETCH(bool, accept);
        Window w;
        for (int i = 1; i <= 3; ++i)
            w.console.AddAlarmLine(QStringLiteral("A%1").arg(i));
        auto *list = w.child<QListView>("lstAlarms");
        list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::Select);
        // The comment is given with spaces around it, so that the check below shows they are
        // trimmed away.
        QString label;
        whenModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<QInputDialog *>(modal);
            QVERIFY(dialog);
            // The dialog is found by its object name, AckCommentDialog, and must be a
            // QInputDialog.
            QCOMPARE(dialog->objectName(), QStringLiteral("AckCommentDialog"));
            label = dialog->labelText();
            dialog->setTextValue(QStringLiteral("  gauge flushed  "));
            if (accept)
                dialog->accept();
            else
                dialog->reject();
        });
        w.child<QAction>("AlarmsAckSelectedComment1")->trigger();
        // The prompt counts the selected alarms, here the one row selected above.
        QCOMPARE(label, QStringLiteral("Acknowledge 1 alarm(s). Comment:"));
        // Cancelling acknowledges nothing, so the selected line stays among the alarms.
        QCOMPARE(w.console.AckedLines().Lines(), accept ? QStringList { "A2" } : QStringList {});
        if (!accept)
            return;
        // The entry keeps the trimmed comment, the operator and the time, while its text stays A2.
        // The tool tip role joins the three, with the time as yyyy-MM-dd HH:mm:ss.
        const TConsoleLineList::Entry &acked = w.console.AckedLines().At(0);
        QCOMPARE(acked.AckComment, QStringLiteral("gauge flushed"));
        QCOMPARE(acked.AckOperator, w.console.OperatorName());
        QCOMPARE(w.console.AckedLines().index(0).data(Qt::ToolTipRole).toString(),
            QStringLiteral("Acknowledged by %1 at %2: gauge flushed")
                .arg(w.console.OperatorName(), acked.AckedAt.toString("yyyy-MM-dd HH:mm:ss")));
    }

    // A settings dialog closed with OK is one audit record; Cancel none.
    void settingsDialogsAreAudited()
    {
        Window w;
        QTemporaryDir folder;
        // The audit file goes into a fresh temporary folder, so it holds only this test's records.
        w.console.Audit().SetDirectory(folder.path());
        // Cancel runs first and OK second; only the OK should write a record.
        for (const bool ok : { false, true }) {
            whenModal([ok](QWidget *modal) {
                auto *dialog = qobject_cast<TfrmAppOptions *>(modal);
                QVERIFY(dialog);
                if (ok)
                    dialog->accept();
                else
                    dialog->reject();
            });
            w.child<QAction>("actOptions")->trigger();
        }
        // The file is named for today's date, so it is the one the record just went to.
        QFile file(w.console.Audit().FileNameFor(QDate::currentDate()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Splitting on '\n' gives the one record and the empty text after its final newline.
        QCOMPARE(lines.size(), 2); // one line and the end
        // A record ends with a tab, the operator, the word settings, the dialog's title and an
        // empty last field. The trailing \r shows that lines end in CR LF.
        QVERIFY2(lines[0].endsWith("\t" + w.console.OperatorName().toUtf8()
                     + "\tsettings\tApplication Options\t\r"),
            lines[0].constData());
    }

    // Each kind's colours in both lists, painted, with text that stays readable in greyscale;
    // the line's text as it came.
    void linesInTheirKindsColours_data()
    {
        QTest::addColumn<int>("kind");
        // An empty background means the kind has no colours: no background or foreground role, and
        // the list's own base colour is painted.
        QTest::addColumn<QString>("background"); // empty: the list's own
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("bold");

        // Red (for HighHigh and LowLow, bold) and amber pair their text colours so the contrast
        // holds in greyscale. Violet covers the missing data, missing application and data store
        // alarms.
        const QString red = QStringLiteral("#b71c1c"), amber = QStringLiteral("#ffc107"),
                      violet = QStringLiteral("#6a1b9a"), white = QStringLiteral("#ffffff"),
                      black = QStringLiteral("#000000");
        QTest::newRow("HighHigh") << int(AlarmKind::HighHigh) << red << white << true;
        QTest::newRow("LowLow") << int(AlarmKind::LowLow) << red << white << true;
        QTest::newRow("High") << int(AlarmKind::High) << amber << black << false;
        QTest::newRow("Low") << int(AlarmKind::Low) << amber << black << false;
        QTest::newRow("NoData") << int(AlarmKind::NoData) << violet << white << false;
        QTest::newRow("NoApp") << int(AlarmKind::NoApp) << violet << white << false;
        QTest::newRow("data store") << int(AlarmKind::DataStore) << violet << white << false;
        // The other kinds get no colours and no bold. Rows are named by AlarmKind::Name, except
        // None, whose row is called "no kind".
        for (const quint8 kind :
            std::initializer_list<quint8> { AlarmKind::ROC, AlarmKind::NoChange, AlarmKind::Text,
                AlarmKind::StandardDeviation, AlarmKind::Average, AlarmKind::None })
            QTest::newRow(kind == AlarmKind::None ? "no kind" : qPrintable(AlarmKind::Name(kind)))
                << int(kind) << QString() << QString() << false;
    }

    void linesInTheirKindsColours()
    {
        QFETCH(int, kind);
        QFETCH(QString, background);
        QFETCH(QString, text);
        QFETCH(bool, bold);

        Window w;
        const QString line = QStringLiteral("[03/05/2024 12:00:00] alarm line");
        // One alarm with station and sensor, raised the way the worker raises it.
        raise(w.console, line, quint8(kind), QStringLiteral("ST1"), QStringLiteral("WL"));
        // The first pass checks the Alarms list. Its last step acknowledges everything, so the
        // second pass finds the same line, in the same colours, in the Acked list.
        for (const char *name : { "lstAlarms", "lstAckedAlarms" }) {
            auto *list = w.child<QListView>(name);
            QCOMPARE(shownLines(list), QStringList { line });
            const QModelIndex index = list->model()->index(0, 0);
            const QVariant back = index.data(Qt::BackgroundRole);
            const QVariant fore = index.data(Qt::ForegroundRole);
            // A background role is set exactly when the row expects colours.
            QCOMPARE(back.isValid(), !background.isEmpty());
            QCOMPARE(index.data(Qt::FontRole).value<QFont>().bold(), bold);
            // What the list paints right of the text, where nothing else is drawn.
            list->clearSelection();
            list->setCurrentIndex({});
            QCoreApplication::processEvents(); // the list lays its rows out
            const QImage painted = list->viewport()->grab().toImage();
            const QRect row = list->visualRect(index);
            // Samples 3 pixels in from the row's right edge, where the short line's text never
            // reaches, so the pixel is pure background.
            const QColor pixel = painted.pixelColor(row.right() - 3, row.center().y());
            if (background.isEmpty()) {
                QVERIFY(!fore.isValid());
                // Uncoloured kinds paint the palette's Base colour, the list's own.
                QCOMPARE(pixel, list->palette().color(QPalette::Base));
            } else {
                QCOMPARE(back.value<QBrush>().color().name(), background);
                QCOMPARE(fore.value<QBrush>().color().name(), text);
                // Besides the exact colours, the pair must give a contrast of at least 4.5, as
                // computed by contrast().
                QVERIFY2(
                    contrast(back.value<QBrush>().color(), fore.value<QBrush>().color()) >= 4.5,
                    name);
                QCOMPARE(pixel.name(), background);
            }
            // Acknowledging moves the line into lstAckedAlarms for the loop's second pass.
            if (QLatin1String(name) == QLatin1String("lstAlarms"))
                w.child<QAction>("AlarmsAckAllAlarms1")->trigger(); // the acked line too
        }
    }

    // The filter shows the lines of a station or sensor; the others stay, unacknowledged.
    void filterShowsAStationOrSensor_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("note");

        // With no filter, all four lines show, newest first, and there is no note.
        QTest::newRow("none") << "" << QStringList { "ST10.RAIN", "app", "ST2.WL", "ST1.WL" } << "";
        // "st1" matches ST1 and ST10 regardless of case, as part of a name. "app" has no station
        // and is hidden.
        QTest::newRow("station, any case, part of a name")
            << "st1" << QStringList { "ST10.RAIN", "ST1.WL" } << "Showing 2 of 4";
        QTest::newRow("sensor") << "WL" << QStringList { "ST2.WL", "ST1.WL" } << "Showing 2 of 4";
        // Spaces around the text are ignored, and the station.sensor form matches that one line.
        QTest::newRow("station.sensor")
            << " ST2.wl " << QStringList { "ST2.WL" } << "Showing 1 of 4";
        // When nothing matches, the note still appears, with 0 shown.
        QTest::newRow("nothing matches") << "ST9" << QStringList {} << "Showing 0 of 4";
    }

    void filterShowsAStationOrSensor()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, shown);
        QFETCH(QString, note);

        Window w;
        raise(w.console, "ST1.WL", AlarmKind::HighHigh, "ST1", "WL");
        raise(w.console, "ST2.WL", AlarmKind::High, "ST2", "WL");
        raise(w.console, "app", AlarmKind::NoApp);
        raise(w.console, "ST10.RAIN", AlarmKind::ROC, "ST10", "RAIN");
        auto *list = w.child<QListView>("lstAlarms");
        auto *box = w.child<QLineEdit>("edtAlarmFilter");
        auto *label = w.child<QLabel>("lblAlarmFilter");
        QVERIFY(box && label);
        // In the Alarms header, above the list.
        QVERIFY(box->mapTo(&w.window, QPoint()).y() < list->mapTo(&w.window, QPoint()).y());
        // The text is typed one key at a time, and the view follows it without Enter being
        // pressed.
        QTest::keyClicks(box, filter);
        QCOMPARE(shownLines(list), shown);
        QCOMPARE(label->isVisible(), !note.isEmpty());
        QCOMPARE(label->text(), note);

        // A line that comes while the filter is set is counted, and shown if it matches.
        raise(w.console, "ST1.STAGE", AlarmKind::LowLow, "ST1", "STAGE");
        QCOMPARE(w.console.AlarmLines().Count(), 5);
        if (!note.isEmpty())
            QCOMPARE(label->text().section(' ', 3), QStringLiteral("5"));

        // Ack Selected takes what is selected and shown; the hidden lines stay unacknowledged.
        list->selectAll();
        w.child<QAction>("AlarmsAckSelectedAlarms1")->trigger();
        QCOMPARE(w.console.AlarmLines().Count(), 5 - w.console.AckedLines().Count());
        // Every shown row was acknowledged, so the filtered view is empty.
        QCOMPARE(list->model()->rowCount(), 0);
        // Clearing the filter hides the note and shows every line still unacknowledged. None of
        // them may also be in the Acked list.
        box->clear();
        QVERIFY(!label->isVisible());
        QCOMPARE(list->model()->rowCount(), w.console.AlarmLines().Count());
        for (const QString &line : w.console.AckedLines().Lines())
            QVERIFY2(!w.console.AlarmLines().Lines().contains(line), qPrintable(line));
    }

    // Ack All acknowledges every line; while the filter hides some it asks first.
    void ackAllAsksWhileTheFilterHidesLines_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("answer"); // empty: not asked
        QTest::addColumn<int>("acked");

        // With no filter, or with one that hides nothing ("WL" matches all three), Ack All
        // acknowledges at once without asking.
        QTest::newRow("no filter") << ""
                                   << "" << 3;
        QTest::newRow("filter shows all") << "WL"
                                          << "" << 3;
        // "ST1" shows one line of three, so Ack All asks first. No leaves all three
        // unacknowledged, and Yes takes all three, hidden ones included.
        QTest::newRow("hidden lines, No") << "ST1"
                                          << "&No" << 0;
        QTest::newRow("hidden lines, Yes") << "ST1"
                                           << "&Yes" << 3;
    }

    void ackAllAsksWhileTheFilterHidesLines()
    {
        QFETCH(QString, filter);
        QFETCH(QString, answer);
        QFETCH(int, acked);

        Window w;
        for (const char *station : { "ST1", "ST2", "ST3" })
            raise(w.console, QString::fromLatin1(station) + ".WL", AlarmKind::High,
                QString::fromLatin1(station), "WL");
        // setText applies the filter straight away.
        w.child<QLineEdit>("edtAlarmFilter")->setText(filter);
        QString question;
        bool asked = false;
        // No poll is set when no question is expected, so asked stays false unless a question is
        // actually answered.
        if (!answer.isEmpty()) {
            whenModal([&](QWidget *modal) {
                asked = true;
                auto *box = qobject_cast<QMessageBox *>(modal);
                QVERIFY(box);
                question = box->text();
                buttonNamed(box, answer)->click();
            });
        }
        w.child<QAction>("AlarmsAckAllAlarms1")->trigger();
        QCOMPARE(asked, !answer.isEmpty());
        // The question gives the numbers: 2 hidden of 3, and all 3 to be acknowledged.
        if (asked)
            QCOMPARE(question,
                QStringLiteral("The filter hides 2 of the 3 alarms.  Acknowledge all 3 alarms, "
                               "also the hidden ones?"));
        QCOMPARE(w.console.AckedLines().Count(), acked);
        QCOMPARE(w.console.AlarmLines().Count(), 3 - acked);
    }

    // The count of unacknowledged alarms in the caption and the status bar; the caption alone
    // when there are none.
    void unacknowledgedCountInCaptionAndStatusBar()
    {
        Window w;
        auto *panel = w.child<QLabel>("StatusPanelUnacked");
        QVERIFY(panel);
        // With no unacknowledged alarms, the caption stands alone and the panel reads 0.
        w.console.setCaption(QStringLiteral("NB Alarm (local)"));
        QCOMPARE(w.window.windowTitle(), QStringLiteral("NB Alarm (local)"));
        QCOMPARE(panel->text(), QStringLiteral("0 unacknowledged"));

        for (int i = 1; i <= 3; ++i)
            raise(w.console, QStringLiteral("A%1").arg(i), AlarmKind::High, "ST1", "WL");
        // Raising three alarms appends the count to the caption after an em dash.
        QCOMPARE(
            w.window.windowTitle(), QStringLiteral("NB Alarm (local) \u2014 3 unacknowledged"));
        QCOMPARE(panel->text(), QStringLiteral("3 unacknowledged"));

        auto *list = w.child<QListView>("lstAlarms");
        // Acknowledging the one selected row lowers both counts to 2.
        list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select);
        w.child<QAction>("AlarmsAckSelectedAlarms1")->trigger();
        QCOMPARE(
            w.window.windowTitle(), QStringLiteral("NB Alarm (local) \u2014 2 unacknowledged"));
        QCOMPARE(panel->text(), QStringLiteral("2 unacknowledged"));

        // A remote node's caption, and the filter, change nothing in the count.
        w.console.setCaption(QStringLiteral("NB Alarm (HYDRO7)"));
        w.child<QLineEdit>("edtAlarmFilter")->setText(QStringLiteral("nothing"));
        QCOMPARE(
            w.window.windowTitle(), QStringLiteral("NB Alarm (HYDRO7) \u2014 2 unacknowledged"));
        QCOMPARE(panel->text(), QStringLiteral("2 unacknowledged"));

        // A line with no kind still counts as unacknowledged.
        w.console.AddAlarmLine(QStringLiteral("a line without a kind"));
        QCOMPARE(panel->text(), QStringLiteral("3 unacknowledged"));
        // The "nothing" filter hides all three lines, so Ack All asks, and Yes acknowledges them.
        // With the count back at 0, the caption stands alone again.
        whenModal([](QWidget *modal) { buttonNamed(modal, QStringLiteral("&Yes"))->click(); });
        w.child<QAction>("AlarmsAckAllAlarms1")->trigger();
        QCOMPARE(w.window.windowTitle(), QStringLiteral("NB Alarm (HYDRO7)"));
        QCOMPARE(panel->text(), QStringLiteral("0 unacknowledged"));

        // Clear Alarm Messages empties the list: nothing is left to acknowledge.
        raise(w.console, QStringLiteral("A4"), AlarmKind::High, "ST1", "WL");
        QCOMPARE(panel->text(), QStringLiteral("1 unacknowledged"));
        // Clearing the Alarms list also brings the count to 0, without acknowledging anything.
        w.child<QAction>("OptionsClearAlarms1")->trigger();
        QCOMPARE(panel->text(), QStringLiteral("0 unacknowledged"));
        QCOMPARE(w.window.windowTitle(), QStringLiteral("NB Alarm (HYDRO7)"));
    }

    void errorMessagesOnlyFiltersTheStatusView()
    {
        Window w;
        // Of the three lines, only "Error 4: absent" counts as an error line.
        w.console.AddStatusLine(QStringLiteral("Retrieving"));
        w.console.AddStatusLine(QStringLiteral("Error 4: absent"));
        w.console.AddStatusLine(QStringLiteral("Ready.."));
        auto *view = w.child<QPlainTextEdit>("memStatus");
        // QTRY because the view may take the lines in after the call returns.
        QTRY_COMPARE(view->document()->blockCount(), 3);

        QAction *errorsOnly = w.child<QAction>("AlarmsErrorMsgs1");
        // The command both checks its action and sets the console's ErrorsOnly flag.
        errorsOnly->trigger();
        QVERIFY(errorsOnly->isChecked());
        QVERIFY(w.console.ErrorsOnly());
        QTRY_COMPARE(view->document()->blockCount(), 1);
        // Status lines are stored with a prefix before the message that ends in four spaces, so
        // the check matches the end of the text.
        QVERIFY(view->toPlainText().endsWith(QStringLiteral("    Error 4: absent")));

        // Triggering it again turns it off and shows all three lines again.
        errorsOnly->trigger();
        QVERIFY(!w.console.ErrorsOnly());
        QTRY_COMPARE(view->document()->blockCount(), 3);
    }

    // The status view shows the console's status lines, newest first, after every addition and
    // through the trim at the line limit; each addition changes only the new line's text and the
    // trimmed lines' in the view, whatever it already shows.
    void statusViewFollowsTheStatusLines_data()
    {
        QTest::addColumn<bool>("errorsOnly");
        QTest::newRow("every line") << false;
        QTest::newRow("error lines only") << true;
    }
    void statusViewFollowsTheStatusLines()
    {
        QFETCH(bool, errorsOnly);
        Window w;
        w.console.SetErrorsOnly(errorsOnly);
        auto *view = w.child<QPlainTextEdit>("memStatus");
        // contentsChange adds up what the document removes and inserts. A small sum proves that
        // the view edits only the lines that changed instead of rebuilding its whole text.
        qsizetype changed = 0; // characters the view's text took in or gave up
        connect(view->document(), &QTextDocument::contentsChange, this,
            [&](int, int removed, int added) { changed += removed + added; });
        // The characters the given lines take in the view: each shown line's length plus one for
        // its line break. Lines that the error filter hides count nothing.
        auto shownSize = [&](const QStringList &lines) {
            qsizetype size = 0;
            for (const QString &line : lines) {
                if (!errorsOnly || TAlarmConsole::IsErrorLine(line))
                    size += line.size() + 1;
            }
            return size;
        };
        // The text the view should hold: the console's lines, newest first, filtered the same way,
        // joined with newlines.
        auto expected = [&] {
            QStringList shown;
            for (const QString &line : w.console.StatusLines().Lines()) {
                if (!errorsOnly || TAlarmConsole::IsErrorLine(line))
                    shown.append(line);
            }
            return shown.join(QLatin1Char('\n'));
        };

        const QString filler(100, QLatin1Char('x'));
        // Going ten lines past the limit forces at least one trim.
        for (int i = 0; i < TAlarmConsole::StatusLineLimit + 10; ++i) {
            QString text
                = (i % 3 == 0 ? QStringLiteral("Error %1 ") : QStringLiteral("Line %1 ")).arg(i)
                + filler;
            if (i % 50 == 7)
                text += QStringLiteral("\nsecond row of line %1").arg(i);
            const QStringList before = w.console.StatusLines().Lines();
            changed = 0;
            w.console.AddStatusLine(text);
            // The view updates while the window thread runs on, so events are let through before
            // each check.
            QCoreApplication::processEvents(); // as the window thread goes on between lines
            const QStringList after = w.console.StatusLines().Lines();
            QCOMPARE(view->toPlainText(), expected());
            // The new line is first in after, so the first after.size() − 1 lines of before
            // survive. For example, 60 lines before and 41 after means before.mid(40), 20 lines,
            // were trimmed.
            const QStringList trimmed = before.mid(after.size() - 1);
            // (+ 2: the document's closing paragraph mark may count as removed and added.)
            QVERIFY2(changed <= shownSize(trimmed) + shownSize({ after.first() }) + 2,
                qPrintable(QStringLiteral("line %1: %2 characters changed").arg(i).arg(changed)));
        }
        // The trims left StatusLinesKept + 10 lines, fewer than the StatusLineLimit + 10 added.
        QCOMPARE(w.console.StatusLines().Count(), TAlarmConsole::StatusLinesKept + 10);
        // The scroll bar stays at the top, where the newest line sits.
        QCOMPARE(view->verticalScrollBar()->value(), 0); // the newest line stays in sight

        // Clearing empties the view. The next line then stands alone, and being an error line it
        // shows in both modes.
        w.console.ClearStatusMessages();
        QCOMPARE(view->toPlainText(), QString());
        w.console.AddStatusLine(QStringLiteral("Error 4: absent"));
        QCOMPARE(view->toPlainText(), expected());
        QCOMPARE(view->document()->blockCount(), 1);
    }

    void confirmationRefusesAfterItsTimeOut()
    {
        Window w;
        // A short time-out of 100 ms lets the unanswered question run out quickly; a later test
        // describes it waiting up to 3 minutes.
        w.window.SetConfirmTimeout(100);
        // close() only raises the question. The window stays open until the question is answered.
        w.window.close();
        QMessageBox *box = closeQuestion(w.window);
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Are you sure you want to close this application?"));
        QCOMPARE(buttonTexts(box), QStringList({ "&Cancel", "&OK" }));
        QVERIFY(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Running out counts as a refusal: the question goes away, the window stays and the
        // console is not closing.
        QTRY_VERIFY(!closeQuestion(w.window));
        QVERIFY(w.window.isVisible());
        QVERIFY(!w.console.IsClosing());
    }

    void confirmationOkCloses()
    {
        Window w;
        w.window.close();
        QMessageBox *box = closeQuestion(w.window);
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Exit..."));
        // Nothing closes before the answer comes.
        QVERIFY(w.window.isVisible()); // nothing closes before the answer
        buttonNamed(box, QStringLiteral("&OK"))->click();
        QVERIFY(!w.window.isVisible());
        QVERIFY(w.console.IsClosing());
    }

    void confirmationCancelKeepsTheWindow()
    {
        Window w;
        w.window.close();
        QVERIFY(closeQuestion(w.window));
        // Cancel keeps the window. A later close asks again, so no answer is remembered.
        buttonNamed(closeQuestion(w.window), QStringLiteral("&Cancel"))->click();
        QVERIFY(w.window.isVisible());
        QVERIFY(!closeQuestion(w.window));
        // Asked again, the question comes again.
        w.window.close();
        QVERIFY(closeQuestion(w.window));
    }

    // The question waits for up to 3 minutes without blocking the window: the operator still
    // acknowledges alarms with the mouse, a second close adds no second question, and the answer
    // given later still closes.
    void theWindowWorksWhileTheQuestionWaits()
    {
        Window w;
        // The window must be exposed for a mouse click sent through its window handle to arrive.
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        w.console.AddAlarmLine(QStringLiteral("A1"));
        w.window.close();
        QMessageBox *box = closeQuestion(w.window);
        QVERIFY(box);
        // No modal widget is active, so the question is not modal and leaves the window usable.
        QVERIFY(!QApplication::activeModalWidget());

        // A click that the window system delivers: a modal question would swallow it.
        QAction *ackAll = w.child<QAction>("AlarmsAckAllAlarms1");
        QVERIFY(ackAll->isEnabled());
        QWidget *button = w.window.findChild<QToolBar *>()->widgetForAction(ackAll);
        QVERIFY(button);
        // The click goes through the window's handle, at the tool button's centre mapped into
        // window coordinates, so it takes the window system's path, which a modal question would
        // block.
        QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {},
            button->mapTo(&w.window, button->rect().center()));
        QTRY_COMPARE(w.console.AckedLines().Lines(), QStringList { "A1" });
        QCOMPARE(w.console.AlarmLines().Count(), 0);

        // A close while a question is on screen is refused, and no second question appears.
        w.window.close(); // a question is on screen: refused, and no second one
        QCOMPARE(closeQuestions(w.window), 1);
        QVERIFY(w.window.isVisible());

        // The question asked earlier still closes the window when answered with OK.
        buttonNamed(box, QStringLiteral("&OK"))->click();
        QVERIFY(!w.window.isVisible());
        QVERIFY(w.console.IsClosing());
    }

    void noPrivilegeNoticeOnlyInforms()
    {
        Window w;
        // With access bits 1, closing shows a notice with only OK, and that OK leaves the window
        // open.
        w.console.SetAccessBits(1);
        w.window.close();
        QMessageBox *box = closeQuestion(w.window);
        QVERIFY(box);
        QCOMPARE(box->text(),
            QStringLiteral("You don't have the previlige to shut down the application."));
        QCOMPARE(buttonTexts(box), QStringList({ "&OK" }));
        buttonNamed(box, QStringLiteral("&OK"))->click();
        QVERIFY(w.window.isVisible());
        QVERIFY(!w.console.IsClosing());
    }

    void forcedCloseDoesNotAsk()
    {
        Window w;
        // A forced close shows no question, and the window goes away after the call, hence QTRY.
        w.console.ForcedClose();
        QTRY_VERIFY(!w.window.isVisible());
        QVERIFY(!w.window.findChild<QMessageBox *>(QStringLiteral("ExitConfirmation")));
        QVERIFY(w.console.IsClosing());
    }

    void shutdownOrderEndsAnOpenDialog_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("Application Options") << QStringLiteral("actOptions");
        QTest::newRow("group editor") << QStringLiteral("actOptionsAlarmGrp");
        QTest::newRow("wave files") << QStringLiteral("OptionsSounds1");
        QTest::newRow("about box") << QStringLiteral("HelpAbout1");
        QTest::newRow("status log file") << QStringLiteral("OptionsLogStatus1");
    }
    void shutdownOrderEndsAnOpenDialog()
    {
        QFETCH(QString, command);
        Window w;
        w.console.Groups().append(QStringLiteral("1"));
        bool leftOpen = false;
        // The forced close comes while the dialog is modal. The 3 second fallback closes any
        // dialog still open and records it, so a dialog left open fails the test through leftOpen
        // instead of blocking it.
        whenModal([&](QWidget *) {
            w.console.ForcedClose();
            // Should the dialog stay, end it after a while, so that the test goes on.
            QTimer::singleShot(3000, &w.window, [&] {
                if (QWidget *modal = QApplication::activeModalWidget()) {
                    leftOpen = true;
                    modal->close();
                }
            });
        });
        w.window.findChild<QAction *>(command)->trigger();
        QTRY_VERIFY(!w.window.isVisible());
        QVERIFY(w.console.IsClosing());
        // After the forced close, no modal dialog is left.
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(!leftOpen);
    }

    void shutdownOrderEndsAnOpenQuestion()
    {
        Window w;
        w.window.close();
        QVERIFY(closeQuestion(w.window));
        // A forced close also ends a close question that is waiting, and closes the window without
        // an answer.
        w.console.ForcedClose();
        QTRY_VERIFY(!w.window.isVisible());
        QVERIFY(w.console.IsClosing());
        QVERIFY(!closeQuestion(w.window));
    }

    void closeGuardHasTheLastWordOnAUserClose()
    {
        Window w;
        int asked = 0;
        bool allow = false;
        // The guard counts its calls and returns allow, so the test can both watch it and steer
        // it.
        w.window.SetCloseGuard([&] {
            ++asked;
            return allow;
        });
        const auto answer = [&](const QString &button) {
            const int before = asked;
            w.window.close();
            QMessageBox *box = closeQuestion(w.window);
            QVERIFY(box);
            // The guard is not asked when the question appears, only after the answer.
            QCOMPARE(asked, before); // not before the answer
            buttonNamed(box, button)->click();
        };
        // Cancelled by the operator: the guard is not asked.
        answer(QStringLiteral("&Cancel"));
        QCOMPARE(asked, 0);
        // Confirmed, then refused by the guard.
        answer(QStringLiteral("&OK"));
        QCOMPARE(asked, 1);
        QVERIFY(w.window.isVisible());
        QVERIFY(!w.console.IsClosing());
        // Confirmed and allowed.
        allow = true;
        answer(QStringLiteral("&OK"));
        QCOMPARE(asked, 2);
        QVERIFY(!w.window.isVisible());
        QVERIFY(w.console.IsClosing());
    }

    void closeGuardIsNotAskedOnAForcedClose()
    {
        Window w;
        bool asked = false;
        w.window.SetCloseGuard([&] {
            asked = true;
            return false;
        });
        // A forced close skips the guard entirely.
        w.console.ForcedClose();
        QTRY_VERIFY(!w.window.isVisible());
        QVERIFY(!asked);
    }

    void outboxesShowTheChannelsJobsUntilCleared()
    {
        Window w;
        QTemporaryDir faxDir;
        const QString faxFile = faxDir.filePath(QStringLiteral("APF1.APF"));
        // The fax document maker returns a fixed path, which becomes the fax outbox's third
        // column.
        w.console.Scheduler().SetFaxDocumentMaker(
            [&](const QStringList &, QString *) { return faxFile; });
        TAlarmGrpItem *group = w.console.Groups().append(QStringLiteral("Operators"));
        group->EnableSystem = true;
        // Four channels are enabled and SMS is not, so the SMS outbox stays empty.
        group->EnableEmail = group->EnableFax = group->EnablePager = group->EnableVoice = true;
        group->Voice.Phone = QStringList { QStringLiteral("5551234") };
        const QString text = QStringLiteral("[2024/03/05 10:00:00] No data from station ST1");
        // One alarm of kind 2 goes into the alarm list, and a single dispatch turns it into one
        // job for each enabled channel.
        w.console.Alarms().Add(TAlarmItem { text, 2, false });
        w.console.Scheduler().DispatchNotifications();

        const QList<std::pair<const char *, QString>> filled { { "lstOutbox", faxFile },
            { "lstEmailOutbox", text }, { "lstPagerOutbox", text }, { "lstVoiceOutbox", text } };
        // Each job row shows sequence 1, priority 2, the document or text, a time, and an icon in
        // column 0.
        for (const auto &[name, third] : filled) {
            QAbstractItemModel *rows = w.child<QTreeView>(name)->model();
            QCOMPARE(rows->rowCount(), 1);
            QCOMPARE(rows->index(0, 0).data().toString(), QStringLiteral("1"));
            QCOMPARE(rows->index(0, 1).data().toString(), QStringLiteral("2"));
            QCOMPARE(rows->index(0, 2).data().toString(), third);
            QVERIFY(!rows->index(0, 3).data().toString().isEmpty());
            QVERIFY2(!rows->index(0, 0).data(Qt::DecorationRole).isNull(), name);
        }
        QCOMPARE(w.child<QTreeView>("lstSMSOutbox")->model()->rowCount(), 0);

        // Clear Notifications empties every outbox.
        w.child<QAction>("actClearNotifications")->trigger();
        for (const char *name :
            { "lstOutbox", "lstEmailOutbox", "lstPagerOutbox", "lstVoiceOutbox" })
            QVERIFY2(w.child<QTreeView>(name)->model()->rowCount() == 0, name);
    }

    void applicationOptionsApplyOnOkOnly()
    {
        Window w;
        // A copy of the settings, kept to show which fields changed.
        const TAppSettings before = w.console.Settings();
        TfrmAppOptions *shown = nullptr;

        // Cancel stores nothing, but the detail level changes at once and the edit stays in
        // the dialog for its next showing.
        whenModal([&](QWidget *modal) {
            shown = qobject_cast<TfrmAppOptions *>(modal);
            QVERIFY(shown);
            // An edit that Cancel must not store. The high detail radio takes effect at once:
            // LogDetail reads 2 after the Cancel.
            shown->edtAppMin->setText(QStringLiteral("7"));
            shown->HighDetailRadioButton->click();
            shown->reject();
        });
        w.child<QAction>("actOptions")->trigger();
        QVERIFY(shown);
        QCOMPARE(w.console.Settings().AppHeartBeatMin, before.AppHeartBeatMin);
        QCOMPARE(w.console.Settings().LogDetail, 2);

        // A field that fails keeps the dialog open and the console's settings as they were.
        bool stayedOpen = false;
        whenModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<TfrmAppOptions *>(modal);
            // The same dialog object is shown again and still holds the edit of 7 from the
            // cancelled showing.
            QCOMPARE(dialog, shown);
            QCOMPARE(dialog->edtAppMin->text(), QStringLiteral("7"));
            dialog->edtFaxNum->setText(QStringLiteral("abc"));
            // With "abc" in the fax field, accept is refused: the dialog stays visible and nothing
            // is stored. reject then ends it so the test can go on.
            dialog->accept();
            stayedOpen = dialog->isVisible();
            dialog->reject();
        });
        w.child<QAction>("actOptions")->trigger();
        QVERIFY(stayedOpen);
        QCOMPARE(w.console.Settings().AppHeartBeatMin, before.AppHeartBeatMin);
        QCOMPARE(w.console.Settings().FaxNum, before.FaxNum);

        // OK takes the options and hands the thresholds to the monitors.
        whenModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<TfrmAppOptions *>(modal);
            dialog->edtFaxNum->setText(QStringLiteral("3"));
            dialog->edtStnDataHour->setText(QStringLiteral("1.5"));
            // This OK stores the 7 kept from the first showing along with the new fields.
            dialog->accept();
        });
        w.child<QAction>("actOptions")->trigger();
        QCOMPARE(w.console.Settings().AppHeartBeatMin, 7);
        QCOMPARE(w.console.Settings().FaxNum, 3);
        QCOMPARE(w.console.Settings().StnDataHour, 1.5);
        // The monitors take thresholds in days. 7 minutes is 7 / 60 / 24 ≈ 0.00486, and 1.5 hours
        // is 90 minutes, or 0.0625 days.
        QCOMPARE(w.console.HeartBeatMonitor().Threshold(), 7 / 60.0 / 24.0);
        QCOMPARE(w.console.StationMonitor().Threshold(), 90 / 60.0 / 24.0);
    }

    void waveFileSettingsEditTheConsolesSounds()
    {
        Window w;
        TempHome home;
        // The file only needs to exist for AcceptIfFilesExist to accept.
        const QString wave = home.writeFile(QStringLiteral("high.wav"), "RIFF");
        // The command is hidden but still works when triggered.
        QVERIFY(!w.child<QAction>("OptionsSounds1")->isVisible());
        TfrmAlarmWaves *shown = nullptr;
        whenModal([&](QWidget *modal) {
            shown = qobject_cast<TfrmAlarmWaves *>(modal);
            QVERIFY(shown);
            // Checkbox 0 and field 0 are the HighHigh pair. Accepting copies them into the
            // console's sound settings.
            shown->CheckBox(0)->setChecked(true); // HighHigh
            shown->Field(0)->setText(wave);
            shown->AcceptIfFilesExist();
        });
        w.child<QAction>("OptionsSounds1")->trigger();
        QVERIFY(shown);
        QVERIFY(w.console.Settings().Sounds.HighHighEnable);
        QCOMPARE(w.console.Settings().Sounds.HighHighWave, wave);
    }

    void alarmGroupSettingsEditTheConsolesGroups()
    {
        Window w;
        w.console.Groups().append(QStringLiteral("1"));
        QDialog *editor = nullptr;
        QDialog *soundDialog = nullptr;
        whenModal([&](QWidget *modal) {
            editor = qobject_cast<TfrmAlarmGroups *>(modal);
            QVERIFY(editor);
            // The editor's group list starts with the one group added above.
            QCOMPARE(w.window.GroupEditor().CBox_Group->count(), 1);
            // New adds group "2" straight to the console's list; rejecting the editor later does
            // not take it back.
            w.window.GroupEditor().Btn_New->click(); // stored straight into the console's list
            // The editor's Sound button shows the window's one wave file dialog.
            w.window.GroupEditor().CKBox_Sound->click();
            whenModal(
                [&](QWidget *next) {
                    soundDialog = qobject_cast<TfrmAlarmWaves *>(next);
                    next->close();
                },
                modal);
            w.window.GroupEditor().BitBtn_Sound->click();
            editor->reject();
        });
        w.child<QAction>("actOptionsAlarmGrp")->trigger();
        // The modal was the window's one group editor, the object GroupEditor returns.
        QCOMPARE(editor, &w.window.GroupEditor());
        QCOMPARE(w.console.Groups().count(), 2);
        QCOMPARE(w.console.Groups().item(1)->Name, QStringLiteral("2"));
        QVERIFY(soundDialog);

        TfrmAlarmWaves *fromMenu = nullptr;
        whenModal([&](QWidget *modal) {
            fromMenu = qobject_cast<TfrmAlarmWaves *>(modal);
            modal->close();
        });
        w.child<QAction>("OptionsSounds1")->trigger();
        // The menu command shows the same wave file dialog object as the editor's Sound button.
        QCOMPARE(static_cast<QDialog *>(fromMenu), soundDialog);
    }

    // The group's pager "Settings" button edits a copy of the group's record, stored into the
    // group on OK (with PagerEnabled set); the Options command edits the default record.
    void pagerSettingsFromGroupEditorAndMenu()
    {
        Window w;
        TAlarmGrpItem *group = w.console.Groups().append(QStringLiteral("1"));
        group->EnablePager = true;
        group->Pager.PagerEnabled = false;
        TfrmPagers *fromEditor = nullptr;
        whenModal([&](QWidget *modal) {
            TfrmAlarmGroups &editor = w.window.GroupEditor();
            // The Pager button is enabled because the group has EnablePager set.
            QVERIFY(editor.BitBtn_Pager->isEnabled());
            whenModal(
                [&](QWidget *next) {
                    fromEditor = qobject_cast<TfrmPagers *>(next);
                    QVERIFY(fromEditor);
                    fromEditor->HostEdit->setText(QStringLiteral("127.0.0.1"));
                    fromEditor->PortEdit->setText(QStringLiteral("4444"));
                    // Each line of the ID box becomes one entry in PagerID.
                    fromEditor->memPagerID->setPlainText(QStringLiteral("4106\nEWS"));
                    fromEditor->btnOK->click();
                },
                modal);
            editor.BitBtn_Pager->click();
            // OK on the pager dialog stores the edits, with PagerEnabled set, into the group. The
            // editor's OK then closes the editor.
            editor.Btn_OK->click();
        });
        w.child<QAction>("actOptionsAlarmGrp")->trigger();
        QVERIFY(fromEditor);
        QCOMPARE(group->Pager.HostName, QStringLiteral("127.0.0.1"));
        QCOMPARE(group->Pager.Port, QStringLiteral("4444"));
        QCOMPARE(group->Pager.PagerID, QStringList({ "4106", "EWS" }));
        QVERIFY(group->Pager.PagerEnabled);

        TPagerChannel &pager = w.console.Scheduler().Pager();
        // The default pager record is still default-constructed; the group's edit did not touch
        // it.
        QCOMPARE(pager.DefaultSettings(), TPagerRec());
        TfrmPagers *fromMenu = nullptr;
        whenModal([&](QWidget *modal) {
            fromMenu = qobject_cast<TfrmPagers *>(modal);
            QVERIFY(fromMenu);
            // An empty host shows the dialog was loaded with the default record, not the group's
            // 127.0.0.1.
            QVERIFY(fromMenu->HostEdit->text().isEmpty()); // the default record, not the group's
            fromMenu->HostEdit->setText(QStringLiteral("snpp.example"));
            fromMenu->PortEdit->setText(QStringLiteral("444"));
            fromMenu->btnOK->click();
        });
        w.child<QAction>("actOptionsPagers")->trigger();
        QCOMPARE(fromMenu, fromEditor); // one dialog, made on first use
        QCOMPARE(pager.DefaultSettings().HostName, QStringLiteral("snpp.example"));
        // Editing the default leaves the group's record as it was.
        QCOMPARE(group->Pager.HostName, QStringLiteral("127.0.0.1"));
    }

    // The menu command edits the default e-mail record; a group's "Settings" button edits that
    // group's record, which takes the edit and EmailEnabled on OK, and the dialog then shows
    // the default record again.
    void emailSettingsOnTheDefaultRecordAndTheGroups()
    {
        Window w;
        w.console.Groups().append(QStringLiteral("1"));
        TAlarmGrpItem *group = w.console.Groups().item(0);
        group->EnableEmail = true;
        group->Email.EmailEnabled = false;
        group->Email.HostName = QStringLiteral("group.example");

        TfrmEmails *fromMenu = nullptr;
        whenModal([&](QWidget *modal) {
            fromMenu = qobject_cast<TfrmEmails *>(modal);
            QVERIFY(fromMenu);
            // The default record starts with no host and port 25.
            QCOMPARE(fromMenu->HostEdit->text(), QString());
            QCOMPARE(fromMenu->PortEdit->text(), QStringLiteral("25"));
            fromMenu->HostEdit->setText(QStringLiteral("default.example"));
            fromMenu->btnOK->click();
        });
        w.child<QAction>("actOptionsEmails")->trigger();
        QVERIFY(fromMenu);
        // Bound() is the record the dialog edited, here the default one.
        QCOMPARE(fromMenu->Bound().HostName, QStringLiteral("default.example"));

        TfrmEmails *fromGroup = nullptr;
        whenModal([&](QWidget *editor) {
            // The test enables the group's Email button itself before clicking it. The inner poll
            // ignores the editor and answers the e-mail dialog.
            w.window.GroupEditor().BitBtn_Email->setEnabled(true);
            whenModal(
                [&](QWidget *modal) {
                    fromGroup = qobject_cast<TfrmEmails *>(modal);
                    QVERIFY(fromGroup);
                    QCOMPARE(fromGroup->HostEdit->text(), QStringLiteral("group.example"));
                    fromGroup->HostEdit->setText(QStringLiteral("edited.example"));
                    fromGroup->btnOK->click();
                },
                editor);
            w.window.GroupEditor().BitBtn_Email->click();
            // The editor is rejected, yet the checks after show that the group kept the e-mail
            // edit and EmailEnabled.
            static_cast<QDialog *>(editor)->reject();
        });
        w.child<QAction>("actOptionsAlarmGrp")->trigger();
        QCOMPARE(fromGroup, fromMenu); // one dialog, rebound
        QCOMPARE(group->Email.HostName, QStringLiteral("edited.example"));
        QVERIFY(group->Email.EmailEnabled);
        // After the group's edit, the dialog shows the default record again.
        QCOMPARE(fromMenu->HostEdit->text(), QStringLiteral("default.example"));
    }

    // A group's fax and voice "Settings" buttons edit copies of that group's records, which
    // take the edits and their enabled flags on OK; the commands edit the default records with
    // the same dialogs.
    void faxAndVoiceSettingsOnTheGroupsAndTheDefaultRecords()
    {
        Window w;
        TAlarmGrpItem *group = w.console.Groups().append(QStringLiteral("1"));
        group->EnableFax = group->EnableVoice = true;
        group->Fax.FaxEnabled = false;
        // Distinct group values show which record each dialog was loaded with.
        group->Fax.StationID = QStringLiteral("Group 1");
        group->Voice.VoiceEnabled = false;
        group->Voice.WaveFile = QStringLiteral("group.wav");
        TfrmFaxOptions *faxFromGroup = nullptr;
        TfrmVoiceOptions *voiceFromGroup = nullptr;
        whenModal([&](QWidget *modal) {
            TfrmAlarmGroups &editor = w.window.GroupEditor();
            QVERIFY(editor.BitBtn_Fax->isEnabled());
            QVERIFY(editor.BitBtn_Voice->isEnabled());
            whenModal(
                [&](QWidget *next) {
                    faxFromGroup = qobject_cast<TfrmFaxOptions *>(next);
                    QVERIFY(faxFromGroup);
                    QCOMPARE(faxFromGroup->sfStationID->text(), QStringLiteral("Group 1"));
                    faxFromGroup->sfStationID->setText(QStringLiteral("Edited"));
                    faxFromGroup->btnOK->click();
                },
                modal);
            // Fax first, then voice. Each inner poll ignores the editor and answers the settings
            // dialog it opens.
            editor.BitBtn_Fax->click();
            whenModal(
                [&](QWidget *next) {
                    voiceFromGroup = qobject_cast<TfrmVoiceOptions *>(next);
                    QVERIFY(voiceFromGroup);
                    QCOMPARE(voiceFromGroup->edtWaveFile->text(), QStringLiteral("group.wav"));
                    voiceFromGroup->edtPhoneNum->setPlainText(QStringLiteral("5551234"));
                    voiceFromGroup->btnOK->click();
                },
                modal);
            editor.BitBtn_Voice->click();
            // The editor's OK comes after both settings dialogs have stored into the group.
            editor.Btn_OK->click();
        });
        w.child<QAction>("actOptionsAlarmGrp")->trigger();
        QVERIFY(faxFromGroup);
        QVERIFY(voiceFromGroup);
        QCOMPARE(group->Fax.StationID, QStringLiteral("Edited"));
        QVERIFY(group->Fax.FaxEnabled);
        QCOMPARE(group->Voice.Phone, QStringList { "5551234" });
        // Only the phone was edited. The wave file stays, and VoiceEnabled is set by the OK.
        QCOMPARE(group->Voice.WaveFile, QStringLiteral("group.wav"));
        QVERIFY(group->Voice.VoiceEnabled);

        TfrmFaxOptions *faxFromMenu = nullptr;
        whenModal([&](QWidget *modal) {
            faxFromMenu = qobject_cast<TfrmFaxOptions *>(modal);
            QVERIFY(faxFromMenu);
            // The default fax record starts with its own station ID, not the group's.
            QCOMPARE(faxFromMenu->sfStationID->text(), QStringLiteral("NBAlarm SENDFAX"));
            faxFromMenu->sfStationID->setText(QStringLiteral("Default"));
            faxFromMenu->btnOK->click();
        });
        w.child<QAction>("actOptionsFax")->trigger();
        QCOMPARE(faxFromMenu, faxFromGroup); // one dialog, rebound
        QCOMPARE(
            w.console.Scheduler().Fax().DefaultSettings().StationID, QStringLiteral("Default"));
        // The group keeps its own "Edited" station ID after the default is changed.
        QCOMPARE(group->Fax.StationID, QStringLiteral("Edited"));

        TfrmVoiceOptions *voiceFromMenu = nullptr;
        whenModal([&](QWidget *modal) {
            voiceFromMenu = qobject_cast<TfrmVoiceOptions *>(modal);
            QVERIFY(voiceFromMenu);
            // The default voice record starts without a wave file.
            QVERIFY(voiceFromMenu->edtWaveFile->text().isEmpty());
            voiceFromMenu->edtWaveFile->setText(QStringLiteral("default.wav"));
            voiceFromMenu->btnOK->click();
        });
        w.child<QAction>("actOptionsVoiceCall")->trigger();
        QCOMPARE(voiceFromMenu, voiceFromGroup);
        QCOMPARE(w.console.Scheduler().Voice().DefaultSettings().WaveFile,
            QStringLiteral("default.wav"));
        QCOMPARE(group->Voice.WaveFile, QStringLiteral("group.wav"));
    }

    void statusLogDialogAndOverwriteQuestion()
    {
        Window w;
        TempHome home;
        // A file that already exists, so choosing it brings up the overwrite question.
        const QString existing = home.writeFile(QStringLiteral("status.log"), "old\r\n");
        QString title;
        QStringList filters;
        QString suffix;
        QString question;
        whenModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog);
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            suffix = dialog->defaultSuffix();
            // This poll is set before the file dialog is accepted, and it is there to answer the
            // overwrite question that follows. It records the text only if the dialog is a
            // QMessageBox, and answers No.
            whenModal([&](QWidget *next) {
                auto *box = qobject_cast<QMessageBox *>(next);
                if (box)
                    question = box->text();
                buttonNamed(next, QStringLiteral("&No"))->click();
            });
            // Selecting the existing file and accepting it is what leads to the question.
            dialog->selectFile(existing);
            static_cast<QDialog *>(dialog)->accept();
        });
        QAction *logStatus = w.child<QAction>("OptionsLogStatus1");
        logStatus->trigger();
        QCOMPARE(title, QStringLiteral("Log Status Messages"));
        QCOMPARE(filters, QStringList({ "Log Files (*.log)", "All Files (*)" }));
        QCOMPARE(suffix, QStringLiteral("log"));
        QCOMPARE(question, existing + QStringLiteral(" exists.  Do you wish to overwrite file?"));
        // Answering No leaves status logging off, both in the action and in the console.
        QVERIFY(!logStatus->isChecked());
        QVERIFY(!w.console.LogStatus());
    }

    void aboutBox()
    {
        Window w;
        QString title;
        QStringList texts;
        whenModal([&](QWidget *modal) {
            // Records the title and every label's text, then closes the box so the trigger call
            // returns.
            title = modal->windowTitle();
            for (QLabel *label : modal->findChildren<QLabel *>())
                texts << label->text();
            modal->close();
        });
        w.child<QAction>("HelpAbout1")->trigger();
        QCOMPARE(title, QStringLiteral("About NB Alarm"));
        QVERIFY(texts.contains(QStringLiteral("NB Alarm")));
        QVERIFY(texts.contains(QStringLiteral("XXXX-XXXX")));
        // Exactly one label mentions Version.
        QVERIFY(texts.filter(QStringLiteral("Version")).size() == 1);
    }

    void restoreBringsTheWindowBack()
    {
        Window w;
        // QTRY because minimising and restoring reach the window through the window system after
        // the call.
        w.window.showMinimized();
        QTRY_VERIFY(w.window.isMinimized());
        w.console.Restore();
        QTRY_VERIFY(!w.window.isMinimized());
        QVERIFY(w.window.isVisible());
    }
};

// QTEST_MAIN makes a QApplication, which these widgets and dialogs need.
QTEST_MAIN(TestGuiConsole)
#include "tst_gui_console.moc"
