/*
 * Sets up two console processes, "a" and "b", and what they share: a suite node whose decoder
 * feeds them notices, a PostgreSQL server for a shared journal and an SMTP server collecting their
 * mail. start must succeed before notice, configure, query or the waits, which use m_node and
 * m_database. shown and mailed turn the consoles' standard error and the received mail into alarm
 * keys through AlarmMail; waitForLeader reads each console's role.
 */
#include "support/ConsolePair.h"

#include "suite/SuiteTime.h"
#include "support/AlarmMail.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

namespace {

// Name of the QSql connection query() keeps open; the destructor removes it.
const QString ReaderConnection = QStringLiteral("pair-journal-reader");

} // namespace

ConsolePair::ConsolePair()
{
    m_consoles[0] = std::make_unique<ConsoleProcess>(QStringLiteral("a"));
    m_consoles[1] = std::make_unique<ConsoleProcess>(QStringLiteral("b"));
}

ConsolePair::~ConsolePair()
{
    // The consoles end before the peers they use.
    for (auto &console : m_consoles)
        console.reset();
    // Removed only after all QSqlDatabase copies are gone, which query() ensures by keeping none
    // beyond a call.
    if (QSqlDatabase::contains(ReaderConnection))
        QSqlDatabase::removeDatabase(ReaderConnection);
}

bool ConsolePair::start()
{
    // Consoles are checked first, so a console that cannot start leaves no server behind.
    for (const auto &console : m_consoles) {
        if (!console->isValid()) {
            m_error = console->errorString();
            return false;
        }
    }
    if (!m_node.start()) {
        m_error = m_node.errorString();
        return false;
    }
    // m_database stays null until here; journalSection and query dereference it.
    m_database = std::make_unique<PostgresServer>();
    if (!m_database->isValid()) {
        m_error = QStringLiteral("PostgreSQL: ") + m_database->errorString();
        return false;
    }
    if (!m_smtp.Start({})) {
        m_error = QStringLiteral("SMTP server: ") + m_smtp.Error();
        return false;
    }
    // Each notice takes the next time value, so no two notices share a time.
    m_noticeTime = SuiteNow() - 3 * 3600;
    return true;
}

bool ConsolePair::notice(const QString &sensor, const QString &value)
{
    // With m_noticeTime 1000, notice("RIVER1.STAGE", "3.7") sends "notice $GOESTIMED 1000
    // RIVER1.STAGE,3.7"; only an answer starting with ERROR counts as failure.
    return !m_node.decoder()
                .command(QStringLiteral("notice $GOESTIMED %1 %2,%3")
                             .arg(QString::number(m_noticeTime++), sensor, value))
                .startsWith(QLatin1String("ERROR"));
}

QSet<QString> ConsolePair::shown(const QString &ending) const
{
    QSet<QString> keys;
    for (const auto &console : m_consoles)
        for (const QString &key : AlarmMail::keysIn(console->allErr()))
            if (key.endsWith(ending))
                keys.insert(key);
    return keys;
}

QHash<QString, int> ConsolePair::mailed(const QString &address, bool escalations) const
{
    QHash<QString, int> count;
    // A mail counts under its alarm key when it went to address and is an escalation exactly when
    // escalations is true; a body with no sensor alarm counts under the empty key.
    for (const QJsonObject &mail : m_smtp.Messages()) {
        const QString body = AlarmMail::body(mail);
        if (AlarmMail::recipients(mail).contains(address)
            && AlarmMail::isEscalation(body) == escalations)
            ++count[AlarmMail::key(body)];
    }
    return count;
}

bool ConsolePair::waitUntilSubscribed(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Each round sends 3.7, above the 3.5 limit, waits one second and succeeds once every
        // console has shown that alarm in err() or is no longer running. A rejected notice ends
        // the wait at once.
        if (!notice(QStringLiteral("RIVER1.STAGE"), QStringLiteral("3.7")))
            return false;
        QTest::qWait(1000);
        bool all = true;
        for (const auto &console : m_consoles) {
            bool any = !console->isRunning();
            for (const QString &key : AlarmMail::keysIn(console->err()))
                any = any || key.endsWith(QLatin1String(": 3.7 above limit 3.5"));
            all = all && any;
        }
        if (all)
            return true;
    }
    return false;
}

