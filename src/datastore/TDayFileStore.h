#pragma once

#include "datastore/TGenServer.h"
#include "suite/TDayFile.h"

// What the spreadsheet and XML stores have in common: one output file a day in OutputFolder,
// named with FileNamePattern. Connecting only marks the store connected (the folder matters only
// when a file is written) and the station list is always empty.
class TDayFileStore : public TGenServer
{
public:
    // defaultExtension: the files' extension when FileNamePattern has none (".xml").
    TDayFileStore(const TDataStoreGroupSetup &definition, const QString &defaultExtension);

    bool IsConnected() override;
    void SetFileExtension(const QString &extension) override;
    // Takes the extension of FileNamePattern and names the day files; opens nothing.
    void SetConnectionParams() override;
    // Always succeeds.
    bool Connect(const QString &appName, QString &errorText) override;
    bool GetStationList(bool enabledOnly, QStringList &stations, QString &errorText) override;

    QString FileExtension() const { return m_extension; }

protected:
    TDayFile m_dayFile { QString(), QString(), QString() };

private:
    QString m_defaultExtension;
    QString m_extension;
    bool m_connected = false;
};
