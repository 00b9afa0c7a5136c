// The Remote Nodes command end to end: the console starts on one node's setup server, the
// operator picks another node in the "Connect..." dialog, and the console re-initialises and
// loads its setup from the suite bus of that node (a private bus on TCP loopback).

#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"
#include "app/ui/TfrmNBAlarm.h"
#include "suite/TSetupServer.h"
#include "suite/ui/TfrmConnect.h"
#include "support/SuiteFixture.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

// Runs answer on the next modal window once it is on screen.
void whenModal(std::function<void(QWidget *)> answer)
{
    auto *poll = new QTimer;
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

// Answers the dialog: the line, then (for the remote line) the computer typed, then OK or
// Cancel. An enumeration error box (no mDNS here) is closed on the way.
void answerConnect(int line, const QString &computer, bool ok)
{
    whenModal([line, computer, ok](QWidget *modal) {
        auto *dialog = qobject_cast<TfrmConnect *>(modal);
        QVERIFY(dialog);
        dialog->findChild<QListWidget *>(QStringLiteral("lbxSelect"))->setCurrentRow(line);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->Tree().IsRunning(), 20000);
        if (auto *box = dialog->findChild<QMessageBox *>(QStringLiteral("EnumerationError")))
            box->accept();
        if (!computer.isEmpty()) {
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("edtComputer"));
            edit->setText(computer);
            QTest::keyClick(edit, Qt::Key_Return);
        }
        dialog->findChild<QPushButton *>(ok ? QStringLiteral("btnOK") : QStringLiteral("btnCancel"))
            ->click();
    });
}

} // namespace

class TestGuiRemoteNodes : public QObject
{
    Q_OBJECT

private slots:
    void chooseNode_data()
    {
        QTest::addColumn<QString>("before"); // NBSetup node in the settings file
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("computer");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("reinitialised");
        QTest::addColumn<QString>("after"); // all five node names

        QTest::newRow("local to the remote node")
            << "" << 1 << "127.0.0.1" << true << true << "127.0.0.1";
        QTest::newRow("remote node to local") << "127.0.0.1" << 0 << "" << true << true << "";
        QTest::newRow("remote, no computer, a node set before: this computer")
            << "127.0.0.1" << 1 << "" << true << true << "";
        QTest::newRow("remote, no computer, none before") << "" << 1 << "" << true << false << "";
        QTest::newRow("the node already set, other case")
            << "localhost" << 1 << "LOCALHOST" << true << false << "LOCALHOST";
        QTest::newRow("do nothing") << "127.0.0.1" << 2 << "" << true << false << "127.0.0.1";
        QTest::newRow("cancel") << "" << 1 << "127.0.0.1" << false << false << "";
    }

