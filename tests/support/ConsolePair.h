#pragma once

#include "support/ConsoleProcess.h"
#include "support/PostgresServer.h"
#include "support/SmtpTestServer.h"
#include "support/SuiteNode.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>
#include <array>
#include <memory>

// The redundant pair as two computers run it, on loopback: the suite's servers on a node of
// their own (SuiteNode), one PostgreSQL as the shared journal, one SMTP server both consoles'
// alarm groups send to, and two consoles ("a" and "b"), each with its own HOME, runtime folder,
// bus and suite home. The peers start once (start()); the consoles are configured, started,
// killed, frozen and started again by the test.
class ConsolePair final
{
public:
    ConsolePair();
    ~ConsolePair();
    ConsolePair(const ConsolePair &) = delete;
    ConsolePair &operator=(const ConsolePair &) = delete;

    // Starts the node, the database and the SMTP server; false with the reason in
    // errorString().
    bool start();
    QString errorString() const { return m_error; }

    SuiteNode &node() { return m_node; }
    PostgresServer &database() { return *m_database; }
    SmtpTestServer &smtp() { return m_smtp; }
    ConsoleProcess &console(int index) { return *m_consoles.at(size_t(index)); }
    ConsoleProcess &a() { return console(0); }
    ConsoleProcess &b() { return console(1); }
    // The other console of the pair.
    ConsoleProcess &other(const ConsoleProcess &console);

    // The [Journal] section of console: the shared database on loopback (TCP), its role's
    // password in a file of mode 0600 beside the suite configuration, the console's name in
    // the pair and the lease.
    QByteArray journalSection(const ConsoleProcess &console, int leaseSeconds) const;
    // Writes both consoles' suite configuration (with the [Journal] section when shared) and
    // the same settings file (NBAlarm.XFG, the node's [RemoteNode] section appended).
    void configure(bool shared, int leaseSeconds, const QByteArray &settings);

    // The shared journal as another program reads it: the rows of a query (empty on an error,
    // which query() prints as a warning; the connection is made again after a restart of the
    // database).
    QList<QVariantList> query(const QString &sql);

    // Sends one decoder notice of sensor ("RIVER1.STAGE") with value ("4"). Every notice of
    // the run has a value time of its own (one second after the one before, starting three
    // hours back), so that every alarm's text is new; false when the decoder refused it.
    bool notice(const QString &sensor, const QString &value);
    // The keys (AlarmMail::key) of the alarms either console showed in any of its runs so far
    // whose text ends in ending (": 4 above limit 3.5").
    QSet<QString> shown(const QString &ending) const;
    // Alarm key -> how many e-mails to address were about it so far (escalations left out, or
    // only those).
    QHash<QString, int> mailed(const QString &address, bool escalations = false) const;
    // Sends notices of RIVER1's stage (value 3.7) until every running console shows one (a
    // notice sent before a console's subscription reached the decoder is lost); false when
    // that did not happen within timeoutMs.
    bool waitUntilSubscribed(int timeoutMs = 30000);

    // The console whose role is "leader" while the other's is "standby" (both asked through
    // their web faces, the frozen one not at all), waited for up to timeoutMs; null when there
    // is no such pair of roles by then.
    ConsoleProcess *waitForLeader(int timeoutMs);

private:
    SuiteNode m_node;
    std::unique_ptr<PostgresServer> m_database;
    SmtpTestServer m_smtp;
    std::array<std::unique_ptr<ConsoleProcess>, 2> m_consoles;
    qint64 m_noticeTime = 0;
    QString m_error;
};
