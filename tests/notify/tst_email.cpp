/*
 * Tests the e-mail channel from the composed message to what a loopback SMTP server receives.
 * Small helpers turn recorded message text back into readable values: the quoted-printable body,
 * headers joined across folds, and RFC 2047 encoded words. The results are then compared with what
 * was queued. GatedClient and HoldingClient replace the real SMTP client so that a test can hold
 * sends and watch their order and overlap. The other tests run the real TSmtpClient against
 * SmtpTestServer with certificates made in initTestCase. A delivery test starts a channel with a
 * console and a client, queues jobs, polls settled() or allFinished(), and only then reads the
 * console lines.
 */
#include "model/TAlarmItem.h"
#include "notify/TSenderLines.h"
#include "notify/email/TEmailChannel.h"
#include "notify/email/TEmailSubject.h"
#include "notify/email/TEmailThread.h"
#include "notify/email/TMailMessage.h"
#include "notify/email/TSmtpClient.h"
#include "support/ConsoleServicesStub.h"
#include "support/SmtpTestServer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QMutex>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

namespace {

// The credentials given to the server and the client. The delivery tests check that neither
// appears in any status line, in plain or base64 form, and the journal test checks that the
// password is not stored.
const QString User = QStringLiteral("alarmdesk");
const QString Password = QStringLiteral("s3cret-Pass!");

// The console as the sender sees it: lines arrive from the sender thread.
class LockedConsole final : public ConsoleServicesStub
{
public:
    // 0 is Low and 2 is High, as in the rows of serverTextIsCleaned_data.
    explicit LockedConsole(int detail) { Detail = detail; }
    // Called from the sender thread while the test thread reads, hence the mutex.
    void AddStatusLine(const QString &text) override
    {
        QMutexLocker lock(&m_lock);
        m_lines.append(text);
    }
    QStringList Lines() const
    {
        QMutexLocker lock(&m_lock);
        return m_lines;
    }
    // Checks a snapshot taken under the lock, looking for any line that begins with the given
    // text.
    bool Has(const QString &start) const
    {
        const QStringList lines = Lines();
        return std::any_of(
            lines.cbegin(), lines.cend(), [&](const QString &l) { return l.startsWith(start); });
    }

private:
    mutable QMutex m_lock;
    QStringList m_lines;
};

// Quoted-printable back to text.
QString decodeBody(const QString &data)
{
    // Drops the headers: the body starts four bytes past the first blank line.
    const QByteArray raw = data.toUtf8();
    QByteArray body = raw.mid(raw.indexOf("\r\n\r\n") + 4);
    // Removes soft line breaks first, so an "=XX" split across two lines joins back before
    // decoding.
    body.replace("=\r\n", "");
    if (body.endsWith("\r\n"))
        body.chop(2);
    QByteArray out;
    for (qsizetype i = 0; i < body.size(); ++i) {
        // Each "=" followed by two more characters becomes the byte those two hex digits give, so
        // "=3D" becomes "=". An "=" in the last two positions is kept as it is.
        if (body[i] == '=' && i + 2 < body.size()) {
            out += char(body.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += body[i];
        }
    }
    return QString::fromUtf8(out);
}

// Gives the value of the named header, found in any case, as a mail reader would join it.
// Continuation lines (leading space) are appended with their space kept, so folding is undone. If
// the name occurs twice, the last one wins; if it is missing, the result is empty.
QString header(const QString &data, const QString &name)
{
    const QString head = data.left(data.indexOf(QStringLiteral("\r\n\r\n")));
    QString value;
    bool in = false;
    // Each line that is not a continuation decides anew whether the lines after it belong to the
    // wanted header.
    for (const QString &line : head.split(QStringLiteral("\r\n"))) {
        if (in && line.startsWith(QLatin1Char(' '))) {
            value += line;
            continue;
        }
        in = line.startsWith(name + QStringLiteral(": "), Qt::CaseInsensitive);
        if (in)
            value = line.mid(name.size() + 2);
    }
    return value;
}

// A header value made of RFC 2047 encoded words (UTF-8, base64) back to text.
QString decodeWords(const QString &value)
{
    // Words are decoded to bytes and joined before the UTF-8 decoding. A character whose bytes
    // were split across two encoded words therefore comes back whole.
    QByteArray utf8;
    for (const QString &word : value.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Any plain word ends the decoding with a marker text, so the comparison fails and shows
        // the word.
        if (!word.startsWith(QStringLiteral("=?UTF-8?B?")) || !word.endsWith(QStringLiteral("?=")))
            return QStringLiteral("not an encoded word: ") + word;
        // The prefix "=?UTF-8?B?" is 10 characters and "?=" is 2, so mid(10, size − 12) is the
        // base64 between them.
        utf8 += QByteArray::fromBase64(word.mid(10, word.size() - 12).toLatin1());
    }
    return QString::fromUtf8(utf8);
}

QStringList headerLines(const QByteArray &content)
{
    return QString::fromUtf8(content.left(content.indexOf("\r\n\r\n")))
        .split(QStringLiteral("\r\n"));
}

// Turns a JSON array into strings; an entry that is not a string becomes an empty string.
QStringList strings(const QJsonValue &array)
{
    QStringList out;
    for (const QJsonValue &v : array.toArray())
        out.append(v.toString());
    return out;
}

// Compares each job's State with the raw value 2. An empty job list also passes, so the wait ends
// as well once finished rows have been removed.
bool allFinished(const TEmailChannel &channel)
{
    const std::vector<TEmailJobItem> jobs = channel.Jobs();
    return std::all_of(
        jobs.cbegin(), jobs.cend(), [](const TEmailJobItem &j) { return j.State == 2; });
}

// Every job has had its first try: it is finished (sent or given up) or waits for another.
bool settled(const TEmailChannel &channel)
{
    // Unlike allFinished, this is also true for a job that failed once and waits for its retry, so
    // tests of passing failures need not wait out the back-off.
    const std::vector<TEmailJobItem> jobs = channel.Jobs();
    return std::all_of(jobs.cbegin(), jobs.cend(), [](const TEmailJobItem &j) {
        return j.State == TSenderJobState::Finished
            || (j.State == TSenderJobState::Waiting && j.Attempts > 0);
    });
}

// Matches only the line for the second try, which is the only retry a single failed try announces.
QStringList retryLines(const QStringList &lines)
{
    return lines.filter(
        QRegularExpression(QStringLiteral("^Will try again at \\d\\d:\\d\\d:\\d\\d \\(try 2\\)$")));
}

// From carries a display name; the delivery test expects the envelope sender to be the bare
// address taken from it.
TEmailRec settingsFor(int port)
{
    TEmailRec r;
    r.HostName = QStringLiteral("127.0.0.1");
    r.Port = port;
    r.From = QStringLiteral("NB Alarm <nbalarm@site.test>");
    r.To = QStringLiteral("operator@site.test");
    return r;
}

// A port nobody listens on.
int closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Sends what it is given after the test lets it, so the test can queue while it is busy.
class GatedClient final : public TSmtpClient
{
public:
    // Runs on the sender thread. Releasing entered tells the test that a send has begun. gate then
    // blocks until the test releases a permit, so the test can queue more jobs while one send is
    // held.
    bool Send(const TEmailRec &, const TMailMessage &message, const Observer &, QString *error,
        TFailureKind *kind) override
    {
        entered.release();
        gate.acquire();
        QMutexLocker lock(&m_lock);
        // Records the body only, the text after the blank line, trimmed of the line end that
        // composition adds.
        bodies.append(
            QString::fromUtf8(message.Content.mid(message.Content.indexOf("\r\n\r\n") + 4))
                .trimmed());
        // A body starting with "fail" gives a lasting failure, which the channel gives up after
        // one try.
        if (bodies.last().startsWith(QStringLiteral("fail"))) {
            *error = QStringLiteral("fake refusal");
            *kind = TFailureKind::Lasting;
            return false;
        }
        return true;
    }
    QStringList Bodies() const
    {
        QMutexLocker lock(&m_lock);
        return bodies;
    }

    QSemaphore entered;
    QSemaphore gate;

private:
    mutable QMutex m_lock;
    QStringList bodies;
};

// Holds every e-mail until the test lets it go, noting how many it holds per server at once.
class HoldingClient final : public TSmtpClient
{
public:
    // Ignores the message and keys everything on the host name, so that the overlap of sends per
    // server can be measured.
    bool Send(const TEmailRec &settings, const TMailMessage &, const Observer &observer, QString *,
        TFailureKind *) override
    {
        const QString server = settings.HostName;
        {
            QMutexLocker lock(&m_lock);
            // Raises the count of sends now running for the host, then keeps the highest count
            // seen. A second send to a host already busy would make both values 2.
            m_most[server] = qMax(m_most[server], ++m_now[server]);
        }
        entered.release();
        // Polls the gate every 20 ms rather than blocking, so a stop request from the channel ends
        // the hold. The send then reports success either way.
        while (!gate.tryAcquire(1, 20))
            if (observer.StopRequested && observer.StopRequested())
                break;
        QMutexLocker lock(&m_lock);
        --m_now[server];
        return true;
    }
    // value() gives 0 for a host that was never sent to.
    int Most(const QString &server) const
    {
        QMutexLocker lock(&m_lock);
        return m_most.value(server);
    }

    QSemaphore entered;
    QSemaphore gate;

private:
    mutable QMutex m_lock;
    QHash<QString, int> m_now;
    QHash<QString, int> m_most;
};

} // namespace

class TestEmail : public QObject
{
    Q_OBJECT

private:
    // A temporary directory for the certificates, removed with the test object.
    QTemporaryDir m_certs;
    QString m_goodCert, m_goodKey, m_wrongCert, m_wrongKey;

