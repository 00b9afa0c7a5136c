#pragma once

#include "datastore/TDayFileWriter.h"
#include "datastore/TGenServer.h"

#include <array>

// The data server of the log-file store (type 3) and the companion log of every SQL store: plain
// text files, one a day, in OutputFolder named with FileNamePattern. Each stored value is one
// line of comma-separated fields (station, sensor, time tag, source, value), quoted where a field
// needs it. Connecting never fails and opens no file; the day's file is opened by its first
// write.
class TLOGServer : public TGenServer
{
public:
    explicit TLOGServer(const TDataStoreGroupSetup &definition);
    ~TLOGServer() override;

    bool IsConnected() override;
    void SetFileExtension(const QString &extension) override;
    // Takes the extension of FileNamePattern and names the day files; opens nothing.
    void SetConnectionParams() override;
    bool Connect(const QString &appName, QString &errorText) override;
    bool Close() override;
    // Closes the open log and deletes the named file (taken in OutputFolder when it has no
    // folder); false when it does not exist or cannot be deleted.
    bool DeleteStoreFile(const QString &name, bool deleteFile) override;
    // The named file (in OutputFolder when it has no folder) exists.
    bool DataTableExists(const QString &tableName) override;
    // Appends one line for the value to the day's log.
    bool StoreValue(const QString &kind, const QString &station, const QString &sensor,
        const QString &timeTag, const QString &value, QString &message,
        QString &errorText) override;
    bool GetStationList(bool enabledOnly, QStringList &stations, QString &errorText) override;
    // Deletes the log files older than KeepDays days.
    bool PurgeOlderThan(QString &message, QString &errorText) override;

    QString FileExtension() const { return m_extension; }
    // The store's own log file of today.
    QString CurrentFileName();

private:
    QString InOutputFolder(const QString &name) const;

    QString m_extension;
    // The store's own log, then the two writers the suite's data storage setup would name. The
    // setup record of this suite names no folders for them, so they stay inactive.
    std::array<TDayFileWriter, 3> m_writers;
    bool m_connected = false;
};
