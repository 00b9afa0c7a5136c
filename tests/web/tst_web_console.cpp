// The web face of a running console with real peers: stand-in suite servers on a private bus
// raise alarms; Prometheus scrapes /metrics, headless Chromium shows the page, and the API
// follows an acknowledgement.

#include "WebClient.h"
#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"
#include "links/TSuiteLinks.h"
#include "suite/SuiteTime.h"
#include "support/PinnedLocale.h"
#include "support/SuiteFixture.h"
#include "web/TWebFace.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <memory>
#include <unistd.h>

using namespace WebClient;

namespace {

// Gets a free port by listening on port 0 on the loopback, which makes the system pick one;
// returns 0 when listening fails. The probe closes on return, so the port is only known free as of
// that moment.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// Prometheus itself, scraping the console's /metrics every second, with its own storage.
class PrometheusProcess final
{
public:
    // Writes a config that scrapes only the console's port every second, then starts Prometheus on
    // a port of its own, with its storage inside the temporary folder. Returns false when the
    // folder, the file or the start fails.
    bool start(quint16 target)
    {
        if (!m_dir.isValid())
            return false;
        // Prometheus's own listening port, used later by query().
        m_port = freePort();
        QFile config(m_dir.filePath(QStringLiteral("prometheus.yml")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                     "scrape_configs:\n  - job_name: nbalarm\n    static_configs:\n"
                     "      - targets: ['127.0.0.1:"
            + QByteArray::number(target) + "']\n");
        config.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("prometheus"),
            { QStringLiteral("--config.file=") + config.fileName(),
                QStringLiteral("--storage.tsdb.path=") + m_dir.filePath(QStringLiteral("data")),
                QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(m_port) });
        return m_process.waitForStarted(30000);
    }
    // Asks Prometheus to end, and kills it only after 10 s without exiting.
    ~PrometheusProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    // The value of an instant query's first sample; -1 when there is none (yet).
    double query(const QString &expression)
    {
        QUrl url(QStringLiteral("http://127.0.0.1:%1/api/v1/query").arg(m_port));
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("query"), expression);
        url.setQuery(q);
        std::unique_ptr<QNetworkReply> reply(m_network.get(QNetworkRequest(url)));
        // qWaitFor runs the event loop, which the network manager needs in order to finish the
        // reply.
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
            return -1;
        const QJsonArray result = QJsonDocument::fromJson(reply->readAll())
                                      .object()
                                      .value("data")
                                      .toObject()
                                      .value("result")
                                      .toArray();
        if (result.isEmpty())
            return -1;
        return result.at(0).toObject().value("value").toArray().at(1).toString().toDouble();
    }
    QByteArray output() { return m_process.readAll(); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QNetworkAccessManager m_network;
    quint16 m_port = 0;
};

// Headless Chromium, run while this thread's event loop serves the page.
QByteArray chromium(const QStringList &arguments, int timeoutMs = 90000)
{
    // A fresh profile on each run, so no browser state carries over from an earlier run.
    QTemporaryDir profile;
    QProcess browser;
    QStringList all { QStringLiteral("--headless"), QStringLiteral("--disable-gpu"),
        QStringLiteral("--no-first-run"), QStringLiteral("--user-data-dir=") + profile.path() };
    if (::geteuid() == 0)
        all << QStringLiteral("--no-sandbox"); // Chromium refuses to run as root otherwise
    browser.start(QStringLiteral("chromium"), all + arguments);
    if (!browser.waitForStarted(30000))
        return {};
    // Waiting with the event loop running lets this thread's web face answer the browser. A
    // browser still running at the time limit is killed.
    if (!QTest::qWaitFor([&] { return browser.state() == QProcess::NotRunning; }, timeoutMs)) {
        browser.kill();
        browser.waitForFinished(5000);
    }
    // Only standard output is returned; with --dump-dom, that is the page as its script left it.
    return browser.readAllStandardOutput();
}

// The <ol id="..."> ... </ol> of a page.
QByteArray list(const QByteArray &dom, const QByteArray &id)
{
    // Takes the text from the id attribute to the next closing tag; with no closing tag, the rest
    // of the page is returned.
    const qsizetype start = dom.indexOf("id=\"" + id + "\"");
    if (start < 0)
        return {};
    return dom.mid(start, dom.indexOf("</ol>", start) - start);
}

QStringList texts(const QJsonArray &alarms)
{
    QStringList out;
    for (const QJsonValue &alarm : alarms)
        out << alarm.toObject().value("text").toString();
    return out;
}

} // namespace

