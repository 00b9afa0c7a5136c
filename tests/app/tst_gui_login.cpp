/*
 * GUI tests for the alarm console's login, log-off and close confirmation, driving a real
 * TfrmNBAlarm window over a console built from a suite configuration written into a temporary
 * folder. Window writes that file, with any user sections made by user(), before it builds the
 * console and its window. Triggering the login command runs a modal dialog that blocks, so each
 * test queues its answers first with whenModal, whose timers poll from inside the dialog's own
 * event loop. enterCredentials fills the login dialog this way, and tests that expect an error add
 * a second poll for the message box. cleanup deletes any poll left unanswered so it cannot act in
 * a later test.
 */
#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"
#include "app/TUserLogin.h"
#include "app/ui/TfrmLogin.h"
#include "app/ui/TfrmNBAlarm.h"
#include "links/TSuiteLinks.h"
#include "suite/TEncrypt.h"
#include "suite/TSuiteUsers.h"
#include "support/MockClock.h"
#include "support/PinnedLocale.h"
#include "support/Unprivileged.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

// Holds every poll whenModal has started, so cleanup can find the ones whose dialog never
// appeared; QPointer turns null once a poll has deleted itself.
QList<QPointer<QTimer>> &pendingPolls()
{
    static QList<QPointer<QTimer>> polls;
    return polls;
}

// Runs answer on the next modal dialog (of that class, if given) as soon as it is on screen.
void whenModal(std::function<void(QWidget *)> answer, const char *className = nullptr)
{
    // The timer has no parent and is only freed by deleteLater after it answers, or by cleanup.
    auto *poll = new QTimer;
    pendingPolls().append(poll);
    poll->setInterval(5);
    // The lambda copies poll, answer and className, so it stays valid after whenModal returns and
    // the caller's stack frame is gone.
    QObject::connect(poll, &QTimer::timeout, [poll, answer, className] {
        QWidget *modal = QApplication::activeModalWidget();
        // Several polls can wait at once, for example one for TfrmLogin and one for QMessageBox;
        // the class filter keeps each poll from answering the other's dialog.
        if (!modal || (className && !modal->inherits(className)))
            return;
        // Stopping before answer runs means that if the answer opens another modal dialog, this
        // same poll cannot fire on it again.
        poll->stop();
        poll->deleteLater();
        answer(modal);
    });
    poll->start();
}

