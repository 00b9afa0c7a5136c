/*
 * Turns the raw [Journal] values into checked TJournalSettings. Make trims each value and fills in
 * defaults for the port, database, lease, TLS mode and console name, taking the name from this
 * computer's name. It does not stop at an unusable value: each one becomes an "ERROR: [Journal]
 * ..." line in Problems. FromSuite feeds Make the suite configuration. Apply and ConnectOptions
 * hand the result to a QSqlDatabase. CheckLines is the only code here that opens a connection, a
 * throwaway named one, to report whether the database answers.
 */
#include "journal/TJournalSettings.h"

#include "core/PasswordFile.h"
#include "suite/TSuiteConfig.h"

#include <QHostAddress>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <atomic>

namespace {

// The sslmode values Make accepts. The value is trimmed and lowercased before the lookup, so "
// Require " passes as "require".
const QStringList SslModes { QStringLiteral("disable"), QStringLiteral("allow"),
    QStringLiteral("prefer"), QStringLiteral("require"), QStringLiteral("verify-ca"),
    QStringLiteral("verify-full") };

QString problem(const QString &why)
{
    // Every settings error carries this prefix; TPairJournal strips it again when it takes a
    // problem as its reason for running alone.
    return QStringLiteral("ERROR: [Journal] %1").arg(why);
}

// The host is this computer: a socket folder, localhost or a loopback address.
bool IsLocal(const QString &host)
{
    // An empty host means libpq's default socket, and a leading slash means a socket folder; both
    // are on this machine.
    if (host.isEmpty() || host.startsWith(QLatin1Char('/')))
        return true;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A name libpq's connection string takes without quoting (application_name).
QString Plain(const QString &text)
{
    // Each character other than an ASCII letter, digit, '-', '.' or '_' becomes '_', so "Pult Süd"
    // becomes "Pult_S_d".
    QString plain;
    for (const QChar c : text)
        plain.append((c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-')
                    || c == QLatin1Char('.') || c == QLatin1Char('_')
                ? c
                : QLatin1Char('_'));
    // Cut to 40 characters, so ApplicationName's result is at most 48 with its 8-character prefix.
    return plain.left(40);
}

// Counts check connections in this process, so each CheckLines call registers a connection name
// not used before.
std::atomic<int> Probes = 0;

} // namespace

TJournalSettings TJournalSettings::FromSuite(const TSuiteConfig &config)
{
    return Make(QSysInfo::machineHostName(), config.JournalDriver, config.JournalHost,
        config.JournalPort, config.JournalDatabase, config.JournalUser, config.JournalPasswordFile,
        config.JournalSslMode, config.JournalName, config.JournalLeaseSeconds);
}

TJournalSettings TJournalSettings::Make(const QString &node, const QString &driver,
    const QString &host, int port, const QString &database, const QString &user,
    const QString &passwordFile, const QString &sslMode, const QString &name, int leaseSeconds)
{
    TJournalSettings settings;
    settings.Driver = driver.trimmed();
    // No driver means no pair: the settings come back with no problems, and Shared() is false.
    if (settings.Driver.isEmpty())
        return settings;
    // Any spelling of QPSQL in upper or lower case is accepted and then stored in its canonical
    // form.
    if (settings.Driver.compare(DriverName, Qt::CaseInsensitive) != 0) {
        settings.Problems.append(
            problem(QStringLiteral("Driver %1 is not known: the shared journal is on PostgreSQL "
                                   "(Driver=QPSQL)")
                        .arg(settings.Driver)));
    } else {
        settings.Driver = DriverName;
        if (!QSqlDatabase::isDriverAvailable(DriverName))
            settings.Problems.append(
                problem(QStringLiteral("QtSql's PostgreSQL driver QPSQL is not installed "
                                       "(Debian package libqt6sql6-psql)")));
    }
    settings.Host = host.trimmed();
    // Port 0 means not set and keeps DefaultPort 5432. A value such as 70000 is reported, and 5432
    // also stays.
    if (port != 0) {
        if (port < 1 || port > 65535)
            settings.Problems.append(
                problem(QStringLiteral("Port %1 is not 1 to 65535").arg(port)));
        else
            settings.Port = quint16(port);
    }
    if (!database.trimmed().isEmpty())
        settings.Database = database.trimmed();
    settings.User = user.trimmed();
    settings.PasswordFile = passwordFile;
    // FirstLine returns an empty string on success or the reason it failed; that reason becomes a
    // problem line.
    if (!passwordFile.isEmpty())
        if (const QString why = PasswordFile::FirstLine(passwordFile, settings.Password);
            !why.isEmpty())
            settings.Problems.append(problem(why));
    const bool local = IsLocal(settings.Host);
    settings.SslMode = sslMode.trimmed().toLower();
    if (settings.SslMode.isEmpty())
        settings.SslMode = settings.Host.startsWith(QLatin1Char('/')) || settings.Host.isEmpty()
            ? QStringLiteral("disable")
            : local ? QStringLiteral("prefer")
                    : QStringLiteral("verify-full");
    else if (!SslModes.contains(settings.SslMode))
        settings.Problems.append(
            problem(QStringLiteral("SslMode %1 is none of %2")
                        .arg(sslMode.trimmed(), SslModes.join(QLatin1String(", ")))));
    // Without a Name, the console takes the first label of the computer's name, so node
    // "pult1.plant.example" gives "pult1".
    settings.Name
        = name.trimmed().isEmpty() ? node.section(QLatin1Char('.'), 0, 0) : name.trimmed();
    if (settings.Name.isEmpty())
        settings.Problems.append(
            problem(QStringLiteral("Name is empty and this computer has no name")));
    else if (settings.Name.size() > 63)
        settings.Problems.append(
            problem(QStringLiteral("Name %1 is longer than 63 characters").arg(settings.Name)));
    // Same rule as the port: 0 keeps DefaultLeaseSeconds 5, while a value outside 1 to 300 is
    // reported and 5 stays.
    if (leaseSeconds != 0) {
        if (leaseSeconds < 1 || leaseSeconds > MaxLeaseSeconds)
            settings.Problems.append(problem(QStringLiteral("LeaseSeconds %1 is not 1 to %2")
                                                 .arg(leaseSeconds)
                                                 .arg(MaxLeaseSeconds)));
        else
            settings.LeaseSeconds = leaseSeconds;
    }
    return settings;
}

// tcp_user_timeout is in milliseconds. A 5 s lease gives 2500, and a 1 s lease gives exactly the
// floor of 500.
QString TJournalSettings::ConnectOptions() const
{
    // A dead peer is noticed within seconds: keepalives from the first idle second, two lost
    // probes a second apart, and data not acknowledged for half a lease. The lease itself is the
    // bound: a leader that cannot renew stops leading by its own clock, whatever the socket says.
    QStringList options {
        QStringLiteral("connect_timeout=%1").arg(ConnectTimeoutSeconds),
        QStringLiteral("keepalives=1"),
        QStringLiteral("keepalives_idle=1"),
        QStringLiteral("keepalives_interval=1"),
        QStringLiteral("keepalives_count=2"),
        QStringLiteral("tcp_user_timeout=%1").arg(qMax(500, LeaseSeconds * 1000 / 2)),
        QStringLiteral("sslmode=%1").arg(SslMode.isEmpty() ? QStringLiteral("prefer") : SslMode),
    };
    // The name option appears only when Name is set; for "pult1" it reads
    // application_name=nbalarm-pult1.
    if (!Name.isEmpty())
        options.append(QStringLiteral("application_name=") + ApplicationName(Name));
    // QPSQL's setConnectOptions takes the options separated by ';'.
    return options.join(QLatin1Char(';'));
}

QString TJournalSettings::ApplicationName(const QString &name)
{
    return QStringLiteral("nbalarm-") + Plain(name);
}

// Every field is set even when it is empty, so values this db had before are replaced, not kept.
void TJournalSettings::Apply(QSqlDatabase &db) const
{
    db.setHostName(Host);
    db.setPort(Port);
    db.setDatabaseName(Database);
    db.setUserName(User);
    db.setPassword(Password);
    db.setConnectOptions(ConnectOptions());
}

QString TJournalSettings::DatabaseText() const
{
    // For User "nb", an empty Host and the defaults, this gives "nb@localhost:5432/nbalarm
    // (sslmode disable)". The '@' appears only with a user, and an empty host is shown as
    // localhost.
    return QStringLiteral("%1%2:%3/%4 (sslmode %5)")
        .arg(User.isEmpty() ? QString() : User + QLatin1Char('@'),
            Host.isEmpty() ? QStringLiteral("localhost") : Host)
        .arg(Port)
        .arg(Database, SslMode);
}

QStringList TJournalSettings::CheckLines(QStringList &problems, bool tryConnect) const
{
    // Without a pair there is the single line, and problems is left untouched.
    if (!Shared())
        return { QStringLiteral("Shared journal: off ([Journal] Driver is empty: one console on "
                                "its local journal)") };
    QStringList lines { QStringLiteral("Shared journal: %1 as %2 in the pair, lease %3 s")
                            .arg(DatabaseText(), Name)
                            .arg(LeaseSeconds) };
    // Settings problems always reach the caller. With any of them, or when tryConnect is false, no
    // connection is tried.
    problems += Problems;
    if (!Problems.isEmpty() || !tryConnect)
        return lines;
    const QString name = QStringLiteral("nbjournal-check-%1").arg(++Probes);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(Driver, name);
        Apply(db);
        if (!db.open()) {
            // The server's own text comes first; when the driver gives none, the general error
            // text is used.
            QString why = db.lastError().databaseText().trimmed();
            if (why.isEmpty())
                why = db.lastError().text().trimmed();
            problems.append(problem(QStringLiteral("the database %1 cannot be reached (%2): the "
                                                   "console would go on alone")
                                        .arg(DatabaseText(), why)));
        } else {
            QSqlQuery q(db);
            // A readable nbalarm_schema row gives the version. A failed query or no row is
            // reported as tables the console will make.
            if (q.exec(QStringLiteral("SELECT version FROM nbalarm_schema")) && q.next())
                lines.append(
                    QStringLiteral("  reached; its schema version is %1").arg(q.value(0).toInt()));
            else
                lines.append(QStringLiteral("  reached; the console makes its tables"));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return lines;
}
