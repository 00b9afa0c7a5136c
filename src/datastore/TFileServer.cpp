/*
 * Keeps one open TStationDataFile per station, keyed by the upper-cased station name, in the
 * folder given by DayFilePath. Connect rebuilds the open set from the station list, AddStation
 * opens one more file and extends the list, and DeleteStoreFile removes both. GetStationList
 * reports the stations of the open files, not the list.
 */
#include "datastore/TFileServer.h"

#include <QDir>
#include <QFile>

namespace {

QString keyOf(const QString &station)
{
    // Upper-casing makes "st1" and "ST1" share one entry of m_files.
    return station.toUpper();
}

} // namespace

TFileServer::TFileServer(const TDataStoreGroupSetup &definition)
    : TGenServer(definition)
    , m_folder(definition.DayFilePath)
{ }

TFileServer::~TFileServer() = default;

bool TFileServer::IsConnected()
{
    return m_connected;
}

QString TFileServer::DataFilePath(const QString &station) const
{
    return QDir(m_folder).filePath(station + QStringLiteral(".DAT"));
}

bool TFileServer::OpenFile(const QString &station, bool create)
{
    // The name is checked by TStationDataFile before it becomes part of a file path; the folder is
    // created only when create is set.
    if (m_folder.isEmpty() || !TStationDataFile::IsUsableStationName(station))
        return false;
    if (create && !QDir().mkpath(m_folder))
        return false;
    auto file = std::make_unique<TStationDataFile>();
    if (!file->Open(DataFilePath(station), station, create))
        return false;
    // Replaces any file held under the same key.
    m_files[keyOf(station)] = std::move(file);
    return true;
}

void TFileServer::CloseAll()
{
    m_files.clear();
}

bool TFileServer::Connect(const QString &, QString &errorText)
{
    TakeIncludeLists();
    CloseAll();
    errorText.clear();
    for (const QString &station : std::as_const(m_stations)) {
        // A station listed twice in different letter case is opened once; files open without
        // create, and any failure closes those already opened, so a failed Connect leaves none
        // open.
        if (m_files.count(keyOf(station)) == 0 && !OpenFile(station, false)) {
            CloseAll();
            m_connected = false;
            errorText = QStringLiteral("Error 610: Unable to open all data files");
            return false;
        }
    }
    m_connected = true;
    return true;
}

int TFileServer::AddStation(const QString &station, const QString &, bool create)
{
    // Checked before opening so that an open file is never replaced; the list gains the station
    // only after its file has opened.
    if (m_files.count(keyOf(station)) != 0)
        return 3;
    if (!OpenFile(station, create))
        return 2;
    if (!m_stations.contains(station, Qt::CaseInsensitive))
        m_stations.append(station);
    return 1;
}

bool TFileServer::Close()
{
    CloseAll();
    return true;
}

bool TFileServer::DeleteStoreFile(const QString &name, bool deleteFile)
{
    // The open file and the list entry are dropped even when no file is deleted; a file that is
    // already absent counts as deleted.
    m_files.erase(keyOf(name));
    m_stations.removeIf(
        [&](const QString &station) { return station.compare(name, Qt::CaseInsensitive) == 0; });
    if (!deleteFile || !TStationDataFile::IsUsableStationName(name) || m_folder.isEmpty())
        return true;
    const QString path = DataFilePath(name);
    return !QFile::exists(path) || QFile::remove(path);
}

bool TFileServer::DataTableExists(const QString &tableName)
{
    return m_files.count(keyOf(tableName)) != 0;
}

bool TFileServer::GetStationList(bool, QStringList &stations, QString &errorText)
{
    stations.clear();
    errorText.clear();
    // The map orders its entries by upper-cased name, so the stations come out in that order.
    for (const auto &[key, file] : m_files) {
        if (!stations.contains(file->Station(), Qt::CaseInsensitive))
            stations.append(file->Station());
    }
    return true;
}