// Matches the exact button text, including the ampersand mnemonic such as "&OK". Returns null if
// no child button has that text.
QAbstractButton *buttonNamed(QWidget *dialog, const QString &text)
{
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Types the credentials into the login window and presses Enter in the password field.
void enterCredentials(const QString &name, const QString &password)
{
    // Queued before the login command is triggered, because trigger() does not return until the
    // dialog closes.
    whenModal(
        [=](QWidget *modal) {
            modal->findChild<QLineEdit *>(QStringLiteral("edtUserName"))->setText(name);
            auto *edit = modal->findChild<QLineEdit *>(QStringLiteral("edtPassword"));
            edit->setText(password);
            QTest::keyClick(edit, Qt::Key_Return);
        },
        "TfrmLogin");
}

// The console and its window over a suite configuration of the test's own.
struct Window
{
    // The constructor's initializers use dir, so dir must stay declared before console and window;
    // members are built in declaration order, not in the order of this list.
    explicit Window(const QByteArray &users = {})
        : console(options(dir, users))
        , window(console)
    {
        window.SetConfirmTimeout(60000);
        window.show();
    }
    // Writes a configuration whose Home is the temporary folder, followed by the raw user
    // sections. If the file cannot be opened, nothing is written, but the options still point at
    // the path.
    static TAlarmConsole::Options options(const QTemporaryDir &dir, const QByteArray &users)
    {
        const QString path = dir.filePath(QStringLiteral("nimbrel.conf"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("[Settings]\nHome=" + dir.path().toUtf8() + "\n" + users);
        TAlarmConsole::Options options;
        // Turns off PublishOnBus, so the tests run without a message bus.
        options.PublishOnBus = false;
        options.SuiteConfigFile = path;
        return options;
    }
    QString userPanel() const
    {
        // The panel reads as user and access level joined by a backslash, for example "Op\FULL",
        // or "NONE\NONE" when nobody is logged in.
        return window.findChild<QLabel *>(QStringLiteral("StatusPanel0"))->text();
    }
    QAction *loginCommand() const
    {
        return window.findChild<QAction *>(QStringLiteral("FileLoginUser1"));
    }
    // Tries to close the window, answering the question with the given button; returns its text.
    QString tryClose(const QString &answer = QStringLiteral("&OK"))
    {
        // The loop below runs only after close() returns and expects the ExitConfirmation box to
        // be visible by then, so that box must be shown without blocking. If no box is visible, an
        // empty string is returned.
        window.close();
        for (QMessageBox *box :
            window.findChildren<QMessageBox *>(QStringLiteral("ExitConfirmation"))) {
            if (box->isVisible()) {
                const QString text = box->text();
                buttonNamed(box, answer)->click();
                return text;
            }
        }
        return {};
    }

    QTemporaryDir dir;
    TAlarmConsole console;
    TfrmNBAlarm window;
};

// Builds one INI section, [Users\name], with the password and the access value each scrambled by
// TEncrypt and turned into text, which is the form the console reads back.
QByteArray user(const QByteArray &name, const QByteArray &password, const QByteArray &access)
{
    const TEncrypt cipher;
    return "[Users\\" + name + "]\nPassword="
        + TEncrypt::ToText(cipher.Scramble(password + ":ABCDEFGHIJKLMNOPQRS")).toLatin1()
        + "\nAccess=" + TEncrypt::ToText(cipher.Scramble(access + ":")).toLatin1() + "\n";
}

// Both texts must match the application's messages character for character, because tryClose
// results are compared with them.
const QString NoPrivilege
    = QStringLiteral("You don't have the previlige to shut down the application.");
const QString AreYouSure = QStringLiteral("Are you sure you want to close this application?");

} // namespace

class TestGuiLogin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { pinTestLocale(); }
    void cleanup()
    {
        // Deleting through a null QPointer does nothing, so polls that already answered and
        // deleted themselves are skipped safely.
        for (const QPointer<QTimer> &poll : std::as_const(pendingPolls()))
            delete poll.data();
        pendingPolls().clear();
    }

    void loginWindow()
    {
        TfrmLogin dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Database Login"));
        QStringList labels;
        for (QLabel *label : dialog.findChildren<QLabel *>())
            labels << label->text();
        QVERIFY(labels.contains(QStringLiteral("&User name:")));
        QVERIFY(labels.contains(QStringLiteral("&Password:")));
        QVERIFY(labels.contains(QStringLiteral("*** User Names and Passwords are case sensitive")));
        auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("edtUserName"));
        auto *password = dialog.findChild<QLineEdit *>(QStringLiteral("edtPassword"));
        QCOMPARE(password->echoMode(), QLineEdit::Password);

        // Alt+P and Alt+U move between the fields.
        dialog.activateWindow();
        // Alt+P and Alt+U are the mnemonics of the "&Password:" and "&User name:" labels. QTRY
        // waits because the focus change arrives through the event loop.
        QTest::keyClick(&dialog, Qt::Key_P, Qt::AltModifier);
        QTRY_VERIFY(password->hasFocus());
        QTest::keyClick(&dialog, Qt::Key_U, Qt::AltModifier);
        QTRY_VERIFY(name->hasFocus());

        // Enter in the user name field is OK.
        QTest::keyClicks(name, QStringLiteral("Op"));
        password->setText(QStringLiteral("pw"));
        QTest::keyClick(name, Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.UserName(), QStringLiteral("Op"));
        QCOMPARE(dialog.Password(), QStringLiteral("pw"));

        // Cancel clears both.
        dialog.show();
        // reject() is called directly, so the test does not depend on which button the dialog
        // offers for cancelling.
        dialog.reject();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(dialog.UserName().isEmpty());
        QVERIFY(dialog.Password().isEmpty());
    }

    void withoutUsersFullAccessOnceThenClose()
    {
        // No user sections are written here. The test expects the first login to grant FULL
        // without opening a dialog, and expects the command to be disabled afterwards, so full
        // access is given only once.
        Window w;
        QCOMPARE(w.userPanel(), QStringLiteral("NONE\\NONE"));
        QVERIFY(w.loginCommand()->isEnabled());
        w.loginCommand()->trigger();
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(w.userPanel(), QStringLiteral("NONE\\FULL"));
        QVERIFY(!w.loginCommand()->isEnabled());
        QCOMPARE(w.tryClose(), AreYouSure);
        QVERIFY(w.console.IsClosing());
    }

    void wrongCredentialsShowTheError_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        // Each row differs from the stored Op/pw by one thing: the password's case, the name's
        // case, an unknown name with a space and a non-ASCII letter, or a 30000-character
        // password.
        QTest::newRow("password") << "Op"
                                  << "PW";
        QTest::newRow("name case") << "op"
                                   << "pw";
        QTest::newRow("spaces and umlauts") << QStringLiteral("J\u00f6rg M") << "pw";
        QTest::newRow("very long password") << "Op" << QString(30000, QLatin1Char('x'));
    }
    void wrongCredentialsShowTheError()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        Window w(user("Op", "pw", "1"));
        enterCredentials(name, password);
        QString error;
        // This second poll is filtered to QMessageBox, so it waits until the login poll has
        // answered and the error box appears.
        whenModal(
            [&](QWidget *modal) {
                auto *box = qobject_cast<QMessageBox *>(modal);
                error = box->text();
                box->accept();
            },
            "QMessageBox");
        w.loginCommand()->trigger();
        QCOMPARE(error, QStringLiteral("Invalid user/password settings."));
        QCOMPARE(w.userPanel(), QStringLiteral("NONE\\NONE"));
        QCOMPARE(w.loginCommand()->text(), QStringLiteral("&Login"));
        QVERIFY(w.loginCommand()->isEnabled());
    }

    void cancelChangesNothing()
    {
        Window w(user("Op", "pw", "1"));
        // No class filter is needed here, because the login dialog is the only modal one expected.
        whenModal([](QWidget *modal) { qobject_cast<QDialog *>(modal)->reject(); });
        w.loginCommand()->trigger();
        QCOMPARE(w.userPanel(), QStringLiteral("NONE\\NONE"));
        QVERIFY(!w.console.Login().LoggedIn());
    }

    void logOffAfterTenMinutesOfWork()
    {
        // MockClock is created before the window, so the console works on the mocked time from the
        // start.
        MockClock clock;
        Window w(user("Op", "pw", "1"));
        enterCredentials(QStringLiteral("Op"), QStringLiteral("pw"));
        w.loginCommand()->trigger();
        QCOMPARE(w.userPanel(), QStringLiteral("Op\\FULL"));
        QCOMPARE(w.loginCommand()->text(), QStringLiteral("&LogOff"));

        // Ten rounds of 60 s give 600 s. A status line is added and every alarm is acknowledged in
        // each minute, yet the user is still logged off, so this activity does not postpone the
        // log-off.
        for (int minute = 0; minute < 10; ++minute) {
            w.console.AddStatusLine(QStringLiteral("working"));
            w.console.AckAllAlarms();
            clock.advanceSecs(60);
        }
        // The log-off happens from the event loop once the mocked time has passed. The 20000 ms
        // timeout gives it time to arrive.
        QTRY_COMPARE_WITH_TIMEOUT(w.userPanel(), QStringLiteral("NONE\\NONE"), 20000);
        QCOMPARE(w.loginCommand()->text(), QStringLiteral("&Login"));
        // Line(0) is read as the most recent status line and must be the log-off report.
        QCOMPARE(TAlarmConsole::StatusMessage(w.console.StatusLines().Line(0)),
            QStringLiteral("Op logged off"));

        // With nobody logged in, closing is refused, and the window stays open.
        QCOMPARE(w.tryClose(), NoPrivilege);
        QVERIFY(w.window.isVisible());
        QVERIFY(!w.console.IsClosing());
    }

    void closeFollowsTheAccessLevel_data()
    {
        QTest::addColumn<QByteArray>("access");
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QString>("question");
        // The stored access text decides both the panel and whether closing is allowed. For
        // example, "3" alone shows NONE yet is asked the normal question, while "7" shows NONE and
        // is refused.
        QTest::newRow("full") << QByteArray("1") << "Op\\FULL" << AreYouSure;
        QTest::newRow("read-only") << QByteArray("2") << "Op\\READ-ONLY" << NoPrivilege;
        QTest::newRow("custom") << QByteArray("31") << "Op\\CUSTOM" << NoPrivilege;
        QTest::newRow("3 alone") << QByteArray("3") << "Op\\NONE" << AreYouSure;
        QTest::newRow("none") << QByteArray("7") << "Op\\NONE" << NoPrivilege;
    }
    void closeFollowsTheAccessLevel()
    {
        QFETCH(QByteArray, access);
        QFETCH(QString, panel);
        QFETCH(QString, question);
        Window w(user("Op", "pw", access));
        enterCredentials(QStringLiteral("Op"), QStringLiteral("pw"));
        w.loginCommand()->trigger();
        QCOMPARE(w.userPanel(), panel);
        QCOMPARE(w.tryClose(), question);
        // The console should be closing only in the rows where the normal question was asked and
        // answered with OK.
        QCOMPARE(w.console.IsClosing(), question == AreYouSure);
    }

    // A users' file that exists but cannot be read: the login says why in the status view and
    // refuses with the usual box; it never grants FULL. (The reads run as an unprivileged user,
    // so that the file is unreadable when the test runs as root.)
    void unreadableUsersRefuseAndSayWhy()
    {
        Window w(user("Op", "pw", "1"));
        const QString path = w.dir.filePath(QStringLiteral("nimbrel.conf"));
        // The folder is left readable and searchable for others so that the unprivileged user can
        // reach the file; the file itself gets no permissions at all.
        QVERIFY(QFile::setPermissions(w.dir.path(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                | QFileDevice::ReadOther | QFileDevice::ExeOther));
        QVERIFY(QFile::setPermissions(path, {}));
        Unprivileged other;
        QVERIFY(other.isActive());

        // Two attempts check that the refusal repeats and that each attempt adds its own error
        // line.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            enterCredentials(QStringLiteral("Op"), QStringLiteral("pw"));
            QString error;
            whenModal(
                [&](QWidget *modal) {
                    auto *box = qobject_cast<QMessageBox *>(modal);
                    error = box->text();
                    box->accept();
                },
                "QMessageBox");
            w.loginCommand()->trigger();
            QCOMPARE(error, QStringLiteral("Invalid user/password settings."));
            QCOMPARE(w.userPanel(), QStringLiteral("NONE\\NONE"));
            QVERIFY(w.loginCommand()->isEnabled());
            // Access bits are 0 here, and not NoneBit as after a normal log-off.
            QCOMPARE(w.console.AccessBits(), 0);
            // One error line for every attempt.
            const QStringList lines = w.console.StatusLines().Lines().filter(
                QStringLiteral("ERROR: Users cannot be read from ") + path + QStringLiteral(": "));
            QCOMPARE(lines.size(), attempt);
            QVERIFY(TAlarmConsole::IsErrorLine(lines.first()));
        }
    }

    // At start-up the console says so too (here the users' file is a folder).
    void unreadableUsersAreReportedAtStartUp()
    {
        QTemporaryDir suite;
        const QString conf = suite.filePath(QStringLiteral("nimbrel.conf"));
        QFile file(conf);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Settings]\nHome=" + suite.path().toUtf8()
            + "\nBusAddress=unix:path=" + suite.path().toUtf8() + "/no-bus\n");
        file.close();
        // The scope guard unsets NIMBREL_CONF on every exit, including a failed QVERIFY, so later
        // tests do not read this configuration. BusAddress points at a socket path that is never
        // created.
        qputenv("NIMBREL_CONF", conf.toUtf8());
        const auto unset = qScopeGuard([] { qunsetenv("NIMBREL_CONF"); });
        const QString users = suite.filePath(QStringLiteral("users.conf"));
        // mkpath makes users.conf a folder, so reading the users cannot succeed.
        QVERIFY(QDir().mkpath(users));
        TAlarmConsole::Options options;
        options.PublishOnBus = false;
        options.SuiteConfigFile = users;
        TAlarmConsole console(options);
        console.Links().SetSetupLoadTiming(2, 1);
        console.Start();
        // On failure, the message prints every status line to show what the console reported.
        QVERIFY2(!console.StatusLines()
                      .Lines()
                      .filter(QStringLiteral("ERROR: Users cannot be read from ") + users
                          + QStringLiteral(": "))
                      .isEmpty(),
            qPrintable(console.StatusLines().Lines().join('\n')));
    }

    void logOffCommandReportsAndLeavesNone()
    {
        Window w(user("Op", "pw", "1"));
        enterCredentials(QStringLiteral("Op"), QStringLiteral("pw"));
        w.loginCommand()->trigger();
        QVERIFY(w.console.Login().LoggedIn());
        // A second trigger while logged in logs off at once; the next line checks that no modal
        // dialog was opened.
        w.loginCommand()->trigger(); // logs off without asking
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(w.userPanel(), QStringLiteral("NONE\\NONE"));
        QCOMPARE(w.console.AccessBits(), int(TSuiteUsers::NoneBit));
        QCOMPARE(TAlarmConsole::StatusMessage(w.console.StatusLines().Line(0)),
            QStringLiteral("Op logged off"));
    }
};

// QTEST_MAIN creates the application object that these widget tests need and runs every private
// slot as a test.
QTEST_MAIN(TestGuiLogin)
#include "tst_gui_login.moc"
