// The web face's HTTP server with a stand-in status source: answers, headers, refusals, the
// [Web] settings, TLS and passwords, connection limits, and the metrics checked by promtool.

#include "WebClient.h"
#include "core/TOperatorCommands.h"
#include "model/TAlarmItem.h"
#include "suite/TSuiteConfig.h"
#include "support/SmtpTestServer.h"
#include "web/TMetricsRenderer.h"
#include "web/TWebConnections.h"
#include "web/TWebFace.h"
#include "web/TWebPasswords.h"
#include "web/TWebRecorder.h"
#include "web/TWebSettings.h"
#include "web/TWebStatusSource.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <crypt.h>
#include <memory>

using namespace WebClient;

namespace {

class FakeSource final : public TWebStatusSource
{
public:
    // Counts whichever list `acked` picks, so with two unacknowledged alarms and one acknowledged,
    // AlarmCount(false) is 2 and AlarmCount(true) is 1.
    int AlarmCount(bool acked) const override { return int(list(acked).size()); }
    // Reads through QList::at, so `row` must lie in 0 to AlarmCount(acked) - 1; the server is
    // expected to ask only for rows below the count it got.
    TConsoleObserver::Alarm AlarmAt(bool acked, int row) const override
    {
        return list(acked).at(row);
    }
    // True for the unacknowledged list and false for the acknowledged one, matching how the tests
    // fill them: `unacked` newest first, `acked_` newest last. alarmsLimitKeepsTheNewest relies on
    // this to expect the first rows of one list and the last rows of the other.
    bool NewestOnTop(bool acked) const override { return !acked; }
    QList<Server> Servers() const override { return servers; }
    QList<DataStore> DataStores() const override { return stores; }
    QList<Outbox> Outboxes() const override { return outboxes; }
    QString NotReadyReason() const override { return notReady; }
    qint64 IntakeQueueValues() const override { return intake; }
    int DdeConversations() const override { return conversations; }
    bool InFlood() const override { return flood; }
    Pair PairRole() const override { return pair; }

    // Hands back a reference to the chosen field, so every override reads the list as it stands at
    // the moment of the call.
    const QList<TConsoleObserver::Alarm> &list(bool acked) const
    {
        return acked ? acked_ : unacked;
    }

    QList<TConsoleObserver::Alarm> unacked; // newest first
    QList<TConsoleObserver::Alarm> acked_; // newest last
    QList<Server> servers;
    QList<DataStore> stores;
    QList<Outbox> outboxes;
    QString notReady;
    // Zero intake, no DDE conversations and no flood are the answers a test gets when it sets none
    // of these fields.
    qint64 intake = 0;
    int conversations = 0;
    bool flood = false;
    Pair pair;
};

// Builds an alarm on a fixed day at 10:00 whose seconds are id % 60, so id 2 gives 10:00:02 and
// ids 101 to 110 give 41 to 50 seconds. The text is "Alarm <id> for <station>.<sensor>", e.g.
// "Alarm 2 for RIVER1.STAGE".
TConsoleObserver::Alarm alarm(
    qint64 id, quint8 kind, const QString &station = "RIVER1", const QString &sensor = "STAGE")
{
    // The first arg() fills %1 with the id, then the two-argument arg() fills %2 and %3 in one
    // pass; the QDateTime has no zone given, so it is local time.
    return { id, QDateTime(QDate(2024, 5, 1), QTime(10, 0, int(id % 60))), kind, station, sensor,
        QStringLiteral("Alarm %1 for %2.%3").arg(id).arg(station, sensor) };
}

// A web face over a FakeSource, with its status lines kept.
struct Face
{
    // The face takes ownership of the FakeSource; `source` keeps a plain pointer to it that is
    // valid as long as `face` lives. The status-line lambda captures this Face's address, so a
    // Face must stay where it was built for `lines` to collect the face's output.
    Face()
    {
        auto owned = std::make_unique<FakeSource>();
        // Taken before the move, since `owned` is empty once moved into TWebFace.
        source = owned.get();
        face = std::make_unique<TWebFace>(
            std::move(owned), [this](const QString &line) { lines.append(line); });
    }
    // Serves the [Web] section given (Listen, CertFile, ... as in the suite configuration).
    void start(const QStringList &listen, const QString &cert = {}, const QString &key = {},
        const QString &passwords = {})
    {
        // Only the four web fields are set; every other setting keeps its default, and
        // TWebSettings::FromSuite turns these into the settings Start serves.
        TSuiteConfig config;
        config.WebListen = listen;
        config.WebCertFile = cert;
        config.WebKeyFile = key;
        config.WebPasswordFile = passwords;
        face->Start(TWebSettings::FromSuite(config));
    }
    quint16 port(int i = 0) const { return face->Ports().value(i); }

    FakeSource *source = nullptr;
    std::unique_ptr<TWebFace> face;
    // Every status line the face reports, in order; tests filter it for the error or announcement
    // they expect.
    QStringList lines;
};

// Opens with truncation, writes, then sets the mode; the && chain stops at the first failing step
// and returns false. QFile::write returns -1 on error, hence the >= 0 test.
bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) >= 0
        && file.setPermissions(permissions);
}

