// The Remote Nodes command end to end: the console starts on one node's setup server, the
// operator picks another node in the "Connect..." dialog, and the console re-initialises and
// loads its setup from the suite bus of that node (a private bus on TCP loopback).

#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"
#include "app/ui/TfrmNBAlarm.h"
#include "links/TSuiteLinks.h"
#include "suite/TSetupServer.h"
#include "suite/TSuiteBus.h"
#include "suite/ui/TfrmConnect.h"
#include "support/SuiteFixture.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <arpa/inet.h>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A loopback port that drops every new connection, as a node whose packets go nowhere: its
// listener never accepts, and once its queue is full the kernel ignores further handshakes.
class SilentPort final
{
public:
    SilentPort()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        for (int &filler : m_fillers) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), length);
        }
        QThread::msleep(100); // the handshakes complete
    }
    ~SilentPort()
    {
        for (int filler : m_fillers)
            ::close(filler);
        ::close(m_listener);
    }
    SilentPort(const SilentPort &) = delete;
    SilentPort &operator=(const SilentPort &) = delete;
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    int m_fillers[4] = { -1, -1, -1, -1 };
    quint16 m_port = 0;
};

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

    // Choosing a node that does not resolve, or whose bus port drops every packet: while the
    // console waits for the look-up, the probe (bounded) and the setup server, the window
    // thread's events go on (a 50 ms timer keeps firing), and the lines are those of a setup
    // server that is not there.
    void waitingForANodeKeepsTheWindowTurning_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<bool>("silentPort");
        QTest::addColumn<int>("minimumWaitMs");
        QTest::newRow("does not resolve") << "no-such-node.invalid" << false << 0;
        QTest::newRow("drops every packet") << "127.0.0.1" << true << TSuiteBus::ReachTimeoutMs;
    }

    void waitingForANodeKeepsTheWindowTurning()
    {
        QFETCH(QString, node);
        QFETCH(bool, silentPort);
        QFETCH(int, minimumWaitMs);

        SuiteFixture suite;
        QVERIFY2(suite.isValid(), qPrintable(suite.errorString()));
        SilentPort silent;
        if (silentPort) {
            QVERIFY(silent.port() != 0);
            suite.environment().write(suite.home().path(), suite.busAddress(), silent.port());
        }
        suite.environment().setVariable("DBUS_SYSTEM_BUS_ADDRESS",
            "unix:path=" + suite.home().path().toUtf8() + "/no-system-bus");
        QVERIFY(suite.startSetup(SuiteFixture::sampleNetwork()));
        TAlarmConsole::Options options;
        options.PublishOnBus = false;
        TAlarmConsole console(options);
        TfrmNBAlarm window(console);
        window.show();
        console.Start();
        console.Links().SetSetupLoadTiming(10, 100); // a second of setup load tries
        const qsizetype before = console.StatusLines().Count();
        auto *command = window.findChild<QAction *>(QStringLiteral("ConnectNodes1"));

        QElapsedTimer clock;
        qint64 last = 0, longestGap = 0;
        int ticks = 0;
        QTimer beat;
        beat.setInterval(50);
        connect(&beat, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longestGap = qMax(longestGap, now - last);
            last = now;
            ++ticks;
        });
        answerConnect(1, node, true);
        clock.start();
        beat.start();
        command->trigger();
        beat.stop();
        const qint64 waited = clock.elapsed();
        longestGap = qMax(longestGap, waited - last);

        QVERIFY2(waited >= minimumWaitMs, qPrintable(QString::number(waited)));
        QVERIFY2(longestGap < 1000,
            qPrintable(QStringLiteral("the window thread stood still for %1 ms of %2 ms (%3 ticks)")
                           .arg(longestGap)
                           .arg(waited)
                           .arg(ticks)));
        // The lines of the re-initialisation, oldest first, as for any absent setup server.
        QStringList lines;
        for (qsizetype i = console.StatusLines().Count() - before - 1; i >= 0; --i)
            lines.append(TAlarmConsole::StatusMessage(console.StatusLines().Line(int(i))));
        QCOMPARE(lines,
            (QStringList { TAlarmConsole::RetrievingText, TAlarmConsole::SetupAbsentText,
                TAlarmConsole::SetupLoadFailedText, TAlarmConsole::ReadyText }));
        QCOMPARE(console.Settings().RemoteNode.NBSetup, node);
        QVERIFY(!console.SetupServer().IsConnected());
        QCOMPARE(window.windowTitle(), QStringLiteral("NB Alarm (%1)").arg(node));
        console.ForcedClose();
    }
};

QTEST_MAIN(TestGuiRemoteNodes)
#include "tst_gui_remotenodes.moc"
