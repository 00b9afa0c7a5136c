/*
 * Writes ODBC driver and source definitions into a temporary folder and points ODBCSYSINI there
 * for the object's lifetime. The constructor saves any earlier value and writes odbcinst.ini and
 * an empty odbc.ini, and the destructor restores or unsets the variable. Each add call appends one
 * DSN section to odbc.ini.
 */
#include "support/OdbcSources.h"

#include "support/PostgresServer.h"

#include <QFile>

namespace {

const QString DriverFolder = QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/");

// Uses the full path when the library sits in the driver folder, else the bare name for the
// dynamic loader to search.
QByteArray DriverPath(const char *library)
{
    const QString path = DriverFolder + QLatin1String(library);
    return (QFile::exists(path) ? path : QLatin1String(library)).toUtf8();
}

} // namespace

QByteArray OdbcSources::driversIni()
{
    return "[PostgreSQL Unicode]\nDescription=PostgreSQL ODBC driver (Unicode)\nDriver="
        + DriverPath("psqlodbcw.so") + "\n\n[SQLite3]\nDescription=SQLite3 ODBC driver\nDriver="
        + DriverPath("libsqlite3odbc.so") + "\n";
}

OdbcSources::OdbcSources()
{
    // Both the flag and the value are kept, so a variable that was set but empty is restored
    // rather than unset.
    m_hadPrevious = qEnvironmentVariableIsSet("ODBCSYSINI");
    m_previous = qgetenv("ODBCSYSINI");
    // Without a folder, ODBCSYSINI is left untouched.
    if (!m_dir.isValid())
        return;
    QFile drivers(m_dir.filePath(QStringLiteral("odbcinst.ini")));
    if (drivers.open(QIODevice::WriteOnly))
        drivers.write(driversIni());
    QFile sources(m_dir.filePath(QStringLiteral("odbc.ini")));
    if (sources.open(QIODevice::WriteOnly))
        sources.close();
    qputenv("ODBCSYSINI", QFile::encodeName(m_dir.path()));
}

OdbcSources::~OdbcSources()
{
    if (m_hadPrevious)
        qputenv("ODBCSYSINI", m_previous);
    else
        qunsetenv("ODBCSYSINI");
}

void OdbcSources::addPostgres(const QString &dsn, const PostgresServer &server)
{
    addPostgresAt(dsn, server.port(), PostgresServer::Database);
}

void OdbcSources::addPostgresAt(const QString &dsn, quint16 port, const QString &database)
{
    append("[" + dsn.toUtf8() + "]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort="
        + QByteArray::number(port) + "\nDatabase=" + database.toUtf8() + "\nSSLmode=disable\n");
}

void OdbcSources::addSqlite(const QString &dsn, const QString &file)
{
    append("[" + dsn.toUtf8() + "]\nDriver=SQLite3\nDatabase=" + file.toUtf8() + "\n");
}

void OdbcSources::append(const QByteArray &section)
{
    QFile sources(m_dir.filePath(QStringLiteral("odbc.ini")));
    if (sources.open(QIODevice::Append))
        sources.write(section + "\n");
}