// Runs "openssl passwd -6" with a fixed salt, so the same password always gives the same SHA-512
// crypt hash beginning "$6$". If openssl is missing or takes longer than 30 s the output is empty,
// which initTestCase catches with its "$6$" check.
QByteArray sha512Crypt(const QByteArray &password)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("passwd"), QStringLiteral("-6"), QStringLiteral("-salt"),
            QStringLiteral("nbalarmsalt"), QString::fromUtf8(password) });
    openssl.waitForFinished(30000);
    return openssl.readAllStandardOutput().trimmed();
}

// Asks libxcrypt for a "$y$" (yescrypt) salt at its default cost, with no random bytes passed so
// the library supplies its own, and hashes the password with it. An empty result means a salt
// could not be made or crypt_r reported failure.
QByteArray yescrypt(const QByteArray &password)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt))
        return {};
    // Zeroed before first use, as crypt_r expects of its work area.
    crypt_data data {};
    const char *hash = crypt_r(password.constData(), salt, &data);
    // libxcrypt signals failure with a string that starts with '*', so such a result is turned
    // into an empty array as well.
    return hash && *hash != '*' ? QByteArray(hash) : QByteArray();
}

// Accepts only a full date and time to the second with an explicit zone, either "Z" or an offset
// like "+02:00"; "…T10:00:02" without a zone, or with fractional seconds, does not match, as the
// pattern is anchored at both ends.
const QRegularExpression IsoWithOffset(
    QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$)"));

} // namespace

