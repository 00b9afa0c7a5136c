// The group editor's stations and sensors read from the stand-in setup server on a private bus.
#include "groups/TGroupStationSensorList.h"
#include "suite/SuiteHome.h"
#include "suite/TSetupServer.h"
#include "support/PrivateBus.h"
#include "support/SuiteEnvironment.h"
#include "support/SuiteSimProcess.h"
#include "support/TempHome.h"

#include <QTest>
#include <memory>

namespace {

const QByteArray network = R"(
[General]
Stations=RIVER1,LAKE1,,DRY,river2

[Station:RIVER1]
Sensors=STAGE,FLOW

[Station:LAKE1]
Sensors=LEVEL,,TEMP

[Station:DRY]
Enable=YES

[Station:river2]
Sensors=stage
)";

QStringList entryTexts(const TGroupStationSensorList &list)
{
    QStringList texts;
    for (int i = 0; i < list.count(); ++i)
        texts.append(list.at(i).Station + QLatin1Char('.') + list.at(i).Sensor);
    return texts;
}

QString treeText(const std::vector<TGroupStationSensorList::Node> &top)
{
    QStringList parts;
    for (const auto &parent : top) {
        QStringList children;
        for (const auto &child : parent.Children)
            children.append(child.Text);
        parts.append(
            parent.Text + QLatin1Char('(') + children.join(QLatin1Char(',')) + QLatin1Char(')'));
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

class tst_GroupSensorsSetupServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateBus>();
        QVERIFY2(m_bus->isValid(), qPrintable(m_bus->errorString()));
        m_home = std::make_unique<TempHome>();
        m_network = m_home->writeFile(QStringLiteral("network.conf"), network);
        m_environment = std::make_unique<SuiteEnvironment>(m_home->path(), m_bus->address());
        QCOMPARE(GetHomeDir(), m_home->path());
    }

    void cleanupTestCase()
    {
        m_environment.reset();
        m_bus.reset();
    }

    void stationsAndSensorsFromTheServer()
    {
        SuiteSimProcess sim(SuiteApp::NBSetup, m_bus->address(),
            { QStringLiteral("--config"), m_network, QStringLiteral("--heartbeat"),
                QStringLiteral("0") });
        QVERIFY2(sim.start(), qPrintable(sim.output()));
        TSetupServer setup;
        QVERIFY2(setup.ConnectSetup({}), qPrintable(setup.LastError()));

        TGroupStationSensorList list;
        list.Load(setup);
        // DRY has no sensor list (the server answers "ERROR"); the empty station name is skipped.
        QCOMPARE(entryTexts(list),
            QStringList({ "RIVER1.STAGE", "RIVER1.FLOW", "LAKE1.LEVEL", "LAKE1.", "LAKE1.TEMP",
                "river2.stage" }));
        QCOMPARE(treeText(list.BuildTree(TGroupStationSensorList::View::BySensors)),
            QStringLiteral("<NULL>(LAKE1) FLOW(RIVER1) LEVEL(LAKE1) STAGE(RIVER1,river2) "
                           "TEMP(LAKE1)"));

        // With the server gone the list comes back empty, at once.
        sim.kill();
        QVERIFY(WaitForBusName(m_bus->address(), AppInfo(SuiteApp::NBSetup).ServiceName, false));
        list.Load(setup);
        QCOMPARE(list.count(), 0);
    }

private:
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<SuiteEnvironment> m_environment;
    QString m_network;
};

QTEST_GUILESS_MAIN(tst_GroupSensorsSetupServer)
#include "tst_groupsensors_setupserver.moc"
