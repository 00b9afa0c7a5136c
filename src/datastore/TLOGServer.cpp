/*
 * Implements the log-file store over an array of three day-file writers: the first is the store's
 * own log, and the others get copies of each line while active. StoreValue builds one comma-joined
 * line and hands it to every active writer, but only the first decides the result. PurgeOlderThan
 * walks OutputFolder and removes the files whose day, read from the name through the pattern, is
 * too old. It deletes through DeleteStoreFile, which closes all writers first. SetConnectionParams
 * is what points the first writer at the folder, pattern and extension.
 */
#include "datastore/TLOGServer.h"

#include "suite/SuiteTime.h"
#include "suite/TextFormat.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString DefaultExtension = QStringLiteral(".log");

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Texts that already hold a line get CR LF before the next.
void appendLine(QString &text, const QString &line)
{
    if (!text.isEmpty())
        text += QStringLiteral("\r\n");
    text += line;
}

} // namespace

TLOGServer::TLOGServer(const TDataStoreGroupSetup &definition)
    : TGenServer(definition)
    , m_extension(TDayFileWriter::PatternExtension(definition.FileNamePattern, DefaultExtension))
{ }

TLOGServer::~TLOGServer() = default;

bool TLOGServer::IsConnected()
{
    return m_connected;
}

void TLOGServer::SetFileExtension(const QString &extension)
{
    m_extension = extension;
}

void TLOGServer::SetConnectionParams()
{
    SetFileExtension(
        TDayFileWriter::PatternExtension(m_definition.FileNamePattern, DefaultExtension));
    m_writers[0].Reset(m_definition.OutputFolder, m_definition.FileNamePattern, m_extension);
}

bool TLOGServer::Connect(const QString &, QString &errorText)
{
    // Nothing is opened here, so success needs no check; errorText is cleared so the caller sees
    // no earlier message.
    TakeIncludeLists();
    m_connected = true;
    errorText.clear();
    return true;
}

bool TLOGServer::Close()
{
    bool closed = true;
    // writer.Close() is called before the && so every writer is closed even after one has failed;
    // the result is false if any failed.
    for (TDayFileWriter &writer : m_writers)
        closed = writer.Close() && closed;
    return closed;
}

QString TLOGServer::InOutputFolder(const QString &name) const
{
    // A name holding '/' is taken as a path already; with no OutputFolder the name is used as
    // given.
    if (name.contains(QLatin1Char('/')) || m_definition.OutputFolder.isEmpty())
        return name;
    return QDir(m_definition.OutputFolder).filePath(name);
}

bool TLOGServer::DeleteStoreFile(const QString &name, bool)
{
    const QString path = InOutputFolder(name);
    // Closing every writer first releases the handle of an open day file; if closing fails,
    // nothing is removed. The second argument is ignored.
    if (name.isEmpty() || !QFileInfo(path).isFile() || !Close())
        return false;
    return QFile::remove(path);
}

bool TLOGServer::DataTableExists(const QString &tableName)
{
    return !tableName.isEmpty() && QFileInfo::exists(InOutputFolder(tableName));
}

bool TLOGServer::StoreValue(const QString &kind, const QString &station, const QString &sensor,
    const QString &timeTag, const QString &value, QString &message, QString &errorText)
{
    message.clear();
    if (!HasValueArguments(station, sensor, value, errorText))
        return false;

    QStringList fields;
    for (const QString &field : { station, sensor, timeTag, QString(DataKindCode(kind)), value })
        fields.append(FormatText(QStringLiteral("%\""), { field }));
    const QString line = fields.join(QLatin1Char(','));

    QString fileName;
    // fileName receives the file the first writer used, which both messages below name.
    const bool written = m_writers[0].WriteLine(line, fileName);
    // The further logs are copies: their failures do not fail the store's own.
    for (size_t i = 1; i < m_writers.size(); ++i) {
        QString further;
        if (m_writers[i].IsActive())
            m_writers[i].WriteLine(line, further);
    }

    if (!written) {
        errorText = QStringLiteral("Error 624: Unable to write to Log file - ") + quoted(fileName)
            + QStringLiteral(" data for: ") + quoted(line);
        return false;
    }
    message = QStringLiteral("Logged data values for: ") + quoted(line) + QStringLiteral(" for ")
        + fileName;
    return true;
}

bool TLOGServer::GetStationList(bool, QStringList &stations, QString &errorText)
{
    // The log store keeps no station list, so it reports an empty one and succeeds.
    stations.clear();
    errorText.clear();
    return true;
}

bool TLOGServer::PurgeOlderThan(QString &message, QString &errorText)
{
    message.clear();
    errorText.clear();
    // KeepDays of zero or less turns purging off.
    if (m_definition.KeepDays <= 0)
        return true;
    // A pattern without a date names one file for every day: nothing in it is ever old.
    if (!TDayFileWriter::PatternHasDate(m_definition.FileNamePattern))
        return true;

    const QDir folder(m_definition.OutputFolder);
    // An unset or missing folder holds nothing to purge, so that counts as success.
    if (m_definition.OutputFolder.isEmpty() || !folder.exists())
        return true;
    if (!QFileInfo(folder.path()).isReadable()) {
        appendLine(errorText, QStringLiteral("Unable to delete Log files"));
        return false;
    }

    // Whole days of SuiteNow: with today 100 and KeepDays 7, a file of day 93 differs by 7 and
    // stays, while a file of day 92 differs by 8 and is deleted.
    const qint64 today = SuiteNow() / SecondsPerDay;
    const QStringList names = folder.entryList(QDir::Files, QDir::Unsorted);
    for (const QString &name : names) {
        if (!name.endsWith(m_extension, Qt::CaseInsensitive))
            continue;
        int day = 0;
        // A name with the extension that the pattern cannot parse stops the purge at once with
        // false and no error text; files deleted before it stay deleted.
        if (!TDayFileWriter::DayOfName(name, m_definition.FileNamePattern, m_extension, day))
            return false;
        if (today - day <= m_definition.KeepDays)
            continue;
        // The full path contains '/', so InOutputFolder leaves it unchanged. A failed deletion is
        // reported and the loop goes on.
        if (DeleteStoreFile(folder.filePath(name), true))
            appendLine(
                message, QStringLiteral("Deleted Log file - ") + quoted(folder.filePath(name)));
        else
            appendLine(errorText,
                QStringLiteral("Error 623: Unable to delete Log file - ")
                    + quoted(folder.filePath(name)));
    }
    return true;
}

QString TLOGServer::CurrentFileName()
{
    // Asks the first writer for the name it gives the current time; that file need not exist yet.
    return m_writers[0].FileNameAt(SuiteNow());
}