// Each test builds its own Face and server, so nothing carries over between them except the
// certificate, key and password file that initTestCase puts in the shared temporary directory.
class TestWebServer : public QObject
{
    Q_OBJECT

private:
    // Removed with its files when the test object is destroyed; m_cert, m_key and m_passwords are
    // paths inside it, set in initTestCase.
    QTemporaryDir m_dir;
    QString m_cert, m_key, m_passwords;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(SmtpTestServer::MakeCertificate(
            m_dir.path(), QStringLiteral("web"), QStringLiteral("IP:127.0.0.1")));
        m_cert = m_dir.filePath(QStringLiteral("web.pem"));
        m_key = m_dir.filePath(QStringLiteral("web.key"));
        m_passwords = m_dir.filePath(QStringLiteral("passwords"));
        // The password file has a comment line and one user, "duty", with a SHA-512 crypt hash;
        // owner-only read and write, since addressBeyondTheLoopbackNeedsTlsAndPassword shows a
        // file others may read is refused.
        const QByteArray hash = sha512Crypt("duty-secret");
        QVERIFY(hash.startsWith("$6$"));
        QVERIFY(writeFile(m_passwords, "# the web face's users\nduty:" + hash + "\n",
            QFile::ReadOwner | QFile::WriteOwner));
    }

    void alarmsAnswerCarriesEveryField()
    {
        Face f;
        // Two unacknowledged alarms, newest (id 2) first; the second has an empty sensor, as a
        // station-wide no-data alarm does.
        f.source->unacked
            = { alarm(2, AlarmKind::HighHigh), alarm(1, AlarmKind::NoData, "RIVER2", {}) };
        f.source->acked_ = { alarm(0, AlarmKind::Low) };
        f.start({ QStringLiteral("127.0.0.1:0") });
        QVERIFY(f.port() != 0);

        const Answer answer = get(f.port(), "/api/v1/alarms");
        QCOMPARE(answer.Status, 200);
        QCOMPARE(answer.Headers.value("content-type"), QByteArray("application/json"));
        const QJsonObject root = answer.json().object();
        const QJsonArray unacked = root.value("unacknowledged").toArray();
        QCOMPARE(unacked.size(), 2);
        const QJsonObject first = unacked.at(0).toObject();
        // QJsonObject::keys() is sorted, so this checks that exactly these six keys are present,
        // not the order in which the server wrote them.
        QCOMPARE(first.keys(), QStringList({ "id", "kind", "sensor", "station", "text", "time" }));
        QCOMPARE(first.value("id").toInteger(), 2);
        QCOMPARE(first.value("kind").toString(), QStringLiteral("HighHigh"));
        QCOMPARE(first.value("station").toString(), QStringLiteral("RIVER1"));
        QCOMPARE(first.value("sensor").toString(), QStringLiteral("STAGE"));
        QCOMPARE(first.value("text").toString(), QStringLiteral("Alarm 2 for RIVER1.STAGE"));
        // The time must carry an explicit zone, and read back it must equal the local 10:00:02
        // that alarm() made from id 2.
        QVERIFY2(IsoWithOffset.match(first.value("time").toString()).hasMatch(),
            qPrintable(first.value("time").toString()));
        QCOMPARE(QDateTime::fromString(first.value("time").toString(), Qt::ISODate),
            QDateTime(QDate(2024, 5, 1), QTime(10, 0, 2)));
        // A station's no-data alarm names no sensor.
        QCOMPARE(unacked.at(1).toObject().value("kind").toString(), QStringLiteral("NoData"));
        // The empty sensor goes out as JSON null, not as an empty string.
        QVERIFY(unacked.at(1).toObject().value("sensor").isNull());
        QCOMPARE(root.value("acknowledged").toArray().at(0).toObject().value("kind").toString(),
            QStringLiteral("Low"));
    }

    // ?limit keeps the newest of each list: the top of the Alarms list, the bottom of the Acked.
    void alarmsLimitKeepsTheNewest()
    {
        Face f;
        // Unacknowledged ids run 10 down to 1 (newest first), acknowledged ids 101 to 110 (newest
        // last); limit=3 must keep 10, 9, 8 and 108, 109, 110, each in its list's own order.
        for (int i = 10; i > 0; --i)
            f.source->unacked.append(alarm(i, AlarmKind::High));
        for (int i = 1; i <= 10; ++i)
            f.source->acked_.append(alarm(100 + i, AlarmKind::High));
        f.start({ QStringLiteral("127.0.0.1:0") });
        const QJsonObject root = get(f.port(), "/api/v1/alarms?limit=3").json().object();
        auto ids = [&](const char *list) {
            QList<qint64> out;
            for (const QJsonValue &v : root.value(QLatin1String(list)).toArray())
                out.append(v.toObject().value("id").toInteger());
            return out;
        };
        QCOMPARE(ids("unacknowledged"), QList<qint64>({ 10, 9, 8 }));
        QCOMPARE(ids("acknowledged"), QList<qint64>({ 108, 109, 110 }));
        // A negative or non-numeric limit is a bad request rather than being ignored or clamped.
        QCOMPARE(get(f.port(), "/api/v1/alarms?limit=-1").Status, 400);
        QCOMPARE(get(f.port(), "/api/v1/alarms?limit=x").Status, 400);
    }

    void statusAnswerCarriesEveryField()
    {
        Face f;
        const QDateTime notice(QDate(2024, 5, 1), QTime(9, 59, 0));
        // Each server is {app, connected, last notice}; NBDecode has no notice time, which the
        // answer gives as null.
        f.source->servers = { { "NBSetup", true, notice }, { "NBDecode", false, {} } };
        // A store with an empty status is reported with a null status, as checked below.
        f.source->stores = { { "NBRIVER", "OK" }, { "ARCHIVE", "" } };
        // Each outbox is {channel, waiting, retrying, failed}: email 3, 1, 0 and pager 0, 0, 2,
        // the numbers the checks below expect.
        f.source->outboxes = { { TConsoleObserver::Channel::Email, 3, 1, 0 },
            { TConsoleObserver::Channel::Pager, 0, 0, 2 } };
        // Status lines are fed through the face's observer before Start; the answer drops the part
        // before the four spaces and lists the newest first, so the "Error 4: …" line comes out at
        // index 0 with "error" true.
        f.face->Observer().StatusLineAdded(QStringLiteral("01/05/2024 10:00:00    Ready.."));
        f.face->Observer().StatusLineAdded(
            QStringLiteral("01/05/2024 10:00:01    Error 4: NB Setup is not running"));
        f.start({ QStringLiteral("127.0.0.1:0") });

        const Answer answer = get(f.port(), "/api/v1/status");
        QCOMPARE(answer.Status, 200);
        const QJsonObject root = answer.json().object();
        // Only presence is checked here; the values of most keys are checked further down.
        for (const char *key :
            { "version", "node", "started", "servers", "datastores", "outboxes", "status_lines" })
            QVERIFY2(root.contains(QLatin1String(key)), key);
        QVERIFY(!root.value("version").toString().isEmpty());
        QVERIFY(IsoWithOffset.match(root.value("started").toString()).hasMatch());

        const QJsonArray servers = root.value("servers").toArray();
        QCOMPARE(servers.size(), 2);
        QCOMPARE(servers.at(0).toObject().value("app").toString(), QStringLiteral("NBSetup"));
        QCOMPARE(servers.at(0).toObject().value("connected").toBool(), true);
        QCOMPARE(QDateTime::fromString(
                     servers.at(0).toObject().value("last_notice").toString(), Qt::ISODate),
            notice);
        QVERIFY(servers.at(1).toObject().value("last_notice").isNull());

        const QJsonArray stores = root.value("datastores").toArray();
        QCOMPARE(stores.at(0).toObject().value("name").toString(), QStringLiteral("NBRIVER"));
        QCOMPARE(stores.at(0).toObject().value("status").toString(), QStringLiteral("OK"));
        QVERIFY(stores.at(1).toObject().value("status").isNull());

        const QJsonObject email = root.value("outboxes").toObject().value("email").toObject();
        QCOMPARE(email.value("waiting").toInt(), 3);
        QCOMPARE(email.value("retrying").toInt(), 1);
        QCOMPARE(email.value("failed").toInt(), 0);
        QCOMPARE(
            root.value("outboxes").toObject().value("pager").toObject().value("failed").toInt(), 2);

        const QJsonArray lines = root.value("status_lines").toArray();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0).toObject().value("text").toString(),
            QStringLiteral("Error 4: NB Setup is not running"));
        QCOMPARE(lines.at(0).toObject().value("error").toBool(), true);
        QCOMPARE(lines.at(1).toObject().value("error").toBool(), false);
        QVERIFY(IsoWithOffset.match(lines.at(0).toObject().value("time").toString()).hasMatch());
    }

    void statusKeepsTheLastHundredLines()
    {
        Face f;
        // 150 lines numbered 0 to 149, each with a dummy "t" before the four spaces, which is
        // dropped like a timestamp.
        for (int i = 0; i < 150; ++i)
            f.face->Observer().StatusLineAdded(QStringLiteral("t    line %1").arg(i));
        f.start({ QStringLiteral("127.0.0.1:0") });
        const QJsonArray lines
            = get(f.port(), "/api/v1/status").json().object().value("status_lines").toArray();
        QCOMPARE(lines.size(), 100);
        QCOMPARE(lines.first().toObject().value("text").toString(), QStringLiteral("line 149"));
        QCOMPARE(lines.last().toObject().value("text").toString(), QStringLiteral("line 50"));
    }

    // Rows give a path, the status expected, the start of the content type and the exact
    // cache-control. The page and its files are "no-cache" (revalidated), the API, metrics and
    // probes "no-store"; a path with "../" gets the same 404 as any unknown path.
    void everyAnswerCarriesTheSecurityHeaders_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("cache");
        QTest::newRow("page") << QByteArray("/") << 200 << QByteArray("text/html")
                              << QByteArray("no-cache");
        QTest::newRow("script") << QByteArray("/status.js") << 200 << QByteArray("text/javascript")
                                << QByteArray("no-cache");
        QTest::newRow("style") << QByteArray("/status.css") << 200 << QByteArray("text/css")
                               << QByteArray("no-cache");
        QTest::newRow("status") << QByteArray("/api/v1/status") << 200
                                << QByteArray("application/json") << QByteArray("no-store");
        QTest::newRow("alarms") << QByteArray("/api/v1/alarms") << 200
                                << QByteArray("application/json") << QByteArray("no-store");
        QTest::newRow("metrics") << QByteArray("/metrics") << 200
                                 << QByteArray("text/plain; version=0.0.4")
                                 << QByteArray("no-store");
        QTest::newRow("healthy") << QByteArray("/-/healthy") << 200 << QByteArray("text/plain")
                                 << QByteArray("no-store");
        QTest::newRow("unknown") << QByteArray("/etc/passwd") << 404 << QByteArray("text/plain")
                                 << QByteArray("no-store");
        QTest::newRow("dots") << QByteArray("/../../etc/passwd") << 404 << QByteArray("text/plain")
                              << QByteArray("no-store");
    }
    void everyAnswerCarriesTheSecurityHeaders()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, cache);
        Face f;
        f.start({ QStringLiteral("127.0.0.1:0") });
        const Answer answer = get(f.port(), path);
        QCOMPARE(answer.Status, status);
        // Compared by prefix so a charset suffix passes; metricsPassPromtool checks the full
        // metrics type.
        QVERIFY2(answer.Headers.value("content-type").startsWith(contentType),
            answer.Headers.value("content-type").constData());
        // Every answer, the 404s included, carries the same content security policy and nosniff
        // header.
        QCOMPARE(answer.Headers.value("content-security-policy"), QByteArray("default-src 'self'"));
        QCOMPARE(answer.Headers.value("x-content-type-options"), QByteArray("nosniff"));
        QCOMPARE(answer.Headers.value("cache-control"), cache);
    }

    // The page is self-contained: its script and style come from this server only.
    void pageFetchesNothingElsewhere()
    {
        Face f;
        f.start({ QStringLiteral("127.0.0.1:0") });
        const QByteArray page = get(f.port(), "/").Body;
        // The page loads its script and style by relative name from this server.
        QVERIFY(page.contains("<script src=\"status.js\""));
        QVERIFY(page.contains("href=\"status.css\""));
        // No "http:", "https:" or "//" anywhere in the page, so it holds no absolute or
        // protocol-relative URL at all.
        QVERIFY(!page.contains("http:") && !page.contains("https:") && !page.contains("//"));
        // The script is checked not to contain innerHTML.
        QVERIFY(!get(f.port(), "/status.js").Body.contains("innerHTML"));
    }

    // Each request either uses a method other than GET or HEAD or carries a body; the
    // Content-Length values match the bodies, e.g. 11 for the ten characters of {"ack": 1} plus
    // the newline. A GET with a body, fixed-length or chunked, is refused like a POST.
    void requestsThatWouldChangeSomethingAreRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("POST") << QByteArray(
            "POST /api/v1/alarms HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n");
        QTest::newRow("POST with a body") << QByteArray(
            "POST /api/v1/alarms HTTP/1.1\r\nHost: t\r\nContent-Length: 11\r\n\r\n{\"ack\": 1}\n");
        QTest::newRow("PUT") << QByteArray(
            "PUT / HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\nhi");
        QTest::newRow("DELETE") << QByteArray("DELETE /api/v1/alarms HTTP/1.1\r\nHost: t\r\n\r\n");
        QTest::newRow("GET with a body") << QByteArray(
            "GET /api/v1/status HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello");
        QTest::newRow("GET chunked")
            << QByteArray("GET /metrics HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: "
                          "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    }
    void requestsThatWouldChangeSomethingAreRefused()
    {
        QFETCH(QByteArray, request);
        Face f;
        f.start({ QStringLiteral("127.0.0.1:0") });
        // Sends the raw bytes as given, so the request line and headers reach the server exactly
        // as written in the row; these Faces have no operator commands set.
        const Answer answer = WebClient::request(f.port(), request);
        QCOMPARE(answer.Status, 405);
        // The refusal names the methods that are allowed and still carries the security headers.
        QCOMPARE(answer.Headers.value("allow"), QByteArray("GET, HEAD"));
        QCOMPARE(answer.Headers.value("content-security-policy"), QByteArray("default-src 'self'"));
    }

    void readyFollowsTheSubscriptions()
    {
        Face f;
        // A non-empty reason makes the console not ready; the source is read on each request, so
        // clearing the field below turns /-/ready to 200 without restarting the server.
        f.source->notReady = QStringLiteral("the decoder NBDecode is not subscribed");
        f.start({ QStringLiteral("127.0.0.1:0") });
        Answer answer = get(f.port(), "/-/ready");
        QCOMPARE(answer.Status, 503);
        QVERIFY2(answer.Body.contains("NBDecode is not subscribed"), answer.Body.constData());
        // Health does not depend on readiness: /-/healthy stays 200 while /-/ready is 503.
        QCOMPARE(get(f.port(), "/-/healthy").Status, 200);
        f.source->notReady.clear();
        QCOMPARE(get(f.port(), "/-/ready").Status, 200);
    }

    // A console of a pair says its role (and the lease's epoch and leader) in the status and in
    // a header of /-/ready, which stays 200 for a standby that is ready: it shows and sounds.
    void roleIsInTheStatusAndTheReadyHeader_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<qint64>("epoch");
        QTest::addColumn<QString>("leader");
        // A single console has epoch 0 and no leader; the pair roles each carry an epoch and a
        // leader's name.
        QTest::newRow("single console") << "single" << qint64(0) << "";
        QTest::newRow("leader") << "leader" << qint64(7) << "ops-a";
        QTest::newRow("standby") << "standby" << qint64(8) << "ops-b";
        QTest::newRow("alone") << "alone" << qint64(8) << "ops-b";
    }
    void roleIsInTheStatusAndTheReadyHeader()
    {
        QFETCH(QString, role);
        QFETCH(qint64, epoch);
        QFETCH(QString, leader);
        Face f;
        // Pair is {role, epoch, leader}, taken from the row.
        f.source->pair = { role, epoch, leader };
        f.start({ QStringLiteral("127.0.0.1:0") });
        const QJsonObject status = get(f.port(), "/api/v1/status").json().object();
        QCOMPARE(status.value("role").toString(), role);
        // The epoch and leader keys appear only when the role is not "single".
        QCOMPARE(status.contains("epoch"), role != "single");
        QCOMPARE(status.contains("leader"), role != "single");
        if (role != "single") {
            QCOMPARE(status.value("epoch").toInteger(), epoch);
            QCOMPARE(status.value("leader").toString(), leader);
        }
        const Answer ready = get(f.port(), "/-/ready");
        // Every role, standby and alone included, is ready with the same body; only the
        // nb-alarm-role header tells them apart.
        QCOMPARE(ready.Status, 200);
        QCOMPARE(ready.Body, QByteArray("NB Alarm is ready.\n"));
        QCOMPARE(ready.Headers.value("nb-alarm-role"), role.toUtf8());
    }

    // promtool (Prometheus' own checker) has nothing to say about the exposition, also with
    // label values that need escaping; the counters carry what was announced.
    void metricsPassPromtool()
    {
        Face f;
        f.source->unacked = { alarm(1, AlarmKind::HighHigh) };
        f.source->servers
            = { { "NBSetup", true, QDateTime::currentDateTime() }, { "NBDecode", false, {} } };
        f.source->stores = { { "NB\"RIVER\\1\nX", "OK" }, { "ARCHIVE", "FAIL" } };
        f.source->outboxes = { { TConsoleObserver::Channel::Email, 2, 0, 0 } };
        f.source->intake = 7;
        f.source->conversations = 3;
        f.source->flood = true;
        TConsoleObserver &observer = f.face->Observer();
        // Two values evaluated and two HighHigh alarms raised give counters of 2; a kind never
        // raised, such as NoApp, still appears with 0.
        observer.ValuesEvaluated(2);
        observer.AlarmRaised(AlarmKind::HighHigh);
        observer.AlarmRaised(AlarmKind::HighHigh);
        observer.AlarmRaised(AlarmKind::None); // a line without a kind counts nowhere
        // A fax sent about 3 s after its start time lands above the 2 s bucket and inside the 5 s
        // one, so the expected buckets read 0 and 1 with a count of 1.
        observer.NotificationFinished(TConsoleObserver::Channel::Fax,
            TConsoleObserver::Result::Sent, QDateTime::currentDateTime().addSecs(-3));
        // The trailing 4 is a count, so one call reports four pager notifications dropped by the
        // limit; the start time is empty.
        observer.NotificationFinished(
            TConsoleObserver::Channel::Pager, TConsoleObserver::Result::DroppedByLimit, {}, 4);
        f.start({ QStringLiteral("127.0.0.1:0") });

        const Answer answer = get(f.port(), "/metrics");
        QCOMPARE(answer.Status, 200);
        QCOMPARE(answer.Headers.value("content-type"),
            QByteArray("text/plain; version=0.0.4; charset=utf-8"));
        const QByteArray &text = answer.Body;
        for (const char *line :
            { "nbalarm_values_evaluated_total 2\n", "nbalarm_alarms_total{kind=\"HighHigh\"} 2\n",
                "nbalarm_alarms_total{kind=\"NoApp\"} 0\n", "nbalarm_alarms_unacknowledged 1\n",
                "nbalarm_notifications_total{channel=\"fax\",result=\"sent\"} 1\n",
                "nbalarm_notifications_total{channel=\"pager\",result=\"dropped_by_limit\"} 4\n",
                "nbalarm_notification_queue_jobs{channel=\"email\"} 2\n",
                "nbalarm_notification_latency_seconds_bucket{channel=\"fax\",le=\"2\"} 0\n",
                "nbalarm_notification_latency_seconds_bucket{channel=\"fax\",le=\"5\"} 1\n",
                "nbalarm_notification_latency_seconds_count{channel=\"fax\"} 1\n",
                "nbalarm_server_up{app=\"NBSetup\"} 1\n", "nbalarm_server_up{app=\"NBDecode\"} 0\n",
                "nbalarm_datastore_up{store=\"NB\\\"RIVER\\\\1\\nX\"} 1\n",
                "nbalarm_datastore_up{store=\"ARCHIVE\"} 0\n", "nbalarm_dde_conversations 3\n",
                "nbalarm_intake_queue_values 7\n", "nbalarm_alarm_flood 1\n" })
            QVERIFY2(text.contains(line), line);
        QVERIFY(text.contains("nbalarm_build_info{version=\""));
        // A last-notice timestamp is written only for a server that has a notice time, so NBDecode
        // has no such line.
        QVERIFY(text.contains("nbalarm_server_last_notice_timestamp_seconds{app=\"NBSetup\"} "));
        QVERIFY(!text.contains("nbalarm_server_last_notice_timestamp_seconds{app=\"NBDecode\"}"));

        QProcess promtool;
        // Merged channels put any complaint, from stdout or stderr, into `said`.
        promtool.setProcessChannelMode(QProcess::MergedChannels);
        promtool.start(
            QStringLiteral("promtool"), { QStringLiteral("check"), QStringLiteral("metrics") });
        QVERIFY(promtool.waitForStarted(30000));
        // promtool reads the exposition from standard input; closing the write channel gives it
        // end of input so it can finish. The check passes only with exit code 0 and no output at
        // all, and promtool must be on the PATH to start.
        promtool.write(text);
        promtool.closeWriteChannel();
        QVERIFY(promtool.waitForFinished(30000));
        const QByteArray said = promtool.readAll();
        QVERIFY2(promtool.exitCode() == 0 && said.trimmed().isEmpty(), said.constData());
    }

    void endpointsAreParsed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("secure");
        QTest::newRow("loopback") << "127.0.0.1:9470" << true << "127.0.0.1" << 9470 << false;
        QTest::newRow("default port") << "127.0.0.1" << true << "127.0.0.1" << 9470 << false;
        QTest::newRow("localhost") << "localhost:8080" << true << "127.0.0.1" << 8080 << false;
        QTest::newRow("v6 loopback") << "[::1]:9471" << true << "::1" << 9471 << false;
        QTest::newRow("v6 bare") << "::1" << true << "::1" << 9470 << false;
        QTest::newRow("any port") << "127.0.0.1:0" << true << "127.0.0.1" << 0 << false;
        QTest::newRow("lan") << "192.168.1.20:9470" << true << "192.168.1.20" << 9470 << true;
        QTest::newRow("every address") << "0.0.0.0:9470" << true << "0.0.0.0" << 9470 << true;
        QTest::newRow("v6 any") << "[::]:9470" << true << "::" << 9470 << true;
        QTest::newRow("host name") << "hydro1:9470" << false << "" << 0 << false;
        QTest::newRow("port too big") << "127.0.0.1:70000" << false << "" << 0 << false;
        QTest::newRow("no port") << "127.0.0.1:" << false << "" << 0 << false;
        QTest::newRow("open bracket") << "[::1:9470" << false << "" << 0 << false;
        QTest::newRow("junk after bracket") << "[::1]x9470" << false << "" << 0 << false;
        QTest::newRow("empty host") << ":9470" << false << "" << 0 << false;
    }
    void endpointsAreParsed()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const std::optional<TWebSettings::Endpoint> endpoint = TWebSettings::ParseEndpoint(text);
        QCOMPARE(endpoint.has_value(), valid);
        // Invalid rows stop here, so their remaining columns are never read.
        if (!valid)
            return;
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(bool, secure);
        // Compared as QHostAddress, so the textual form of an address does not matter.
        QCOMPARE(endpoint->Address, QHostAddress(address));
        QCOMPARE(int(endpoint->Port), port);
        QCOMPARE(endpoint->Secure, secure);
    }

    // An address beyond the loopback without all it needs is not served, with an error line
    // that says why; the loopback address beside it is served all the same.
    void addressBeyondTheLoopbackNeedsTlsAndPassword_data()
    {
        // A missing certificate or key is reported as needing TLS even when the password file is
        // fine ("no key" uses the good file), so TLS is judged before the password file; with TLS
        // present, a missing, world-readable or userless password file each gives its own reason.
        QTest::addColumn<bool>("cert");
        QTest::addColumn<bool>("key");
        QTest::addColumn<QString>("passwordMode"); // "none", "0600", "0644", "empty"
        QTest::addColumn<QString>("why");
        QTest::newRow("nothing") << false << false << "none"
                                 << "needs TLS";
        QTest::newRow("no key") << true << false << "0600"
                                << "needs TLS";
        QTest::newRow("no password file") << true << true << "none"
                                          << "needs a PasswordFile";
        QTest::newRow("password file others read") << true << true << "0644"
                                                   << "may be read by others";
        QTest::newRow("password file names nobody") << true << true << "empty"
                                                    << "names no user";
    }
    void addressBeyondTheLoopbackNeedsTlsAndPassword()
    {
        QFETCH(bool, cert);
        QFETCH(bool, key);
        QFETCH(QString, passwordMode);
        QFETCH(QString, why);
        QString passwords;
        // "0644" writes a new file that group and others may read, "empty" one with only a
        // comment, "0600" uses the shared file; "none" leaves the path empty.
        if (passwordMode == QLatin1String("0644")) {
            passwords = m_dir.filePath(QStringLiteral("readable"));
            QVERIFY(writeFile(passwords, "duty:" + sha512Crypt("x") + "\n",
                QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        } else if (passwordMode == QLatin1String("empty")) {
            passwords = m_dir.filePath(QStringLiteral("nobody"));
            QVERIFY(writeFile(passwords, "# nobody yet\n", QFile::ReadOwner | QFile::WriteOwner));
        } else if (passwordMode == QLatin1String("0600")) {
            passwords = m_passwords;
        }
        Face f;
        // The any-address comes first and the loopback second; both ask for a system-picked port.
        f.start({ QStringLiteral("0.0.0.0:0"), QStringLiteral("127.0.0.1:0") },
            cert ? m_cert : QString(), key ? m_key : QString(), passwords);
        // Only the loopback listener exists, so port() is its port.
        QCOMPARE(f.face->Ports().size(), 1); // the loopback only
        // Exactly one line names the refused endpoint; it must begin with "Error" and contain the
        // reason from the row.
        const QStringList errors = f.lines.filter(QStringLiteral("0.0.0.0:0 is not served"));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QLatin1String("Error")), qPrintable(errors.first()));
        QVERIFY2(errors.first().contains(why), qPrintable(errors.first()));
        QCOMPARE(get(f.port(), "/-/healthy").Status, 200);
    }

    // With TLS and a password file: no password, a wrong one and an unknown user are refused,
    // the right one passes; plain HTTP on the TLS port gets no answer at all.
    void secureAddressAsksForThePassword()
    {
        Face f;
        // With certificate, key and an owner-only password file the any-address is served, and a
        // status line announces it as https.
        f.start({ QStringLiteral("0.0.0.0:0") }, m_cert, m_key, m_passwords);
        QCOMPARE(f.face->Ports().size(), 1);
        QVERIFY2(f.lines.filter(QStringLiteral("https://0.0.0.0:")).size() == 1,
            qPrintable(f.lines.join('\n')));
        const quint16 port = f.port();

        // With no Authorization header the answer is 401 with a Basic challenge; a wrong password,
        // an unknown user and a Bearer header get 401 as well.
        Answer answer = get(port, "/api/v1/status", true);
        QCOMPARE(answer.Status, 401);
        QVERIFY(answer.Headers.value("www-authenticate").startsWith("Basic realm="));
        QCOMPARE(get(port, "/api/v1/status", true, basic("duty", "wrong")).Status, 401);
        QCOMPARE(get(port, "/api/v1/status", true, basic("nobody", "duty-secret")).Status, 401);
        QCOMPARE(get(port, "/api/v1/status", true, "Bearer duty-secret").Status, 401);
        answer = get(port, "/api/v1/status", true, basic("duty", "duty-secret"));
        QCOMPARE(answer.Status, 200);
        QVERIFY(answer.json().object().contains("status_lines"));
        // Remembered: the same credential again, and the page with it.
        QCOMPARE(get(port, "/", true, basic("duty", "duty-secret")).Status, 200);

        // A plain TCP connection to the TLS port: `refused.Status` of 0 means no HTTP answer came
        // back within 10 s, and the server then drops the connection.
        std::unique_ptr<QTcpSocket> plain = connectTo(port, false);
        const Answer refused
            = exchange(*plain, "GET /api/v1/status HTTP/1.1\r\nHost: t\r\n\r\n", 10000);
        QCOMPARE(refused.Status, 0);
        QTRY_COMPARE_WITH_TIMEOUT(plain->state(), QAbstractSocket::UnconnectedState, 10000);
    }

    // Over TLS an operator's command takes the password file's user as its operator; a bearer
    // token is no credential there.
    void secureCommandsActForThePasswordsUser()
    {
        // Records each Acknowledge as "<first id> <comment> <who>" and reports success with the
        // number of ids; the other commands return a default Outcome.
        struct Commands final : TOperatorCommands
        {
            Outcome Acknowledge(
                const QList<qint64> &ids, const QString &comment, const QString &who) override
            {
                seen << QStringLiteral("%1 %2 %3").arg(ids.value(0)).arg(comment, who);
                return { true, {}, int(ids.size()) };
            }
            Outcome Shelve(const QString &, int, const QString &, const QString &) override
            {
                return {};
            }
            Outcome Unshelve(const QString &, const QString &) override { return {}; }
            QList<Shelf> Shelved() const override { return {}; }
            QStringList seen;
        } commands;
        Face f;
        f.face->SetOperator(&commands, {});
        f.start({ QStringLiteral("0.0.0.0:0") }, m_cert, m_key, m_passwords);
        // Only the any-address is served, and no token is made without a loopback address.
        QVERIFY(f.face->Token().isEmpty()); // no loopback address: no token
        // Builds a raw POST of {"ids": [5], "comment": "seen"} with its Content-Length computed
        // from the body, sent to the TLS port with the given Authorization.
        const auto ack = [&](const QByteArray &authorization) {
            const QByteArray body = R"({"ids": [5], "comment": "seen"})";
            return request(f.port(),
                "POST /api/v1/alarms/ack HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                "Authorization: "
                    + authorization + "\r\nContent-Length: " + QByteArray::number(body.size())
                    + "\r\n\r\n" + body,
                true);
        };
        QCOMPARE(ack("Bearer 0123").Status, 401);
        QCOMPARE(ack(basic("duty", "wrong")).Status, 401);
        // Refused requests never reach the commands: nothing has been recorded yet.
        QCOMPARE(commands.seen, QStringList());
        QCOMPARE(ack(basic("duty", "duty-secret")).Status, 200);
        // The command ran once, for alarm 5 with comment "seen", with the password file's user
        // "duty" as the operator.
        QCOMPARE(commands.seen, QStringList { "5 seen duty" });
    }

    void passwordHashes_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("hash");
        QTest::addColumn<bool>("matches");
        // Both hashes are made once for the rows: the SHA-512 one through openssl, the yescrypt
        // one through libxcrypt.
        const QByteArray sha = sha512Crypt("s3cret");
        const QByteArray yes = yescrypt("s3cret");
        QTest::newRow("sha512 right") << QByteArray("s3cret") << sha << true;
        // A trailing space or a changed letter case is a different password.
        QTest::newRow("sha512 wrong") << QByteArray("s3cret ") << sha << false;
        QTest::newRow("yescrypt right") << QByteArray("s3cret") << yes << true;
        QTest::newRow("yescrypt wrong") << QByteArray("S3cret") << yes << false;
        // A "!" entry, a "*0" entry and an empty hash never match, not even an empty password.
        QTest::newRow("locked account") << QByteArray("s3cret") << QByteArray("!") << false;
        QTest::newRow("failure marker") << QByteArray("") << QByteArray("*0") << false;
        QTest::newRow("empty hash") << QByteArray("") << QByteArray("") << false;
    }
    void passwordHashes()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, hash);
        QFETCH(bool, matches);
        QCOMPARE(TWebPasswords::Matches(password, hash), matches);
    }

    // A port in use: an error line, the other addresses are served, nothing else happens.
    void portInUseGivesAnErrorLine()
    {
        // Holds a system-picked loopback port so that the face's first endpoint cannot listen
        // there.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        Face f;
        f.start({ QStringLiteral("127.0.0.1:%1").arg(holder.serverPort()),
            QStringLiteral("127.0.0.1:0") });
        // Only the second, free endpoint is served; exactly one error line names the held port,
        // and that listener answers normally.
        QCOMPARE(f.face->Ports().size(), 1);
        QVERIFY2(
            f.lines.filter(QStringLiteral("Error: Web: cannot listen at 127.0.0.1:%1")
                               .arg(holder.serverPort()))
                    .size()
                == 1,
            qPrintable(f.lines.join('\n')));
        QCOMPARE(get(f.port(), "/-/healthy").Status, 200);
    }

    // Another peer (127.0.0.2) that opens many idle connections holds at most 16 of them; the
    // owner's requests are served meanwhile. Once 64 are held in all, even the owner waits,
    // until the idle ones reach their time-out.
    void connectionLimitsHold()
    {
        Face f;
        // Set before Start, so the 5 s time-out covers every connection the test opens.
        f.face->Connections().SetRequestTimeout(5000);
        f.start({ QStringLiteral("127.0.0.1:0") });
        const quint16 port = f.port();

        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 64; ++i)
            idle.push_back(
                connectTo(port, false, QHostAddress::LocalHost, QHostAddress("127.0.0.2")));
        QTRY_COMPARE_WITH_TIMEOUT(
            f.face->Connections().Count(), TWebConnections::MaxPerAddress, 10000);
        // Those beyond the limit are told so and closed.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::count_if(idle.begin(), idle.end(),
                [](const auto &s) { return s->state() == QAbstractSocket::UnconnectedState; })
                == 64 - TWebConnections::MaxPerAddress,
            10000);
        QCOMPARE(get(port, "/api/v1/status").Status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(
            f.face->Connections().Count(), TWebConnections::MaxPerAddress, 10000);

        // Three more peers fill the server up.
        for (const char *peer : { "127.0.0.3", "127.0.0.4", "127.0.0.5" })
            for (int i = 0; i < TWebConnections::MaxPerAddress; ++i)
                idle.push_back(connectTo(port, false, QHostAddress::LocalHost, QHostAddress(peer)));
        QTRY_COMPARE_WITH_TIMEOUT(
            f.face->Connections().Count(), TWebConnections::MaxConnections, 10000);
        std::unique_ptr<QTcpSocket> owner = connectTo(port, false);
        const Answer full = exchange(*owner, "GET /-/healthy HTTP/1.1\r\nHost: t\r\n\r\n");
        QCOMPARE(full.Status, 503);

        // The idle connections are closed at their time-out; the owner is served again.
        QTRY_COMPARE_WITH_TIMEOUT(f.face->Connections().Count(), 0, 10000);
        QCOMPARE(get(port, "/-/healthy").Status, 200);
    }

    // A connection that sends half a request is closed at the time-out.
    void halfARequestIsClosedAtTheTimeOut()
    {
        Face f;
        // A 1 s time-out; the request below lacks the blank line that ends its headers, so it is
        // never complete.
        f.face->Connections().SetRequestTimeout(1000);
        f.start({ QStringLiteral("127.0.0.1:0") });
        std::unique_ptr<QTcpSocket> slow = connectTo(f.port(), false);
        QVERIFY(QTest::qWaitFor(
            [&] { return slow->state() == QAbstractSocket::ConnectedState; }, 5000));
        slow->write("GET /api/v1/status HTTP/1.1\r\nHost: t\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(slow->state(), QAbstractSocket::UnconnectedState, 10000);
        // The server closes the connection without writing any answer.
        QVERIFY(slow->readAll().isEmpty());
    }
};

// A QCoreApplication main without a GUI; the .moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestWebServer)
#include "tst_web_server.moc"
