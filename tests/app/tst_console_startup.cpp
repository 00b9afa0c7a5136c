// The console's start on a large network, against the stand-in servers on a private bus: 10,000
// stations (every seventh disabled) loaded for the no-data watch, and a first notice of 1,000
// sensors the worker's cache has never seen, with one sensor whose setup the server fails.

#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"
#include "links/TSuiteLinks.h"
#include "model/TStationUpdate.h"
#include "suite/SuiteTime.h"
#include "support/GeneratedNetwork.h"
#include "support/PinnedLocale.h"
#include "support/SuiteFixture.h"

#include <QRegularExpression>
#include <QTest>
#include <memory>

namespace {

constexpr int Stations = 10000;
constexpr int SensorsPerStation = 10;
constexpr int BurstStations = 100; // their sensors have a High limit of 90

// Never asked unless something goes wrong.
class QuietPrompts final : public TAlarmConsole::Prompts
{
public:
    bool ConfirmClose(bool) override { return true; }
    void ShowRefreshException() override { ++refreshExceptions; }
    QString AskStatusLogFile(const QString &) override { return {}; }
    bool AskOverwrite(const QString &) override { return false; }
    TNBDataBaseWindow::Answer AskMemoryProblem(const QString &, const QString &) override
    {
        return TNBDataBaseWindow::Answer::Ignore;
    }
    int refreshExceptions = 0;
};

} // namespace

class TestConsoleStartup : public QObject
{
    Q_OBJECT

private:
    GeneratedNetwork m_network { Stations, SensorsPerStation, BurstStations };
    std::unique_ptr<SuiteFixture> m_suite;
    SuiteSimProcess *m_setup = nullptr;
    SuiteSimProcess *m_decoder = nullptr;
    QuietPrompts m_prompts;
    std::unique_ptr<TAlarmConsole> m_console;

private Q_SLOTS:
    void initTestCase()
    {
        pinTestLocale();
        m_suite = std::make_unique<SuiteFixture>();
        QVERIFY2(m_suite->isValid(), qPrintable(m_suite->errorString()));
        m_suite->home().writeFile(QStringLiteral("NBAlarm.XFG"), QByteArray());
        m_setup = m_suite->startSetup(m_network.text());
        m_decoder = m_suite->startSim(
            SuiteApp::NBDecode, { QStringLiteral("--config"), SuiteSimProcess::sampleNetwork() });
        QVERIFY(m_setup && m_decoder);
        m_console = std::make_unique<TAlarmConsole>(TAlarmConsole::Options { {}, false });
        m_console->SetPrompts(&m_prompts);
        m_console->SetWorkerWaitTimeout(100);
        m_console->Start();
        QVERIFY(QTest::qWaitFor(
            [this] { return m_console->Links().IsConnected(SuiteApp::NBDecode); }, 60000));
    }

    void cleanupTestCase()
    {
        m_console.reset();
        m_suite.reset();
    }

    // Every enabled station of the list, and only those, is watched.
    void everyEnabledStationIsWatched()
    {
        const QStringList watched = m_console->StationMonitor().Names();
        QCOMPARE(watched.size(), Stations - Stations / 7);
        QCOMPARE(watched, m_network.enabledStations());
        QCOMPARE(m_prompts.refreshExceptions, 0);
    }

    // A first notice of 1,000 sensors: their setups are fetched together, yet each value is
    // evaluated in the notice's order, and the one whose setup fails is reported as a single
    // failing fetch reports it (and raises nothing).
    void firstNoticeIsEvaluatedInItsOrder()
    {
        const QString failing
            = GeneratedNetwork::station(50) + QStringLiteral(".") + GeneratedNetwork::sensor(5);
        QCOMPARE(
            m_setup->command(QStringLiteral("misbehave error ") + failing), QStringLiteral("OK"));
        QStringList records, expected;
        for (int n = 1; n <= BurstStations; ++n) {
            for (int s = 1; s <= SensorsPerStation; ++s) {
                const QString name
                    = GeneratedNetwork::station(n) + QLatin1Char('.') + GeneratedNetwork::sensor(s);
                records << name + QStringLiteral(",100");
                if (name != failing)
                    expected << name;
            }
        }
        const int before = m_console->AlarmLines().Count();
        QVERIFY(!m_decoder
                     ->command(QStringLiteral("notice $GOESTIMED %1 %2")
                                   .arg(QString::number(SuiteNow()), records.join(',')))
                     .startsWith(QLatin1String("ERROR")));
        QTRY_VERIFY_WITH_TIMEOUT(
            m_console->AlarmLines().Count() - before >= expected.size(), 30000);
        QTest::qWait(200); // nothing more comes

        const QRegularExpression sensorOf(QStringLiteral("HighAlarm for (ST\\d{5}\\.S\\d{2})"));
        QStringList raised;
        const QStringList lines = m_console->AlarmLines().Lines(); // newest first
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            const QRegularExpressionMatch match = sensorOf.match(*it);
            if (match.hasMatch())
                raised << match.captured(1);
        }
        QCOMPARE(raised, expected);
        const QString errorLine = QStringLiteral("Error: The alarm setup of %1 could not be "
                                                 "fetched from NB Setup; the value was not "
                                                 "evaluated")
                                      .arg(failing);
        QTRY_COMPARE_WITH_TIMEOUT(
            m_console->StatusLines().Lines().filter(errorLine).size(), 1, 5000);
        QCOMPARE(m_setup->command(QStringLiteral("misbehave none")), QStringLiteral("OK"));
    }
};

QTEST_GUILESS_MAIN(TestConsoleStartup)
#include "tst_console_startup.moc"
