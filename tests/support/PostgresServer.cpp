/*
 * Brings up a throwaway PostgreSQL cluster by running initdb, pg_ctl and psql as child processes
 * through run(), which goes through runuser as the postgres user when the test runs as root. The
 * constructor finds the newest installed version, opens the folder to others, and tries create()
 * up to three times. create() picks a port, initialises the cluster, starts it, then adds the role
 * and the database. Each failing step leaves its reason in m_error.
 */
#include "support/PostgresServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QVersionNumber>
#include <pwd.h>
#include <unistd.h>

namespace {

// Port 0 lets the system choose; the probe releases the port on return, so the server may find it
// taken, which the constructor's retries cover.
quint16 FreeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool GiveToUser(const QString &path, const passwd *user)
{
    return ::chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) == 0;
}

} // namespace

QString PostgresServer::binDirectory()
{
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QString best;
    QVersionNumber bestVersion;
    // Keeps the highest version whose bin folder has pg_ctl; for example, folders 13 and 15 that
    // both have one give .../15/bin.
    for (const QString &name : versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QVersionNumber version = QVersionNumber::fromString(name);
        if (QFile::exists(versions.filePath(name + QStringLiteral("/bin/pg_ctl")))
            && version > bestVersion) {
            bestVersion = version;
            best = versions.filePath(name + QStringLiteral("/bin"));
        }
    }
    return best;
}

PostgresServer::PostgresServer()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    if (binDirectory().isEmpty()) {
        m_error = QStringLiteral("PostgreSQL is not installed (/usr/lib/postgresql/*/bin)");
        return;
    }
    m_asPostgresUser = ::geteuid() == 0;
    // Mode 0755 lets other users enter and read the folder, which holds the socket, the log and
    // the data folder.
    QFile::setPermissions(m_dir.path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::ExeOther);
    // A port taken between the probe and the start is tried again with another.
    for (int attempt = 0; attempt < 3 && !m_valid; ++attempt)
        m_valid = create();
}

PostgresServer::~PostgresServer()
{
    // Runs only when postmaster.pid shows that a server may be up. Immediate mode stops it without
    // a clean shutdown, before QTemporaryDir removes the folder.
    if (QFile::exists(dataDirectory() + QStringLiteral("/postmaster.pid")))
        run(binDirectory() + QStringLiteral("/pg_ctl"),
            { QStringLiteral("stop"), QStringLiteral("-D"), dataDirectory(), QStringLiteral("-m"),
                QStringLiteral("immediate"), QStringLiteral("-w") });
}

QString PostgresServer::dataDirectory() const
{
    return m_dir.filePath(QStringLiteral("data"));
}

QString PostgresServer::socketDirectory() const
{
    return m_dir.path();
}

bool PostgresServer::create()
{
    // Clears the data folder a failed attempt left behind, because initdb needs it empty or
    // absent.
    QDir(dataDirectory()).removeRecursively();
    m_port = FreeLoopbackPort();
    if (m_port == 0) {
        m_error = QStringLiteral("no free loopback port");
        return false;
    }
    if (m_asPostgresUser) {
        const passwd *postgres = ::getpwnam("postgres");
        if (!postgres) {
            m_error = QStringLiteral("running as root, but there is no user \"postgres\"");
            return false;
        }
        QDir().mkpath(dataDirectory());
        // Both the data folder and the outer folder, where the socket and log go, must belong to
        // postgres for the server to write there.
        if (!GiveToUser(dataDirectory(), postgres) || !GiveToUser(m_dir.path(), postgres)) {
            m_error = QStringLiteral("cannot give the cluster folder to the user \"postgres\"");
            return false;
        }
    }
    // Local socket logins are trusted, so execute() as postgres needs no password; TCP logins need
    // a SCRAM password.
    if (!run(binDirectory() + QStringLiteral("/initdb"),
            { QStringLiteral("-D"), dataDirectory(), QStringLiteral("-U"),
                QStringLiteral("postgres"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                QStringLiteral("--no-sync"), QStringLiteral("--auth-local=trust"),
                QStringLiteral("--auth-host=scram-sha-256") }))
        return false;
    if (!start())
        return false;
    // Single quotes in the password are doubled to fit inside the SQL string literal.
    return execute(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2';")
                       .arg(Role,
                           QString(RolePassword).replace(QLatin1Char('\''), QStringLiteral("''"))),
               QStringLiteral("postgres"))
        && execute(QStringLiteral("CREATE DATABASE %1 OWNER %2;").arg(Database, Role),
            QStringLiteral("postgres"));
}

bool PostgresServer::start()
{
    // With fsync off the server skips flushes to disk, which speeds up the test cluster.
    const QString options = QStringLiteral("-c listen_addresses=127.0.0.1 -c port=%1 "
                                           "-c unix_socket_directories=%2 -c fsync=off")
                                .arg(m_port)
                                .arg(socketDirectory());
    // -w waits up to 60 s (-t) until the server accepts connections before pg_ctl returns.
    return run(binDirectory() + QStringLiteral("/pg_ctl"),
        { QStringLiteral("start"), QStringLiteral("-D"), dataDirectory(), QStringLiteral("-w"),
            QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-l"),
            m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-o"), options });
}

bool PostgresServer::stop()
{
    return run(binDirectory() + QStringLiteral("/pg_ctl"),
        { QStringLiteral("stop"), QStringLiteral("-D"), dataDirectory(), QStringLiteral("-m"),
            QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("-t"),
            QStringLiteral("60") });
}

bool PostgresServer::isRunning()
{
    // pg_ctl status exits 0 only when a server is running on this data folder.
    return run(binDirectory() + QStringLiteral("/pg_ctl"),
        { QStringLiteral("status"), QStringLiteral("-D"), dataDirectory() });
}

bool PostgresServer::execute(const QString &sql, const QString &database)
{
    // -X skips psqlrc, ON_ERROR_STOP turns an SQL error into a nonzero exit, and -h with a folder
    // connects through the Unix socket, where trust applies.
    return run(binDirectory() + QStringLiteral("/psql"),
        { QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
            QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), socketDirectory(),
            QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-U"),
            QStringLiteral("postgres"), QStringLiteral("-d"), database, QStringLiteral("-c"),
            sql });
}

bool PostgresServer::run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir.path());
    // Becomes runuser -u postgres -- program arguments..., so the program runs as postgres.
    if (m_asPostgresUser)
        process.start(QStringLiteral("runuser"),
            QStringList {
                QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program }
                + arguments);
    else
        process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        m_error = program + QStringLiteral(" does not start: ") + process.errorString();
        return false;
    }
    // On timeout the process is killed and reaped, so no child outlives the call.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        m_error = program + QStringLiteral(" took too long");
        return false;
    }
    // A crash counts as failure even when the exit code reads 0.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QFileInfo(program).fileName() + QStringLiteral(": ")
            + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}