    // Builds a real client. An empty caFile passes no CA file, and the 20 s connect time-out is
    // far below the default total of 60 s.
    std::unique_ptr<TSmtpClient> client(const QString &caFile, int totalMs = 60000)
    {
        TSmtpClient::Options o;
        o.CAFile = caFile;
        o.ConnectTimeoutMs = 20000;
        o.TotalTimeoutMs = totalMs;
        return std::make_unique<TSmtpClient>(o);
    }

private slots:
    // The test needs /usr/bin/python3 to exist and checks for it first.
    void initTestCase()
    {
        QVERIFY(QFile::exists(QStringLiteral("/usr/bin/python3")));
        // The good certificate names the loopback IP that the settings connect to, so TLS name
        // checks pass.
        QVERIFY(SmtpTestServer::MakeCertificate(m_certs.path(), "good", "IP:127.0.0.1"));
        QVERIFY(SmtpTestServer::MakeCertificate(m_certs.path(), "wrong", "DNS:wrong.example"));
        m_goodCert = m_certs.filePath("good.pem");
        m_goodKey = m_certs.filePath("good.key");
        m_wrongCert = m_certs.filePath("wrong.pem");
        m_wrongKey = m_certs.filePath("wrong.key");
    }

    // The message on the wire: envelope, headers and one body line, whatever the operator
    // typed or the alarm carried.
    void compose_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("cc");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("recipients"); // empty: refused
        QTest::addColumn<QString>("error");

        // Each row gives the envelope recipients expected in order, To entries before Cc entries.
        // An empty list means Compose must refuse, and the error column gives the start of its
        // reason.
        QTest::newRow("plain") << "a@x.test"
                               << "b@x.test"
                               << ""
                               << "HighHigh alarm" << QStringList { "b@x.test" } << "";
        // The comma inside the quoted display name does not split. Semicolons and commas both
        // separate entries, and empty entries between them are dropped, which leaves four
        // addresses.
        QTest::newRow("names, semicolons, commas, empty entries")
            << "Alarm Desk <a@x.test>"
            << "\"Doe, Jane\" <j@x.test>;; k@x.test;"
            << "c@x.test, d@x.test"
            << "t" << QStringList { "j@x.test", "k@x.test", "c@x.test", "d@x.test" } << "";
        // The CR LF, the lone dot and the command in the alarm text end up in the one body line
        // and add no header.
        QTest::newRow("line breaks in the text stay in the body")
            << "a@x.test"
            << "b@x.test"
            << ""
            << "one\r\nBcc: evil@x.test\r\n.\r\nQUIT" << QStringList { "b@x.test" } << "";
        // Entries are counted from 1, so the bad first To entry is "entry 1".
        QTest::newRow("line break in To")
            << "a@x.test"
            << "b@x.test\r\nBcc: evil@x.test"
            << ""
            << "t" << QStringList {} << "To entry 1 holds a line break";
        QTest::newRow("control character in Cc") << "a@x.test"
                                                 << "b@x.test"
                                                 << "ok@x.test;c\x01@x.test"
                                                 << "t" << QStringList {} << "Cc entry 2 holds";
        QTest::newRow("not an address")
            << "a@x.test"
            << "operator"
            << ""
            << "t" << QStringList {} << "To entry 1 is not an e-mail address: operator";
        // A From of only a space counts as no sender.
        QTest::newRow("no sender") << " "
                                   << "b@x.test"
                                   << ""
                                   << "t" << QStringList {} << "No sender address";
        // ";" splits into no entries, so there is no recipient.
        QTest::newRow("no recipient") << "a@x.test"
                                      << ";"
                                      << ""
                                      << "t" << QStringList {} << "No recipient address";
    }

