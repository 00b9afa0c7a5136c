/*
 * Checks how TGroupStationSensorList loads station and sensor pairs from a setting source, sorts
 * them, builds a two-level tree of nodes and forms a selection text. FakeSettingSource stands in
 * for the setup server: it answers from a table, throws for chosen keys and records each key
 * asked, while MockClock lets one query take longer than the others. Load first asks for
 * General,Stations, then for Station:<name>,Sensors per name, keeping the order of the answers;
 * Sort and BuildTree work on whatever Add or Load left in the list.
 */
#include "FakeSettingSource.h"
#include "groups/TGroupStationSensorList.h"
#include "support/MockClock.h"

#include <QTest>

using View = TGroupStationSensorList::View;
using Node = TGroupStationSensorList::Node;

namespace {

// Joins each pair with |, which no name in these tests holds, so an empty sensor shows as a
// trailing |.
QStringList entryTexts(const TGroupStationSensorList &list)
{
    QStringList texts;
    for (int i = 0; i < list.count(); ++i)
        texts.append(list.at(i).Station + QLatin1Char('|') + list.at(i).Sensor);
    return texts;
}

// "Parent(child,child) Parent(child)" for comparing whole trees.
QString treeText(const std::vector<Node> &top)
{
    QStringList parts;
    for (const Node &parent : top) {
        QStringList children;
        for (const Node &child : parent.Children)
            children.append(child.Text);
        parts.append(
            parent.Text + QLatin1Char('(') + children.join(QLatin1Char(',')) + QLatin1Char(')'));
    }
    return parts.join(QLatin1Char(' '));
}

TGroupStationSensorList listOf(const QList<std::pair<QString, QString>> &entries)
{
    TGroupStationSensorList list;
    for (const auto &[station, sensor] : entries)
        list.Add(station, sensor);
    return list;
}

} // namespace

class tst_GroupStationSensors : public QObject
{
    Q_OBJECT

private slots:
    void loadsFromSetupServer_data();
    void loadsFromSetupServer();
    void loadWithoutStationListIsEmptyAndReplacesOldEntries();
    void loadStopsWhenTheServerStopsAnswering();
    void sortOrders_data();
    void sortOrders();
    void treeBuilding_data();
    void treeBuilding();
    void leavesCarryTheirEntries();
    void selectionText_data();
    void selectionText();
};

void tst_GroupStationSensors::loadsFromSetupServer_data()
{
    QTest::addColumn<QString>("stations");
    QTest::addColumn<QStringList>("answers"); // "station=sensors"; "station!" throws
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("two stations") << "ST1,ST2" << QStringList { "ST1=S1,S2", "ST2=S9" }
                                  << QStringList { "ST1|S1", "ST1|S2", "ST2|S9" };
    // A and B answer ERROR in two cases, C answers empty, D has no answer at all, and only E gives
    // a sensor.
    QTest::newRow("ERROR in any case, empty and missing answers add nothing")
        << "A,B,C,D,E" << QStringList { "A=ERROR", "B=error", "C=", "E=X" }
        << QStringList { "E|X" };
    // A's query throws; Load handles it for that station alone and still asks for B.
    QTest::newRow("a throwing station is skipped, the next still read")
        << "A,B" << QStringList { "A!", "B=S" } << QStringList { "B|S" };
    QTest::newRow("empty station names are skipped")
        << ",A,,B," << QStringList { "A=S", "B=T" } << QStringList { "A|S", "B|T" };
    // Station names split at CR and LF as at commas, and the empty name between CR and LF is
    // skipped.
    QTest::newRow("line breaks separate stations")
        << "A\r\nB" << QStringList { "A=S", "B=T" } << QStringList { "A|S", "B|T" };
    QTest::newRow("two commas in a row give an empty sensor")
        << "A" << QStringList { "A=S1,,S2" } << QStringList { "A|S1", "A|", "A|S2" };
    // Only an empty part after the last comma is dropped, so S1,S2, gives two sensors while a lone
    // comma still gives one empty one.
    QTest::newRow("a trailing comma gives none")
        << "A" << QStringList { "A=S1,S2," } << QStringList { "A|S1", "A|S2" };
    QTest::newRow("a lone comma gives one empty sensor")
        << "A" << QStringList { "A=," } << QStringList { "A|" };
    QTest::newRow("names are taken untrimmed")
        << "A" << QStringList { "A= S1 ,S2" } << QStringList { "A| S1 ", "A|S2" };
}

