// The web face's operator routes over real HTTP on the loopback, with the operator desk over
// real lists, journal and audit files: the token and its file, the cross-site and credential
// checks, the body's rules, acknowledgement by id (lists, audit line, journal across a
// restart), shelving's faces, and the audit's ranges.

#include "WebClient.h"
#include "core/SystemUser.h"
#include "suite/TSuiteConfig.h"
#include "support/MockClock.h"
#include "support/OperatorDeskFixture.h"
#include "support/TempHome.h"
#include "web/TWebConnections.h"
#include "web/TWebFace.h"
#include "web/TWebSettings.h"
#include "web/TWebStatusSource.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace WebClient;

namespace {

// The mock clock's fixed time; every audit line and shelf below carries it.
const QDateTime Start(QDate(2026, 5, 4), QTime(10, 0, 0));

// The desk's lists as the web face reads them.
class DeskSource final : public TWebStatusSource
{
public:
    // Hands the web face the desk fixture's two lists; everything else a console would report
    // (servers, stores, outboxes, queues) is empty or zero.
    explicit DeskSource(OperatorDeskFixture &desk)
        : m_desk(desk)
    { }
    int AlarmCount(bool acked) const override { return list(acked).Count(); }
    TConsoleObserver::Alarm AlarmAt(bool acked, int row) const override
    {
        return list(acked).At(row).Announced();
    }
    // The unacknowledged list is shown newest first, and the acknowledged one in its own order.
    bool NewestOnTop(bool acked) const override { return !acked; }
    QList<Server> Servers() const override { return {}; }
    QList<DataStore> DataStores() const override { return {}; }
    QList<Outbox> Outboxes() const override { return {}; }
    QString NotReadyReason() const override { return {}; }
    qint64 IntakeQueueValues() const override { return 0; }
    int DdeConversations() const override { return 0; }

private:
    const TConsoleLineList &list(bool acked) const { return acked ? m_desk.Acked : m_desk.Alarms; }
    OperatorDeskFixture &m_desk;
};

struct Shelves final : TShelfCommands
{
    // Records each shelf from the fixed start time to minutes later (30 minutes ends 1800 s on),
    // and reports success with a count of 1.
    Outcome Shelve(const QString &target, int minutes, const QString &reason,
        const QString &operatorName) override
    {
        list.append({ target, Start, Start.addSecs(60 * minutes), operatorName, reason });
        return { true, {}, 1 };
    }
    // Refuses every unshelve, so the unshelve route's 409 answer can be checked.
    Outcome Unshelve(const QString &target, const QString &) override
    {
        return { false, target + QStringLiteral(" is not shelved"), 0 };
    }
    QList<Shelf> Shelved() const override { return list; }
    QList<Shelf> list;
};

// Builds a raw POST with Host set to the loopback and the face's port, and with Content-Length
// taken from the body, e.g. 30 for a 30-byte body. Each header passed in must end in CRLF.
QByteArray post(
    quint16 port, const QByteArray &path, const QByteArray &body, const QByteArray &headers)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n"
        + headers + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

class TestWebOperator final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_runtime;
    std::unique_ptr<MockClock> m_clock;
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<OperatorDeskFixture> m_desk;
    Shelves m_shelves;
    std::unique_ptr<TWebFace> m_face;
    QStringList m_lines;
    quint16 m_port = 0;