    void compose()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, cc);
        QFETCH(QString, text);
        QFETCH(QStringList, recipients);
        QFETCH(QString, error);

        TEmailRec r;
        r.From = from;
        r.To = to;
        r.Cc = cc;
        QString why;
        const std::optional<TMailMessage> m = TMailMessage::Compose(r, text, &why);
        // A refusal must give no message and a reason that starts with the expected text.
        if (recipients.isEmpty()) {
            QVERIFY(!m);
            QVERIFY2(why.startsWith(error), qPrintable(why));
            return;
        }
        QVERIFY2(m, qPrintable(why));
        QCOMPARE(m->Recipients, recipients);
        const QString data = QString::fromUtf8(m->Content);
        // Without a subject the header is "NBAlarm"; Reply-To repeats From.
        QCOMPARE(header(data, "Subject"), QStringLiteral("NBAlarm"));
        QCOMPARE(header(data, "Reply-To"), header(data, "From"));
        QVERIFY(!header(data, "Date").isEmpty());
        QVERIFY(header(data, "Message-ID").startsWith('<'));
        QVERIFY(header(data, "Bcc").isEmpty());
        // The body is the alarm text made into one line by OneLine, with no line feed left in it.
        QCOMPARE(decodeBody(data), TMailMessage::OneLine(text));
        QVERIFY(!decodeBody(data).contains('\n'));
    }

    // The Message-ID is made with the job and goes on every try as it is; what cannot be one
    // (from a damaged journal row) is replaced, never put on the wire.
    void messageIdComesFromTheJob()
    {
        TEmailRec r;
        r.From = QStringLiteral("NB Alarm <nbalarm@site.test>");
        r.To = QStringLiteral("b@x.test");
        const auto one = TEmailChannel::MakeJob(1, 4, "G", r, "text");
        const auto two = TEmailChannel::MakeJob(2, 4, "G", r, "text");
        QVERIFY(TMailMessage::IsMessageId(one->MessageId));
        QVERIFY(one->MessageId.endsWith("@site.test>"));
        QVERIFY(one->MessageId != two->MessageId);
        QString why;
        // Two compositions with the same id must both carry it unchanged, as each retry of one job
        // would.
        for (int i = 0; i < 2; ++i) {
            const auto m = TMailMessage::Compose(
                r, "text", &why, {}, QDateTime::currentDateTime(), one->MessageId);
            QVERIFY2(m, qPrintable(why));
            QCOMPARE(header(QString::fromUtf8(m->Content), "Message-ID"), one->MessageId);
        }
        // A space inside the brackets, a CR LF that tries to add a header, missing brackets, and
        // an empty string. Each one must be replaced by a new valid id and must add no Bcc.
        for (const QString &bad : { QStringLiteral("<a b@x>"), QStringLiteral("<a@x>\r\nBcc: e@x"),
                 QStringLiteral("no-brackets@x"), QString() }) {
            const auto m = TMailMessage::Compose(r, "text", &why, {}, QDateTime(), bad);
            const QString id = header(QString::fromUtf8(m->Content), "Message-ID");
            QVERIFY2(TMailMessage::IsMessageId(id) && id != bad, qPrintable(id));
            QVERIFY(header(QString::fromUtf8(m->Content), "Bcc").isEmpty());
        }
        // Without a From address the id takes "localhost" as its domain.
        r.From.clear(); // no domain to take: still a valid id
        QVERIFY(TMailMessage::NewMessageId(r).endsWith("@localhost>"));
    }

    // What the journal keeps of an e-mail job and what a restart makes of it: everything the
    // sender needs, never the password; a row that is not an e-mail job is refused with a reason.
    void journalRoundTrip()
    {
        TEmailRec r = settingsFor(587);
        r.Cc = QStringLiteral("cc@site.test");
        r.Authentification = TEmailRec::AuthLogin;
        r.UserName = User;
        r.Password = Password;
        r.UseTLS = true;
        // The last argument is the subject, which must survive the round trip.
        auto job = TEmailChannel::MakeJob(12, 3, "Flood desk", r, "ST1.WL HighHigh", "subj");
        job->JournalId = 77;
        job->Attempts = 2;
        // A job that has had two tries and waits 30 s for its next one, so the retry state is part
        // of the round trip.
        job->NextTry = job->QueuedAt.addSecs(30);
        const TJournalJob row = job->ToJournal();
        QCOMPARE(row.Channel, JobChannel::Email);
        QCOMPARE(row.Id, 77);
        QCOMPARE(row.Group, QStringLiteral("Flood desk"));
        QCOMPARE(row.AlarmText, QStringLiteral("ST1.WL HighHigh"));
        QCOMPARE(row.Created, job->QueuedAt);
        QCOMPARE(row.Targets.size(), 1);
        // The journal's target is the To and Cc addresses joined by "; ".
        QCOMPARE(row.Targets[0].Target, QStringLiteral("operator@site.test; cc@site.test"));
        // The payload must not hold the password as it is or in base64.
        QVERIFY(!row.Payload.contains(Password.toUtf8()));
        QVERIFY(!row.Payload.contains(Password.toUtf8().toBase64()));

        QString error;
        const std::optional<TEmailJobItem> back = TEmailJobItem::FromJournal(row, &error);
        QVERIFY2(back, qPrintable(error));
        // Everything returns except the password, so the user has to give it again after a
        // restart.
        TEmailRec expected = r;
        expected.Password.clear();
        QCOMPARE(back->Settings, expected);
        QCOMPARE(back->MessageId, job->MessageId);
        QCOMPARE(back->Subject, QStringLiteral("subj"));
        QCOMPARE(back->Message, job->Message);
        QCOMPARE(back->Group, job->Group);
        QCOMPARE(back->Seq, 12);
        QCOMPARE(back->Priority, 3);
        QCOMPARE(back->QueuedAt, job->QueuedAt);
        QCOMPARE(back->JournalId, 77);
        QCOMPARE(back->Attempts, 2);
        QCOMPARE(back->NextTry, job->NextTry);

        // A payload that is not JSON, JSON that is not an object, and an object with only a
        // version are each refused, with the same opening words.
        for (const QByteArray &payload :
            { QByteArray("not json"), QByteArray("[1]"), QByteArray("{\"version\":1}") }) {
            TJournalJob bad = row;
            bad.Payload = payload;
            QVERIFY(!TEmailJobItem::FromJournal(bad, &error));
            QVERIFY2(error.startsWith("The e-mail job's payload"), qPrintable(error));
        }
        // A row of another channel is refused, and the reason names that channel.
        TJournalJob pager = row;
        pager.Channel = JobChannel::Pager;
        QVERIFY(!TEmailJobItem::FromJournal(pager, &error));
        QVERIFY(error.contains("pager"));
    }

    // The [OptionsSettings] EmailSubject template: each placeholder, either case, the dollar
    // sign, what is not a placeholder, and line breaks from the template or the alarm.
    void subjectTemplate_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("station");
        QTest::addColumn<QString>("expected");

        // Most rows use the HighHigh kind; the rows for system alarms and no kind change it.
        const int hh = AlarmKind::HighHigh;
        // An empty or blank template gives the default subject "NBAlarm".
        QTest::newRow("empty template") << "" << hh << "ST1"
                                        << "NBAlarm";
        QTest::newRow("blank template") << "  \t " << hh << "ST1"
                                        << "NBAlarm";
        QTest::newRow("$K") << "$K" << hh << "ST1"
                            << "HighHigh";
        // A system alarm has no station, but $K still gives its kind's name.
        QTest::newRow("$K of a system alarm") << "$K" << int(AlarmKind::DataStore) << ""
                                              << "DataStore";
        // Kind None makes $K empty, so only the brackets are left.
        QTest::newRow("$K of no kind") << "[$K] $T" << int(AlarmKind::None) << ""
                                       << "[] ST1.WL 12.5 above limit 10";
        QTest::newRow("$S") << "$S" << hh << "ST1"
                            << "ST1";
        QTest::newRow("$N") << "$N" << hh << "ST1"
                            << "WL";
        QTest::newRow("$T") << "$T" << hh << "ST1"
                            << "ST1.WL 12.5 above limit 10";
        QTest::newRow("all of them") << "NB $K at $S/$N: $T" << hh << "ST1"
                                     << "NB HighHigh at ST1/WL: ST1.WL 12.5 above limit 10";
        QTest::newRow("lower case") << "$k $s $n" << hh << "ST1"
                                    << "HighHigh ST1 WL";
        // "$$" gives one dollar sign, and the letter after it is kept as text, not read as a
        // placeholder.
        QTest::newRow("$$ is one dollar") << "$$K costs $$5" << hh << "ST1"
                                          << "$K costs $5";
        // An unknown placeholder and a lone "$" at the end stay as written.
        QTest::newRow("unknown $X stays") << "$X $S $" << hh << "ST1"
                                          << "$X ST1 $";
        // A template that expands to nothing falls back to "NBAlarm".
        QTest::newRow("only $S, no station") << "$S" << hh << ""
                                             << "NBAlarm";
        // Each line break becomes one space: the "\r\n" and the "\n" each give a single space
        // between the parts.
        QTest::newRow("line breaks in the template") << "$S\r\nBcc: evil@x.test\n$N" << hh << "ST1"
                                                     << "ST1 Bcc: evil@x.test WL";
        QTest::newRow("line breaks from the station")
            << "$S alarm" << hh << "ST1\r\nBcc: evil@x.test"
            << "ST1 Bcc: evil@x.test alarm";
        QTest::newRow("non-ASCII kept") << "Überlauf $S" << hh << "Zürich"
                                        << "Überlauf Zürich";
    }

    void subjectTemplate()
    {
        QFETCH(QString, pattern);
        QFETCH(int, kind);
        QFETCH(QString, station);
        QFETCH(QString, expected);
        // The sensor name and the alarm text are fixed, and only the template, the kind and the
        // station vary by row.
        QCOMPARE(TEmailSubject::Expand(pattern, quint8(kind), station, QStringLiteral("WL"),
                     QStringLiteral("ST1.WL 12.5 above limit 10")),
            expected);
    }

    // The subject on the wire: one header, folded or encoded so that no line is longer than 78
    // characters, and never a second header, whatever it holds.
    void subjectHeader_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("shown"); // what a mail reader shows
        QTest::addColumn<bool>("encoded");
        QTest::addColumn<int>("longestLine"); // of the Subject header

        QTest::newRow("none") << ""
                              << "NBAlarm" << false << 78;
        QTest::newRow("short") << "HighHigh ST1.WL"
                               << "HighHigh ST1.WL" << false << 78;
        // Longer than 78 characters, so it is folded at spaces. header() joins the folds with
        // their spaces, so the reader sees the text as it was given.
        const QString longText = QStringLiteral("[03/05/2024 12:00:00] HighHighAlarm for ST1.WL "
                                                "at 03/05/2024 11:59:00 12.5 above limit 10.0 "
                                                "(flood gauge at the north bridge)");
        QTest::newRow("long, folded at spaces") << longText << longText << false << 78;
        // A run of line breaks, even the blank line "\r\n\r\n", collapses into one space, so the
        // text can neither end the headers nor start a new one.
        QTest::newRow("CR LF cannot add a header") << "a\r\nBcc: evil@x.test\r\n\r\nbody"
                                                   << "a Bcc: evil@x.test body" << false << 78;
        QTest::newRow("non-ASCII") << "Überlauf Zürich – Pegel 12,5 m über Grenze 10 m, bitte "
                                      "sofort prüfen"
                                   << "Überlauf Zürich – Pegel 12,5 m über Grenze 10 m, bitte "
                                      "sofort prüfen"
                                   << true << 78;
        // Text that merely looks like an encoded word is itself encoded, so a reader shows it
        // literally.
        QTest::newRow("looks encoded") << "=?UTF-8?B?ZXZpbA==?="
                                       << "=?UTF-8?B?ZXZpbA==?=" << true << 78;
        // One word longer than a line cannot be folded; it is cut.
        QTest::newRow("too long, cut")
            << QString(300, QLatin1Char('x')) << QString(TMailMessage::MaxSubjectLength, 'x')
            << false << 9 + TMailMessage::MaxSubjectLength;
    }

    void subjectHeader()
    {
        QFETCH(QString, subject);
        QFETCH(QString, shown);
        QFETCH(bool, encoded);
        QFETCH(int, longestLine);

        TEmailRec r;
        r.From = QStringLiteral("a@x.test");
        r.To = QStringLiteral("b@x.test");
        QString why;
        const std::optional<TMailMessage> m
            = TMailMessage::Compose(r, QStringLiteral("body"), &why, subject);
        QVERIFY2(m, qPrintable(why));
        const QString data = QString::fromUtf8(m->Content);
        const QString value = header(data, "Subject");
        QCOMPARE(encoded ? decodeWords(value) : value, shown);
        QVERIFY(header(data, "Bcc").isEmpty());
        // Counts Subject header lines and checks the length of every line of it, continuation
        // lines included. inSubject is set again by each line that does not start with a space.
        int subjects = 0;
        bool inSubject = false;
        for (const QString &line : headerLines(m->Content)) {
            // For the "too long, cut" row the bound is 9 + MaxSubjectLength, 9 being the length of
            // "Subject: ".
            if (!line.startsWith(QLatin1Char(' ')))
                inSubject = line.startsWith(QStringLiteral("Subject:"));
            subjects += line.startsWith(QStringLiteral("Subject:"));
            if (inSubject)
                QVERIFY2(line.size() <= longestLine, qPrintable(line));
        }
        QCOMPARE(subjects, 1);
        QCOMPARE(decodeBody(data), QStringLiteral("body"));
    }

    // Every path of one job through the real client to a real server on loopback: what the
    // server received, and the status lines at detail High, which never show a credential.
    void delivery_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("serverCert"); // good, wrong or none
        QTest::addColumn<bool>("serverAuth");
        QTest::addColumn<bool>("useTls");
        QTest::addColumn<int>("auth");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("caFile"); // good, wrong or none
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("cc");
        QTest::addColumn<QString>("error"); // empty: delivered
        QTest::addColumn<bool>("tls"); // delivered over TLS
        QTest::addColumn<bool>("authenticated");
        QTest::addColumn<bool>("passing"); // a failure worth another try

        // An empty error means the row expects delivery.
        const QString ok = QString();
        QTest::newRow("plain") << "smtp"
                               << "none" << false << false << 0 << Password << "none"
                               << "operator@site.test"
                               << "" << ok << false << false << false;
        // STARTTLS with the good certificate, which the client trusts through the good CA file.
        QTest::newRow("STARTTLS") << "smtp"
                                  << "good" << false << true << 0 << Password << "good"
                                  << "operator@site.test"
                                  << "" << ok << true << false << false;
        QTest::newRow("STARTTLS + AUTH LOGIN") << "smtp"
                                               << "good" << true << true << 1 << Password << "good"
                                               << "operator@site.test"
                                               << "" << ok << true << true << false;
        // A wrong password gets "Login denied", which is a lasting failure with no retry.
        QTest::newRow("AUTH refused") << "smtp"
                                      << "good" << true << true << 1 << "wrong-Pass!"
                                      << "good"
                                      << "operator@site.test"
                                      << ""
                                      << "Login denied" << false << false << false;
        // The server offers STARTTLS, but with UseTLS off the client must not use it.
        QTest::newRow("UseTLS off, STARTTLS offered")
            << "smtp"
            << "good" << false << false << 0 << Password << "good"
            << "operator@site.test"
            << "" << ok << false << false << false;
        // With authentication set to None, no AUTH is sent even though the server supports it and
        // a user name is set.
        QTest::newRow("Authentification None with a user name")
            << "smtp"
            << "none" << true << false << 0 << Password << "none"
            << "operator@site.test"
            << "" << ok << false << false << false;
        QTest::newRow("two To and a Cc") << "smtp"
                                         << "none" << false << false << 0 << Password << "none"
                                         << "a@site.test; b@site.test"
                                         << "c@site.test" << ok << false << false << false;
        // The client trusts the wrong certificate's CA, but the certificate does not name
        // 127.0.0.1.
        QTest::newRow("wrong-name certificate")
            << "smtp"
            << "wrong" << false << true << 0 << Password << "wrong"
            << "operator@site.test"
            << ""
            << "SSL: no alternative certificate subject name" << false << false << false;
        // No CA file is given, so the good certificate cannot be verified.
        QTest::newRow("untrusted certificate")
            << "smtp"
            << "good" << false << true << 0 << Password << "none"
            << "operator@site.test"
            << ""
            << "SSL certificate problem" << false << false << false;
        // The settings demand TLS, but the server has no certificate and so offers no STARTTLS.
        QTest::newRow("STARTTLS not offered")
            << "smtp"
            << "none" << false << true << 0 << Password << "none"
            << "operator@site.test"
            << ""
            << "STARTTLS not supported" << false << false << false;
        // A 421 greeting is a passing failure, while the 554 row is a lasting one.
        QTest::newRow("greeting 421") << "greet421"
                                      << "none" << false << false << 0 << Password << "none"
                                      << "operator@site.test"
                                      << ""
                                      << "421" << false << false << true;
        QTest::newRow("greeting 554") << "greet554"
                                      << "none" << false << false << 0 << Password << "none"
                                      << "operator@site.test"
                                      << ""
                                      << "554" << false << false << false;
        // "*" accepts any error text; a dropped connection is worth another try.
        QTest::newRow("dropped mid-message") << "drop"
                                             << "none" << false << false << 0 << Password << "none"
                                             << "operator@site.test"
                                             << ""
                                             << "*" << false << false << true;
        // The line break sits in the second To entry, so the message is refused before any
        // connection.
        QTest::newRow("rejected recipient entry")
            << "smtp"
            << "none" << false << false << 0 << Password << "none"
            << "a@site.test;\nb@x"
            << ""
            << "To entry 2 holds a line break" << false << false << false;
        QTest::newRow("recipient refused with 550")
            << "smtp"
            << "none" << false << false << 0 << Password << "none"
            << "gone@site.test"
            << ""
            << "550" << false << false << false;
    }

    void delivery()
    {
        QFETCH(QString, mode);
        QFETCH(QString, serverCert);
        QFETCH(bool, serverAuth);
        QFETCH(bool, useTls);
        QFETCH(int, auth);
        QFETCH(QString, password);
        QFETCH(QString, caFile);
        QFETCH(QString, to);
        QFETCH(QString, cc);
        QFETCH(QString, error);
        QFETCH(bool, tls);
        QFETCH(bool, authenticated);
        QFETCH(bool, passing);

        // Every row sets RefuseRcpt; only the "gone" row sends to that address.
        SmtpTestServer server;
        SmtpTestServer::Options so;
        so.Mode = mode;
        so.RefuseRcpt = QStringLiteral("gone@site.test");
        if (serverCert != "none") {
            so.Cert = m_certs.filePath(serverCert + ".pem");
            so.Key = m_certs.filePath(serverCert + ".key");
        }
        if (serverAuth)
            so.Auth = User + ':' + Password;
        QVERIFY2(server.Start(so), qPrintable(server.Error()));

        LockedConsole console(2);
        TEmailChannel channel;
        // An empty CA path passes no CA file; otherwise the named certificate is the trusted one.
        channel.Start(
            console, client(caFile == "none" ? QString() : m_certs.filePath(caFile + ".pem")));
        TEmailRec r = settingsFor(server.Port());
        r.UseTLS = useTls;
        r.Authentification = auth;
        r.UserName = User;
        r.Password = password;
        r.To = to;
        r.Cc = cc;
        const QString text = QStringLiteral("[03/05/2024 12:00:00] ST1.WL HighHigh alarm 12.5");
        channel.QueueEmail(7, 4, r, text, {}, QStringLiteral("Flood desk"));
        // settled() also lets a passing failure end the wait once its first try is done.
        QTRY_VERIFY_WITH_TIMEOUT(settled(channel), 60000);
        const QStringList lines = console.Lines();
        const QString all = lines.join('\n');

        // Never a credential, in any form, whatever happened.
        for (const QString &secret :
            { password, User, QString::fromLatin1(password.toUtf8().toBase64()),
                QString::fromLatin1(User.toUtf8().toBase64()) })
            QVERIFY2(!all.contains(secret), qPrintable(all));

        // Failure rows: exactly one error line and nothing delivered. Then a retry or a give-up,
        // as the passing column says.
        if (!error.isEmpty()) {
            const QStringList errors = lines.filter(TEmailThread::ErrorText);
            QCOMPARE(errors.size(), 1);
            // "*" only checks that an error line exists, not what it says.
            if (error != "*")
                QVERIFY2(errors.first().contains(error), qPrintable(errors.first()));
            // The line names the group, the recipients and the alarm after the reason.
            const QString recipients = (cc.isEmpty() ? to : to + "; " + cc).simplified();
            const QString context
                = " (group Flood desk, to " + recipients + "; alarm: " + text + ")";
            QVERIFY2(errors.first().endsWith(context), qPrintable(errors.first()));
            // A failed try must not also report success.
            QVERIFY(!lines.contains(TEmailThread::SentText));
            QCOMPARE(server.MessageCount(), 0);
            // A passing failure is tried again later; a lasting one is given up at once.
            QCOMPARE(retryLines(lines).size(), passing ? 1 : 0);
            // A lasting failure writes exactly one give-up line; a passing failure writes none.
            const QStringList givenUp = lines.filter(TSenderLines::GiveUpText);
            QCOMPARE(givenUp.size(), passing ? 0 : 1);
            if (!passing)
                QVERIFY2(
                    givenUp.first().startsWith("ERROR: Gave up on the email of group Flood desk to "
                        + recipients + " after 1 try: "),
                    qPrintable(givenUp.first()));
            // A passing failure leaves the job Waiting for its next try; a lasting one leaves it
            // Finished.
            QCOMPARE(channel.Jobs().front().State,
                int(passing ? TSenderJobState::Waiting : TSenderJobState::Finished));
            return;
        }
        QVERIFY2(lines.contains(TEmailThread::SentText), qPrintable(all));
        // Polled, since the server may record the message a little after the client has its reply.
        QTRY_COMPARE(server.MessageCount(), 1);
        const QJsonObject m = server.Messages().first();
        // The envelope sender is the bare address, without the display name that From carries.
        QCOMPARE(m["mail_from"].toString(), QStringLiteral("nbalarm@site.test"));
        QStringList rcpt;
        for (const QString &list : { to, cc })
            for (const QString &a : list.split(';', Qt::SkipEmptyParts))
                rcpt.append(a.trimmed());
        QCOMPARE(strings(m["rcpt_tos"]), rcpt);
        QCOMPARE(m["tls"].toBool(), tls);
        QCOMPARE(m["auth_user"].toString(), authenticated ? User : QString());
        const QStringList verbs = strings(m["commands"]);
        QCOMPARE(verbs.contains("STARTTLS"), useTls);
        QCOMPARE(verbs.contains("AUTH"), authenticated);

        const QString data = m["data"].toString();
        QCOMPARE(header(data, "Subject"), QStringLiteral("NBAlarm"));
        QCOMPARE(header(data, "From"), QStringLiteral("NB Alarm <nbalarm@site.test>"));
        QCOMPARE(header(data, "Reply-To"), QStringLiteral("NB Alarm <nbalarm@site.test>"));
        QCOMPARE(header(data, "To"), to.split(';').join(',').replace(",  ", ", "));
        QCOMPARE(header(data, "Cc"), cc);
        QVERIFY(!header(data, "Date").isEmpty());
        QVERIFY(!header(data, "Message-ID").isEmpty());
        QCOMPARE(decodeBody(data), text);
        if (useTls)
            QVERIFY2(console.Has(TEmailThread::TlsStatusText), qPrintable(all));
        // The AUTH exchange appears in the dialogue only as the hidden marker, never as the base64
        // credentials.
        if (authenticated)
            QVERIFY2(lines.contains(TEmailThread::SmtpStatusText + "> " + TSmtpClient::HiddenText),
                qPrintable(all));
    }

    // Settings that name no usable server end the try with the reason, without a crash or a
    // hang: a server that cannot be reached now is tried again later, settings that can never
    // work are given up at once.
    void unusableServer_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("passing");
        // A name that does not resolve may resolve later, so the failure is passing.
        QTest::newRow("host that does not resolve")
            << "nosuch.invalid" << 25 << "Could not resolve host" << true;
        // closedPort() runs when the row is built, so the port has no listener when the test
        // connects.
        QTest::newRow("refused port") << "127.0.0.1" << closedPort() << "Failed to connect" << true;
        // A blank host, a host holding URL characters, and ports outside 1..65535 can never work,
        // so they are given up after one try.
        QTest::newRow("empty host") << " " << 25 << "No SMTP host" << false;
        QTest::newRow("host with a URL in it")
            << "evil@127.0.0.1/x" << 25 << "The SMTP host name holds" << false;
        // Port 0 and port 70000 are both refused as not being TCP ports.
        QTest::newRow("port 0") << "127.0.0.1" << 0 << "Port 0 is not a TCP port" << false;
        QTest::newRow("port 70000")
            << "127.0.0.1" << 70000 << "Port 70000 is not a TCP port" << false;
    }

    void unusableServer()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, error);
        QFETCH(bool, passing);
        LockedConsole console(0);
        TEmailChannel channel;
        channel.Start(console, client({}));
        TEmailRec r = settingsFor(port);
        r.HostName = host;
        channel.QueueEmail(1, 1, r, "alarm");
        QTRY_VERIFY_WITH_TIMEOUT(settled(channel), 60000);
        const QStringList lines = console.Lines();
        QCOMPARE(lines.size(), passing ? 1 : 2); // at detail Low no "Will try again" line
        QVERIFY2(
            lines.first().startsWith(TEmailThread::ErrorText + error), qPrintable(lines.first()));
        if (!passing)
            QVERIFY2(lines[1].startsWith(
                         "ERROR: Gave up on the email to operator@site.test after 1 try: " + error),
                qPrintable(lines[1]));
        // Either way the job has had exactly one try. Only a passing failure sets a NextTry.
        const TEmailJobItem job = channel.Jobs().front();
        QCOMPARE(job.Attempts, 1);
        QCOMPARE(job.NextTry.isValid(), passing);
    }

    // What the server says reaches the status lines (and so the status log, standard error and
    // the journal) with every control character and escape sequence written out: the dialogue
    // at detail High, and the error at every level.
    void serverTextIsCleaned_data()
    {
        QTest::addColumn<int>("detail");
        QTest::newRow("High") << 2;
        QTest::newRow("Low") << 0;
    }
    void serverTextIsCleaned()
    {
        QFETCH(int, detail);
        SmtpTestServer server;
        SmtpTestServer::Options so;
        // In "hostile" mode the server answers with escape sequences and control characters, and
        // in the end refuses with 553.
        so.Mode = "hostile";
        QVERIFY2(server.Start(so), qPrintable(server.Error()));
        LockedConsole console(detail);
        TEmailChannel channel;
        channel.Start(console, client({}));
        channel.QueueEmail(1, 1, settingsFor(server.Port()), "alarm");
        QTRY_VERIFY_WITH_TIMEOUT(allFinished(channel), 60000); // 553: given up at once
        const QStringList lines = console.Lines();
        const QString all = lines.join('\n');
        QCOMPARE(lines.filter(TEmailThread::ErrorText).size(), 1);
        QCOMPARE(lines.filter(TSenderLines::GiveUpText).size(), 1);
        // No line may keep a control or format character. A failure prints the line as hex, so the
        // failure message itself stays readable.
        for (const QString &line : lines) {
            for (const QChar c : line)
                QVERIFY2(
                    c.category() != QChar::Other_Control && c.category() != QChar::Other_Format,
                    qPrintable(QString(line).toUtf8().toHex()));
        }
        // The server's dialogue lines appear only at detail High.
        if (detail < 2)
            return;
        QVERIFY2(lines.contains(TEmailThread::SmtpStatusText
                     + "< 220 hostile.test \\x1B[2J\\x1B]0;pwned\\x07 ESMTP\\x0Dforged"),
            qPrintable(all));
        QVERIFY2(lines.contains(TEmailThread::SmtpStatusText + "< 250 \\x1B[31mRED\\x1B[0m"),
            qPrintable(all));
        QVERIFY2(lines.contains(
                     TEmailThread::SmtpStatusText + "< 553 5.1.8 \\x1B[5mrefused\\u202E\\x07"),
            qPrintable(all));
    }

    // A server that takes the connection and never greets is given up after the connection
    // time-out (30 s in use), not the whole dialogue's (120 s): the greeting belongs to the
    // connection, and the sender goes on with the next e-mail that much sooner.
    void silentServerIsGivenUpAtTheConnectionTimeOut()
    {
        SmtpTestServer silent;
        SmtpTestServer::Options so;
        so.Mode = "silent";
        QVERIFY2(silent.Start(so), qPrintable(silent.Error()));
        LockedConsole console(0);
        TEmailChannel channel;
        TSmtpClient::Options o;
        // A connection time-out of 1.5 s against a total of 120 s shows which of the two ends the
        // silent try.
        o.ConnectTimeoutMs = 1500;
        o.TotalTimeoutMs = 120000;
        // With no retry window the time-out is final, so allFinished() can end the wait.
        channel.SetRetryMinutes(0); // tried once
        channel.Start(console, std::make_unique<TSmtpClient>(o));
        channel.QueueEmail(1, 1, settingsFor(silent.Port()), "held");
        QTRY_VERIFY_WITH_TIMEOUT(allFinished(channel), 60000); // far below the 120 s
        const QStringList lines = console.Lines();
        // At detail Low only the error line and the give-up line appear.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.first().startsWith(TEmailThread::ErrorText + "Operation timed out after "),
            qPrintable(lines.first()));
        QVERIFY2(lines[1].startsWith(
                     "ERROR: Gave up on the email to operator@site.test after 1 try: Operation "
                     "timed out after "),
            qPrintable(lines[1]));
        QCOMPARE(TSmtpClient::Options().ConnectTimeoutMs, 30000); // what the manual promises
    }

    // Port 465 with Use TLS/SSL speaks TLS from the first byte (no STARTTLS).
    void implicitTlsOnPort465()
    {
        SmtpTestServer server;
        SmtpTestServer::Options so;
        so.Cert = m_goodCert;
        so.Key = m_goodKey;
        so.ImplicitTls = true;
        so.Port = 465;
        // Opening port 465 may need rights the test does not have, so a failed start skips the
        // test and does not fail it.
        if (!server.Start(so))
            QSKIP("port 465 is taken or may not be opened here");
        LockedConsole console(0);
        TEmailChannel channel;
        channel.Start(console, client(m_goodCert));
        TEmailRec r = settingsFor(465);
        r.UseTLS = true;
        channel.QueueEmail(1, 1, r, "over TLS");
        QTRY_VERIFY_WITH_TIMEOUT(allFinished(channel), 60000);
        // At detail Low a sent e-mail leaves no line at all.
        QVERIFY2(console.Lines().isEmpty(), qPrintable(console.Lines().join('\n')));
        QTRY_COMPARE(server.MessageCount(), 1);
        const QJsonObject m = server.Messages().first();
        QVERIFY(m["tls"].toBool());
        QVERIFY(!strings(m["commands"]).contains("STARTTLS"));
        QVERIFY(console.Lines().isEmpty());
    }

    // Low and Med: a sent message leaves no line, a failure only its error line. High: the
    // progress in its order, the dialogue and the TLS steps.
    void detailLevels_data()
    {
        QTest::addColumn<int>("detail");
        QTest::addColumn<bool>("fail");
        // All three levels, each with a delivered and a failed e-mail: six rows.
        for (int detail : { 0, 1, 2 })
            for (bool fail : { false, true })
                QTest::addRow("detail %d, %s", detail, fail ? "failed" : "sent") << detail << fail;
    }

    void detailLevels()
    {
        QFETCH(int, detail);
        QFETCH(bool, fail);
        SmtpTestServer server;
        SmtpTestServer::Options so;
        so.Cert = m_goodCert;
        so.Key = m_goodKey;
        QVERIFY2(server.Start(so), qPrintable(server.Error()));

        LockedConsole console(detail);
        TEmailChannel channel;
        // A failure must give up at once, so allFinished() ends the wait and the give-up line
        // appears.
        channel.SetRetryMinutes(0); // a failure is given up at once
        channel.Start(console, client(m_goodCert));
        // The failing row connects to a closed port; the other row connects to the server, which
        // has a certificate for STARTTLS.
        TEmailRec r = settingsFor(fail ? closedPort() : server.Port());
        r.UseTLS = true;
        channel.QueueEmail(1, 4, r, "alarm");
        QTRY_VERIFY_WITH_TIMEOUT(allFinished(channel), 60000);
        const QStringList lines = console.Lines();
        const QStringList errors = lines.filter(TEmailThread::ErrorText);
        const QStringList givenUp = lines.filter(TSenderLines::GiveUpText);
        QCOMPARE(errors.size(), fail ? 1 : 0);
        QCOMPARE(givenUp.size(), fail ? 1 : 0);
        // Low and Med: nothing but the error and give-up lines.
        if (detail < 2) {
            QCOMPARE(lines.size(), errors.size() + givenUp.size());
            return;
        }
        const QString port = QString::number(r.Port);
        // Keeps only the progress lines by leaving out the SMTP dialogue and the TLS steps, whose
        // number can vary.
        QStringList progress;
        for (const QString &l : lines)
            if (!l.startsWith(TEmailThread::SmtpStatusText)
                && !l.startsWith(TEmailThread::TlsStatusText))
                progress.append(l);
        if (fail) {
            // A refused connection gives exactly four progress lines: sending, connecting, the
            // error and the give-up.
            QCOMPARE(progress.mid(0, 2),
                QStringList({ "Sending email", "Connecting email server 127.0.0.1:" + port }));
            QCOMPARE(progress.size(), 4);
            QVERIFY(progress[2].startsWith(TEmailThread::ErrorText));
            QVERIFY(progress[3].startsWith(TSenderLines::GiveUpText));
            return;
        }
        // A sent e-mail gives these four progress lines, in this order.
        QCOMPARE(progress,
            QStringList({ "Sending email", "Connecting email server 127.0.0.1:" + port,
                "Email server connected.", "Email sent successfully." }));
        QVERIFY(lines.contains(TEmailThread::SmtpStatusText + "> STARTTLS"));
        QVERIFY(console.Has(TEmailThread::SmtpStatusText + "< 250"));
        QVERIFY(console.Has(TEmailThread::TlsStatusText));
    }

    // Waiting jobs go most urgent kind first, within a kind the oldest first: 6, 4, 4 with
    // sequence numbers 10, 11, 12 arrive as 11, 12, 10. A long hostile text arrives whole as
    // one line and adds no header or recipient.
    void priorityOrderAndLongText()
    {
        SmtpTestServer server;
        QVERIFY2(server.Start({}), qPrintable(server.Error()));
        LockedConsole console(0);
        TEmailChannel channel;
        const TEmailRec r = settingsFor(server.Port());
        // All jobs are queued before Start, so the sender finds them all waiting and picks them by
        // priority. The smaller number goes first, and among equal priorities the smaller sequence
        // number.
        channel.QueueEmail(10, 6, r, "ten");
        channel.QueueEmail(11, 4, r, "eleven");
        channel.QueueEmail(12, 4, r, "twelve");
        // Holds a CR LF with a header, a lone dot, an SMTP command, one MiB of text and a trailing
        // "=" that quoted-printable must escape.
        const QString hostile = "x\r\nBcc: evil@x.test\r\n.\r\nRCPT TO:<evil@x.test>\r\n"
            + QString(1024 * 1024, QLatin1Char('y')) + "=";
        // Priority 9 puts it after the three others.
        channel.QueueEmail(13, 9, r, hostile);
        channel.Start(console, client({}));
        QTRY_COMPARE_WITH_TIMEOUT(server.MessageCount(), 4, 60000);
        QStringList bodies;
        for (const QJsonObject &m : server.Messages()) {
            bodies.append(decodeBody(m["data"].toString()));
            QCOMPARE(strings(m["rcpt_tos"]), QStringList { "operator@site.test" });
            QVERIFY(header(m["data"].toString(), "Bcc").isEmpty());
        }
        // 11 and 12 (priority 4) come before 10 (priority 6).
        QCOMPARE(bodies.mid(0, 3), QStringList({ "eleven", "twelve", "ten" }));
        QCOMPARE(bodies[3], TMailMessage::OneLine(hostile));
        QVERIFY(console.Lines().isEmpty());
    }

    // The subject a template makes is the subject a mail reader shows: plain, folded and
    // encoded, cleaned of line breaks, and "NBAlarm" without a template.
    void subjectArrivesAsExpanded()
    {
        SmtpTestServer server;
        QVERIFY2(server.Start({}), qPrintable(server.Error()));
        LockedConsole console(0);
        TEmailChannel channel;
        const TEmailRec r = settingsFor(server.Port());
        const QString text = QStringLiteral("[03/05/2024 12:00:00] HighHighAlarm for ST1.WL at "
                                            "03/05/2024 11:59:00 12.5 above limit 10");
        const QString pattern = QStringLiteral("[$K] $S.$N: $T");
        // Expands one template for each station and sensor name, with the kind and the alarm text
        // fixed.
        const auto expand = [&](const QString &station, const QString &sensor) {
            return TEmailSubject::Expand(pattern, AlarmKind::HighHigh, station, sensor, text);
        };
        channel.QueueEmail(1, 4, r, text, expand(QStringLiteral("ST1"), QStringLiteral("WL")));
        channel.QueueEmail(
            2, 4, r, text, expand(QStringLiteral("Zürich"), QStringLiteral("Pegel")));
        // The line break in the station becomes a space in the subject.
        channel.QueueEmail(3, 4, r, text, expand(QStringLiteral("ST1\r\nBcc: evil@x.test"), "WL"));
        // An empty template gives "NBAlarm", as subjectTemplate showed.
        channel.QueueEmail(4, 4, r, text, TEmailSubject::Expand({}, 4, "ST1", "WL", text));
        channel.Start(console, client({}));
        QTRY_COMPARE_WITH_TIMEOUT(server.MessageCount(), 4, 60000);
        QStringList subjects;
        for (const QJsonObject &m : server.Messages()) {
            // The subject as the server read it, so encoded and folded subjects arrive as a reader
            // would show them.
            subjects.append(m["subject"].toString());
            QVERIFY(header(m["data"].toString(), "Bcc").isEmpty());
            QCOMPARE(decodeBody(m["data"].toString()), text);
        }
        QCOMPARE(subjects,
            QStringList({ "[HighHigh] ST1.WL: " + text, "[HighHigh] Zürich.Pegel: " + text,
                "[HighHigh] ST1 Bcc: evil@x.test.WL: " + text, "NBAlarm" }));
        QVERIFY(console.Lines().isEmpty());
    }

    // The senders' loop with a client that the test holds: e-mails to one server go one at a
    // time, those queued meanwhile in queue order; a lasting failure is given up after one try
    // with its error and give-up lines; finished rows go with the clean-up.
    void loopAttemptsEachJobOnce()
    {
        LockedConsole console(0);
        TEmailChannel channel;
        // A 50 ms update interval lets the wait below for an empty outbox end quickly.
        channel.tmrUpdate->setInterval(50);
        auto owned = std::make_unique<GatedClient>();
        GatedClient &fake = *owned;
        channel.Start(console, std::move(owned));
        QVERIFY(channel.SenderRunning());
        const TEmailRec r = settingsFor(25);
        channel.QueueEmail(1, 5, r, "first");
        // Waits until "first" is inside Send. The three jobs queued next arrive while the one
        // server is held.
        QVERIFY(fake.entered.tryAcquire(1, 30000));
        channel.QueueEmail(2, 9, r, "late");
        channel.QueueEmail(3, 1, r, "fail urgent");
        channel.QueueEmail(4, 1, r, "urgent");
        // One permit per job. Each Send still waits its turn, because the fake server takes only
        // one at a time.
        fake.gate.release(4);
        QTRY_COMPARE_WITH_TIMEOUT(fake.Bodies().size(), 4, 30000);
        // "first" was already going. Then the two priority-1 jobs in sequence order, then priority
        // 9.
        QCOMPARE(fake.Bodies(), QStringList({ "first", "fail urgent", "urgent", "late" }));
        // No group was given, so the error context names only the recipient and the alarm.
        QTRY_COMPARE(console.Lines(),
            QStringList({ TEmailThread::ErrorText
                    + "fake refusal (to operator@site.test; alarm: fail urgent)",
                "ERROR: Gave up on the email to operator@site.test after 1 try: fake refusal" }));
        QTRY_COMPARE_WITH_TIMEOUT(channel.Count(), 0, 30000);
        QCOMPARE(channel.Outbox().Count(), 0);
        // A short wait shows that no later try of the lasting failure follows.
        QTest::qWait(100);
        QCOMPARE(fake.Bodies().size(), 4); // never a second attempt
        channel.Stop();
        QVERIFY(!channel.SenderRunning());
    }

    // Four senders: e-mails to three servers go at once, but never two to one server; the
    // rest wait for their server and go in queue order once it is free.
    void oneServerAtATimeServersInParallel()
    {
        LockedConsole console(0);
        TEmailChannel channel;
        auto owned = std::make_unique<HoldingClient>();
        HoldingClient &fake = *owned;
        // seq % 3 gives hosts smtp1, smtp2, smtp0, smtp1, smtp2 and smtp0, so each of three
        // servers has two e-mails.
        for (int seq = 1; seq <= 6; ++seq) {
            TEmailRec r = settingsFor(25);
            r.HostName = QStringLiteral("smtp%1.site.test").arg(seq % 3);
            channel.QueueEmail(seq, 4, r, QStringLiteral("alarm %1").arg(seq), {}, "G");
        }
        channel.Start(console, std::move(owned));
        // Three sends begin, one per server, while the gate holds them all.
        QVERIFY(fake.entered.tryAcquire(3, 30000)); // one per server, all at once
        QTest::qWait(200);
        // After 200 ms no fourth send has begun: the second e-mail of each server waits even
        // though a fourth sender is free.
        QCOMPARE(fake.entered.available(), 0); // the second of each server waits
        QCOMPARE(channel.Counts().Sending, 3);
        // Six permits let all six sends pass, the held ones and the ones still to come.
        fake.gate.release(6);
        QTRY_COMPARE_WITH_TIMEOUT(channel.Counts().Sent, 6, 30000);
        // No server ever had two sends at once.
        for (int server = 0; server < 3; ++server)
            QCOMPARE(fake.Most(QStringLiteral("smtp%1.site.test").arg(server)), 1);
        QVERIFY(console.Lines().isEmpty());
    }

    // A group whose server takes the connection and stays silent holds up only its own e-mails:
    // another group's go out while the silent server's try still hangs (before, each held job
    // delayed them by the 30 s time-out), and the silent server gets one try at a time.
    void silentServerHoldsUpOnlyItsGroup()
    {
        SmtpTestServer silent, good;
        SmtpTestServer::Options so;
        so.Mode = "silent";
        QVERIFY2(silent.Start(so), qPrintable(silent.Error()));
        QVERIFY2(good.Start({}), qPrintable(good.Error()));
        LockedConsole console(0);
        TEmailChannel channel;
        channel.Start(console, client({})); // a silent server holds a try 20 s
        // The two silent-server jobs have priority 1, so they are picked before the three "Good"
        // jobs.
        channel.QueueEmail(1, 1, settingsFor(silent.Port()), "held 1", {}, "Silent");
        channel.QueueEmail(2, 1, settingsFor(silent.Port()), "held 2", {}, "Silent");
        for (int i = 3; i <= 5; ++i)
            channel.QueueEmail(i, 2, settingsFor(good.Port()), "next", {}, "Good");
        // 15 s is below the 20 s that a silent try holds, so the good e-mails must pass while that
        // try still hangs.
        QTRY_COMPARE_WITH_TIMEOUT(good.MessageCount(), 3, 15000);
        QVERIFY2(console.Lines().isEmpty(), qPrintable(console.Lines().join('\n')));
        const TSenderCounts counts = channel.Counts();
        QCOMPARE(counts.Sending, 1); // held 1
        QCOMPARE(counts.Waiting, 1); // held 2 waits for its server
        QCOMPARE(counts.Sent, 3);
        // Clears the outbox so the try still hanging on the silent server ends;
        // stopEndsHungTransfer checks this.
        channel.ClearOutbox();
    }

    // Clear Notifications of the job being sent, or the close, ends a hung transfer at once
    // (the time-outs are the real ones, 30 s and 120 s).
    void stopEndsHungTransfer_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("Clear Notifications") << false;
        QTest::newRow("close") << true;
    }

    void stopEndsHungTransfer()
    {
        QFETCH(bool, close);
        SmtpTestServer silent;
        SmtpTestServer::Options so;
        so.Mode = "silent";
        QVERIFY2(silent.Start(so), qPrintable(silent.Error()));
        LockedConsole console(2);
        TEmailChannel channel;
        // Default options: the real connection time-out of 30 s.
        channel.Start(console, std::make_unique<TSmtpClient>());
        channel.QueueEmail(1, 1, settingsFor(silent.Port()), "held");
        // Polls until the sender has started connecting. The wait after it gives the connection
        // time to open, so the stop hits a transfer that is waiting for its greeting.
        QTRY_VERIFY_WITH_TIMEOUT(console.Has("Connecting email server"), 30000);
        QTest::qWait(300); // connected, waiting for a greeting that never comes

        QElapsedTimer timer;
        timer.start();
        // Stop ends the sender at once. The other row clears the outbox, which empties the job
        // list at once and must then bring the error line.
        if (close) {
            channel.Stop();
            QVERIFY(!channel.SenderRunning());
        } else {
            channel.ClearOutbox();
            QCOMPARE(channel.Count(), 0);
            QTRY_VERIFY_WITH_TIMEOUT(console.Has(TEmailThread::ErrorText), 20000);
        }
        // Under 20 s, which is well below the 30 s connection time-out, so the stop and not the
        // time-out ended the try.
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(console.Has(TEmailThread::ErrorText + "Sending stopped"));
        // Stopped, not failed: neither tried again nor given up.
        QTest::qWait(100);
        // A stopped try is not treated as a failure: no retry is announced and nothing is given
        // up.
        QVERIFY(!console.Has("Will try again"));
        QVERIFY(!console.Has(TSenderLines::GiveUpText));
    }
};

QTEST_GUILESS_MAIN(TestEmail)
#include "tst_email.moc"
