#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class PostgresServer;

// ODBC data sources of a test: odbcinst.ini (the PostgreSQL and SQLite drivers) and odbc.ini in
// a temporary folder, which ODBCSYSINI points the process (and the programs it starts) at while
// the object lives. Add every source before the first connection: the driver manager reads the
// files once.
class OdbcSources final
{
public:
    OdbcSources();
    ~OdbcSources();
    OdbcSources(const OdbcSources &) = delete;
    OdbcSources &operator=(const OdbcSources &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString directory() const { return m_dir.path(); }

    // A source on the PostgreSQL server's database (loopback TCP, password login).
    void addPostgres(const QString &dsn, const PostgresServer &server);
    // A source on an SQLite file.
    void addSqlite(const QString &dsn, const QString &file);
    // A source on a loopback port, for a server that is not there or never answers.
    void addPostgresAt(const QString &dsn, quint16 port, const QString &database);

    // The PostgreSQL and SQLite drivers of odbcinst.ini.
    static QByteArray driversIni();

private:
    void append(const QByteArray &section);

    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious = false;
};
