#include "datastore/TDbServer.h"

#include "core/PeerText.h"
#include "datastore/TLOGServer.h"
#include "suite/TextFormat.h"

#include <QByteArray>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlResult>
#include <QThread>
#include <QVariant>
#include <exception>
#include <sql.h>
#include <sqlext.h>

namespace {

const QString OdbcDriver = QStringLiteral("QODBC");

// The ODBC handle behind a QODBC driver or result, or null.
SQLHANDLE OdbcHandle(const QVariant &handle)
{
    if (!handle.isValid() || handle.metaType() != QMetaType::fromType<SQLHANDLE>())
        return nullptr;
    return *static_cast<const SQLHANDLE *>(handle.constData());
}

// "Unable to connect" and the driver's own words (which may quote the database server's) on
// one line, as a status line or alarm may show them.
QString SqlErrorText(const QSqlError &error)
{
    const QString database = error.databaseText().simplified();
    const QString driver = error.driverText().simplified();
    if (database.isEmpty())
        return PeerText::clean(driver);
    if (driver.isEmpty())
        return PeerText::clean(database);
    return PeerText::clean(driver + QStringLiteral(": ") + database);
}

// An ODBC attribute value, in braces when it holds a character that would end it (";" in a
// password); drivers do not all take braces off a plain value.
QString BracedValue(const QString &value)
{
    static const QRegularExpression special(QStringLiteral("[;{}=]|^\\s|\\s$"));
    if (!value.contains(special))
        return value;
    return QLatin1Char('{') + QString(value).replace(QLatin1Char('}'), QStringLiteral("}}"))
        + QLatin1Char('}');
}

// A store's DatabaseName names an ODBC data source and nothing more. Refused: the characters
// that would end the name or start another attribute (a "DRIVER=" of the setup server's choice
// would have the driver manager load any library), control characters, and ".dsn", which QODBC
// turns into "FILEDSN=" (a file that names a driver of its own). The login may hold anything but
// ".dsn" for the same reason: QODBC looks for it in the whole connection text.
bool PlainDataSource(
    const QString &alias, const QString &user, const QString &password, QString &reason)
{
    static const QRegularExpression attribute(QStringLiteral("[;={}\\p{Cc}]"));
    const QLatin1String fileSource(".dsn");
    if (alias.contains(attribute) || alias.contains(fileSource, Qt::CaseInsensitive)) {
        reason = QStringLiteral("the data source name \"") + PeerText::clean(alias)
            + QStringLiteral("\" is refused: a DatabaseName is a plain ODBC data source name, "
                             "without \";\", \"=\", \"{\", \"}\", \".dsn\" or control "
                             "characters");
        return false;
    }
    if (user.contains(fileSource, Qt::CaseInsensitive)
        || password.contains(fileSource, Qt::CaseInsensitive)) {
        reason = QStringLiteral("the user name or password is refused: it holds \".dsn\", "
                                "which the ODBC driver of QtSql takes for a file data source");
        return false;
    }
    return true;
}

// The data source (a plain name, see PlainDataSource) with its login, for QODBC (which puts
// "DSN=" before a text without "DRIVER=" or "SERVER=" in it, and would cut a password at its
// first ";").
QString ConnectionText(const QString &alias, const QString &user, const QString &password)
{
    QString text = alias;
    if (!user.isEmpty())
        text += QStringLiteral(";UID=") + BracedValue(user);
    if (!password.isEmpty())
        text += QStringLiteral(";PWD=") + BracedValue(password);
    const bool usedAsIs = text.contains(QLatin1String("DRIVER="), Qt::CaseInsensitive)
        || text.contains(QLatin1String("SERVER="), Qt::CaseInsensitive);
    if (usedAsIs)
        text.prepend(QStringLiteral("DSN="));
    return text;
}

// Bounds every query of a statement, catalogue functions included.
void SetQueryTimeout(SQLHANDLE statement, int seconds)
{
    if (statement)
        SQLSetStmtAttr(
            statement, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(seconds)), 0);
}

} // namespace

// Takes the connection into the calling thread for one operation and parks it (no thread) when
// the outermost operation ends: QtSql ties a connection's driver to a thread, and the console's
// thread and the worker's thread use the same server one after the other.
class TDbServer::ConnectionUse final
{
    Q_DISABLE_COPY_MOVE(ConnectionUse)

public:
    explicit ConnectionUse(TDbServer &server)
        : m_server(server)
    {
        if (m_server.m_useDepth++ == 0) {
            if (QSqlDriver *driver = m_server.m_db.driver(); driver && !driver->thread())
                driver->moveToThread(QThread::currentThread());
        }
    }
    ~ConnectionUse()
    {
        if (--m_server.m_useDepth == 0) {
            QSqlDriver *driver = m_server.m_db.driver();
            if (driver && driver->thread() == QThread::currentThread())
                driver->moveToThread(nullptr);
        }
    }

private:
    TDbServer &m_server;
};

