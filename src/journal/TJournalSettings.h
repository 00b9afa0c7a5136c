#pragma once

#include <QString>
#include <QStringList>

class QSqlDatabase;
class TSuiteConfig;

// The [Journal] section of the suite configuration, checked: the PostgreSQL database that two
// consoles of a redundant pair share as their journal and arbiter (docs/pair.md), or nothing
// (Driver not set: the console keeps its journal in the local file alone, as a single console
// does). A setting that cannot be used is an error line in Problems; the console then goes on
// alone on its local journal. Nothing is connected to here but in CheckLines.
class TJournalSettings final
{
public:
    static inline const QString DriverName = QStringLiteral("QPSQL");
    static constexpr quint16 DefaultPort = 5432;
    static constexpr int DefaultLeaseSeconds = 5;
    static constexpr int MaxLeaseSeconds = 300;
    static inline const QString DefaultDatabase = QStringLiteral("nbalarm");
    // libpq's session options for a dead connection to be noticed quickly (seconds).
    static constexpr int ConnectTimeoutSeconds = 2;

    static TJournalSettings FromSuite(const TSuiteConfig &config);
    // The settings of node (the computer's name) as the [Journal] values give them; port and
    // leaseSeconds 0 when not set; passwordFile absolute.
    static TJournalSettings Make(const QString &node, const QString &driver, const QString &host,
        int port, const QString &database, const QString &user, const QString &passwordFile,
        const QString &sslMode, const QString &name, int leaseSeconds);

    // [Journal] Driver is set: this console is one of a pair.
    bool Shared() const { return !Driver.isEmpty(); }
    // Shared, and every setting can be used.
    bool Usable() const { return Shared() && Problems.isEmpty(); }

    // libpq's connection options (QSqlDatabase::setConnectOptions): the time-outs and keepalives
    // that notice a dead connection, the TLS mode and the name the server shows.
    QString ConnectOptions() const;
    // The application_name every connection of the pair's console name shows the server: a
    // standby that sees none of its leader's knows the leader's process is gone.
    static QString ApplicationName(const QString &name);
    // Gives db the host, port, database, user, password and ConnectOptions.
    void Apply(QSqlDatabase &db) const;
    // "nbalarm@db1.example:5432 (sslmode verify-full)": never the password.
    QString DatabaseText() const;

    // What --check-config shows of the section: the lines to print, and the error lines
    // (the Problems, and the database's answer when tryConnect) appended to problems.
    QStringList CheckLines(QStringList &problems, bool tryConnect = true) const;

    QString Driver; // empty: no pair
    QString Host; // empty: the default socket; a path: a socket folder
    quint16 Port = DefaultPort;
    QString Database = DefaultDatabase;
    QString User; // empty: libpq's default (the operating system user)
    QString PasswordFile;
    QString Password; // the password file's first line; never shown
    QString SslMode;
    QString Name; // this console in the pair
    int LeaseSeconds = DefaultLeaseSeconds;
    QStringList Problems; // "ERROR: [Journal] ..." lines
};
