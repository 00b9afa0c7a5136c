/*
 * Opens a station's data file and checks or writes its header: four magic bytes, a little-endian
 * 16-bit version, a little-endian 16-bit UTF-8 name length, then the name. Open chooses between
 * writing a fresh header (create on an empty file) and validating the existing one. m_station is
 * set only once the header has been written or accepted.
 */
#include "datastore/TStationDataFile.h"

#include <QtEndian>

namespace {

constexpr int FixedHeaderBytes = 8; // magic, version, name length

} // namespace

bool TStationDataFile::Open(const QString &path, const QString &station, bool create)
{
    // Closing first means a failed Open leaves the object closed and without a station.
    Close();
    if (!IsUsableStationName(station))
        return false;
    m_file.setFileName(path);
    const bool exists = QFile::exists(path);
    if (!exists && !create)
        return false;
    // ReadWrite creates a missing file, which is why the existence and create check comes before
    // it.
    if (!m_file.open(QIODevice::ReadWrite))
        return false;
    // With create on a file that already has content, the header is read and checked, not
    // rewritten.
    const bool ok = (create && m_file.size() == 0) ? WriteHeader(station) : ReadHeader(station);
    if (!ok) {
        m_file.close();
        // A file this call created and could not complete is not left behind.
        if (!exists)
            QFile::remove(path);
        return false;
    }
    return true;
}

void TStationDataFile::Close()
{
    if (m_file.isOpen())
        m_file.close();
    m_station.clear();
}

bool TStationDataFile::IsUsableStationName(const QString &station)
{
    // Rejects names that would break or leave the data folder as a file name: empty, the dot
    // names, separators, NUL, or UTF-8 longer than the header allows.
    return !station.isEmpty() && station != QLatin1String(".") && station != QLatin1String("..")
        && !station.contains(QLatin1Char('/')) && !station.contains(QLatin1Char('\\'))
        && !station.contains(QChar(0)) && station.toUtf8().size() <= MaxNameBytes;
}

bool TStationDataFile::WriteHeader(const QString &station)
{
    const QByteArray name = station.toUtf8();
    QByteArray header(FixedHeaderBytes, '\0');
    memcpy(header.data(), Magic, sizeof Magic);
    qToLittleEndian<quint16>(Version, header.data() + 4);
    // MaxNameBytes (1024) fits in 16 bits, so a name that passed IsUsableStationName cannot wrap
    // this length.
    qToLittleEndian<quint16>(quint16(name.size()), header.data() + 6);
    header += name;
    if (m_file.write(header) != header.size() || !m_file.flush())
        return false;
    m_station = station;
    return true;
}

bool TStationDataFile::ReadHeader(const QString &station)
{
    const QByteArray fixed = m_file.read(FixedHeaderBytes);
    if (fixed.size() != FixedHeaderBytes || memcmp(fixed.constData(), Magic, sizeof Magic) != 0
        || qFromLittleEndian<quint16>(fixed.constData() + 4) != Version)
        return false;
    const int length = qFromLittleEndian<quint16>(fixed.constData() + 6);
    if (length > MaxNameBytes)
        return false;
    const QByteArray name = m_file.read(length);
    if (name.size() != length)
        return false;
    const QString named = QString::fromUtf8(name);
    // The match ignores case, and the spelling kept is the file's: asking for st1 in a file of ST1
    // gives Station() ST1.
    if (named.compare(station, Qt::CaseInsensitive) != 0)
        return false;
    m_station = named;
    return true;
}
