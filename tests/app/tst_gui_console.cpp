#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"
#include "app/ui/TfrmNBAlarm.h"
#include "support/PinnedLocale.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <functional>

namespace {

// The texts of a menu or tool bar in order, "-" for a separator, hidden entries left out.
QStringList entries(const QList<QAction *> &actions)
{
    QStringList out;
    for (QAction *action : actions) {
        if (action->isSeparator())
            out << QStringLiteral("-");
        else if (action->isVisible())
            out << action->objectName();
    }
    return out;
}

QMenu *menuNamed(QMainWindow &window, const QString &title)
{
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
    static QList<QPointer<QTimer>> polls;
    return polls;
}

// Runs answer on the next modal dialog as soon as it is on screen.
void whenModal(std::function<void(QWidget *)> answer)
{
    auto *poll = new QTimer;
    pendingPolls().append(poll);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        poll->stop();
        poll->deleteLater();
        answer(modal);
    });
    poll->start();
}

QAbstractButton *buttonNamed(QWidget *dialog, const QString &text)
{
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
    texts.sort();
    return texts;
}

struct Window
{
    Window()
        : console(TAlarmConsole::Options { {}, false })
        , window(console)
    {
        window.show();
    }
    template<typename T> T *child(const char *name) const
    {
        return window.findChild<T *>(QLatin1String(name));
    }
    TAlarmConsole console;
    TfrmNBAlarm window;
};

} // namespace