    // The face's current token as a complete header line, ready to append to other headers.
    QByteArray bearer() const { return "Authorization: Bearer " + m_face->Token() + "\r\n"; }
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(m_port); }
    Answer send(const QByteArray &path, const QByteArray &body, const QByteArray &headers)
    {
        return request(m_port, post(m_port, path, body, headers));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Points the runtime folder at an owner-only temporary folder, so the token file lands
        // there and the token case can find it.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        QFile::setPermissions(
            m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_clock = std::make_unique<MockClock>(Start);
        m_home = std::make_unique<TempHome>();
        m_desk = std::make_unique<OperatorDeskFixture>(m_home->path());
        // The desk shelves through the stub above.
        m_desk->Desk.SetShelves(&m_shelves);
        // The face's lines are collected, so the token case can check that none of them reveals
        // the token.
        m_face = std::make_unique<TWebFace>(std::make_unique<DeskSource>(*m_desk),
            [this](const QString &line) { m_lines << line; });
        // The audit callback reads the desk's audit records for the requested range and limit.
        m_face->SetOperator(
            &m_desk->Desk, [this](const QDateTime &from, const QDateTime &to, int limit) {
                return m_desk->Audit.Records(from, to, limit);
            });
        // A 2 s request time-out makes the server close the oversized request's connection well
        // within the client's 10 s wait.
        m_face->Connections().SetRequestTimeout(2000);
        TSuiteConfig config;
        // Port 0 lets the system pick a free loopback port, which is read back below; value(0)
        // yields 0 when nothing listens.
        config.WebListen = { QStringLiteral("127.0.0.1:0") };
        m_face->Start(TWebSettings::FromSuite(config));
        m_port = m_face->Ports().value(0);
        QVERIFY(m_port != 0);
    }
    void cleanupTestCase()
    {
        // The face goes first because it holds pointers into the desk fixture.
        m_face.reset();
        m_desk.reset();
    }

    // A token per start, in a file only this user may read; no line shows it.
    void token()
    {
        const QByteArray token = m_face->Token();
        // 64 hex digits; converting from hex and back gives the same text only when every
        // character is a lower-case hex digit.
        QCOMPARE(token.size(), 64);
        QVERIFY(QByteArray::fromHex(token).toHex() == token);
        const QString file = TWebFace::TokenFile();
        QVERIFY(file.startsWith(m_runtime.path()));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll().trimmed(), token);
        // 0x7077 keeps the owner, group and other bits and leaves out the user bits. Owner read
        // and write alone pass; an added group read (0x0040) fails.
        QCOMPARE(QFileInfo(file).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(m_lines.contains("Web operator token: in " + file));
        for (const QString &line : std::as_const(m_lines))
            QVERIFY2(!line.contains(QString::fromLatin1(token)), qPrintable(line));
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // "TOKEN" in a header text stands for the bearer line and is replaced in refused(); rows
        // without it carry no valid token.
        const QByteArray json = "Content-Type: application/json\r\n";
        const QByteArray ack = R"({"ids": [1], "comment": "x"})";
        const QByteArray path = "/api/v1/alarms/ack";
        QTest::newRow("no credential") << path << json << ack << 401;
        QTest::newRow("a wrong token") << path << json + "Authorization: Bearer 00ff\r\n"
                                       << ack << 401;
        QTest::newRow("a password where none is kept")
            << path << json + "Authorization: " + basic("anna", "secret") + "\r\n"
            << ack << 401;
        // A forged request of another site, with the token it cannot have or with it.
        QTest::newRow("cross-site (fetch metadata)")
            << path << json + "Sec-Fetch-Site: cross-site\r\nTOKEN" << ack << 403;
        QTest::newRow("same-site is not same-origin")
            << path << json + "Sec-Fetch-Site: same-site\r\nTOKEN" << ack << 403;
        QTest::newRow("another origin")
            << path << json + "Origin: http://evil.example\r\nTOKEN" << ack << 403;
        QTest::newRow("another port of the loopback")
            << path << json + "Origin: http://127.0.0.1:1\r\nTOKEN" << ack << 403;
        QTest::newRow("a form's type")
            << path << QByteArray("Content-Type: text/plain\r\nTOKEN") << ack << 415;
        // A request beyond 64 KiB is not read: its connection goes with the time-out, unanswered.
        QTest::newRow("over 64 KiB")
            << path << json + "TOKEN"
            << QByteArray(R"({"ids": [1], "comment": ")") + QByteArray(70000, 'x') + "\"}" << 0;
        QTest::newRow("not JSON") << path << json + "TOKEN" << QByteArray("ids=1") << 400;
        QTest::newRow("ids not a list")
            << path << json + "TOKEN" << QByteArray(R"({"ids": 1})") << 400;
        QTest::newRow("an id below 1")
            << path << json + "TOKEN" << QByteArray(R"({"ids": [0]})") << 400;
        // No alarm has been raised when this runs, so id 1 finds nothing to acknowledge.
        QTest::newRow("no alarm waiting") << path << json + "TOKEN" << ack << 409;
        QTest::newRow("shelve without minutes") << QByteArray("/api/v1/shelve") << json + "TOKEN"
                                                << QByteArray(R"({"target": "R"})") << 400;
        QTest::newRow("unshelve refused") << QByteArray("/api/v1/unshelve") << json + "TOKEN"
                                          << QByteArray(R"({"target": "RIV9"})") << 409;
        QTest::newRow("POST to a read-only route")
            << QByteArray("/api/v1/alarms") << json + "TOKEN" << ack << 405;
    }
    void refused()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // Every refused request must leave both the acknowledged list and the audit lines of the
        // clock's date unchanged.
        const int acked = m_desk->Acked.Count();
        // Copies the row's headers, so the TOKEN placeholder can be replaced with the live token.
        const Answer answer = send(path, body, QByteArray(headers).replace("TOKEN", bearer()));
        QCOMPARE(answer.Status, status);
        // Each 401 must invite a bearer token for the named realm.
        if (status == 401)
            QCOMPARE(answer.Headers.value("www-authenticate"), "Bearer realm=\"NB Alarm\"");
        if (status == 409)
            QCOMPARE(answer.json()["ok"].toBool(true), false);
        QCOMPARE(m_desk->Acked.Count(), acked);
        QCOMPARE(m_desk->AuditLines(Start.date()).size(), 0);
    }

    void getsStayReadOnly()
    {
        QCOMPARE(get(m_port, "/api/v1/alarms/ack").Status, 405);
        QCOMPARE(get(m_port, "/api/v1/alarms/ack").Headers.value("allow"), "POST");
        // A GET carrying a body is refused too, even on a read route that answers plain GETs.
        const Answer withBody = request(
            m_port, "GET /api/v1/alarms HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\n{}");
        QCOMPARE(withBody.Status, 405);
    }

    void acknowledgeAndShelve()
    {
        // The ids are taken in the order of the texts, so ids[1] is the RIV2 alarm that stays
        // unacknowledged.
        const QList<qint64> ids = m_desk->Raise({ "RIV1.HH High", "RIV2.HH High", "RIV3.HH High" });
        // The headers of a genuine same-origin request: the fetch metadata and Origin match this
        // host, and a JSON content type with a charset parameter is still accepted.
        const QByteArray headers = "Content-Type: application/json; charset=utf-8\r\n"
                                   "Sec-Fetch-Site: same-origin\r\nOrigin: http://"
            + host() + "\r\n" + bearer();
        // One id as a number, one as a string, and 999, which names no alarm. A count of 2 shows
        // that the string is taken and the unknown id skipped.
        const QByteArray body = QStringLiteral(R"({"ids": [%1, "%2", 999], "comment": "dam ok"})")
                                    .arg(ids[0])
                                    .arg(ids[2])
                                    .toUtf8();
        Answer answer = send("/api/v1/alarms/ack", body, headers);
        QCOMPARE(answer.Status, 200);
        QCOMPARE(answer.json()["count"].toInt(), 2);
        QCOMPARE(m_desk->Alarms.Lines(), QStringList { "RIV2.HH High" });
        const QString me = SystemUser::name(); // the token acts for the console's user
        // One tab-separated audit line per acknowledged id, each stamped with the mock clock's
        // time.
        const QStringList lines = m_desk->AuditLines(Start.date());
        QCOMPARE(lines,
            QStringList({ QStringLiteral("2026-05-04 10:00:00\t%1\tacknowledge\t%2\tdam ok")
                              .arg(me)
                              .arg(ids[0]),
                QStringLiteral("2026-05-04 10:00:00\t%1\tacknowledge\t%2\tdam ok")
                    .arg(me)
                    .arg(ids[2]) }));
        // The alarms list tells who acknowledged.
        const QJsonArray acked = get(m_port, "/api/v1/alarms").json()["acknowledged"].toArray();
        // Both acknowledged alarms are listed, and the first carries the user and the comment.
        QCOMPARE(acked.size(), 2);
        QCOMPARE(acked[0]["acknowledged_by"].toString(), me);
        QCOMPARE(acked[0]["comment"].toString(), "dam ok");

        // The stub records the shelf, so the shelved route must list exactly this one.
        answer = send("/api/v1/shelve",
            R"({"target": "RIV2", "minutes": 30, "reason": "maintenance"})", headers);
        QCOMPARE(answer.Status, 200);
        const QJsonArray shelved = get(m_port, "/api/v1/shelved").json()["shelved"].toArray();
        QCOMPARE(shelved.size(), 1);
        QCOMPARE(shelved[0]["target"].toString(), "RIV2");
        QCOMPARE(shelved[0]["operator"].toString(), me);
        QCOMPARE(shelved[0]["reason"].toString(), "maintenance");

        // The journal keeps the acknowledgement across a restart of the console.
        OperatorDeskFixture again(m_home->path());
        // A second fixture on the same home reads back the journal the first one wrote; of the
        // three alarms raised, one remains unacknowledged.
        QCOMPARE(again.Journal.RestoreAlarms().size(), 1);
    }

    void auditRanges_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("count");
        // Without a range, the newest records come back: the two acknowledgements from the case
        // before.
        QTest::newRow("the newest") << QByteArray() << 200 << 2;
        // Either bound may be given; here the to bound carries a UTC suffix.
        QTest::newRow("a range holding them")
            << QByteArray("?from=2026-05-04T09:00:00&to=2026-05-04T11:00:00Z") << 200 << 2;
        // A from bound one second after the records' time excludes both.
        QTest::newRow("a range after them") << QByteArray("?from=2026-05-04T10:00:01") << 200 << 0;
        // A bound that is not an ISO time is refused with 400.
        QTest::newRow("not a time") << QByteArray("?from=yesterday") << 400 << 0;
    }
    void auditRanges()
    {
        QFETCH(QByteArray, query);
        QFETCH(int, status);
        QFETCH(int, count);
        const Answer answer = get(m_port, "/api/v1/audit" + query);
        QCOMPARE(answer.Status, status);
        // A refused query has no list to check.
        if (status != 200)
            return;
        const QJsonArray audit = answer.json()["audit"].toArray();
        QCOMPARE(audit.size(), count);
        if (count > 0) {
            // Only the first record is checked; both share the action and the comment.
            QCOMPARE(audit[0]["action"].toString(), "acknowledge");
            QCOMPARE(audit[0]["comment"].toString(), "dam ok");
        }
    }

    void stopRemovesTheToken()
    {
        // Runs last: it stops the face, after which the token file must be gone and the token
        // empty.
        m_face->Stop();
        QVERIFY(!QFile::exists(TWebFace::TokenFile()));
        QVERIFY(m_face->Token().isEmpty());
    }
};

// Runs the slots in declaration order. acknowledgeAndShelve must come after refused, which expects
// no alarms, and before auditRanges, which reads its records.
QTEST_GUILESS_MAIN(TestWebOperator)
#include "tst_web_operator.moc"
