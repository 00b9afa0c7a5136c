#pragma once

#include <QFile>
#include <QString>

// One station's data file of the day-file store ("<station>.DAT"). It begins with a header that
// names its station (see docs/formats.md); the sensor and record lists that follow belong to the
// suite's data programs and are never read or written here.
class TStationDataFile final
{
    Q_DISABLE_COPY_MOVE(TStationDataFile)

public:
    static constexpr char Magic[4] = { 'N', 'B', 'D', 'F' };
    static constexpr quint16 Version = 1;
    // Longest station name a header holds, in UTF-8 bytes.
    static constexpr int MaxNameBytes = 1024;

    TStationDataFile() = default;
    ~TStationDataFile() { Close(); }

    // Opens the file of station at path for reading and writing. With create, a missing or empty
    // file gets a fresh header. False when it cannot be opened, or it is not the data file of
    // that station (wrong magic, version or station name).
    bool Open(const QString &path, const QString &station, bool create);
    void Close();
    bool IsOpen() const { return m_file.isOpen(); }
    QString Station() const { return m_station; }
    QString Path() const { return m_file.fileName(); }

    // Whether a station name can name a file of its own in the data folder.
    static bool IsUsableStationName(const QString &station);

private:
    bool WriteHeader(const QString &station);
    bool ReadHeader(const QString &station);

    QFile m_file;
    QString m_station;
};
