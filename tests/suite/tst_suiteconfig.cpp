// The suite configuration file and the home directory.

#include "suite/SuiteHome.h"
#include "suite/TSuiteBus.h"
#include "suite/TSuiteConfig.h"
#include "support/SuiteEnvironment.h"
#include "support/TempHome.h"

#include <QDir>
#include <QTest>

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
        const QString homePath = home.path().chopped(1); // without its final "/"
        configured.replace(QStringLiteral("<home>"), homePath);
        expected.replace(QStringLiteral("<home>"), homePath)
            .replace(QStringLiteral("<cwd>"), QDir::currentPath());
        SuiteEnvironment environment(configured, {});
        QCOMPARE(GetHomeDir(), expected);
        QCOMPARE(HomeDir(), expected);
    }

    void configurationFileIsFound()
    {
        TempHome xdg;
        xdg.writeFile(QStringLiteral("nimbrel/nimbrel.conf"),
            "[settings]\nhome=/opt/nimbrel\nbusaddress=unix:path=/tmp/x,guid=1\nBusPort=4242\n"
            "[email]\ncafile=certs/site-ca.pem\n");
        SuiteEnvironment environment(QStringLiteral("/elsewhere"), {});
        environment.setVariable("XDG_CONFIG_HOME", xdg.path().toLocal8Bit());

        // $NIMBREL_CONF first
        QCOMPARE(TSuiteConfig::FilePath(), environment.configPath());
        QCOMPARE(TSuiteConfig::Load().Home, QStringLiteral("/elsewhere"));
        QCOMPARE(TSuiteConfig::Load().BusPort, TSuiteConfig::DefaultBusPort);

        // then the user's file, names compared without regard to case, commas kept
        environment.setVariable("NIMBREL_CONF", QByteArray());
        QCOMPARE(TSuiteConfig::FilePath(), xdg.path() + QStringLiteral("nimbrel/nimbrel.conf"));
        const TSuiteConfig config = TSuiteConfig::Load();
        QCOMPARE(config.Home, QStringLiteral("/opt/nimbrel"));
        QCOMPARE(config.BusAddress, QStringLiteral("unix:path=/tmp/x,guid=1"));
        QCOMPARE(config.BusPort, quint16(4242));
        // the SMTP servers' certificate authorities, relative to the file's folder
        QCOMPARE(config.EmailCAFile, xdg.path() + QStringLiteral("nimbrel/certs/site-ca.pem"));

        // the environment's bus address wins over the file's
        environment.setVariable("NIMBREL_BUS_ADDRESS", "unix:path=/tmp/y");
        QCOMPARE(TSuiteConfig::Load().BusAddress, QStringLiteral("unix:path=/tmp/y"));
        QCOMPARE(TSuiteBus::Address({}), QStringLiteral("unix:path=/tmp/y"));
        QCOMPARE(TSuiteBus::Address(QStringLiteral("hydro7")),
            QStringLiteral("tcp:host=hydro7,port=4242"));

        // then the system's
        environment.setVariable(
            "XDG_CONFIG_HOME", (xdg.path() + QStringLiteral("none")).toLocal8Bit());
        QCOMPARE(TSuiteConfig::FilePath(), QStringLiteral("/etc/nimbrel/nimbrel.conf"));
    }

    void badPortGivesTheDefault()
    {
        SuiteEnvironment environment { QString(), QString() };
        QFile file(environment.configPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Settings]\nBusPort=70000\n");
        file.close();
        QCOMPARE(TSuiteConfig::Load().BusPort, TSuiteConfig::DefaultBusPort);
    }
};

QTEST_GUILESS_MAIN(TestSuiteConfig)
#include "tst_suiteconfig.moc"
