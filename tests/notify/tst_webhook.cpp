/*
 * Checks the web hook notification path end to end against local HTTP servers: request shapes
 * built per format, credentials read from token files, how each server answer is classified for
 * retrying, TLS trust, capped answer reading, retries and give-ups in a running channel under a
 * mock clock, journal rows that survive a restart, and the scheduler's per-alarm counting. The
 * shared server `m_http` starts once in `initTestCase` and is reset by `init` before every test
 * function and data row. The client's `Send` blocks, so direct client tests run it on a worker
 * thread while this thread keeps serving events for the server.
 */
#include "journal/TSqliteJournal.h"
#include "model/TAlarmItem.h"
#include "notify/NotifyTestSupport.h"
#include "notify/RecordingJournal.h"
#include "notify/TNotificationScheduler.h"
#include "notify/webhook/TWebhookChannel.h"
#include "notify/webhook/TWebhookClient.h"
#include "notify/webhook/TWebhookJobItem.h"
#include "notify/webhook/TWebhookThread.h"
#include "support/HttpTestServer.h"
#include "support/MockClock.h"
#include "support/SmtpTestServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

namespace {

// Serves as the bearer credential in token files; several checks assert that it never shows in
// console lines or error texts.
const QString Token = QStringLiteral("syt_c2VjcmV0LXRva2Vu_0123456789");

// The console as the senders see it: lines arrive from their threads.
class LockedConsole final : public ConsoleServicesStub
{
public:
    // Sets the inherited detail level; tests pass `DetailHigh` to see retry lines and 0 to show
    // that failures still appear at the lowest level.
    explicit LockedConsole(int detail = 1) { Detail = detail; }
    void AddStatusLine(const QString &text) override
    {
        // Sender threads of a running channel append lines while the test thread reads them, so
        // every access takes the lock.
        QMutexLocker lock(&m_lock);
        m_lines.append(text);
    }
    QStringList Lines() const
    {
        QMutexLocker lock(&m_lock);
        // Returns a copy made under the lock, so callers iterate without holding it.
        return m_lines;
    }
    bool Has(const QString &part) const
    {
        // Works on a snapshot from `Lines`, so lines appended meanwhile are only seen on the next
        // call; the match is on a substring, not a whole line.
        const QStringList lines = Lines();
        return std::any_of(
            lines.cbegin(), lines.cend(), [&](const QString &l) { return l.contains(part); });
    }

private:
    // Mutable so that the const readers can lock it.
    mutable QMutex m_lock;
    QStringList m_lines;
};

// The value at a path like "attachments/0/content/body/0/text" of a JSON document.
QJsonValue at(const QByteArray &json, const QString &path)
{
    // The parse error is not inspected: an unparsable body gives an empty document, the object
    // branch yields an empty object, and every lookup then returns Undefined, which `formats`
    // reports as a failed check.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    QJsonValue value
        = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    // Empty steps are skipped, so leading, trailing or doubled slashes do not change the result.
    for (const QString &step : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        bool index = false;
        // A step that parses as an integer is taken as an array index; "attachments/0/content"
        // goes to key "attachments", then element 0, then key "content".
        const int i = step.toInt(&index);
        // A missing key or an index past the end gives Undefined, and later steps then stay
        // Undefined.
        value = index ? value.toArray().at(i) : value.toObject().value(step);
    }
    return value;
}

// Builds a record with only target slot 0 filled; the four fields are format, URL, token file and
// room, in that order.
TWebhookRec oneTarget(const QString &format, const QString &url, const QString &tokenFile = {},
    const QString &room = {})
{
    TWebhookRec rec;
    rec.Targets[0] = { format, url, tokenFile, room };
    return rec;
}

} // namespace

// Test object; its fields live for the whole run and are shared by every test function.
class tst_webhook : public QObject
{
    Q_OBJECT

private:
    // Holds the token files, the generated certificate and the journal file, all removed with the
    // object.
    QTemporaryDir m_dir;
    // Plain-HTTP server on this thread; it only answers while this thread processes events.
    HttpTestServer m_http;
    // Path of the owner-only token file written once in `initTestCase`.
    QString m_tokenFile;