class TestWebConsole : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SuiteFixture> m_suite;
    SuiteSimProcess *m_decoder = nullptr;
    QTemporaryDir m_sockets;
    std::unique_ptr<TAlarmConsole> m_console;
    quint16 m_port = 0;

    // Sends the records to the decoder as one notice stamped with the suite's current time; a
    // reply starting "ERROR" means the call failed.
    QString notice(const QString &records)
    {
        return m_decoder->command(
            QStringLiteral("notice $GOESTIMED %1 %2").arg(QString::number(SuiteNow()), records));
    }
    // The API's alarm lists, parsed from the JSON body; an empty object when no answer came.
    QJsonObject alarms() { return get(m_port, "/api/v1/alarms").json().object(); }

private Q_SLOTS:
    // One suite and one console for the whole program: each case goes on from the last.
    void initTestCase()
    {
        pinTestLocale();
        m_suite = std::make_unique<SuiteFixture>();
        QVERIFY2(m_suite->isValid(), qPrintable(m_suite->errorString()));
        // The setup server gets the sample network as content, while the decoder gets the sample's
        // path.
        QVERIFY(m_suite->startSetup(SuiteFixture::sampleNetwork()));
        m_decoder = m_suite->startSim(
            SuiteApp::NBDecode, { QStringLiteral("--config"), SuiteSimProcess::sampleNetwork() });
        QVERIFY(m_decoder);
        TAlarmConsole::Options options;
        options.PublishOnBus = true; // the web face is served with the rest
        options.DdeSocketDirectory = m_sockets.path();
        m_console = std::make_unique<TAlarmConsole>(options);
        m_console->SetWorkerWaitTimeout(100);
        m_console->Start();
        // Waits up to 10 s for the console's link to the decoder; later cases send their values
        // through it.
        QVERIFY(QTest::qWaitFor(
            [this] { return m_console->Links().IsConnected(SuiteApp::NBDecode); }, 10000));
        // One listen address is expected, and its port must appear in exactly one status line.
        QCOMPARE(m_console->Web().Ports().size(), 1);
        m_port = m_console->Web().Ports().first();
        QVERIFY(m_console->StatusLines()
                    .Lines()
                    .filter(QStringLiteral("Web status page at http://127.0.0.1:%1/").arg(m_port))
                    .size()
            == 1);
    }

    void cleanupTestCase()
    {
        // The console goes before the suite, so it ends while its servers and bus still run.
        m_console.reset();
        m_suite.reset();
    }

    void readyOnceTheDecoderIsSubscribed()
    {
        // Answers 200 here because the servers are connected; notReadyWithoutTheSetupServer checks
        // the 503 side.
        QCOMPARE(get(m_port, "/-/ready").Status, 200);
        const QJsonObject status = get(m_port, "/api/v1/status").json().object();
        QStringList apps;
        // Collects the app names of the servers that the status reports as connected.
        for (const QJsonValue &server : status.value("servers").toArray())
            if (server.toObject().value("connected").toBool())
                apps << server.toObject().value("app").toString();
        QVERIFY2(apps.contains("NBSetup") && apps.contains("NBDecode"), qPrintable(apps.join(',')));
        QVERIFY(texts(QJsonArray()).isEmpty());
        // The console's own status lines, newest first.
        QCOMPARE(status.value("status_lines").toArray().first().toObject().value("text").toString(),
            QStringLiteral("Ready.."));
    }

    // A decoder's value above its limit: the alarm is in the API's unacknowledged list with
    // its id, time, kind, station and sensor, and Prometheus finds it counted.
    void raisedAlarmReachesTheApiAndPrometheus()
    {
        PrometheusProcess prometheus;
        QVERIFY(prometheus.start(m_port));
        // RIVER1 at 4.80 is expected to give a HighHigh alarm and RIVER2 at 3.00 a High one, as
        // the later Prometheus queries check.
        QVERIFY(!notice(QStringLiteral("RIVER1.STAGE,4.80")).startsWith("ERROR"));
        QVERIFY(!notice(QStringLiteral("RIVER2.STAGE,3.00")).startsWith("ERROR"));

        QJsonArray unacked;
        // Polls the API for up to 15 s until RIVER2's alarm is listed, keeping the last list read
        // for the checks below.
        QVERIFY(QTest::qWaitFor(
            [&] {
                unacked = alarms().value("unacknowledged").toArray();
                return texts(unacked).filter("RIVER2.STAGE").size() == 1;
            },
            15000));
        const QStringList shown = texts(unacked);
        // Its HighHigh alarm (a rate-of-change alarm may come beside it).
        const QStringList highHigh = shown.filter("HighHighAlarm for RIVER1.STAGE");
        QCOMPARE(highHigh.size(), 1);
        // Takes the JSON object at the matched text's position; texts() keeps the list's order, so
        // the two line up.
        const QJsonObject alarm = unacked.at(shown.indexOf(highHigh.first())).toObject();
        QCOMPARE(alarm.value("kind").toString(), QStringLiteral("HighHigh"));
        QCOMPARE(alarm.value("station").toString(), QStringLiteral("RIVER1"));
        QCOMPARE(alarm.value("sensor").toString(), QStringLiteral("STAGE"));
        QVERIFY(alarm.value("id").toInteger() > 0);
        QVERIFY(QDateTime::fromString(alarm.value("time").toString(), Qt::ISODate).isValid());
        // The text is the Alarms list's line.
        QVERIFY(m_console->AlarmLines().Lines().contains(alarm.value("text").toString()));

        double counted = -1;
        // Prometheus scrapes each second but may need time to start, hence a wait of up to a
        // minute. On failure, the message is the last 2000 bytes of its output.
        const bool scraped = QTest::qWaitFor(
            [&] {
                counted
                    = prometheus.query(QStringLiteral("nbalarm_alarms_total{kind=\"HighHigh\"}"));
                return counted >= 1;
            },
            60000);
        QVERIFY2(scraped, prometheus.output().right(2000).constData());
        // Exactly one HighHigh alarm is expected, RIVER1's, since it is the only one raised in
        // this program.
        QCOMPARE(counted, 1.0);
        QVERIFY(prometheus.query(QStringLiteral("nbalarm_alarms_total{kind=\"High\"}")) >= 1);
        // At least the two values sent above must have been evaluated.
        QVERIFY(prometheus.query(QStringLiteral("nbalarm_values_evaluated_total")) >= 2);
        // up is Prometheus's own series, 1 when its last scrape of the console succeeded.
        QCOMPARE(prometheus.query(QStringLiteral("up{job=\"nbalarm\"}")), 1.0);
        QCOMPARE(prometheus.query(QStringLiteral("nbalarm_server_up{app=\"NBDecode\"}")), 1.0);
    }

    // Headless Chromium runs the page's script: the raised alarm is in its unacknowledged list,
    // in its kind's colours. A screenshot is kept for docs/.
    void pageShowsTheAlarmInChromium()
    {
        const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(m_port);
        // The virtual time budget lets the page's script run and fetch its data before the DOM is
        // dumped.
        const QByteArray dom = chromium(
            { QStringLiteral("--virtual-time-budget=8000"), QStringLiteral("--dump-dom"), url });
        const QByteArray unacked = list(dom, "unacked");
        QVERIFY2(unacked.contains("HighHighAlarm for RIVER1.STAGE"), dom.right(3000).constData());
        QVERIFY(unacked.contains("class=\"alarm kind-HighHigh\""));
        // The alarm is not yet acknowledged, so the acknowledged list must not hold it.
        QVERIFY(!list(dom, "acked").contains("RIVER1.STAGE"));
        QVERIFY(list(dom, "status-lines").contains("Ready.."));

        const QString shot = QStringLiteral(NB_BINARY_DIR "/web-status-page.png");
        // Removed first, so a screenshot left by an earlier run cannot pass the checks below.
        QFile::remove(shot);
        chromium({ QStringLiteral("--virtual-time-budget=8000"),
            QStringLiteral("--hide-scrollbars"), QStringLiteral("--window-size=1100,900"),
            QStringLiteral("--screenshot=") + shot, url });
        QFile png(shot);
        QVERIFY(png.open(QIODevice::ReadOnly));
        // The first eight bytes must be the PNG file signature.
        QVERIFY(png.read(8) == QByteArray("\x89PNG\r\n\x1a\n", 8));
    }

    // Acknowledged in the console, the alarm moves from one list to the other.
    void acknowledgedAlarmMovesLists()
    {
        // The API is read straight after this, with no wait, so the acknowledgement must show at
        // once.
        m_console->AckAllAlarms();
        const QJsonObject answer = alarms();
        QVERIFY(texts(answer.value("unacknowledged").toArray()).isEmpty());
        const QStringList acked = texts(answer.value("acknowledged").toArray());
        QCOMPARE(acked.filter("HighHighAlarm for RIVER1.STAGE").size(), 1);
        QCOMPARE(acked.filter("RIVER2.STAGE").size(), 1);
        const QByteArray metrics = get(m_port, "/metrics").Body;
        // The newlines on both sides match the whole sample line, so a value such as 10 would not
        // pass.
        QVERIFY(metrics.contains("\nnbalarm_alarms_unacknowledged 0\n"));
    }

    // The setup server gone: not ready, with the reason.
    void notReadyWithoutTheSetupServer()
    {
        QVERIFY(m_suite->stopSims());
        // The console may take a moment to notice the lost servers, hence polling for up to 15 s.
        QVERIFY(QTest::qWaitFor([this] { return get(m_port, "/-/ready").Status == 503; }, 15000));
        QVERIFY(get(m_port, "/-/ready").Body.contains("not subscribed"));
        // Liveness is unaffected: /-/healthy stays 200 while readiness fails.
        QCOMPARE(get(m_port, "/-/healthy").Status, 200);
    }
};

// A main without a GUI application, running the slots in declaration order; each case relies on
// the state the previous ones left.
QTEST_GUILESS_MAIN(TestWebConsole)
#include "tst_web_console.moc"
