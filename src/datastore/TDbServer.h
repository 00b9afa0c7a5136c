#pragma once

#include "datastore/TGenServer.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <memory>

class TLOGServer;

// The data server of the SQL stores (types 2, 4, 7 and 10): an ODBC data source reached through
// QtSql's QODBC driver. DatabaseName is the data source name, UserName and the deciphered
// Password the login. This program only checks it: connect, read the station list, close.
// A DatabaseName that is more than a data source name (one that could name a driver library or
// a file data source) is refused before anything reaches the driver manager.
//
// The database connection is named after the session: application name, DatabaseName and
// "Session", given by the first Connect and kept. A connection belongs to one thread at a time:
// each operation takes it into the calling thread and parks it (no thread) when done, so the
// console's thread can open it and the intake worker's thread query it afterwards.
//
// Time-outs: a login gives up after LoginTimeoutSeconds and every query (the station list and
// the historians' stored procedure look-up) after QueryTimeoutSeconds, so a server that hangs
// cannot hold the worker past its next pass.
class TDbServer : public TGenServer
{
public:
    static constexpr int LoginTimeoutSeconds = 3;
    static constexpr int QueryTimeoutSeconds = 3;

    static inline const QString ConnectFailedFormat
        = QStringLiteral("Error 504: Unable to connect to Nimbrel data storage option - %p");

    explicit TDbServer(const TDataStoreGroupSetup &definition);
    ~TDbServer() override;

    bool IsConnected() override;
    void SetConnectionParams() override;
    bool Connect(const QString &appName, QString &errorText) override;
    // The SQL stores cannot add stations here.
    int AddStation(const QString &station, const QString &setup, bool create) override;
    bool Reopen(QString &errorText) override;
    bool Close() override;
    bool GetStationList(bool enabledOnly, QStringList &stations, QString &errorText) override;

    // The session's name; empty before the first Connect.
    QString SessionName() const { return m_sessionName; }
    // The companion log-file server opened by the last Connect, or nullptr.
    TLOGServer *Companion() const { return m_companion.get(); }

protected:
    // The column that orders the station list.
    virtual QString StationOrderColumn() const;
    // The stored procedures Connect prepares; none for a plain SQL store.
    virtual QStringList StoredProcedures() const;

private:
    class ConnectionUse;

    bool openDatabase(QString &reason);
    bool prepareProcedures(QString &reason);
    void openCompanion(const QString &appName, QString &errorText);
    bool connectionDead() const;
    bool isPostgres() const;
    static QString failureText(const QString &reason);

    QString m_alias;
    QString m_user;
    QString m_password;
    bool m_passwordReadable = true;
    QString m_sessionName;
    QString m_connectionName;
    QSqlDatabase m_db;
    int m_useDepth = 0;
    std::unique_ptr<TLOGServer> m_companion;
};