void tst_GroupStationSensors::loadsFromSetupServer()
{
    QFETCH(QString, stations);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, expected);

    FakeSettingSource setup;
    setup.Answers.insert(QStringLiteral("General,Stations"), stations);
    for (const QString &answer : answers) {
        // A trailing ! marks a station whose Sensors query throws instead of answering.
        if (answer.endsWith(QLatin1Char('!'))) {
            setup.Throwing.insert(
                QStringLiteral("Station:") + answer.chopped(1) + QStringLiteral(",Sensors"));
            continue;
        }
        // Text before the first = is the station and everything after it the answer, which may be
        // empty.
        const QString station = answer.section(QLatin1Char('='), 0, 0);
        setup.Answers.insert(QStringLiteral("Station:") + station + QStringLiteral(",Sensors"),
            answer.section(QLatin1Char('='), 1));
    }

    TGroupStationSensorList list;
    list.Load(setup);
    QCOMPARE(entryTexts(list), expected);
}

void tst_GroupStationSensors::loadWithoutStationListIsEmptyAndReplacesOldEntries()
{
    TGroupStationSensorList list;
    list.Add(QStringLiteral("OLD"), QStringLiteral("S"));

    FakeSettingSource silent;
    // A source with no answers fails General,Stations; Load then leaves the list empty rather than
    // keeping OLD.
    list.Load(silent);
    QCOMPARE(list.count(), 0);

    list.Add(QStringLiteral("OLD"), QStringLiteral("S"));
    FakeSettingSource throwing;
    throwing.Throwing.insert(QStringLiteral("General,Stations"));
    // A throw from the station list query empties the list as well and does not escape Load.
    list.Load(throwing);
    QCOMPARE(list.count(), 0);
}

void tst_GroupStationSensors::loadStopsWhenTheServerStopsAnswering()
{
    MockClock clock;
    FakeSettingSource setup;
    // B answers quickly but has no setting and is skipped; D's query takes 3000 ms and fails,
    // which ends the load after C.
    setup.SetStations({ { "A", "S" }, { "B", "ERROR" }, { "C", "S" }, { "D", "S" }, { "E", "S" } });
    setup.Answers.remove(QStringLiteral("Station:B,Sensors"));
    setup.Answers.remove(QStringLiteral("Station:D,Sensors"));
    // B's setting is missing (a quick failure); D's query waits out the call time-out.
    setup.OnAsk = [&](const QString &key) {
        // The clock moves inside each GetSetting call, before the answer, so Load sees the time
        // each call took: 10 ms normally, 3000 ms for D.
        clock.advanceMSecs(key == QLatin1String("Station:D,Sensors") ? 3000 : 10);
    };

    TGroupStationSensorList list;
    list.Load(setup);
    QCOMPARE(entryTexts(list), QStringList({ "A|S", "C|S" }));
    // E is never asked, so after the slow failure Load asks nothing more, and the entries already
    // read stay.
    QVERIFY(!setup.Asked.contains(QStringLiteral("Station:E,Sensors")));
}

void tst_GroupStationSensors::sortOrders_data()
{
    // By stations, a and A tie and their sensors x and y decide; B comes before b because w comes
    // before X with case ignored; _ comes last.
    QTest::addColumn<bool>("bySensors");
    QTest::addColumn<QStringList>("expected");

    // Entries added as b|X, A|y, a|x, _|a, B|w.
    QTest::newRow("by stations, then sensor, letter case ignored")
        << false << QStringList { "a|x", "A|y", "B|w", "b|X", "_|a" };
    // Sensors run a, w, x and X, y; x and X tie with case ignored, so their stations a and b
    // decide.
    QTest::newRow("by sensors, then station")
        << true << QStringList { "_|a", "B|w", "a|x", "b|X", "A|y" };
}

void tst_GroupStationSensors::sortOrders()
{
    QFETCH(bool, bySensors);
    QFETCH(QStringList, expected);

    TGroupStationSensorList list
        = listOf({ { "b", "X" }, { "A", "y" }, { "a", "x" }, { "_", "a" }, { "B", "w" } });
    list.Sort(bySensors ? View::BySensors : View::ByStations);
    // Upper-case folding puts "_" after the letters.
    QCOMPARE(entryTexts(list), expected);
}