ConsoleProcess &ConsolePair::other(const ConsoleProcess &console)
{
    return &console == m_consoles[0].get() ? *m_consoles[1] : *m_consoles[0];
}

QByteArray ConsolePair::journalSection(const ConsoleProcess &console, int leaseSeconds) const
{
    // The password goes to an owner-only file in the console's folder; the section names that path
    // instead of the password.
    const QString passwordFile = console.writeFile(QStringLiteral("journal.password"),
        PostgresServer::RolePassword.toUtf8() + "\n", QFile::ReadOwner | QFile::WriteOwner);
    // For example, a server on port 5432 gives "Port=5432"; Name carries the console's own name.
    return "[Journal]\nDriver=QPSQL\nHost=127.0.0.1\nPort=" + QByteArray::number(m_database->port())
        + "\nDatabase=" + PostgresServer::Database.toUtf8() + "\nUser="
        + PostgresServer::Role.toUtf8() + "\nPasswordFile=" + passwordFile.toUtf8() + "\nName="
        + console.name().toUtf8() + "\nLeaseSeconds=" + QByteArray::number(leaseSeconds) + "\n";
}

void ConsolePair::configure(bool shared, int leaseSeconds, const QByteArray &settings)
{
    for (const auto &console : m_consoles) {
        // Without shared, the console gets an empty journal section.
        console->configure(
            m_node.busPort(), shared ? journalSection(*console, leaseSeconds) : QByteArray());
        console->writeSettings(settings + SuiteNode::remoteNodeSection());
    }
}

QList<QVariantList> ConsolePair::query(const QString &sql)
{
    QList<QVariantList> rows;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // database(name, false) returns the kept connection without opening it; a closed one is
        // reopened below.
        QSqlDatabase db = QSqlDatabase::contains(ReaderConnection)
            ? QSqlDatabase::database(ReaderConnection, false)
            : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), ReaderConnection);
        if (!db.isOpen()) {
            db.setHostName(QStringLiteral("127.0.0.1"));
            db.setPort(m_database->port());
            db.setDatabaseName(PostgresServer::Database);
            db.setUserName(PostgresServer::Role);
            db.setPassword(PostgresServer::RolePassword);
            db.setConnectOptions(QStringLiteral("connect_timeout=3"));
            if (!db.open()) {
                qWarning() << "shared journal:" << db.lastError().text();
                return rows;
            }
        }
        QSqlQuery q(db);
        if (q.exec(sql)) {
            while (q.next()) {
                QVariantList row;
                for (int column = 0; column < q.record().count(); ++column)
                    row.append(q.value(column));
                rows.append(row);
            }
            return rows;
        }
        // A connection the database's restart broke: once more on a new one.
        const QString error = q.lastError().text();
        // Closing makes the next attempt reopen the connection; after the second failure rows is
        // returned empty.
        db.close();
        if (attempt == 1)
            qWarning() << "shared journal:" << sql << error;
    }
    return rows;
}

ConsoleProcess *ConsolePair::waitForLeader(int timeoutMs)
{
    ConsoleProcess *leader = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (const auto &console : m_consoles) {
                ConsoleProcess &peer = other(*console);
                // Both consoles must be running and not frozen, one "leader" and the other
                // "standby"; "a" is checked before "b".
                if (console->isRunning() && !console->isFrozen() && peer.isRunning()
                    && !peer.isFrozen() && console->role() == QLatin1String("leader")
                    && peer.role() == QLatin1String("standby")) {
                    leader = console.get();
                    return true;
                }
            }
            // Events are processed for 100 ms between checks; on a timeout leader stays null.
            QTest::qWait(100);
            return false;
        },
        timeoutMs);
    return leader;
}
