/*
 * Base for stores that write one file a day. The constructor and SetConnectionParams work out the
 * file extension from FileNamePattern, falling back to the default extension. Connect only takes
 * the include lists and marks the store connected.
 */
#include "datastore/TDayFileStore.h"

#include "datastore/TDayFileWriter.h"

TDayFileStore::TDayFileStore(
    const TDataStoreGroupSetup &definition, const QString &defaultExtension)
    : TGenServer(definition)
    , m_defaultExtension(defaultExtension)
    , m_extension(TDayFileWriter::PatternExtension(definition.FileNamePattern, defaultExtension))
{ }

bool TDayFileStore::IsConnected()
{
    return m_connected;
}

void TDayFileStore::SetFileExtension(const QString &extension)
{
    m_extension = extension;
}

void TDayFileStore::SetConnectionParams()
{
    SetFileExtension(
        TDayFileWriter::PatternExtension(m_definition.FileNamePattern, m_defaultExtension));
    // The day file is rebuilt with the extension just refreshed, so a changed pattern or folder
    // takes effect on the next connect.
    m_dayFile = TDayFile(m_definition.FileNamePattern, m_extension, m_definition.OutputFolder);
}

bool TDayFileStore::Connect(const QString &, QString &errorText)
{
    TakeIncludeLists();
    // No folder or file is checked here, so this call cannot fail.
    m_connected = true;
    errorText.clear();
    return true;
}

bool TDayFileStore::GetStationList(bool, QStringList &stations, QString &errorText)
{
    stations.clear();
    errorText.clear();
    return true;
}
