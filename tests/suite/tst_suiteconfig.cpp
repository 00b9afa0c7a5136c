// The suite configuration file and the home directory.

#include "suite/IniSyntax.h"
#include "suite/SuiteHome.h"
#include "suite/TSuiteBus.h"
#include "suite/TSuiteConfig.h"
#include "support/SuiteEnvironment.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

// Each test slot builds its own throwaway folders with TempHome and its own variables with
// SuiteEnvironment, so no test sees another's configuration; the slots ending in _data feed rows
// to the slot of the same name, which reads them with QFETCH.
class TestSuiteConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void homeDirectory_data()
    {
        QTest::addColumn<QString>("configured"); // "<home>" stands for an existing folder
        QTest::addColumn<QString>("expected"); // "<home>/", "<cwd>/"
        QTest::newRow("existing, no final slash") << "<home>"
                                                  << "<home>/";
        QTest::newRow("existing, final slash") << "<home>/"
                                               << "<home>/";
        QTest::newRow("missing folder") << "<home>/no/such/folder"
                                        << "<cwd>/";
        QTest::newRow("names a file") << "<home>/file.txt"
                                      << "<cwd>/";
        QTest::newRow("no value") << ""
                                  << "<cwd>/";
    }
    void homeDirectory()
    {
        QFETCH(QString, configured);
        QFETCH(QString, expected);
        TempHome home;
        home.writeFile(QStringLiteral("file.txt"), "x");
        // TempHome paths end in "/", as the concatenations below rely on; for "/tmp/abc/" this
        // gives "/tmp/abc", so the first row really has no final slash while the second adds one
        // back.
        const QString homePath = home.path().chopped(1); // without its final "/"
        configured.replace(QStringLiteral("<home>"), homePath);
        // "<home>" is replaced before "<cwd>", and only the expected column can name the current
        // folder, since every failing case falls back to it.
        expected.replace(QStringLiteral("<home>"), homePath)
            .replace(QStringLiteral("<cwd>"), QDir::currentPath());
        // The first argument becomes the configured home, as the "/elsewhere" case further down
        // shows through Load().Home.
        SuiteEnvironment environment(configured, {});
        // Both accessors are checked so that they agree on the normalised folder with its final
        // slash.
        QCOMPARE(GetHomeDir(), expected);
        QCOMPARE(HomeDir(), expected);
    }

    // What counts as INI text for the start-up checks and the damaged settings file.
    void iniSyntax_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("problem"); // empty: none
        const QString notAnEntry
            = QStringLiteral("line %1 is neither a section, an entry nor a comment");
        // No bytes at all are not a problem, so an empty file passes the syntax check.
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("sections, entries, comments, blanks, CR LF")
            << QByteArray("; note\r\n# note\r\n\r\n  [Settings]  \r\nHome = /opt\r\nEmpty=\r\n")
            << QString();
        QTest::newRow("value holding brackets and equals")
            << QByteArray("[A]\nKey=[x]=y\n") << QString();
        QTest::newRow("key without equals") << QByteArray("[A]\nKey\n") << notAnEntry.arg(2);
        QTest::newRow("equals without a key") << QByteArray("[A]\n=value\n") << notAnEntry.arg(2);
        QTest::newRow("header not closed") << QByteArray("[Settings\nA=1\n") << notAnEntry.arg(1);
        QTest::newRow("file cut in a key") << QByteArray("[A]\nB=1\nHom") << notAnEntry.arg(3);
        // The length 9 is needed because the literal holds a NUL; without it the array would stop
        // before the NUL and the row would test nothing.
        QTest::newRow("NUL byte") << QByteArray("[A]\nB=1\0\n", 9)
                                  << QStringLiteral("it holds NUL bytes (not a text file)");
    }
    void iniSyntax()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, problem);
        QCOMPARE(IniSyntaxProblem(bytes), problem);
    }

    // The start-up checks learn whether the file was found, and what is wrong with it.
    void foundAndProblem_data()
    {
        QTest::addColumn<QByteArray>("content"); // "-": no file
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("problem");
        QTest::addColumn<QString>("home");
        QTest::newRow("good") << QByteArray("[Settings]\nHome=/opt/n\n") << true << false
                              << "/opt/n";
        // "-" is a sentinel: the write below is skipped, so the file is absent and nothing is
        // found or wrong.
        QTest::newRow("missing") << QByteArray("-") << false << false << "";
        // Found and Problem are both set, yet Home is still read from the good entries before the
        // bad bytes, so a problem does not discard the whole file.
        QTest::newRow("not INI, what can be read is read") << QByteArray(
            "[Settings]\nHome=/opt/n\n\x7f"
            "ELF\n") << true << true << "/opt/n";
    }
    void foundAndProblem()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, found);
        QFETCH(bool, problem);
        QFETCH(QString, home);
        TempHome folder;
        SuiteEnvironment environment({}, {});
        const QString path = folder.path() + QStringLiteral("nimbrel.conf");
        // With the variable set, the candidate list is just that one path, whether or not the file
        // exists.
        environment.setVariable("NIMBREL_CONF", QFile::encodeName(path));
        if (content != "-")
            folder.writeFile(QStringLiteral("nimbrel.conf"), content);
        QCOMPARE(TSuiteConfig::CandidatePaths(), QStringList { path });
        const TSuiteConfig config = TSuiteConfig::Load();
        QCOMPARE(config.Path, path);
        QCOMPARE(config.Found, found);
        QCOMPARE(!config.Problem.isEmpty(), problem);
        QCOMPARE(config.Home, home);
    }

    void suiteHomeProblems()
    {
        TempHome home;
        home.writeFile(QStringLiteral("file.txt"), "x");
        // An existing folder gives an empty string; a missing path and a plain file give messages
        // ending in the phrases checked below.
        QCOMPARE(SuiteHomeProblem(home.path()), QString());
        QVERIFY(SuiteHomeProblem(home.path() + QStringLiteral("none")).endsWith("does not exist"));
        QVERIFY(
            SuiteHomeProblem(home.path() + QStringLiteral("file.txt")).endsWith("is not a folder"));
    }

    void configurationFileIsFound()
    {
        TempHome xdg;
        xdg.writeFile(QStringLiteral("nimbrel/nimbrel.conf"),
            "[settings]\nhome=/opt/nimbrel\nbusaddress=unix:path=/tmp/x,guid=1\nBusPort=4242\n"
            "[email]\ncafile=certs/site-ca.pem\n"
            "[web]\ncafile=certs/hooks-ca.pem\n");
        // The environment's own file is named by $NIMBREL_CONF and sets Home to "/elsewhere" but
        // no port, hence the default port.
        SuiteEnvironment environment(QStringLiteral("/elsewhere"), {});
        environment.setVariable("XDG_CONFIG_HOME", xdg.path().toLocal8Bit());

        // $NIMBREL_CONF first
        QCOMPARE(TSuiteConfig::FilePath(), environment.configPath());
        QCOMPARE(TSuiteConfig::Load().Home, QStringLiteral("/elsewhere"));
        QCOMPARE(TSuiteConfig::Load().BusPort, TSuiteConfig::DefaultBusPort);

        // then the user's file, names compared without regard to case, commas kept
        environment.setVariable("NIMBREL_CONF", QByteArray());
        // An empty NIMBREL_CONF makes the lookup fall through to the file under $XDG_CONFIG_HOME.
        QCOMPARE(TSuiteConfig::FilePath(), xdg.path() + QStringLiteral("nimbrel/nimbrel.conf"));
        const TSuiteConfig config = TSuiteConfig::Load();
        QCOMPARE(config.Home, QStringLiteral("/opt/nimbrel"));
        QCOMPARE(config.BusAddress, QStringLiteral("unix:path=/tmp/x,guid=1"));
        // "BusPort" and the lower-case keys match regardless of case, and the comma in the address
        // survives parsing.
        QCOMPARE(config.BusPort, quint16(4242));
        // the SMTP servers' certificate authorities, relative to the file's folder
        QCOMPARE(config.EmailCAFile, xdg.path() + QStringLiteral("nimbrel/certs/site-ca.pem"));
        // and the web hook servers' ones
        QCOMPARE(config.WebCAFile, xdg.path() + QStringLiteral("nimbrel/certs/hooks-ca.pem"));

        // the environment's bus address wins over the file's
        environment.setVariable("NIMBREL_BUS_ADDRESS", "unix:path=/tmp/y");
        QCOMPARE(TSuiteConfig::Load().BusAddress, QStringLiteral("unix:path=/tmp/y"));
        // With no host the address comes from the environment; with a host it becomes a TCP
        // address using the port read from the file, 4242.
        QCOMPARE(TSuiteBus::Address({}), QStringLiteral("unix:path=/tmp/y"));
        QCOMPARE(TSuiteBus::Address(QStringLiteral("hydro7")),
            QStringLiteral("tcp:host=hydro7,port=4242"));

        // then the system's
        environment.setVariable(
            "XDG_CONFIG_HOME", (xdg.path() + QStringLiteral("none")).toLocal8Bit());
        // A user configuration folder without the file sends the lookup on to the system-wide
        // path.
        QCOMPARE(TSuiteConfig::FilePath(), QStringLiteral("/etc/nimbrel/nimbrel.conf"));
    }

    // [MQTT]: off without a Broker; the files relative to the configuration's folder.
    void mqttSectionIsRead()
    {
        // With no [mqtt] section the broker is empty, which turns MQTT off, keep-alive is 30 and
        // commands are refused.
        SuiteEnvironment environment { QString(), QString() };
        const TSuiteConfig defaults = TSuiteConfig::Load();
        QVERIFY(defaults.MqttBroker.isEmpty());
        QCOMPARE(defaults.MqttKeepAlive, 30);
        QVERIFY(!defaults.MqttAcceptCommands);

        QFile file(environment.configPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The spaces around the broker value are trimmed, the relative PasswordFile is resolved
        // against the file's folder, and the absolute CAFile is kept as written.
        file.write("[mqtt]\nbroker= mqtts://broker.example:8883 \nClientId=nb-1\n"
                   "TopicPrefix=site/nb\nUsername=nbalarm\nPasswordFile=mqtt.password\n"
                   "CAFile=/etc/site/ca.pem\nKeepAlive=60\nAcceptCommands=1\n");
        file.close();
        const TSuiteConfig config = TSuiteConfig::Load();
        const QString folder = QFileInfo(environment.configPath()).absolutePath();
        QCOMPARE(config.MqttBroker, QStringLiteral("mqtts://broker.example:8883"));
        QCOMPARE(config.MqttClientId, QStringLiteral("nb-1"));
        QCOMPARE(config.MqttTopicPrefix, QStringLiteral("site/nb"));
        QCOMPARE(config.MqttUsername, QStringLiteral("nbalarm"));
        QCOMPARE(config.MqttPasswordFile, folder + QStringLiteral("/mqtt.password"));
        QCOMPARE(config.MqttCAFile, QStringLiteral("/etc/site/ca.pem"));
        QCOMPARE(config.MqttKeepAlive, 60);
        QVERIFY(config.MqttAcceptCommands);
    }

    void badPortGivesTheDefault()
    {
        SuiteEnvironment environment { QString(), QString() };
        QFile file(environment.configPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 70000 is above 65535, the largest quint16, so the value is rejected rather than
        // truncated.
        file.write("[Settings]\nBusPort=70000\n");
        file.close();
        QCOMPARE(TSuiteConfig::Load().BusPort, TSuiteConfig::DefaultBusPort);
    }
};

// Runs the tests with a QCoreApplication and no GUI; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestSuiteConfig)
#include "tst_suiteconfig.moc"
