#pragma once

#include "suite/TDataStoreGroupSetup.h"
#include "suite/TEncrypt.h"

#include <QMutex>
#include <QString>
#include <QStringList>

class SettingSource;

// The suite's common interface to one data store. Each configured store gets one object of a
// TGenServer descendant chosen by its type code; TGenServer itself serves the types without a
// back-end (0 and 11 to 255): its operations succeed without touching any store.
//
// This program uses only the connection and station-list operations (the data store check); the
// rest keep their base behaviour unless a descendant needs them for its own files. An object is
// used by one thread at a time; m_lock guards Connect and Reopen of the SQL types.
class TGenServer
{
    Q_DISABLE_COPY_MOVE(TGenServer)

public:
    explicit TGenServer(const TDataStoreGroupSetup &definition);
    virtual ~TGenServer();

    const TDataStoreGroupSetup &Definition() const { return m_definition; }

    virtual bool IsConnected();
    virtual void SetFileExtension(const QString &extension);
    void SetModeFlag(bool flag) { m_modeFlag = flag; }
    virtual void SetConnectionParams();
    // True when opened; otherwise false with an error text.
    virtual bool Connect(const QString &appName, QString &errorText);
    // 1 added, 2 failed, 3 already present.
    virtual int AddStation(const QString &station, const QString &setup, bool create);
    virtual bool Reopen(QString &errorText);
    // False only when closing failed.
    virtual bool Close();
    virtual bool DeleteStoreFile(const QString &name, bool deleteFile);
    virtual bool DataTableExists(const QString &tableName);
    // Fills stations with one station id per entry (only the enabled ones when asked); false
    // on failure.
    virtual bool GetStationList(bool enabledOnly, QStringList &stations, QString &errorText);
    virtual bool PurgeOlderThan(QString &message, QString &errorText);

protected:
    // Copies the definition's include lists into RandomIncludeList and TimedIncludeList.
    void TakeIncludeLists();

    bool m_modeFlag = false;
    TDataStoreGroupSetup m_definition;
    TEncrypt m_cipher;
    QMutex m_lock;
    QString m_randomIncludeList;
    QString m_timedIncludeList;
};