class TestGuiConsole : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { pinTestLocale(); }
    void cleanup()
    {
        for (const QPointer<QTimer> &poll : std::as_const(pendingPolls()))
            delete poll.data();
        pendingPolls().clear();
    }

    void commandTable_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("shortHint");
        QTest::addColumn<QString>("longHint");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("visible");

        auto row = [](const char *name, const char *caption, const char *shortHint,
                       const char *longHint, bool enabled = true, bool visible = true) {
            QTest::newRow(name) << QString::fromUtf8(caption) << QString::fromUtf8(shortHint)
                                << QString::fromUtf8(longHint) << enabled << visible;
        };
        row("FileReset1", "ReInitialize &Params", "Refresh setup parameters",
            "Refresh setup parameters from Setup Server.");
        row("FileLoginUser1", "&Login", "", "", false);
        row("FileExit1", "&Exit", "Exit application", "Exit NB Alarm applicaton.");
        row("AlarmsAckAllAlarms1", "Ack &All Alarms", "Ack all alarms", "Acknowledge all alarms.");
        row("AlarmsAckSelectedAlarms1", "Ack &Selected Alarms", "Ack selected alarms",
            "Acknowledge selected alarms.");
        row("AlarmsErrorMsgs1", "Error messages only", "Show only error messages in status box.",
            "Show only error messages in status box.");
        row("ConnectNodes1", "&Remote Nodes", "Select Nimbrel remote nodes",
            "Select computer nodes where Nimbrel servers are running.", false);
        row("OptionsLogAlarms1", "Log Alarms", "Log incoming alarms",
            "Log all incoming alarms to daily files into Nimbrel Alarm subdirectory.");
        row("OptionsLogStatus1", "Log status messages", "Log all status and error messages",
            "Log status and error messages to disk.");
        row("OptionsSounds1", "&Wave File Settings", "Select and enable wave files for alarms",
            "Select and enable wave files for alarms.", false, false);
        row("actOptionsEmails", "&Email Settings", "", "", false, false);
        row("actOptionsFax", "&Fax Settings", "", "", false, false);
        row("actOptionsSMS", "&SMS Settings", "", "", false, false);
        row("actOptionsAlarmGrp", "&Alarm Group Settings", "Configure alarm notification groups",
            "Configure alarm notification groups", false);
        row("actOptions", "&Application Settings", "Configure the application settings",
            "Configure the application settings", false);
        row("OptionsClearStatus1", "&Clear Status Messages", "Clear Status messages",
            "Clear Status messages.");
        row("OptionsClearAlarms1", "Clear &Alarm Messages", "Clear Alarm messages",
            "Clear Alarm messages.");
        row("OptionsClearAckAlarms1", "Clear A&cked Alarm Messages", "Clear Acked Alarm messages",
            "Clear Acked Alarm messages.");
        row("actClearNotifications", "&Clear Notifications",
            "Clear all pending notifications including sound, fax and email.",
            "Clear all pending notifications including sound, fax and email.", false);
        row("riggerReInit1", "Trigger ReInitialze", "", "");
        row("actOptionsPagers", "&Pager Settings", "", "", false, false);
        row("actOptionsVoiceCall", "&Voice Call Options", "", "", false);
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
        QAction *action = w.child<QAction>(QTest::currentDataTag());
        QVERIFY(action);
        QCOMPARE(action->text(), caption);
        if (!shortHint.isEmpty())
            QCOMPARE(action->toolTip(), shortHint);
        QCOMPARE(action->statusTip(), longHint);
        QCOMPARE(action->isEnabled(), enabled);
        QCOMPARE(action->isVisible(), visible);
    }

    void menusToolBarAndPopup()
    {
        Window w;
        const QStringList menus { "&File", "&Alarms", "&Options", "&Help" };
        QStringList titles;
        for (QAction *action : w.window.menuBar()->actions())
            titles << action->text();
        QCOMPARE(titles, menus);

        QCOMPARE(entries(menuNamed(w.window, "&File")->actions()),
            QStringList({ "FileReset1", "-", "FileLoginUser1", "-", "FileExit1" }));
        QCOMPARE(entries(menuNamed(w.window, "&Alarms")->actions()),
            QStringList(
                { "AlarmsAckAllAlarms1", "AlarmsAckSelectedAlarms1", "-", "AlarmsErrorMsgs1" }));
        QCOMPARE(entries(menuNamed(w.window, "&Options")->actions()),
            QStringList({ "ConnectNodes1", "-", "OptionsLogAlarms1", "OptionsLogStatus1", "-",
                "actOptionsAlarmGrp", "actOptions", "-", "OptionsClearStatus1",
                "OptionsClearAlarms1", "OptionsClearAckAlarms1", "actClearNotifications", "-",
                "riggerReInit1" }));
        QCOMPARE(entries(menuNamed(w.window, "&Help")->actions()),
            QStringList({ "HelpAlarmIndex1", "HelpAlarmContents1", "-", "HelpAbout1" }));

        QToolBar *bar = w.window.findChild<QToolBar *>();
        QVERIFY(bar);
        QCOMPARE(entries(bar->actions()),
            QStringList({ "FileReset1", "-", "AlarmsAckAllAlarms1", "AlarmsAckSelectedAlarms1", "-",
                "OptionsLogAlarms1", "OptionsLogStatus1", "-", "ConnectNodes1",
                "actOptionsAlarmGrp", "actOptions", "-", "HelpAlarmIndex1" }));

        QCOMPARE(entries(w.window.PopupMenu()->actions()),
            QStringList({ "AlarmsAckAllAlarms1", "AlarmsAckSelectedAlarms1", "-",
                "OptionsLogAlarms1", "OptionsLogStatus1", "-", "OptionsClearStatus1",
                "OptionsClearAlarms1", "OptionsClearAckAlarms1", "actClearNotifications" }));
    }

    void viewsAndTheirTexts()
    {
        Window w;
        auto *pages = w.child<QTabWidget>("PageControl1");
        QVERIFY(pages);
        QStringList tabs;
        for (int i = 0; i < pages->count(); ++i)
            tabs << pages->tabText(i);
        QCOMPARE(tabs,
            QStringList({ "Status", "Fax Outbox", "Email Outbox", "SMS Outbox", "Pager Outbox",
                "Voice Call Outbox" }));
        QCOMPARE(pages->currentIndex(), 0);
        QCOMPARE(pages->tabPosition(), QTabWidget::South);

        const QList<std::pair<const char *, QString>> outboxes { { "lstFaxOutbox", "Fax" },
            { "lstEmailOutbox", "Message" }, { "lstSMSOutbox", "Message" },
            { "lstPagerOutbox", "Page" }, { "lstVoiceOutbox", "Page" } };
        for (const auto &[name, what] : outboxes) {
            auto *list = w.child<QTreeWidget>(name);
            QVERIFY2(list, name);
            QStringList columns;
            for (int c = 0; c < list->columnCount(); ++c)
                columns << list->headerItem()->text(c);
            QCOMPARE(columns, QStringList({ "Seq", "Priority", what, "Time" }));
            QCOMPARE(list->topLevelItemCount(), 0);
        }

        QStringList labels;
        for (QLabel *label : w.window.findChildren<QLabel *>())
            labels << label->text();
        for (const char *text : { "Alarms", "Acked Alarms", "Last Data:" })
            QVERIFY2(labels.contains(QLatin1String(text)), text);
        QCOMPARE(w.child<QLabel>("lblLastData")->text(), QStringLiteral("00/00/0000 00:00:00"));
        w.console.SetLastDataText(QStringLiteral("03/05/2024 10:00:00"));
        QCOMPARE(w.child<QLabel>("lblLastData")->text(), QStringLiteral("03/05/2024 10:00:00"));
        QCOMPARE(w.child<QLabel>("StatusPanel0")->text(), QStringLiteral("NONE\\NONE"));
        QCOMPARE(w.child<QLabel>("StatusPanel0")->width(), 120);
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
        w.window.resize(800, 650);
        QCoreApplication::processEvents();
        QToolBar *bar = w.window.findChild<QToolBar *>();
        const int expected
            = (w.window.height() - bar->height() - w.window.statusBar()->height() - 50) / 3;
        QCOMPARE(w.child<QTabWidget>("PageControl1")->height(), expected);
        // The status bar sits right under the page control.
        auto *pages = w.child<QTabWidget>("PageControl1");
        const int pagesBottom = pages->mapTo(&w.window, QPoint(0, pages->height())).y();
        QVERIFY(qAbs(w.window.statusBar()->y() - pagesBottom) <= 1);
    }

    void captionFollowsTheConsole()
    {
        Window w;
        w.console.setCaption(TAlarmConsole::ShuttingDownCaption);
        QCOMPARE(w.window.windowTitle(), TAlarmConsole::ShuttingDownCaption);
    }

    void ackSelectedTakesTheViewsSelection()
    {
        Window w;
        for (int i = 1; i <= 6; ++i)
            w.console.AddAlarmLine(QStringLiteral("A%1").arg(i));
        auto *list = w.child<QListView>("lstAlarms");
        list->selectionModel()->select(
            w.console.AlarmLines().index(1), QItemSelectionModel::Select);
        list->selectionModel()->select(
            w.console.AlarmLines().index(4), QItemSelectionModel::Select);
        w.child<QAction>("AlarmsAckSelectedAlarms1")->trigger();
        QCOMPARE(w.console.AckedLines().Lines(), QStringList({ "A2", "A5" }));
        QCOMPARE(w.console.AlarmLines().Count(), 4);
    }

    void errorMessagesOnlyFiltersTheStatusView()
    {
        Window w;
        w.console.AddStatusLine(QStringLiteral("Retrieving"));
        w.console.AddStatusLine(QStringLiteral("Error 4: absent"));
        w.console.AddStatusLine(QStringLiteral("Ready.."));
        auto *view = w.child<QPlainTextEdit>("memStatus");
        QTRY_COMPARE(view->document()->blockCount(), 3);

        QAction *errorsOnly = w.child<QAction>("AlarmsErrorMsgs1");
        errorsOnly->trigger();
        QVERIFY(errorsOnly->isChecked());
        QVERIFY(w.console.ErrorsOnly());
        QTRY_COMPARE(view->document()->blockCount(), 1);
        QVERIFY(view->toPlainText().endsWith(QStringLiteral("    Error 4: absent")));

        errorsOnly->trigger();
        QVERIFY(!w.console.ErrorsOnly());
        QTRY_COMPARE(view->document()->blockCount(), 3);
    }

    void confirmationRefusesAfterItsTimeOut()
    {
        Window w;
        w.window.SetConfirmTimeout(100);
        QMessageBox *seen = nullptr;
        QString text;
        QStringList buttons;
        bool onTop = false;
        whenModal([&](QWidget *modal) {
            seen = qobject_cast<QMessageBox *>(modal);
            if (seen) {
                text = seen->text();
                buttons = buttonTexts(seen);
                onTop = seen->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            }
        });
        w.window.close();
        QVERIFY(seen);
        QCOMPARE(text, QStringLiteral("Are you sure you want to close this application?"));
        QCOMPARE(buttons, QStringList({ "&Cancel", "&OK" }));
        QVERIFY(onTop);
        QVERIFY(w.window.isVisible());
        QVERIFY(!w.console.IsClosing());
    }

    void confirmationOkCloses()
    {
        Window w;
        QString title;
        whenModal([&](QWidget *modal) {
            title = modal->windowTitle();
            buttonNamed(modal, QStringLiteral("&OK"))->click();
        });
        w.window.close();
        QCOMPARE(title, QStringLiteral("Exit..."));
        QVERIFY(!w.window.isVisible());
        QVERIFY(w.console.IsClosing());
    }

    void confirmationCancelKeepsTheWindow()
    {
        Window w;
        whenModal([](QWidget *modal) { buttonNamed(modal, QStringLiteral("&Cancel"))->click(); });
        w.window.close();
        QVERIFY(w.window.isVisible());
    }

    void noPrivilegeNoticeOnlyInforms()
    {
        Window w;
        w.console.SetAccessBits(1);
        QString text;
        QStringList buttons;
        whenModal([&](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            text = box->text();
            buttons = buttonTexts(box);
            buttonNamed(modal, QStringLiteral("&OK"))->click();
        });
        w.window.close();
        QCOMPARE(
            text, QStringLiteral("You don't have the previlige to shut down the application."));
        QCOMPARE(buttons, QStringList({ "&OK" }));
        QVERIFY(w.window.isVisible());
    }

    void forcedCloseDoesNotAsk()
    {
        Window w;
        bool asked = false;
        whenModal([&](QWidget *modal) {
            asked = true;
            modal->close();
        });
        w.console.ForcedClose();
        QTRY_VERIFY(!w.window.isVisible());
        QVERIFY(!asked);
        QVERIFY(w.console.IsClosing());
    }

    void shutdownOrderEndsAnOpenQuestion()
    {
        Window w;
        bool asked = false;
        whenModal([&](QWidget *) {
            asked = true;
            w.console.ForcedClose();
        });
        w.window.close();
        QVERIFY(asked);
        QTRY_VERIFY(!w.window.isVisible());
        QVERIFY(w.console.IsClosing());
    }

    void closeGuardHasTheLastWordOnAUserClose()
    {
        Window w;
        int asked = 0;
        bool allow = false;
        w.window.SetCloseGuard([&] {
            ++asked;
            return allow;
        });
        // Cancelled by the operator: the guard is not asked.
        whenModal([](QWidget *modal) { buttonNamed(modal, QStringLiteral("&Cancel"))->click(); });
        w.window.close();
        QCOMPARE(asked, 0);
        // Confirmed, then refused by the guard.
        whenModal([](QWidget *modal) { buttonNamed(modal, QStringLiteral("&OK"))->click(); });
        w.window.close();
        QCOMPARE(asked, 1);
        QVERIFY(w.window.isVisible());
        QVERIFY(!w.console.IsClosing());
        // Confirmed and allowed.
        allow = true;
        whenModal([](QWidget *modal) { buttonNamed(modal, QStringLiteral("&OK"))->click(); });
        w.window.close();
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
        w.console.ForcedClose();
        QTRY_VERIFY(!w.window.isVisible());
        QVERIFY(!asked);
    }

    void statusLogDialogAndOverwriteQuestion()
    {
        Window w;
        TempHome home;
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
            whenModal([&](QWidget *next) {
                auto *box = qobject_cast<QMessageBox *>(next);
                if (box)
                    question = box->text();
                buttonNamed(next, QStringLiteral("&No"))->click();
            });
            dialog->selectFile(existing);
            static_cast<QDialog *>(dialog)->accept();
        });
        QAction *logStatus = w.child<QAction>("OptionsLogStatus1");
        logStatus->trigger();
        QCOMPARE(title, QStringLiteral("Log Status Messages"));
        QCOMPARE(filters, QStringList({ "Log Files (*.log)", "All Files (*)" }));
        QCOMPARE(suffix, QStringLiteral("log"));
        QCOMPARE(question, existing + QStringLiteral(" exists.  Do you wish to overwrite file?"));
        QVERIFY(!logStatus->isChecked());
        QVERIFY(!w.console.LogStatus());
    }

    void aboutBox()
    {
        Window w;
        QString title;
        QStringList texts;
        whenModal([&](QWidget *modal) {
            title = modal->windowTitle();
            for (QLabel *label : modal->findChildren<QLabel *>())
                texts << label->text();
            modal->close();
        });
        w.child<QAction>("HelpAbout1")->trigger();
        QCOMPARE(title, QStringLiteral("About NB Alarm"));
        QVERIFY(texts.contains(QStringLiteral("NB Alarm")));
        QVERIFY(texts.contains(QStringLiteral("XXXX-XXXX")));
        QVERIFY(texts.filter(QStringLiteral("Version")).size() == 1);
    }

    void restoreBringsTheWindowBack()
    {
        Window w;
        w.window.showMinimized();
        QTRY_VERIFY(w.window.isMinimized());
        w.console.Restore();
        QTRY_VERIFY(!w.window.isMinimized());
        QVERIFY(w.window.isVisible());
    }
};

QTEST_MAIN(TestGuiConsole)
#include "tst_gui_console.moc"