    // Writes the credential followed by an extra line, so the expected headers in `credentials`
    // and `formats` prove that only the first line is used. Returns an empty path if the file
    // cannot be opened.
    QString writeToken(const QString &name, const QString &line, QFile::Permissions mode)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(line.toUtf8() + "\nsecond line\n");
        file.close();
        // Permissions are applied after the content is written; the `ReadOther` variant makes the
        // file readable by others, which the client refuses.
        file.setPermissions(mode);
        return path;
    }

    // Runs one request on a thread of its own while the server answers here.
    TWebhookClient::Result sendOff(TWebhookClient &client, const TWebhookFormat::Request &request,
        const QString &tokenFile = {})
    {
        // Atomic because the worker sets it while this thread polls it.
        std::atomic<bool> done { false };
        TWebhookClient::Result result;
        // The lambda captures locals by reference; the join below keeps `result` and `done` alive
        // until the worker has finished.
        std::thread worker([&] {
            result = client.Send(request, tokenFile, {});
            done = true;
        });
        // `qWait` processes events every 5 ms, which lets the server on this thread accept and
        // answer; the 60 s deadline only stops the polling.
        QDeadlineTimer deadline(60000);
        while (!done && !deadline.hasExpired())
            QTest::qWait(5);
        // Joins even after the deadline, so a `Send` that is still blocked makes this wait for it.
        worker.join();
        return result;
    }

    // Builds a slack request with the text "alarm" for the given URL; if `Make` refuses the
    // target, the error is dropped and an empty request is returned.
    TWebhookFormat::Request post(const QString &url)
    {
        QString error;
        TWebhookFormat::Event e;
        e.Text = QStringLiteral("alarm");
        const auto r
            = TWebhookFormat::Make({ QStringLiteral("slack"), url, {}, {} }, e, {}, &error);
        return r.value_or(TWebhookFormat::Request {});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Every test that talks plain HTTP relies on this listening server; a failure here aborts
        // the whole run.
        QVERIFY(m_http.Listen());
        // Owner read and write only, the mode the client accepts for a credential file.
        m_tokenFile
            = writeToken(QStringLiteral("token"), Token, QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(!m_tokenFile.isEmpty());
    }

    void init()
    {
        // Drops requests and handlers from the previous test or row, so each check sees only its
        // own traffic and the default answer.
        m_http.Clear();
        m_http.SetHandler({});
    }

    // Each format's request as its service's public API takes it, through a running channel.
    void formats_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("room");
        QTest::addColumn<bool>("token");
        QTest::addColumn<quint8>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("method");
        // The matrix path ends in a transaction id that varies from run to run, hence the trailing
        // wildcard.
        QTest::addColumn<QByteArray>("path"); // "*" at the end: any rest
        QTest::addColumn<QStringList>("headers"); // "name: value", names in lower case
        QTest::addColumn<QStringList>("json"); // "path=value" in the body; "path" alone: present

        // Quotes, a backslash, CR LF, a tab and a control character; the slack row expects the
        // parsed JSON text to equal it exactly, which only holds if the body escapes all of them.
        const QString hostile = QStringLiteral("ST1.S1 \"HighHigh\" \\ 12.5\r\nsecond line\t\x01");
        // With a base URL ending in "/hook/", the expected path "/hook/api/v2/alerts" shows the
        // API path is joined without a double slash.
        QTest::newRow("alertmanager")
            << "alertmanager" << QString() << false << quint8(AlarmKind::HighHigh)
            << QStringLiteral("ST1.S1 HighHigh 12.5") << QByteArray("POST")
            << QByteArray("/hook/api/v2/alerts") << QStringList { "content-type: application/json" }
            << QStringList { "0/labels/alertname=NBAlarmHighHigh", "0/labels/station=ST1",
                   "0/labels/sensor=S1", "0/labels/group=G1", "0/labels/node=node7",
                   "0/labels/severity=critical", "0/annotations/summary=ST1.S1 HighHigh 12.5",
                   "0/startsAt", "0/generatorURL=http://console:9470/" };
        // A High alarm maps to severity "warning" where HighHigh gives "critical"; an empty header
        // list checks no headers.
        QTest::newRow("alertmanager warning")
            << "alertmanager" << QString() << false << quint8(AlarmKind::High)
            << QStringLiteral("ST1.S1 High") << QByteArray("POST")
            << QByteArray("/hook/api/v2/alerts") << QStringList {}
            << QStringList { "0/labels/alertname=NBAlarmHigh", "0/labels/severity=warning" };
        // The ntfy body is the plain alarm text, compared separately in `formats`; the title,
        // priority and tags travel as headers.
        QTest::newRow("ntfy") << "ntfy" << QString() << true << quint8(AlarmKind::LowLow)
                              << QStringLiteral("ST1.S1 LowLow -3") << QByteArray("POST")
                              << QByteArray("/hook")
                              << QStringList { "title: NB Alarm LowLow ST1.S1", "priority: 5",
                                     "tags: warning", "authorization: Bearer " + Token }
                              << QStringList {};
        // Without a token file no authorization header may be sent; Low gives priority 4 against 5
        // for LowLow.
        QTest::newRow("ntfy low priority")
            << "ntfy" << QString() << false << quint8(AlarmKind::Low)
            << QStringLiteral("ST1.S1 Low") << QByteArray("POST") << QByteArray("/hook")
            << QStringList { "title: NB Alarm Low ST1.S1", "priority: 4" } << QStringList {};
        // The room id is percent-encoded in the path ("!" as %21, ":" as %3A), and the request
        // uses PUT.
        QTest::newRow("matrix")
            << "matrix" << QStringLiteral("!room:example.org") << true << quint8(AlarmKind::NoData)
            << QStringLiteral("ST1 no data") << QByteArray("PUT")
            << QByteArray(
                   "/hook/_matrix/client/v3/rooms/%21room%3Aexample.org/send/m.room.message/*")
            << QStringList { "authorization: Bearer " + Token, "content-type: application/json" }
            << QStringList { "msgtype=m.text", "body=ST1 no data" };
        QTest::newRow("slack, text escaped")
            << "slack" << QString() << false << quint8(AlarmKind::High) << hostile
            << QByteArray("POST") << QByteArray("/hook")
            << QStringList { "content-type: application/json" }
            << QStringList { "text=" + hostile };
        QTest::newRow("teams")
            << "teams" << QString() << false << quint8(AlarmKind::High)
            << QStringLiteral("ST1.S1 High") << QByteArray("POST") << QByteArray("/hook")
            << QStringList {}
            << QStringList { "type=message",
                   "attachments/0/contentType=application/vnd.microsoft.card.adaptive",
                   "attachments/0/content/type=AdaptiveCard",
                   "attachments/0/content/body/0/type=TextBlock",
                   "attachments/0/content/body/0/text=ST1.S1 High" };
        // "id" and "time" are only checked for presence because their values vary per run.
        QTest::newRow("json") << "json" << QString() << false << quint8(AlarmKind::ROC)
                              << QStringLiteral("ST1.S1 ROC") << QByteArray("POST")
                              << QByteArray("/hook") << QStringList {}
                              << QStringList { "version=1", "id", "time", "kind=ROC", "station=ST1",
                                     "sensor=S1", "text=ST1.S1 ROC", "group=G1", "node=node7",
                                     "state=raised" };
    }
    void formats()
    {
        QFETCH(QString, format);
        QFETCH(QString, room);
        QFETCH(bool, token);
        QFETCH(quint8, kind);
        QFETCH(QString, text);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QStringList, headers);
        QFETCH(QStringList, json);

        LockedConsole console;
        TWebhookChannel channel;
        // The node name and page URL appear in the alertmanager labels and `generatorURL`.
        channel.SetNode(QStringLiteral("node7"));
        channel.SetPageUrl(QStringLiteral("http://console:9470/"));
        // Starts the channel's senders with the client; from here on, posted jobs are sent on
        // their threads.
        channel.Start(console, std::make_unique<TWebhookClient>());
        // A base URL's trailing slash is not doubled.
        const bool base
            = format == QLatin1String("alertmanager") || format == QLatin1String("matrix");
        // Alertmanager and matrix append an API path to the URL, so their base gets a trailing
        // slash to check it is not doubled.
        const TWebhookRec rec = oneTarget(format,
            m_http.Url() + (base ? QStringLiteral("/hook/") : QStringLiteral("/hook")),
            token ? m_tokenFile : QString(), room);
        // A NoData event has no sensor, so the sensor is left empty for it.
        channel.Post(channel.MakeJobs(kind, QStringLiteral("G1"), rec, kind, QStringLiteral("ST1"),
            kind == AlarmKind::NoData ? QString() : QStringLiteral("S1"), text));
        // Waits for both the request and the Sent count, since the count changes only after the
        // answer has been handled.
        QTRY_COMPARE_WITH_TIMEOUT(m_http.Requests().size(), 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(channel.Counts().Sent, 1, 15000);

        const HttpTestServer::Request &r = m_http.Requests().first();
        QCOMPARE(r.Method, method);
        // A trailing "*" makes the rest of the path free, matching only the prefix before it.
        if (path.endsWith('*'))
            QVERIFY2(r.Path.startsWith(path.chopped(1)), r.Path);
        else
            QCOMPARE(r.Path, path);
        for (const QString &h : headers) {
            // Each expected header is "name: value"; `mid(colon + 2)` skips the colon and the
            // space.
            const qsizetype colon = h.indexOf(QLatin1Char(':'));
            QCOMPARE(QString::fromUtf8(r.Headers.value(h.left(colon).toUtf8())), h.mid(colon + 2));
        }
        // When no token is configured, the authorization header must be absent, not merely empty.
        if (!token)
            QVERIFY(!r.Headers.contains("authorization"));
        if (format == QLatin1String("ntfy"))
            QCOMPARE(QString::fromUtf8(r.Body), text);
        for (const QString &check : json) {
            const qsizetype eq = check.indexOf(QLatin1Char('='));
            // A check without "=" is looked up whole and only has to exist.
            const QJsonValue value = at(r.Body, eq < 0 ? check : check.left(eq));
            QVERIFY2(!value.isUndefined(), qPrintable(check));
            if (eq >= 0)
                QCOMPARE(value.toVariant().toString(), check.mid(eq + 1));
        }
        // The token never reaches a line.
        QVERIFY(!console.Has(Token));
    }

    // Credentials: "user:password" is basic authentication; a token file others may read is
    // refused before anything is sent, without the token in the line.
    void credentials_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("privateFile");
        QTest::addColumn<QByteArray>("authorization"); // empty: nothing sent
        // A plain token line becomes a bearer credential.
        QTest::newRow("bearer") << Token << true << QByteArray("Bearer " + Token.toUtf8());
        // A line with a colon becomes basic authentication; the whole line is Base64-encoded, so
        // the colon inside the password survives.
        QTest::newRow("basic") << QStringLiteral("alarmdesk:pa:ss") << true
                               << QByteArray("Basic " + QByteArray("alarmdesk:pa:ss").toBase64());
        // Same token, but the file is readable by others, so nothing may be sent.
        QTest::newRow("readable by others") << Token << false << QByteArray();
    }
    void credentials()
    {
        QFETCH(QString, line);
        QFETCH(bool, privateFile);
        QFETCH(QByteArray, authorization);
        const QString file = writeToken(QStringLiteral("cred"), line,
            privateFile ? QFile::ReadOwner | QFile::WriteOwner
                        : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        TWebhookClient client;
        // `sendOff` pumps events for `m_http` while the blocking send runs on its worker.
        const TWebhookClient::Result result = sendOff(client, post(m_http.Url()), file);
        if (authorization.isEmpty()) {
            QVERIFY(!result.Sent);
            // Lasting: retrying cannot help until the file mode changes, and the error text names
            // the chmod that fixes it.
            QCOMPARE(result.Kind, TFailureKind::Lasting);
            QVERIFY2(result.Error.contains(QStringLiteral("chmod 600")), qPrintable(result.Error));
            QVERIFY(!result.Error.contains(Token));
            // The refusal happens before connecting, so the server saw nothing.
            QVERIFY(m_http.Requests().isEmpty());
            return;
        }
        QVERIFY2(result.Sent, qPrintable(result.Error));
        QCOMPARE(m_http.Requests().size(), 1);
        QCOMPARE(m_http.Requests().first().Headers.value("authorization"), authorization);
    }

    // What each answer means for the next try.
    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("passing");
        QTest::addColumn<int>("retryAfterSeconds");
        QTest::addColumn<QString>("error");
        // Success; the other columns are not checked for a sent result.
        QTest::newRow("204") << 204 << QByteArray() << true << false << -1 << QString();
        // Server errors are passing failures worth another try; -1 means no `Retry-After` was
        // given.
        QTest::newRow("500") << 500 << QByteArray() << false << true << -1
                             << "the server answered 500";
        // `Retry-After` in seconds is carried into the result.
        QTest::newRow("503 retry-after") << 503 << QByteArray("7") << false << true << 7 << "503";
        QTest::newRow("429 retry-after")
            << 429 << QByteArray("120") << false << true << 120 << "429";
        // A 404 is lasting; the expected error includes the answer body "gone", with its escape
        // sequence removed.
        QTest::newRow("404") << 404 << QByteArray() << false << false << -1
                             << "the server answered 404: gone";
        QTest::newRow("401") << 401 << QByteArray() << false << false << -1 << "401";
        // A redirect is lasting and is not followed.
        QTest::newRow("302 not followed")
            << 302 << QByteArray() << false << false << -1 << "(a redirect, which is not followed)";
    }
    void answers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfter);
        QFETCH(bool, sent);
        QFETCH(bool, passing);
        QFETCH(int, retryAfterSeconds);
        QFETCH(QString, error);
        m_http.SetHandler([&](const HttpTestServer::Request &r) {
            HttpTestServer::Response response;
            // A followed redirect would reach "/elsewhere" and get 200, which the request count
            // and `Sent` checks below would catch.
            response.Status = r.Path == "/elsewhere" ? 200 : status;
            if (!retryAfter.isEmpty())
                response.Headers.append({ "Retry-After", retryAfter });
            if (status == 302)
                response.Headers.append({ "Location", m_http.Url().toUtf8() + "/elsewhere" });
            // The body ends in an ANSI escape sequence; the final check asserts that no ESC
            // character reaches the error text.
            if (status == 404)
                response.Body = "gone\x1b[2J";
            return response;
        });
        TWebhookClient client;
        const TWebhookClient::Result result = sendOff(client, post(m_http.Url()));
        QCOMPARE(m_http.Requests().size(), 1); // a redirect is not followed
        QCOMPARE(result.Sent, sent);
        QCOMPARE(result.Status, long(status));
        if (sent)
            return;
        QCOMPARE(result.Kind, passing ? TFailureKind::Passing : TFailureKind::Lasting);
        QCOMPARE(result.RetryAfterSeconds, retryAfterSeconds);
        QVERIFY2(result.Error.contains(error), qPrintable(result.Error));
        QVERIFY(!result.Error.contains(QChar(0x1b))); // the peer's text cleaned
    }

    void retryAfterDate()
    {
        // `ParseRetryAfter` also takes the HTTP date form, counted from `now`: a date 1 min 30 s
        // later gives 90, and text that is neither a number nor a date gives -1.
        const QDateTime now(QDate(2026, 3, 5), QTime(12, 0, 0), Qt::UTC);
        QCOMPARE(TWebhookClient::ParseRetryAfter("Thu, 05 Mar 2026 12:01:30 GMT", now), 90);
        QCOMPARE(TWebhookClient::ParseRetryAfter("soon", now), -1);
    }

    void connectionRefusedIsPassing()
    {
        // A port that was just bound and released, so a connection to it is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        TWebhookClient client;
        const TWebhookClient::Result result
            = sendOff(client, post(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
        QVERIFY(!result.Sent);
        // A refused connection is passing, since the server may come back.
        QCOMPARE(result.Kind, TFailureKind::Passing);
    }

    // Only the site's authority ([Web] CAFile) makes the test certificate trusted.
    void certificate_data()
    {
        QTest::addColumn<bool>("withCAFile");
        QTest::newRow("untrusted") << false;
        QTest::newRow("site authority") << true;
    }
    void certificate()
    {
        QFETCH(bool, withCAFile);
        QVERIFY(SmtpTestServer::MakeCertificate(
            m_dir.path(), QStringLiteral("site"), QStringLiteral("IP:127.0.0.1")));
        HttpTestServer tls;
        QVERIFY(tls.Listen(m_dir.filePath(QStringLiteral("site.pem")),
            m_dir.filePath(QStringLiteral("site.key"))));
        TWebhookClient::Options options;
        if (withCAFile)
            options.CAFile = m_dir.filePath(QStringLiteral("site.pem"));
        TWebhookClient client(options);
        const TWebhookClient::Result result = sendOff(client, post(tls.Url()));
        // Without the authority the handshake fails before any request and is lasting, since
        // retrying cannot make the certificate trusted.
        QCOMPARE(result.Sent, withCAFile);
        QCOMPARE(tls.Requests().size(), withCAFile ? 1 : 0);
        if (!withCAFile)
            QCOMPARE(result.Kind, TFailureKind::Lasting);
    }

    // A 100 MB answer: at most 64 KiB of it is read, then the transfer stops.
    void hugeAnswer()
    {
        const qint64 hundredMB = 100LL * 1024 * 1024;
        m_http.SetHandler([&](const HttpTestServer::Request &) {
            HttpTestServer::Response response;
            // Streams 100 MiB of body after the status line.
            response.StreamBytes = hundredMB;
            return response;
        });
        TWebhookClient client;
        const TWebhookClient::Result result = sendOff(client, post(m_http.Url()));
        QVERIFY2(result.Sent, qPrintable(result.Error));
        // `BodyRead` never exceeds `MaxBody`, whatever the server sends.
        QVERIFY(result.BodyRead <= TWebhookClient::MaxBody);
        // The streamed total stays under 8 MiB, allowing for socket buffering but showing the
        // transfer was cut off rather than drained.
        QVERIFY2(
            m_http.Streamed() < 8 * 1024 * 1024, qPrintable(QString::number(m_http.Streamed())));
    }

    // Matrix: the 500 is tried again after the back-off with the same transaction id; a 404 is
    // given up at once with its lines.
    void matrixRetryKeepsTxnId()
    {
        // While it exists, the mock clock drives the channel's idea of time, so `advanceSecs`
        // moves retry times without waiting.
        MockClock clock;
        RecordingJournal journal;
        // High detail is needed for the "Will try again at" line to be printed.
        LockedConsole console(TConsoleServices::DetailHigh);
        int calls = 0;
        m_http.SetHandler([&](const HttpTestServer::Request &) {
            HttpTestServer::Response response;
            // The first request gets 500 and every later one 200.
            response.Status = ++calls == 1 ? 500 : 200;
            return response;
        });
        TWebhookChannel channel;
        channel.SetJournal(&journal);
        channel.Start(console, std::make_unique<TWebhookClient>());
        auto jobs = channel.MakeJobs(4, QStringLiteral("G1"),
            oneTarget(QStringLiteral("matrix"), m_http.Url(), m_tokenFile, QStringLiteral("!r:x")),
            AlarmKind::HighHigh, QStringLiteral("ST1"), QStringLiteral("S1"),
            QStringLiteral("ST1.S1 HighHigh"));
        QCOMPARE(jobs.size(), size_t(1));
        // The journal id becomes part of the matrix transaction id, giving "nb42-" followed by
        // milliseconds.
        jobs[0]->JournalId = 42;
        // `Queue` takes a single job, unlike `Post`, which takes the whole list.
        channel.Queue(std::move(jobs[0]));
        QTRY_COMPARE_WITH_TIMEOUT(m_http.Requests().size(), 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(console.Has(QStringLiteral("Will try again at")), 15000);
        QVERIFY(console.Has(TWebhookThread::ErrorText + QStringLiteral("the server answered 500")));
        // 16 s passes the 15 s back-off after the first failure, so the sender may try again.
        clock.advanceSecs(16);
        QTRY_COMPARE_WITH_TIMEOUT(m_http.Requests().size(), 2, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(channel.Counts().Sent, 1, 15000);
        const QByteArray first = m_http.Requests()[0].Path;
        // The id is built from the journal id and the time the job was queued; the clock has moved
        // 16 s since, so the queued time is now minus 16 s.
        QVERIFY(first.endsWith("/send/m.room.message/nb42-"
            + QByteArray::number(clock.currentDateTime().addSecs(-16).toMSecsSinceEpoch())));
        // The retry reuses the exact path, so the server can recognise the second PUT as the same
        // message.
        QCOMPARE(m_http.Requests()[1].Path, first);
        QVERIFY(!console.Has(Token));
    }

    void notFoundIsGivenUp()
    {
        // Detail level 0: the give-up and error lines must appear even at the lowest level.
        LockedConsole console(0); // failures show at every level
        m_http.SetHandler([](const HttpTestServer::Request &) {
            HttpTestServer::Response response;
            response.Status = 404;
            return response;
        });
        TWebhookChannel channel;
        channel.Start(console, std::make_unique<TWebhookClient>());
        channel.Post(channel.MakeJobs(6, QStringLiteral("G1"),
            oneTarget(
                QStringLiteral("slack"), m_http.Url() + QStringLiteral("/services/SECRETPATH")),
            AlarmKind::High, QStringLiteral("ST1"), QStringLiteral("S1"),
            QStringLiteral("ST1.S1 High")));
        // A 404 is lasting, so the job is given up after its single request, with no retry.
        QTRY_COMPARE_WITH_TIMEOUT(channel.Counts().GivenUp, 1, 15000);
        QCOMPARE(m_http.Requests().size(), 1);
        QVERIFY(console.Has(TWebhookThread::ErrorText + QStringLiteral("the server answered 404")));
        // The give-up line names the group, the format and the URL without its path, and counts
        // the tries.
        QVERIFY(console.Has(QStringLiteral("ERROR: Gave up on the web hook of group G1 to slack ")
            + m_http.Url() + QStringLiteral(" after 1 try")));
        // The hook's path never reaches a console line.
        QVERIFY(!console.Has(QStringLiteral("SECRETPATH"))); // a hook's path may be its secret
    }

    // 429 with Retry-After: the next try waits for it, beyond the 15 s of the back-off.
    void retryAfterHonoured()
    {
        MockClock clock;
        LockedConsole console(TConsoleServices::DetailHigh);
        int calls = 0;
        m_http.SetHandler([&](const HttpTestServer::Request &) {
            HttpTestServer::Response response;
            if (++calls == 1) {
                response.Status = 429;
                // 120 s is longer than the 15 s back-off, so the next try must follow
                // `Retry-After`.
                response.Headers.append({ QByteArray("Retry-After"), QByteArray("120") });
            }
            return response;
        });
        TWebhookChannel channel;
        channel.Start(console, std::make_unique<TWebhookClient>());
        const QDateTime start = clock.currentDateTime();
        channel.Post(channel.MakeJobs(6, QStringLiteral("G1"),
            oneTarget(QStringLiteral("ntfy"), m_http.Url()), AlarmKind::High, QStringLiteral("ST1"),
            QStringLiteral("S1"), QStringLiteral("ST1.S1 High")));
        QTRY_VERIFY_WITH_TIMEOUT(console.Has(QStringLiteral("Will try again at")), 15000);
        // The next try is set at start plus 120 s, not plus the back-off.
        QCOMPARE(channel.Jobs().front().NextTry, start.addSecs(120));
        clock.advanceSecs(60);
        // Real time lets the sender's once-a-second clock check run; at +60 s it must still hold
        // back.
        QTest::qWait(1500); // a sender looks at the clock every second
        QCOMPARE(m_http.Requests().size(), 1);
        // +121 s in total passes the 120 s, so the second request now goes out and succeeds.
        clock.advanceSecs(61);
        QTRY_COMPARE_WITH_TIMEOUT(m_http.Requests().size(), 2, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(channel.Counts().Sent, 1, 15000);
    }

    // The journal row gives the same job back after a restart (the Matrix transaction too).
    void journalRoundTrip()
    {
        // A channel that is never started is enough to build jobs.
        TWebhookChannel channel;
        auto jobs = channel.MakeJobs(4, QStringLiteral("G1"),
            oneTarget(QStringLiteral("matrix"), QStringLiteral("https://m.example.org/x?k=secret"),
                QStringLiteral("/etc/nbalarm/m.token"), QStringLiteral("!r:x")),
            AlarmKind::HighHigh, QStringLiteral("ST1"), QStringLiteral("S1"),
            QStringLiteral("text"));
        TWebhookJobItem job = *jobs[0];
        job.JournalId = 7;
        // Sets the transaction id the way a queued job would get it, from journal id 7 and
        // `QueuedAt`.
        job.TxnId = TWebhookJobItem::MakeTxnId(7, job.QueuedAt);
        TJournalJob row = job.ToJournal();
        QCOMPARE(row.Channel, JobChannel::Webhook);
        // The row's target text keeps only the format and the scheme and host; the path and the
        // query with its key are dropped.
        QCOMPARE(row.Targets.first().Target, QStringLiteral("matrix https://m.example.org"));
        QString error;
        const std::optional<TWebhookJobItem> back = TWebhookJobItem::FromJournal(row, &error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(back->Target, job.Target);
        QCOMPARE(back->Event, job.Event);
        QCOMPARE(back->TxnId, job.TxnId);
        // A payload without the job's fields is refused, with the reason in `error`.
        row.Payload = "{}";
        QVERIFY(!TWebhookJobItem::FromJournal(row, &error));
    }

    // A header is ASCII: a station name beyond it goes as an RFC 2047 word.
    void ntfyTitleNotAscii()
    {
        TWebhookFormat::Event e;
        e.Kind = AlarmKind::High;
        // A station name with a non-ASCII letter, given as UTF-8 bytes.
        e.Station = QString::fromUtf8("Z\xc3\xbcrich");
        e.Sensor = QStringLiteral("T");
        QString error;
        const auto r = TWebhookFormat::Make(
            { QStringLiteral("ntfy"), QStringLiteral("https://ntfy.sh/t"), {}, {} }, e, {}, &error);
        QVERIFY(r);
        // The title header carries an RFC 2047 encoded word: Base64 of the UTF-8 title between
        // "=?UTF-8?B?" and "?=".
        QVERIFY(r->Headers.contains("Title: =?UTF-8?B?"
            + QString::fromUtf8("NB Alarm High Z\xc3\xbcrich.T").toUtf8().toBase64() + "?="));
    }

    // Requests refused before anything is sent.
    void badTargets_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("room");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown format") << "pagerduty"
                                        << "http://h/"
                                        << ""
                                        << "Unknown web hook format";
        // Only http and https URLs are accepted.
        QTest::newRow("ftp") << "slack"
                             << "ftp://h/"
                             << ""
                             << "not an http";
        // A URL without a host is refused with the same reason as a wrong scheme.
        QTest::newRow("no host") << "slack"
                                 << "http:///x"
                                 << ""
                                 << "not an http";
        QTest::newRow("user in url") << "slack"
                                     << "http://u:p@h/"
                                     << ""
                                     << "TokenFile";
        // A room of only a space counts as no room.
        QTest::newRow("matrix without room") << "matrix"
                                             << "http://h/"
                                             << " "
                                             << "No Matrix room";
    }
    void badTargets()
    {
        QFETCH(QString, format);
        QFETCH(QString, url);
        QFETCH(QString, room);
        QFETCH(QString, error);
        QString reason;
        TWebhookFormat::Event e;
        QVERIFY(!TWebhookFormat::Make({ format, url, {}, room }, e, QStringLiteral("1"), &reason));
        QVERIFY2(reason.contains(error), qPrintable(reason));
        // No refusal reason may repeat the credentials from a URL.
        QVERIFY(!reason.contains(QStringLiteral("u:p")));
    }

    // A post the journal holds at a restart goes out after it, as the same Matrix transaction.
    void resumedAfterRestart()
    {
        // Pins the locale so that formatted texts do not depend on the machine.
        pinTestLocale();
        const QString file = m_dir.filePath(QStringLiteral("resume.journal"));
        const auto reporter = [](const QString &) {};
        TAlarmList alarms;
        TAlarmGrpList groups;
        TAppSettings settings;
        const QString name = QStringLiteral("G1");
        TAlarmGrpItem *g = groups.append(name);
        // System alarms must be enabled for the group, since the NoApp alarm below is not tied to
        // a sensor.
        g->EnableWebhook = true;
        g->EnableSystem = true;
        // Any target slot works; slot 6 shows the record is not read from slot 0 only.
        g->Webhook.Targets[6]
            = { QStringLiteral("matrix"), m_http.Url(), m_tokenFile, QStringLiteral("!r:x") };
        QString txnId;
        {
            TSqliteJournal journal(file, reporter);
            QVERIFY(journal.Open());
            LockedConsole console;
            TNotificationScheduler before(alarms, groups, settings, console);
            // The timer is stopped so dispatch happens only when called below.
            before.tmrSendNotify->stop();
            before.SetJournal(&journal);
            alarms.Add({ QStringLiteral("No application NBDecode"), AlarmKind::NoApp });
            // The channel's senders were never started, so the post stays queued and recorded in
            // the journal.
            before.DispatchNotifications(); // no senders: it waits in the journal
            QCOMPARE(before.Webhook().Count(), 1);
            // The transaction id is kept to compare with the path of the resumed post.
            txnId = before.Webhook().Jobs().front().TxnId;
            QVERIFY(txnId.startsWith(QStringLiteral("nb")));
        }
        // The same file is reopened, as a restarted process would do.
        TSqliteJournal journal(file, reporter);
        QVERIFY(journal.Open());
        LockedConsole console;
        TNotificationScheduler after(alarms, groups, settings, console);
        after.tmrSendNotify->stop();
        after.SetJournal(&journal);
        // `ResumeJobs` reports one web hook job restored from the journal.
        QCOMPARE(after.ResumeJobs().Webhook, 1);
        // Senders start only after resuming, so the restored job is the one sent.
        after.Webhook().Start(console, std::make_unique<TWebhookClient>());
        QTRY_COMPARE_WITH_TIMEOUT(after.Webhook().Counts().Sent, 1, 15000);
        QCOMPARE(m_http.Requests().size(), 1);
        // The resumed post reuses the transaction id given before the restart.
        QVERIFY(m_http.Requests().first().Path.endsWith("/" + txnId.toUtf8()));
        // After success the journal holds no pending job.
        QCOMPARE(journal.PendingJobCount(), 0);
    }

    // The scheduler: one alarm is one post per target, counted once against WebhookNum; the
    // Alertmanager re-posts and the acknowledgement count against nothing.
    void schedulerCountsOncePerAlarm()
    {
        MockClock clock;
        pinTestLocale();
        TAlarmList alarms;
        TAlarmGrpList groups;
        TAppSettings settings;
        // At most 2 alarms per window of `WebhookMin` 15 before web hooks are refused.
        settings.WebhookNum = 2;
        settings.WebhookMin = 15;
        RecordingConsole console;
        TNotificationScheduler scheduler(alarms, groups, settings, console);
        // Both timers are stopped so dispatching and re-posting happen only when called here.
        scheduler.tmrSendNotify->stop();
        scheduler.Webhook().tmrRepost->stop();
        const QString name = QStringLiteral("G1");
        TAlarmGrpItem *g = groups.append(name);
        g->EnableWebhook = true;
        g->EnableSensor = true;
        g->Sensors = { QStringLiteral("ST1.S1") };
        // Nothing is sent in this test because no senders are started; the URLs only need to pass
        // validation.
        g->Webhook.Targets[0]
            = { QStringLiteral("alertmanager"), QStringLiteral("http://127.0.0.1:1"), {}, {} };
        g->Webhook.Targets[3]
            = { QStringLiteral("slack"), QStringLiteral("http://127.0.0.1:1/s"), {}, {} };
        // Each alarm is dispatched on its own, so the limit is checked once per alarm.
        for (int i = 0; i < 4; ++i) {
            alarms.Add({ QStringLiteral("ST1.S1 HighHigh %1").arg(i), AlarmKind::HighHigh, false,
                QStringLiteral("ST1"), QStringLiteral("S1") });
            scheduler.DispatchNotifications();
        }
        // The window opens with the first alarm (count 1, then its notification) and refuses
        // once its count exceeds 2: two alarms, two targets each.
        QCOMPARE(scheduler.Webhook().Count(), 2 * 2);
        // One value per post made, four in all.
        QCOMPARE(console.valuesOf(QStringLiteral("$LASTWEBHOOK")).size(), 4);
        // Only the alertmanager posts are followed for re-posting and resolving.
        QCOMPARE(scheduler.Webhook().Followed(), 2); // the Alertmanager posts
        // The group count stops at 3 although four alarms came.
        QCOMPARE(g->WebhookCount, 3);

        // The raised posts still wait (no senders here): nothing is posted again meanwhile.
        scheduler.Webhook().Repost();
        QCOMPARE(scheduler.Webhook().Count(), 2 * 2);
        // Once they went (as a sender finishes them), one re-post per alert, however many alarms.
        TSenderQueue<TWebhookJobItem> &queue = scheduler.Webhook().SenderQueue();
        // Plays the sender: each queued job is taken by sender 0 and finished as sent.
        while (queue.TryTake(0))
            queue.Finish(0, TSenderOutcome::Sent);
        scheduler.Webhook().Repost();
        // Both alarms share kind, station and sensor, so they form one alert and get a single
        // re-post.
        QCOMPARE(scheduler.Webhook().Count(), 2 * 2 + 1);
        const TWebhookJobItem repost = scheduler.Webhook().Jobs().back();
        QVERIFY(repost.Repost);
        QCOMPARE(repost.Target.Format, QStringLiteral("alertmanager"));
        // The re-post is still queued, so no second one is added.
        scheduler.Webhook().Repost(); // the re-post still waits
        QCOMPARE(scheduler.Webhook().Count(), 2 * 2 + 1);
        TConsoleObserver::Alarm acked;
        acked.Kind = AlarmKind::HighHigh;
        acked.Station = QStringLiteral("ST1");
        acked.Sensor = QStringLiteral("S1");
        // The first acknowledgement leaves one alarm standing, so nothing is posted.
        scheduler.Webhook().AlarmsAcknowledged({ acked });
        QCOMPARE(scheduler.Webhook().Count(), 2 * 2 + 1); // one alarm still stands for the alert
        scheduler.Webhook().AlarmsAcknowledged({ acked });
        // The second acknowledgement resolves the alert with a post marked acknowledged.
        QCOMPARE(scheduler.Webhook().Count(), 2 * 2 + 2); // resolved
        QVERIFY(scheduler.Webhook().Jobs().back().Event.Acknowledged);
        // Once resolved, nothing is followed any more.
        QCOMPARE(scheduler.Webhook().Followed(), 0);
        // Re-posts and the acknowledgement leave the group's count unchanged.
        QCOMPARE(g->WebhookCount, 3);
    }
};

// No GUI is needed, but the core event loop is, for `qWait`, the servers and the timers.
QTEST_GUILESS_MAIN(tst_webhook)
#include "tst_webhook.moc"