    void chooseNode()
    {
        QFETCH(QString, before);
        QFETCH(int, line);
        QFETCH(QString, computer);
        QFETCH(bool, ok);
        QFETCH(bool, reinitialised);
        QFETCH(QString, after);

        // This computer's suite and a remote node whose bus listens on TCP loopback, each with a
        // setup server of its own.
        SuiteFixture suite;
        QVERIFY2(suite.isValid(), qPrintable(suite.errorString()));
        PrivateBus remote(PrivateBus::Transport::Tcp);
        QVERIFY2(remote.isValid(), qPrintable(remote.errorString()));
        suite.environment().write(suite.home().path(), suite.busAddress(), remote.port());
        // No mDNS in this test: the dialog lists typed names only.
        suite.environment().setVariable("DBUS_SYSTEM_BUS_ADDRESS",
            "unix:path=" + suite.home().path().toUtf8() + "/no-system-bus");
        SuiteSimProcess *localSetup = suite.startSetup(SuiteFixture::sampleNetwork());
        SuiteSimProcess *remoteSetup = suite.startSim(SuiteApp::NBSetup,
            { QStringLiteral("--config"), suite.writeNetwork(SuiteFixture::sampleNetwork()) },
            remote.address());
        QVERIFY(localSetup && remoteSetup);
        suite.home().writeFile(QStringLiteral("NBAlarm.XFG"),
            "[RemoteNode]\nNBSetup=" + before.toUtf8() + "\nNBRtu=" + before.toUtf8() + "\n");

        TAlarmConsole::Options options;
        options.PublishOnBus = false;
        TAlarmConsole console(options);
        TfrmNBAlarm window(console);
        window.show();
        console.Start();
        SuiteSimProcess *first = before.isEmpty() ? localSetup : remoteSetup;
        SuiteSimProcess *second = first == localSetup ? remoteSetup : localSetup;
        // The setup servers' callers: who has read a setup there.
        const QString callers = QStringLiteral("callers");
        QTRY_VERIFY(!first->command(callers).isEmpty());
        QCOMPARE(second->command(callers), QString());
        QCOMPARE(console.SetupServer().Node(), before);
        const qsizetype retrievals
            = console.StatusLines().Lines().filter(TAlarmConsole::RetrievingText).size();

        auto *command = window.findChild<QAction *>(QStringLiteral("ConnectNodes1"));
        QVERIFY(command && command->isEnabled());
        answerConnect(line, computer, ok);
        command->trigger();

        const TAppSettings::RemoteNodes &nodes = console.Settings().RemoteNode;
        QCOMPARE(nodes.NBSetup, after);
        if (ok && line != 2)
            QCOMPARE(nodes, (TAppSettings::RemoteNodes { after, after, after, after, after }));
        QCOMPARE(console.StatusLines().Lines().filter(TAlarmConsole::RetrievingText).size(),
            retrievals + (reinitialised ? 1 : 0));
        if (reinitialised) {
            // Loaded from the chosen node's setup server.
            QCOMPARE(console.SetupServer().Node(), after);
            QVERIFY(console.SetupServer().IsConnected());
            QVERIFY(!second->command(callers).isEmpty());
            QCOMPARE(window.windowTitle(),
                after.isEmpty() ? QStringLiteral("NB Alarm (local)")
                                : QStringLiteral("NB Alarm (%1)").arg(after));
            QCOMPARE(
                console.StatusLines().Lines().filter(TAlarmConsole::SetupAbsentText).size(), 0);
        } else {
            QCOMPARE(console.SetupServer().Node(), before);
            QCOMPARE(second->command(callers), QString());
        }
        console.ForcedClose();
    }

    // A node that does not resolve: the console says so and goes on; the command can bring it
    // back to this computer.
    void unreachableNodeIsReportedAndLeft()
    {
        SuiteFixture suite;
        QVERIFY2(suite.isValid(), qPrintable(suite.errorString()));
        suite.environment().setVariable("DBUS_SYSTEM_BUS_ADDRESS",
            "unix:path=" + suite.home().path().toUtf8() + "/no-system-bus");
        QVERIFY(suite.startSetup(SuiteFixture::sampleNetwork()));
        TAlarmConsole::Options options;
        options.PublishOnBus = false;
        TAlarmConsole console(options);
        TfrmNBAlarm window(console);
        window.show();
        console.Start();
        auto *command = window.findChild<QAction *>(QStringLiteral("ConnectNodes1"));

        answerConnect(1, QStringLiteral("no-such-node.invalid"), true);
        command->trigger();
        QCOMPARE(console.Settings().RemoteNode.NBSetup, QStringLiteral("no-such-node.invalid"));
        QVERIFY(!console.SetupServer().IsConnected());
        QVERIFY(!console.StatusLines().Lines().filter(TAlarmConsole::SetupAbsentText).isEmpty());
        QCOMPARE(window.windowTitle(), QStringLiteral("NB Alarm (no-such-node.invalid)"));

        answerConnect(0, {}, true);
        command->trigger();
        QVERIFY(console.SetupServer().IsConnected());
        console.ForcedClose();
    }
};

QTEST_MAIN(TestGuiRemoteNodes)
#include "tst_gui_remotenodes.moc"