TDbServer::TDbServer(const TDataStoreGroupSetup &definition)
    : TGenServer(definition)
{ }

TDbServer::~TDbServer()
{
    try {
        if (m_companion)
            m_companion->Close();
    } catch (...) { }
    m_companion.reset();
    if (m_connectionName.isEmpty())
        return;
    {
        ConnectionUse use(*this);
        m_db.close();
    }
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool TDbServer::IsConnected()
{
    ConnectionUse use(*this);
    return m_db.isValid() && m_db.isOpen() && !connectionDead();
}

void TDbServer::SetConnectionParams()
{
    m_alias = m_definition.DatabaseName;
    m_user = m_definition.UserName;
    const QByteArray::FromBase64Result stored = QByteArray::fromBase64Encoding(
        m_definition.Password.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    m_passwordReadable = bool(stored);
    m_password
        = m_passwordReadable ? QString::fromUtf8(m_cipher.Unscramble(stored.decoded)) : QString();
}

bool TDbServer::Connect(const QString &appName, QString &errorText)
{
    TakeIncludeLists();
    errorText.clear();

    QMutexLocker lock(&m_lock);
    bool result = false;
    QString reason;
    {
        ConnectionUse use(*this);
        try {
            if (m_sessionName.isEmpty())
                m_sessionName = appName + m_definition.DatabaseName + QStringLiteral("Session");
            result = openDatabase(reason) && prepareProcedures(reason);
        } catch (const std::exception &e) {
            reason = QString::fromLocal8Bit(e.what());
            result = false;
        }
        if (!result) {
            errorText = failureText(reason);
            // A store whose procedures are missing counts as not reached: leave it closed.
            if (m_db.isValid())
                m_db.close();
        }
    }
    openCompanion(appName, errorText);
    return result;
}

int TDbServer::AddStation(const QString &, const QString &, bool)
{
    return 2;
}

bool TDbServer::Reopen(QString &errorText)
{
    errorText.clear();
    QMutexLocker lock(&m_lock);
    ConnectionUse use(*this);
    if (m_db.isValid())
        m_db.close();
    QString reason;
    if (openDatabase(reason))
        return true;
    errorText = failureText(reason);
    return false;
}

bool TDbServer::Close()
{
    ConnectionUse use(*this);
    try {
        if (m_db.isValid())
            m_db.close();
    } catch (...) {
        return false;
    }
    return true;
}

bool TDbServer::GetStationList(bool enabledOnly, QStringList &stations, QString &errorText)
{
    errorText.clear();
    ConnectionUse use(*this);
    stations.clear();
    if (!m_db.isValid() || !m_db.isOpen())
        return false;

    QString statement = QStringLiteral("SELECT STATION_ID FROM NB_SITES");
    if (enabledOnly)
        statement += QStringLiteral(" WHERE ENABLED = 'Y'");
    statement += QStringLiteral(" ORDER BY ") + StationOrderColumn();

    bool ok = false;
    {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        if (query.prepare(statement)) {
            SetQueryTimeout(OdbcHandle(query.result()->handle()), QueryTimeoutSeconds);
            ok = query.exec();
            while (ok && query.next())
                stations.append(query.value(0).toString());
            if (ok && query.lastError().isValid())
                ok = false;
        }
        query.finish();
    }
    // A failing query is taken for a dropped connection (the database server may have gone or
    // restarted): the store counts as closed, and the next check opens it again.
    if (!ok)
        m_db.close();
    return ok;
}

QString TDbServer::StationOrderColumn() const
{
    return QStringLiteral("TEMPLATE_NAME");
}

QStringList TDbServer::StoredProcedures() const
{
    return {};
}

bool TDbServer::openDatabase(QString &reason)
{
    if (!m_passwordReadable) {
        reason = QStringLiteral("the Password field is not Base64 text");
        return false;
    }
    if (m_alias.isEmpty()) {
        reason = QStringLiteral("no ODBC data source name (DatabaseName is empty)");
        return false;
    }
    if (!PlainDataSource(m_alias, m_user, m_password, reason))
        return false;
    if (!m_db.isValid()) {
        if (!QSqlDatabase::isDriverAvailable(OdbcDriver)) {
            reason = QStringLiteral("the ODBC driver of QtSql (QODBC) is not installed");
            return false;
        }
        // Two stores of one data source share a session name; each keeps a connection of its
        // own.
        m_connectionName = m_sessionName;
        for (int n = 2; QSqlDatabase::contains(m_connectionName); ++n)
            m_connectionName = m_sessionName + QLatin1Char('#') + QString::number(n);
        m_db = QSqlDatabase::addDatabase(OdbcDriver, m_connectionName);
    }
    if (m_db.isOpen())
        m_db.close();
    m_db.setDatabaseName(ConnectionText(m_alias, m_user, m_password));
    m_db.setConnectOptions(
        QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=") + QString::number(LoginTimeoutSeconds));
    if (!m_db.open()) {
        reason = SqlErrorText(m_db.lastError());
        return false;
    }
    return true;
}

bool TDbServer::isPostgres() const
{
    const SQLHANDLE connection = OdbcHandle(m_db.driver()->handle());
    SQLCHAR dbms[64] = {};
    SQLSMALLINT length = 0;
    return connection
        && SQL_SUCCEEDED(SQLGetInfo(connection, SQL_DBMS_NAME, dbms, sizeof dbms, &length))
        && qstrnicmp(reinterpret_cast<const char *>(dbms), "PostgreSQL", 10) == 0;
}

// Every stored procedure must be in the database's catalogue. PostgreSQL answers from
// information_schema.routines; other drivers from the ODBC catalogue (SQLProcedures), asked for
// the name as written and in lower case. Names compare without regard to letter case.
bool TDbServer::prepareProcedures(QString &reason)
{
    const QStringList procedures = StoredProcedures();
    if (procedures.isEmpty())
        return true;
    const SQLHANDLE connection = OdbcHandle(m_db.driver()->handle());
    if (!connection) {
        reason = QStringLiteral("no ODBC connection handle to look up the stored procedures");
        return false;
    }
    const bool postgres = isPostgres();

    for (const QString &name : procedures) {
        bool found = false;
        if (postgres) {
            QSqlQuery query(m_db);
            query.setForwardOnly(true);
            const bool prepared = query.prepare(
                QStringLiteral("SELECT COUNT(*) FROM information_schema.routines WHERE "
                               "UPPER(routine_name) = ?"));
            if (prepared)
                SetQueryTimeout(OdbcHandle(query.result()->handle()), QueryTimeoutSeconds);
            query.addBindValue(name.toUpper());
            if (!prepared || !query.exec() || !query.next()) {
                reason = SqlErrorText(query.lastError());
                return false;
            }
            found = query.value(0).toInt() > 0;
        } else {
            for (const QByteArray &written : { name.toLatin1(), name.toLower().toLatin1() }) {
                SQLHANDLE statement = nullptr;
                if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement)))
                    break;
                SetQueryTimeout(statement, QueryTimeoutSeconds);
                QByteArray pattern = written;
                if (SQL_SUCCEEDED(SQLProcedures(statement, nullptr, 0, nullptr, 0,
                        reinterpret_cast<SQLCHAR *>(pattern.data()), SQL_NTS)))
                    found = SQL_SUCCEEDED(SQLFetch(statement));
                SQLFreeHandle(SQL_HANDLE_STMT, statement);
                if (found)
                    break;
            }
        }
        if (!found) {
            reason = QStringLiteral("stored procedure ") + name + QStringLiteral(" not found");
            return false;
        }
    }
    return true;
}

void TDbServer::openCompanion(const QString &appName, QString &errorText)
{
    try {
        if (m_companion) {
            m_companion->Close();
            m_companion.reset();
        }
        auto companion = std::make_unique<TLOGServer>(m_definition);
        companion->SetConnectionParams();
        QString companionError;
        if (companion->Connect(appName, companionError)) {
            m_companion = std::move(companion);
        } else {
            errorText += QStringLiteral("\r\n") + companionError;
        }
    } catch (...) {
        m_companion.reset();
    }
}

bool TDbServer::connectionDead() const
{
    const SQLHANDLE connection = OdbcHandle(m_db.driver()->handle());
    if (!connection)
        return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    return SQL_SUCCEEDED(SQLGetConnectAttr(connection, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))
        && dead == SQL_CD_TRUE;
}

QString TDbServer::failureText(const QString &reason)
{
    return FormatText(ConnectFailedFormat, { reason });
}
