#pragma once

#include "datastore/TGenServer.h"
#include "datastore/TStationDataFile.h"

#include <map>
#include <memory>

// The data server of the day-file store (type 1): one data file "<station>.DAT" per station of
// its station list, in DayFilePath. Connecting (re)opens the files of all listed stations; a
// station joins the list through AddStation.
class TFileServer : public TGenServer
{
public:
    explicit TFileServer(const TDataStoreGroupSetup &definition);
    ~TFileServer() override;

    bool IsConnected() override;
    // Closes all data files, then opens one per station of the station list; on any failure
    // none stays open and the text is "Error 610: Unable to open all data files".
    bool Connect(const QString &appName, QString &errorText) override;
    // Opens (with create, creates) the station's data file: 1 added, 2 failed, 3 already open.
    int AddStation(const QString &station, const QString &setup, bool create) override;
    // Closes all data files.
    bool Close() override;
    // Drops the station's file from the open set and the station from the list; deletes the
    // file when deleteFile is set (false only when that fails).
    bool DeleteStoreFile(const QString &name, bool deleteFile) override;
    // The station's data file is open.
    bool DataTableExists(const QString &tableName) override;
    // The station of every open data file, once each.
    bool GetStationList(bool enabledOnly, QStringList &stations, QString &errorText) override;

    // The stations whose files Connect opens, comma-separated.
    QString StationList() const { return m_stations.join(QLatin1Char(',')); }
    QString DataFilePath(const QString &station) const;

private:
    void CloseAll();
    bool OpenFile(const QString &station, bool create);

    // Open files by upper-cased station name (names compare ignoring letter case).
    std::map<QString, std::unique_ptr<TStationDataFile>> m_files;
    QStringList m_stations;
    QString m_folder;
    bool m_connected = false;
};