void tst_GroupStationSensors::treeBuilding_data()
{
    QTest::addColumn<bool>("bySensors");
    QTest::addColumn<QStringList>("entries"); // "station|sensor"
    QTest::addColumn<QString>("expected");

    QTest::newRow("stations view")
        << false << QStringList { "ST2|S1", "ST1|S2", "ST1|S1" } << "ST1(S1,S2) ST2(S1)";
    QTest::newRow("sensors view") << true << QStringList { "ST2|S1", "ST1|S2", "ST1|S1" }
                                  << "S1(ST1,ST2) S2(ST1)";
    // The node keeps the spelling st1, from the pair added first.
    QTest::newRow("a station spelt in two cases is one node")
        << false << QStringList { "st1|A", "ST1|B" } << "st1(A,B)";
    // S1 and s1 merge case-insensitively into one leaf as well.
    QTest::newRow("a sensor listed twice is one leaf")
        << false << QStringList { "ST1|S1", "ST1|s1", "ST1|S1" } << "ST1(S1)";
    QTest::newRow("an empty sensor name is the top node <NULL> in the sensors view")
        << true << QStringList { "ST1|S1", "ST1|", "ST2|" } << "<NULL>(ST1,ST2) S1(ST1)";
    // A sensor of one blank joins the empty sensor in a single <NULL> node.
    QTest::newRow("blank names are one node, shown as <NULL>")
        << true << QStringList { "ST1|", "ST2| " } << "<NULL>(ST1,ST2)";
    QTest::newRow("an empty sensor leaf shows as <NULL> in the stations view")
        << false << QStringList { "ST1|", "ST1|S1" } << "ST1(<NULL>,S1)";
    // treeText then joins no parts, giving an empty string.
    QTest::newRow("no entries, no nodes") << false << QStringList {} << "";
}

void tst_GroupStationSensors::treeBuilding()
{
    QFETCH(bool, bySensors);
    QFETCH(QStringList, entries);
    QFETCH(QString, expected);

    TGroupStationSensorList list;
    for (const QString &entry : entries)
        list.Add(entry.section(QLatin1Char('|'), 0, 0), entry.section(QLatin1Char('|'), 1));
    QCOMPARE(treeText(list.BuildTree(bySensors ? View::BySensors : View::ByStations)), expected);
}

void tst_GroupStationSensors::leavesCarryTheirEntries()
{
    TGroupStationSensorList list = listOf({ { "ST1", "S1" }, { "ST2", "S1" } });
    for (const View view : { View::ByStations, View::BySensors }) {
        const std::vector<Node> top = list.BuildTree(view);
        for (const Node &parent : top) {
            // Parents are names only; every leaf carries its station and sensor pair in Item.
            QVERIFY(!parent.HasEntry);
            // Parents show the Station picture exactly when the view is by stations, and leaves
            // the Sensor picture exactly then too.
            QCOMPARE(parent.Picture == TGroupStationSensorList::Image::Station,
                view == View::ByStations);
            for (const Node &leaf : parent.Children) {
                QVERIFY(leaf.HasEntry);
                QCOMPARE(leaf.Picture == TGroupStationSensorList::Image::Sensor,
                    view == View::ByStations);
                // The leaf's entry is the pair it stands for, whichever level holds which name.
                const QString pair = leaf.Item.Station + QLatin1Char('.') + leaf.Item.Sensor;
                QVERIFY(pair == "ST1.S1" || pair == "ST2.S1");
                // Both texts must occur in the pair; in the sensors view the parent is S1 and the
                // leaf a station name.
                QVERIFY(pair.contains(leaf.Text) && pair.contains(parent.Text));
            }
        }
    }
}

void tst_GroupStationSensors::selectionText_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("sensor");
    QTest::addColumn<QString>("expected");

    QTest::newRow("pair") << "ST1"
                          << "S1"
                          << "ST1.S1";
    // "ST1." would occur in the text of every alarm of the station.
    QTest::newRow("empty sensor selects nothing") << "ST1"
                                                  << ""
                                                  << "";
    // Two blanks count as no sensor, giving an empty selection.
    QTest::newRow("blank sensor selects nothing") << "ST1"
                                                  << "  "
                                                  << "";
}

void tst_GroupStationSensors::selectionText()
{
    QFETCH(QString, station);
    QFETCH(QString, sensor);
    QFETCH(QString, expected);
    QCOMPARE(TGroupStationSensorList::SelectionText({ station, sensor }), expected);
}

QTEST_GUILESS_MAIN(tst_GroupStationSensors)
#include "tst_groupstationsensors.moc"
