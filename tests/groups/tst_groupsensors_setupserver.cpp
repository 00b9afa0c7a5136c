// The group editor's stations and sensors read from the stand-in setup server on a private bus.
#include "groups/TGroupStationSensorList.h"
#include "suite/SuiteHome.h"
#include "suite/TSetupServer.h"
#include "support/SuiteFixture.h"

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
        m_suite = std::make_unique<SuiteFixture>();
        QVERIFY2(m_suite->isValid(), qPrintable(m_suite->errorString()));
        // Confirms that the suite code resolves its home to the fixture's directory before any
        // server is started.
        QCOMPARE(GetHomeDir(), m_suite->home().path());
    }

    void cleanupTestCase() { m_suite.reset(); }

    void stationsAndSensorsFromTheServer()
    {
        QVERIFY(m_suite->startSetup(network));
        TSetupServer setup;
        // Connects with an empty argument; on failure LastError is shown in the test output.
        QVERIFY2(setup.ConnectSetup({}), qPrintable(setup.LastError()));

        TGroupStationSensorList list;
        list.Load(setup);
        // DRY has no sensor list (the server answers "ERROR"); the empty station name is skipped.
        QCOMPARE(entryTexts(list),
            QStringList({ "RIVER1.STAGE", "RIVER1.FLOW", "LAKE1.LEVEL", "LAKE1.", "LAKE1.TEMP",
                "river2.stage" }));
        // The sensors view merges STAGE and stage into one node, orders nodes by sensor name and
        // puts LAKE1's empty sensor first as <NULL>.
        QCOMPARE(treeText(list.BuildTree(TGroupStationSensorList::View::BySensors)),
            QStringLiteral("<NULL>(LAKE1) FLOW(RIVER1) LEVEL(LAKE1) STAGE(RIVER1,river2) "
                           "TEMP(LAKE1)"));

        // With the server gone the list comes back empty, at once.
        QVERIFY(m_suite->stopSims());
        // Loading again through the same connection drops the entries read before.
        list.Load(setup);
        QCOMPARE(list.count(), 0);
    }

private:
    // Created in initTestCase and released in cleanupTestCase, so the fixture ends before the test
    // application does.
    std::unique_ptr<SuiteFixture> m_suite;
};

QTEST_GUILESS_MAIN(tst_GroupSensorsSetupServer)
#include "tst_groupsensors_setupserver.moc"
