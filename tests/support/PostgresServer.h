#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A PostgreSQL server of its own for a test: a cluster in a temporary folder, listening on a
// free loopback port and on a Unix socket in that folder, with one login role and one database.
// Run as root, the cluster belongs to the "postgres" user (initdb refuses root) and its programs
// run through runuser; otherwise they run as the caller. stop() and start() take the server down
// and up again on the same port; the destructor stops it at once and removes the folder.
class PostgresServer final
{
public:
    static inline const QString Role = QStringLiteral("nbcheck");
    static inline const QString RolePassword = QStringLiteral("Riv3r;Gauge");
    static inline const QString Database = QStringLiteral("nbdata");

    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    // The cluster is made and the server answers; errorString() says why not otherwise.
    bool isValid() const { return m_valid; }
    QString errorString() const { return m_error; }

    quint16 port() const { return m_port; }
    QString socketDirectory() const;

    bool stop();
    bool start();
    bool isRunning();

    // Runs SQL (one or more statements) in the database as the superuser; false with the
    // output in errorString() when psql reports an error.
    bool execute(const QString &sql, const QString &database = Database);

    // The folder of the PostgreSQL programs (initdb, pg_ctl, psql), or empty.
    static QString binDirectory();

private:
    bool run(const QString &program, const QStringList &arguments, int timeoutMs = 60000);
    bool create();
    QString dataDirectory() const;

    QTemporaryDir m_dir;
    quint16 m_port = 0;
    bool m_asPostgresUser = false;
    bool m_valid = false;
    QString m_error;
};
