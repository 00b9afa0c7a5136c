// The program as an automation server: --regserver / --unregserver write and remove the bus
// activation file, and a client's request starts the program through the bus (--automation),
// which ends when the client releases its last object.

#include "support/ComClient.h"
#include "support/SuiteFixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

namespace {

const QString Program = QStringLiteral(NB_BINARY_DIR "/src/nbalarm");
const QString Service = QStringLiteral("org.nimbrel.NBAlarm");

struct Run
{
    int exitCode = -1;
    QString output;
};

Run runProgram(const QStringList &arguments, const QString &dataHome)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    environment.remove(QStringLiteral("DISPLAY")); // registration needs no window system
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(Program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return { process.exitCode(), QString::fromLocal8Bit(process.readAll()) };
}

QString serviceFile(const QString &dataHome)
{
    return dataHome + QStringLiteral("/dbus-1/services/org.nimbrel.NBAlarm.service");
}

} // namespace

class TestAutomationProgram final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(Program).isExecutable(), "the nbalarm program is not built");
        QVERIFY2(QFile::exists(ComClient::program()), "the nbcom tool is not built");
    }

    void registrationWritesAndRemovesTheActivationFile()
    {
        QTemporaryDir dataHome;
        const QString file = serviceFile(dataHome.path());

        const Run registered = runProgram({ QStringLiteral("--regserver") }, dataHome.path());
        QCOMPARE(registered.exitCode, 0);
        QVERIFY2(registered.output.contains(file), qPrintable(registered.output));
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(written.readAll()),
            QStringLiteral("[D-BUS Service]\nName=org.nimbrel.NBAlarm\nExec=%1 --automation\n")
                .arg(QFileInfo(Program).canonicalFilePath()));

        // Registering again replaces the file; unregistering twice is no error.
        QCOMPARE(runProgram({ QStringLiteral("--regserver") }, dataHome.path()).exitCode, 0);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(runProgram({ QStringLiteral("--unregserver") }, dataHome.path()).exitCode, 0);
            QVERIFY(!QFile::exists(file));
        }
    }

    void registrationFailureIsReported()
    {
        // The data folder is a plain file: nothing can be written below it.
        QTemporaryDir dir;
        const QString blocked = dir.filePath(QStringLiteral("not-a-folder"));
        QFile plain(blocked);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        const Run run = runProgram({ QStringLiteral("--regserver") }, blocked);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains(QStringLiteral("cannot write")), qPrintable(run.output));
    }

    // Started by the bus with a window, or where there is no display (a server), without one:
    // the client's request is served either way.
    void clientRequestStartsTheProgramUntilItsLastObjectGoes_data()
    {
        QTest::addColumn<QString>("platform"); // empty: no display at all
        QTest::newRow("with a display") << "offscreen";
        QTest::newRow("without a display") << "";
    }
    void clientRequestStartsTheProgramUntilItsLastObjectGoes()
    {
        QFETCH(QString, platform);
        // The bus reads the activation files from the folder the registration writes to.
        QTemporaryDir dataHome;
        QTemporaryDir runtime;
        QVERIFY(QFile::setPermissions(runtime.path(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QCOMPARE(runProgram({ QStringLiteral("--regserver") }, dataHome.path()).exitCode, 0);
        SuiteFixture suite(QFileInfo(serviceFile(dataHome.path())).absolutePath());
        QVERIFY2(suite.isValid(), qPrintable(suite.errorString()));
        QVERIFY(suite.startSetup(SuiteFixture::sampleNetwork()));

        // What the bus hands to the programs it starts.
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QDBusConnection control = QDBusConnection::connectToBus(suite.busAddress(), "activation");
        QDBusMessage update = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("UpdateActivationEnvironment"));
        update << QVariant::fromValue(QMap<QString, QString> {
            { QStringLiteral("NIMBREL_CONF"), suite.environment().configPath() },
            { QStringLiteral("NIMBREL_BUS_ADDRESS"), suite.busAddress() },
            { QStringLiteral("XDG_RUNTIME_DIR"), runtime.path() },
            // An empty value is no value: the bus cannot unset what it hands on.
            { QStringLiteral("QT_QPA_PLATFORM"), platform },
            { QStringLiteral("DISPLAY"), QString() },
            { QStringLiteral("WAYLAND_DISPLAY"), QString() } });
        QCOMPARE(control.call(update).type(), QDBusMessage::ReplyMessage);
        QVERIFY(!control.interface()->isServiceRegistered(Service));

        qint64 pid = 0;
        {
            ComClient client(suite.busAddress());
            QVERIFY(client.isValid());
            const QString object = client.create(); // starts the program
            QVERIFY(!object.isEmpty());
            pid = control.interface()->servicePid(Service).value();
            QVERIFY(pid > 0);
            QVERIFY(!client.ok({ QStringLiteral("call"), QStringLiteral("IsAlive") }).isEmpty());
            QCOMPARE(client.ok({ QStringLiteral("active") }), QStringList { object });

            QCOMPARE(client.ok({ QStringLiteral("release") }), QStringList {});
            const bool ended = WaitForBusName(suite.busAddress(), Service, false, 30000);
            if (!ended)
                ::kill(pid_t(pid), SIGKILL);
            QVERIFY(ended);
        }
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(pid), 0) != 0, 30000); // the process has ended
        QDBusConnection::disconnectFromBus(QStringLiteral("activation"));
    }
};

QTEST_GUILESS_MAIN(TestAutomationProgram)
#include "tst_automation_program.moc"
