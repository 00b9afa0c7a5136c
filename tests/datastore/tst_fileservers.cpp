/*
 * Exercises four file-backed data stores through the calls they share (SetConnectionParams,
 * Connect, StoreValue, Close, PurgeOlderThan, DeleteStoreFile and the station-list queries): a
 * daily log file, per-station day files, daily spreadsheet workbooks and daily XML documents. Each
 * test builds a setup record with storeIn and points it at a QTemporaryDir, so nothing outlives
 * the test. Where a file name depends on the day, the test fixes the time with MockClock. Results
 * are checked by reading the written files back: raw bytes for logs and day files, the zip central
 * directory (and, if present, the unzip tool) for workbooks, and a streaming parser for XML. The
 * helpers in the anonymous namespace hold no state; every test owns its own directory, clock and
 * server.
 */
#include "datastore/TExcelServer.h"
#include "datastore/TFileServer.h"
#include "datastore/TLOGServer.h"
#include "datastore/TStationDataFile.h"
#include "datastore/TXMLServer.h"
#include "support/MockClock.h"
#include "support/PinnedLocale.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <QtEndian>

namespace {

// Builds a local time on the hour. The default hour of 12 keeps the day well away from midnight,
// and hour 0 is used where a test needs the first moment of the next day.
QDateTime at(int year, int month, int day, int hour = 12)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0, 0));
}

// Fills only the fields these tests rely on: the enabled flag, the store type number, the output
// folder and the file name pattern. The default pattern gives one file per calendar day, such as
// 20240305.log for 5 March 2024. Callers set KeepDays and DayFilePath themselves where they need
// them.
TDataStoreGroupSetup storeIn(quint8 type, const QString &outputFolder,
    const QString &pattern = QStringLiteral("yyyymmdd.log"))
{
    TDataStoreGroupSetup d;
    d.Enabled = true;
    d.StoreType = type;
    d.OutputFolder = outputFolder;
    d.FileNamePattern = pattern;
    return d;
}

void touch(const QString &path, const QByteArray &content = QByteArray())
{
    // On failure QVERIFY2 records it and returns from this helper only, so the calling test keeps
    // running.
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as an empty array, so a comparison against expected
    // content fails instead of aborting.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The entry names of a zip archive, from its central directory; empty when it is not one.
QStringList zipEntries(const QString &path)
{
    // In the zip format, the end-of-central-directory record opens with this signature and is at
    // least 22 bytes long. Searching from the back finds it after all entries, and a missing or
    // truncated record yields an empty list.
    const QByteArray zip = readAll(path);
    const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 22 > zip.size())
        return {};
    const uchar *data = reinterpret_cast<const uchar *>(zip.constData());
    // Offset 10 of that record holds the total entry count and offset 16 the position of the first
    // central header, both little-endian.
    const int count = qFromLittleEndian<quint16>(data + end + 10);
    qsizetype at = qFromLittleEndian<quint32>(data + end + 16);
    QStringList names;
    for (int i = 0; i < count; ++i) {
        // Each central header has 46 fixed bytes and opens with the signature 0x02014b50. An
        // overrun or a wrong signature empties the whole result rather than returning a partial
        // list.
        if (at + 46 > zip.size() || qFromLittleEndian<quint32>(data + at) != 0x02014b50)
            return {};
        // The name, extra-field and comment lengths sit at offsets 28, 30 and 32, and the name
        // follows the fixed part. For example, "xl/workbook.xml" (15 bytes) with no extra field or
        // comment moves at forward by 61.
        const int nameLength = qFromLittleEndian<quint16>(data + at + 28);
        const int extraLength = qFromLittleEndian<quint16>(data + at + 30);
        const int commentLength = qFromLittleEndian<quint16>(data + at + 32);
        names.append(QString::fromUtf8(zip.mid(at + 46, nameLength)));
        at += 46 + nameLength + extraLength + commentLength;
    }
    return names;
}

struct XmlRow
{
    // One DATA element's children as text; any child that is absent stays an empty string.
    QString station, sensor, timeTag, source, value;
};

// The DATA rows of an XML store's file; false when it is not a well-formed document with the
// NB_DATA root.
bool readXml(const QString &path, QList<XmlRow> &rows)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader reader(&file);
    // The first start element must be the NB_DATA root, or the read fails.
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("NB_DATA"))
        return false;
    while (reader.readNextStartElement()) {
        // Every direct child of the root must be DATA; any other element name fails the whole
        // read.
        if (reader.name() != QLatin1String("DATA"))
            return false;
        XmlRow row;
        // readElementText consumes each child up to its end tag, so this loop stops at the closing
        // DATA tag. Children with unlisted names are read and ignored.
        while (reader.readNextStartElement()) {
            const QString name = reader.name().toString();
            const QString text = reader.readElementText();
            if (name == QLatin1String("STATION_ID"))
                row.station = text;
            else if (name == QLatin1String("SENSORNAME"))
                row.sensor = text;
            else if (name == QLatin1String("TIME_TAG"))
                row.timeTag = text;
            else if (name == QLatin1String("SOURCE"))
                row.source = text;
            else if (name == QLatin1String("VALUE"))
                row.value = text;
        }
        rows.append(row);
    }
    // Reading on past the last DATA makes an unclosed root, trailing content or any later parse
    // error show up in hasError. A file cut off before its closing root tag therefore returns
    // false even though its rows were collected.
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

bool store(TGenServer &server, const QString &station, const QString &value, QString &message,
    QString &error)
{
    // Every call uses the same source tag, sensor and time tag. The log lines show this source tag
    // recorded as S, and the time tag is written as given, whatever day the clock says.
    return server.StoreValue(QStringLiteral("$GOESTIMED"), station, QStringLiteral("WL"),
        QStringLiteral("03/05/2024 10:00:00"), value, message, error);
}

} // namespace

// QTest runs each private slot as one test, in declaration order; a slot with a _data twin runs
// once per row added there.
class TestFileServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test, so every test sees the pinned locale.
    void initTestCase() { pinTestLocale(); }

    // --- Log-file store

    void logStoreConnectsAndListsNothing()
    {
        QTemporaryDir dir;
        // The folder does not exist, yet Connect must succeed, clear the error it is handed and
        // replace the list it is given with an empty one.
        TLOGServer server(storeIn(3, dir.filePath(QStringLiteral("missing/LOG"))));
        QVERIFY(!server.IsConnected());
        server.SetConnectionParams();
        QCOMPARE(server.FileExtension(), QStringLiteral(".log"));
        QString error = QStringLiteral("stale");
        QVERIFY(server.Connect(QStringLiteral("nbalarm"), error));
        QVERIFY(error.isEmpty());
        QVERIFY(server.IsConnected());
        QStringList stations { QStringLiteral("left over") };
        QVERIFY(server.GetStationList(false, stations, error));
        QVERIFY(stations.isEmpty());
        // Connecting opens no file and creates no folder.
        QVERIFY(!QDir(dir.filePath(QStringLiteral("missing"))).exists());
        QVERIFY(server.Close());
    }

    void logStoreWritesTheDaysFile()
    {
        // Noon on 5 March selects 20240305.log, and the first store must create a, b and LOG
        // beneath the temporary folder.
        MockClock clock(at(2024, 3, 5));
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("a/b/LOG"));
        TLOGServer server(storeIn(3, folder));
        server.SetConnectionParams();
        QString message, error;
        QVERIFY(server.Connect(QStringLiteral("nbalarm"), error));

        QVERIFY(store(server, QStringLiteral("ST1"), QStringLiteral("12.5"), message, error));
        QVERIFY(error.isEmpty());
        const QString first = folder + QStringLiteral("/20240305.log");
        // The message quotes the exact line written: station, sensor, time tag, source tag, value.
        QCOMPARE(message,
            QStringLiteral("Logged data values for: \"ST1,WL,03/05/2024 10:00:00,S,12.5\" for ")
                + first);
        // A field with a comma is quoted so that the line reads back field by field.
        QVERIFY(store(server, QStringLiteral("ST2"), QStringLiteral("1,5"), message, error));
        // Lines end with a bare LF, and only the value holding a comma is quoted.
        QCOMPARE(readAll(first),
            QByteArray(
                "ST1,WL,03/05/2024 10:00:00,S,12.5\nST2,WL,03/05/2024 10:00:00,S,\"1,5\"\n"));
        // Existence is asked by file name; the next day's file has not been written yet.
        QVERIFY(server.DataTableExists(QStringLiteral("20240305.log")));
        QVERIFY(!server.DataTableExists(QStringLiteral("20240306.log")));

        // Next day, next file; the old one is left as it was.
        clock.set(at(2024, 3, 6, 0));
        // At midnight on 6 March the store switches to 20240306.log although the time tag still
        // says 5 March, so the file follows the clock, not the reading.
        QVERIFY(store(server, QStringLiteral("ST1"), QStringLiteral("13"), message, error));
        QCOMPARE(readAll(folder + QStringLiteral("/20240306.log")),
            QByteArray("ST1,WL,03/05/2024 10:00:00,S,13\n"));
        QCOMPARE(readAll(first).count('\n'), 2);

        // Reopened on the same day, the file is appended to.
        QVERIFY(server.Close());
        // A store after Close needs no new Connect; the day's file is reopened and appended to,
        // giving two lines.
        QVERIFY(store(server, QStringLiteral("ST3"), QStringLiteral("14"), message, error));
        QCOMPARE(readAll(folder + QStringLiteral("/20240306.log")).count('\n'), 2);
    }

    void logStoreReportsAFolderItCannotCreate()
    {
        MockClock clock(at(2024, 3, 5));
        QTemporaryDir dir;
        // The "folder" is a file: it can neither be created nor hold the log.
        const QString blocked = dir.filePath(QStringLiteral("blocked"));
        touch(blocked);
        TLOGServer server(storeIn(3, blocked));
        server.SetConnectionParams();
        QString message, error;
        // Connect opens nothing, so it still succeeds; only the store finds the path unusable.
        QVERIFY(server.Connect(QStringLiteral("nbalarm"), error));
        QVERIFY(!store(server, QStringLiteral("ST1"), QStringLiteral("12.5"), message, error));
        QVERIFY(message.isEmpty());
        // Error 624 names the full log path and the line that was not written, and the message is
        // left empty.
        QCOMPARE(error,
            QStringLiteral("Error 624: Unable to write to Log file - \"") + blocked
                + QStringLiteral(
                    "/20240305.log\" data for: \"ST1,WL,03/05/2024 10:00:00,S,12.5\""));
        QVERIFY(server.Close());
    }

    void logStoreRefusesNullFields()
    {
        QTemporaryDir dir;
        TLOGServer server(storeIn(3, dir.path()));
        server.SetConnectionParams();
        QString message, error;
        // No Connect is made: a null station and a null value are each refused with their own text
        // before any file is opened, so the folder stays empty.
        QVERIFY(!store(server, QString(), QStringLiteral("1"), message, error));
        QCOMPARE(error, QStringLiteral("Null station."));
        QVERIFY(!store(server, QStringLiteral("ST1"), QString(), message, error));
        QCOMPARE(error, QStringLiteral("Null value."));
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    void purgeKeepsTheRetainedDays()
    {
        // On 13 March with KeepDays 7, 20240306.log is exactly 7 days old and kept, while
        // 20240305.log is 8 days old and deleted. notes.txt lacks the .log extension, so it
        // neither counts nor stops the purge.
        MockClock clock(at(2024, 3, 13));
        QTemporaryDir dir;
        TDataStoreGroupSetup definition = storeIn(3, dir.path());
        definition.KeepDays = 7;
        TLOGServer server(definition);
        server.SetConnectionParams();
        for (const char *name : { "20240305.log", "20240306.log", "20240313.log", "notes.txt" })
            touch(dir.filePath(QLatin1String(name)));

        QString message, error;
        QVERIFY(server.PurgeOlderThan(message, error));
        // The one deletion is reported as "Deleted Log file - " followed by the quoted full path.
        QCOMPARE(message,
            QStringLiteral("Deleted Log file - \"") + dir.filePath(QStringLiteral("20240305.log"))
                + QLatin1Char('"'));
        QVERIFY(error.isEmpty());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("20240305.log"))));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("20240306.log")))); // 7 days: kept
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("20240313.log"))));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("notes.txt")))); // not a log file
    }

    void purgeJoinsItsLinesWithCrLf()
    {
        MockClock clock(at(2024, 3, 13));
        QTemporaryDir dir;
        TDataStoreGroupSetup definition = storeIn(3, dir.path());
        // With KeepDays 1 both January files go. The two report lines are joined by a single CRLF
        // with none at the end, and the folder ends empty.
        definition.KeepDays = 1;
        TLOGServer server(definition);
        server.SetConnectionParams();
        touch(dir.filePath(QStringLiteral("20240101.log")));
        touch(dir.filePath(QStringLiteral("20240102.log")));
        QString message, error;
        QVERIFY(server.PurgeOlderThan(message, error));
        QCOMPARE(message.count(QStringLiteral("\r\n")), 1);
        QCOMPARE(message.count(QStringLiteral("Deleted Log file - ")), 2);
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    void purgeEndsAtANameThePatternCannotRead_data()
    {
        // Names with the store's extension whose date part cannot be read as yyyymmdd: no digits,
        // seven digits, 31 February, and a letter o standing among the digits.
        QTest::addColumn<QString>("name");
        QTest::newRow("no digits") << "notes.log";
        QTest::newRow("too short") << "2024035.log";
        QTest::newRow("no such date") << "20240231.log";
        QTest::newRow("letters in a field") << "2024o305.log";
    }

    void purgeEndsAtANameThePatternCannotRead()
    {
        QFETCH(QString, name);
        MockClock clock(at(2024, 3, 13));
        QTemporaryDir dir;
        TDataStoreGroupSetup definition = storeIn(3, dir.path());
        definition.KeepDays = 7;
        TLOGServer server(definition);
        server.SetConnectionParams();
        touch(dir.filePath(name));
        // Both strings start non-empty to show that a failed purge leaves them empty. The purge
        // returns false and the unreadable file is kept.
        QString message = QStringLiteral("stale"), error = QStringLiteral("stale");
        QVERIFY(!server.PurgeOlderThan(message, error));
        QVERIFY(message.isEmpty());
        QVERIFY(error.isEmpty());
        QVERIFY(QFile::exists(dir.filePath(name)));
    }

    void purgeWithoutRetentionOrDateDeletesNothing_data()
    {
        // Purging must do nothing when retention is zero or negative, or when the pattern has no
        // date fields; in that last case even a 2020 file is not old.
        QTest::addColumn<int>("keepDays");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("KeepDays 0") << 0 << "yyyymmdd.log";
        QTest::newRow("KeepDays negative") << -3 << "yyyymmdd.log";
        QTest::newRow("pattern without a date") << 7 << "station.log";
    }

    void purgeWithoutRetentionOrDateDeletesNothing()
    {
        QFETCH(int, keepDays);
        QFETCH(QString, pattern);
        MockClock clock(at(2024, 3, 13));
        QTemporaryDir dir;
        TDataStoreGroupSetup definition = storeIn(3, dir.path(), pattern);
        definition.KeepDays = keepDays;
        TLOGServer server(definition);
        server.SetConnectionParams();
        // One file would be years old under yyyymmdd, and one matches the dateless pattern. Both
        // must survive, with a true result and no text.
        touch(dir.filePath(QStringLiteral("20200101.log")));
        touch(dir.filePath(QStringLiteral("station.log")));
        QString message, error;
        QVERIFY(server.PurgeOlderThan(message, error));
        QVERIFY(message.isEmpty() && error.isEmpty());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }

    void purgeReadsTheStoresPattern()
    {
        MockClock clock(at(2024, 3, 13));
        QTemporaryDir dir;
        // The pattern has a prefix, a two-digit year and its own extension, and FileExtension
        // takes the extension from it.
        TDataStoreGroupSetup definition = storeIn(3, dir.path(), QStringLiteral("NB_yymmdd.txt"));
        definition.KeepDays = 2;
        TLOGServer server(definition);
        server.SetConnectionParams();
        QCOMPARE(server.FileExtension(), QStringLiteral(".txt"));
        // With KeepDays 2 on 13 March, 10 March is 3 days old and deleted, while 11 March is
        // exactly 2 days old and kept.
        touch(dir.filePath(QStringLiteral("NB_240310.txt")));
        touch(dir.filePath(QStringLiteral("nb_240311.TXT"))); // letters of the pattern in any case
        QString message, error;
        QVERIFY(server.PurgeOlderThan(message, error));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("NB_240310.txt"))));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("nb_240311.TXT"))));
    }

    void logDeleteStoreFile()
    {
        MockClock clock(at(2024, 3, 5));
        QTemporaryDir dir;
        TLOGServer server(storeIn(3, dir.path()));
        server.SetConnectionParams();
        QString message, error;
        // This store opens today's log, so the delete below acts on a file that is in use.
        QVERIFY(store(server, QStringLiteral("ST1"), QStringLiteral("1"), message, error));
        // Deleting today's open log closes it first; the next write starts it again.
        QVERIFY(server.DeleteStoreFile(QStringLiteral("20240305.log"), true));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("20240305.log"))));
        // Deleting a file that is already gone returns false.
        QVERIFY(!server.DeleteStoreFile(QStringLiteral("20240305.log"), true));
        QVERIFY(store(server, QStringLiteral("ST1"), QStringLiteral("2"), message, error));
        // The restarted file holds only the new line, nothing from the deleted one.
        QCOMPARE(readAll(dir.filePath(QStringLiteral("20240305.log"))),
            QByteArray("ST1,WL,03/05/2024 10:00:00,S,2\n"));
    }

    // --- Day-file store

    void dayFileStoreWithoutStationsOpensNothing()
    {
        QTemporaryDir dir;
        // A day-file store keeps its files under DayFilePath and takes no output folder. Here that
        // path does not exist, and Connect must not create it.
        TDataStoreGroupSetup definition = storeIn(1, QString());
        definition.DayFilePath = dir.filePath(QStringLiteral("missing"));
        TFileServer server(definition);
        QVERIFY(!server.IsConnected());
        server.SetConnectionParams();
        QString error = QStringLiteral("stale");
        QVERIFY(server.Connect(QStringLiteral("nbalarm"), error));
        QVERIFY(error.isEmpty());
        QVERIFY(server.IsConnected());
        QStringList stations { QStringLiteral("left over") };
        QVERIFY(server.GetStationList(false, stations, error));
        QVERIFY(stations.isEmpty());
        QVERIFY(!QDir(definition.DayFilePath).exists());
    }

    void dayFileStoreAddsAndReopensStations()
    {
        QTemporaryDir dir;
        TDataStoreGroupSetup definition = storeIn(1, QString());
        definition.DayFilePath = dir.filePath(QStringLiteral("DAT"));
        TFileServer server(definition);
        QString error;
        QVERIFY(server.Connect(QStringLiteral("nbalarm"), error));

        // AddStation returns 1 when a station is opened or created, and 3 for a name already in
        // the set regardless of case. It returns 2 when refused: a missing file without the create
        // flag, the name ../ST3, or an empty name.
        QCOMPARE(server.AddStation(QStringLiteral("ST1"), QString(), true), 1);
        QCOMPARE(server.AddStation(QStringLiteral("ST2"), QString(), true), 1);
        QCOMPARE(server.AddStation(QStringLiteral("st1"), QString(), true), 3);
        QCOMPARE(server.AddStation(QStringLiteral("ST9"), QString(), false), 2); // no file
        QCOMPARE(server.AddStation(QStringLiteral("../ST3"), QString(), true), 2);
        QCOMPARE(server.AddStation(QString(), QString(), true), 2);
        // The list keeps the order of adding and joins with commas; DataTableExists also ignores
        // case.
        QCOMPARE(server.StationList(), QStringLiteral("ST1,ST2"));
        QVERIFY(server.DataTableExists(QStringLiteral("st2")));
        QVERIFY(!server.DataTableExists(QStringLiteral("ST9")));

        // The header names the station.
        const QByteArray header = readAll(server.DataFilePath(QStringLiteral("ST1")));
        // The file opens with a four-byte tag, then bytes that the rejected-file rows below vary
        // as version and name length, then the name itself.
        QCOMPARE(header, QByteArray("NBDF\x01\x00\x03\x00ST1", 11));

        QStringList stations;
        QVERIFY(server.GetStationList(false, stations, error));
        QCOMPARE(stations, QStringList({ QStringLiteral("ST1"), QStringLiteral("ST2") }));

        // After Close, DataTableExists reports false; the set of stations outlives Close, and
        // Connect reopens each of them.
        QVERIFY(server.Close());
        QVERIFY(!server.DataTableExists(QStringLiteral("ST1")));
        QVERIFY(server.Connect(QStringLiteral("nbalarm"), error));
        QVERIFY(server.GetStationList(false, stations, error));
        QCOMPARE(stations, QStringList({ QStringLiteral("ST1"), QStringLiteral("ST2") }));

        // An existing file opens without the create flag.
        TFileServer second(definition);
        // A second server over the same folder opens ST1 without creating it, while the first
        // server is still connected.
        QCOMPARE(second.AddStation(QStringLiteral("ST1"), QString(), false), 1);

        // Dropped from the set and the list, and deleted with the flag.
        QVERIFY(server.DeleteStoreFile(QStringLiteral("ST1"), true));
        QVERIFY(!QFile::exists(server.DataFilePath(QStringLiteral("ST1"))));
        QCOMPARE(server.StationList(), QStringLiteral("ST2"));
        QVERIFY(server.DeleteStoreFile(QStringLiteral("ST2"), false));
        QVERIFY(QFile::exists(server.DataFilePath(QStringLiteral("ST2"))));
        QVERIFY(server.StationList().isEmpty());
    }

    void dayFileStoreRefusesForeignFiles_data()
    {
        // Each row is an ST1.DAT file that must be refused: empty, wrong tag, version 2, a header
        // naming ST2, a declared length of 9 with only three name bytes, and a length of 0xffff
        // with no name at all.
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("other magic") << QByteArray("XXXX\x01\x00\x03\x00ST1", 11);
        QTest::newRow("other version") << QByteArray("NBDF\x02\x00\x03\x00ST1", 11);
        QTest::newRow("other station") << QByteArray("NBDF\x01\x00\x03\x00ST2", 11);
        QTest::newRow("cut short") << QByteArray("NBDF\x01\x00\x09\x00ST1", 11);
        QTest::newRow("name too long") << QByteArray("NBDF\x01\x00\xff\xff", 8);
    }

    void dayFileStoreRefusesForeignFiles()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        TDataStoreGroupSetup definition = storeIn(1, QString());
        definition.DayFilePath = dir.path();
        touch(dir.filePath(QStringLiteral("ST1.DAT")), content);
        TFileServer server(definition);
        // Without the create flag a foreign file is neither taken nor rewritten.
        QCOMPARE(server.AddStation(QStringLiteral("ST1"), QString(), false), 2);
        QCOMPARE(readAll(dir.filePath(QStringLiteral("ST1.DAT"))), content); // untouched
    }

    void dayFileStoreThatCannotOpenItsFilesFails()
    {
        QTemporaryDir dir;
        TDataStoreGroupSetup definition = storeIn(1, QString());
        definition.DayFilePath = dir.filePath(QStringLiteral("DAT"));
        TFileServer server(definition);
        // Stations can be added before Connect; with the create flag this makes the DAT folder and
        // both files.
        QCOMPARE(server.AddStation(QStringLiteral("ST1"), QString(), true), 1);
        QCOMPARE(server.AddStation(QStringLiteral("ST2"), QString(), true), 1);
        QString error;
        QVERIFY(server.Connect(QStringLiteral("nbalarm"), error));

        // The folder goes away (an unmounted share): no file can be opened again.
        QVERIFY(QDir(definition.DayFilePath).removeRecursively());
        touch(definition.DayFilePath); // a file where the folder was
        // With no station file reopenable, Connect fails with Error 610, leaves the server
        // disconnected and then reports no stations.
        QVERIFY(!server.Connect(QStringLiteral("nbalarm"), error));
        QCOMPARE(error, QStringLiteral("Error 610: Unable to open all data files"));
        QVERIFY(!server.IsConnected());
        QStringList stations;
        QVERIFY(server.GetStationList(false, stations, error));
        QVERIFY(stations.isEmpty());
    }

    // --- Spreadsheet store

    void spreadsheetStoreConnectsWithoutItsFolder()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("missing"));
        // Store type 5 with an .xlsx pattern; FileExtension again comes from the pattern's suffix.
        TExcelServer server(storeIn(5, folder, QStringLiteral("yyyymmdd.xlsx")));
        QVERIFY(!server.IsConnected());
        server.SetConnectionParams();
        QCOMPARE(server.FileExtension(), QStringLiteral(".xlsx"));
        QString error = QStringLiteral("stale");
        QVERIFY(server.Connect(QStringLiteral("nbalarm"), error));
        QVERIFY(error.isEmpty());
        QVERIFY(server.IsConnected());
        QStringList stations { QStringLiteral("left over") };
        QVERIFY(server.GetStationList(false, stations, error));
        QVERIFY(stations.isEmpty());
        // No workbook was opened: closing touches nothing.
        QVERIFY(server.Close());
        QVERIFY(!QFileInfo::exists(folder));
    }

    void spreadsheetStoreWritesAWorkbook()
    {
        MockClock clock(at(2024, 3, 5));
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("XLS"));
        TExcelServer server(storeIn(5, folder, QStringLiteral("yyyymmdd.xlsx")));
        server.SetConnectionParams();
        QString message, error;
        QVERIFY(server.Connect(QStringLiteral("nbalarm"), error));
        // Both rows go to the day's workbook, and the message names that file. The file is
        // inspected only after Close.
        QVERIFY(store(server, QStringLiteral("ST1"), QStringLiteral("12.5"), message, error));
        QVERIFY(store(server, QStringLiteral("ST2"), QStringLiteral("high"), message, error));
        const QString file = folder + QStringLiteral("/20240305.xlsx");
        QCOMPARE(message, QStringLiteral("Data stored to: ") + file);
        QVERIFY(server.Close());

        // The central directory must list the workbook part and the first sheet; the joined entry
        // list becomes the failure text.
        const QStringList entries = zipEntries(file);
        QVERIFY2(
            entries.contains(QStringLiteral("xl/workbook.xml")), qPrintable(entries.join(' ')));
        QVERIFY(entries.contains(QStringLiteral("xl/worksheets/sheet1.xml")));
        // The content check runs only where an unzip program is found. Its -p option prints both
        // named entries to standard output together, so each expected text may come from either.
        const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
        if (!unzip.isEmpty()) {
            QProcess process;
            process.start(unzip,
                { QStringLiteral("-p"), file, QStringLiteral("xl/sharedStrings.xml"),
                    QStringLiteral("xl/worksheets/sheet1.xml") });
            // The test waits up to 60 seconds for unzip to exit and fails if it does not.
            QVERIFY(process.waitForFinished(60000));
            const QByteArray xml = process.readAllStandardOutput();
            // The five column headings, both station names, the text value and the time tag must
            // all appear, and 12.5 must appear inside a v element.
            for (const char *text : { "STATION_ID", "SENSORNAME", "TIME_TAG", "SOURCE", "VALUE",
                     "ST1", "ST2", "high", "03/05/2024 10:00:00", "<v>12.5</v>" })
                QVERIFY2(xml.contains(text), text);
        }

        // The same day again: the written workbook stays, a new one goes beside it.
        QVERIFY(store(server, QStringLiteral("ST3"), QStringLiteral("1"), message, error));
        QVERIFY(server.Close());
        // The store after Close on the same day went to 20240305-1.xlsx, and the earlier workbook
        // must still read as a zip.
        QVERIFY(zipEntries(folder + QStringLiteral("/20240305-1.xlsx"))
                    .contains(QStringLiteral("xl/workbook.xml")));
        QVERIFY(!zipEntries(file).isEmpty());
    }

    void spreadsheetStoreMovesOnWithTheDay()
    {
        // At 23:00 on 5 March the first store targets 20240305.xlsx. At midnight the next store
        // writes that workbook out and moves on to 20240306.xlsx, which WorkbookFileName reports
        // until Close writes it.
        MockClock clock(at(2024, 3, 5, 23));
        QTemporaryDir dir;
        TExcelServer server(storeIn(5, dir.path(), QStringLiteral("yyyymmdd.xlsx")));
        server.SetConnectionParams();
        QString message, error;
        QVERIFY(store(server, QStringLiteral("ST1"), QStringLiteral("1"), message, error));
        clock.set(at(2024, 3, 6, 0));
        QVERIFY(store(server, QStringLiteral("ST1"), QStringLiteral("2"), message, error));
        // The old day's workbook was written when the day changed.
        QVERIFY(zipEntries(dir.filePath(QStringLiteral("20240305.xlsx")))
                    .contains(QStringLiteral("xl/workbook.xml")));
        QCOMPARE(server.WorkbookFileName(), dir.filePath(QStringLiteral("20240306.xlsx")));
        QVERIFY(server.Close());
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("20240306.xlsx"))));
    }

    void spreadsheetStoreReportsAFolderItCannotUse()
    {
        MockClock clock(at(2024, 3, 5));
        QTemporaryDir dir;
        const QString blocked = dir.filePath(QStringLiteral("blocked"));
        touch(blocked);
        TExcelServer server(storeIn(5, blocked, QStringLiteral("yyyymmdd.xlsx")));
        server.SetConnectionParams();
        QString message, error;
        // With the folder path blocked by a file, Connect still succeeds but the store fails. The
        // error quotes the workbook path and gives the reading without quotes or source tag,
        // unlike the log store's message.
        QVERIFY(server.Connect(QStringLiteral("nbalarm"), error));
        QVERIFY(!store(server, QStringLiteral("ST1"), QStringLiteral("1"), message, error));
        QCOMPARE(error,
            QStringLiteral("Unable to write to Excel File: \"") + blocked
                + QStringLiteral("/20240305.xlsx\" data for: ST1,WL,03/05/2024 10:00:00,1"));
        QVERIFY(server.Close());
    }

    // --- XML store

    void xmlStoreConnectsWithoutItsFolder()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("missing"));
        // Store type 6. Like the spreadsheet store, it connects, lists nothing and leaves the
        // missing folder uncreated after Close.
        TXMLServer server(storeIn(6, folder, QStringLiteral("yyyymmdd.xml")));
        server.SetConnectionParams();
        QString error = QStringLiteral("stale");
        QVERIFY(server.Connect(QStringLiteral("nbalarm"), error));
        QVERIFY(error.isEmpty());
        QVERIFY(server.IsConnected());
        QStringList stations { QStringLiteral("left over") };
        QVERIFY(server.GetStationList(false, stations, error));
        QVERIFY(stations.isEmpty());
        QVERIFY(server.Close());
        QVERIFY(!QFileInfo::exists(folder));
    }

    void xmlStoreWritesAWellFormedDocument()
    {
        MockClock clock(at(2024, 3, 5));
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("XML"));
        TXMLServer server(storeIn(6, folder, QStringLiteral("yyyymmdd.xml")));
        server.SetConnectionParams();
        QString message, error;
        QVERIFY(server.Connect(QStringLiteral("nbalarm"), error));
        // The first store creates the XML folder and the day's document.
        QVERIFY(store(server, QStringLiteral("ST1"), QStringLiteral("12.5"), message, error));
        const QString file = folder + QStringLiteral("/20240305.xml");
        QCOMPARE(message, QStringLiteral("Data stored to: ") + file);
        // A second row whose station and value contain markup characters and a 0x01 control
        // character; its source tag is recorded as A.
        QVERIFY(server.StoreValue(QStringLiteral("$ALARM"), QStringLiteral("R&D <1>"),
            QStringLiteral("TEXT"), QStringLiteral("03/05/2024 10:00:00"),
            QStringLiteral("\"a\" & \x01'b'"), message, error));
        QVERIFY(server.Close());

        QList<XmlRow> rows;
        QVERIFY(readXml(file, rows));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].station, QStringLiteral("ST1"));
        QCOMPARE(rows[0].sensor, QStringLiteral("WL"));
        QCOMPARE(rows[0].timeTag, QStringLiteral("03/05/2024 10:00:00"));
        QCOMPARE(rows[0].source, QStringLiteral("S"));
        QCOMPARE(rows[0].value, QStringLiteral("12.5"));
        // The markup characters read back unchanged from a well-formed file. The 0x01 character is
        // absent from the value read back.
        QCOMPARE(rows[1].station, QStringLiteral("R&D <1>"));
        QCOMPARE(rows[1].source, QStringLiteral("A"));
        QCOMPARE(rows[1].value, QStringLiteral("\"a\" & 'b'"));

        // Reopened on the same day, the document goes on and stays well-formed.
        QVERIFY(store(server, QStringLiteral("ST3"), QStringLiteral("3"), message, error));
        // Storing after Close continues the same file, which must still parse to its end with one
        // root and three rows.
        QVERIFY(server.Close());
        rows.clear();
        QVERIFY(readXml(file, rows));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[2].station, QStringLiteral("ST3"));
    }

    void xmlStoreEndsTheDocumentAtTheChangeOfDay()
    {
        // The change of day ends the 5 March document: it parses with its single row while the
        // store is still open, and OpenFileName already names the 6 March file.
        MockClock clock(at(2024, 3, 5, 23));
        QTemporaryDir dir;
        TXMLServer server(storeIn(6, dir.path(), QStringLiteral("yyyymmdd.xml")));
        server.SetConnectionParams();
        QString message, error;
        QVERIFY(store(server, QStringLiteral("ST1"), QStringLiteral("1"), message, error));
        clock.set(at(2024, 3, 6, 0));
        QVERIFY(store(server, QStringLiteral("ST1"), QStringLiteral("2"), message, error));
        QList<XmlRow> rows;
        QVERIFY(readXml(dir.filePath(QStringLiteral("20240305.xml")), rows));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(server.OpenFileName(), dir.filePath(QStringLiteral("20240306.xml")));
        QVERIFY(server.Close());
        rows.clear();
        QVERIFY(readXml(dir.filePath(QStringLiteral("20240306.xml")), rows));
        QCOMPARE(rows.size(), 1);
    }

    void xmlStoreGoesOnAfterAnUnendedDocument()
    {
        MockClock clock(at(2024, 3, 5));
        QTemporaryDir dir;
        // The program stopped before the document was ended.
        touch(dir.filePath(QStringLiteral("20240305.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NB_DATA>\n<DATA><STATION_ID>ST0"
            "</STATION_ID></DATA>\n");
        TXMLServer server(storeIn(6, dir.path(), QStringLiteral("yyyymmdd.xml")));
        server.SetConnectionParams();
        QString message, error;
        // The store continues this unended file instead of starting over. After Close, the reader
        // finds ST0 and then ST1 in a well-formed document.
        QVERIFY(store(server, QStringLiteral("ST1"), QStringLiteral("1"), message, error));
        QVERIFY(server.Close());
        QList<XmlRow> rows;
        QVERIFY(readXml(dir.filePath(QStringLiteral("20240305.xml")), rows));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].station, QStringLiteral("ST1"));
    }

    void xmlStoreReportsAFolderItCannotUse()
    {
        MockClock clock(at(2024, 3, 5));
        QTemporaryDir dir;
        const QString blocked = dir.filePath(QStringLiteral("blocked"));
        touch(blocked);
        TXMLServer server(storeIn(6, blocked, QStringLiteral("yyyymmdd.xml")));
        server.SetConnectionParams();
        QString message, error;
        // No Connect precedes this store. The error gives the XML file path and the reading in the
        // same shape as the spreadsheet store's.
        QVERIFY(!store(server, QStringLiteral("ST1"), QStringLiteral("1"), message, error));
        QCOMPARE(error,
            QStringLiteral("Unable to write to XML File: \"") + blocked
                + QStringLiteral("/20240305.xml\" data for: ST1,WL,03/05/2024 10:00:00,1"));
        QVERIFY(server.Close());
    }
};

// Expands to a main that runs the tests under a QCoreApplication, so no GUI is needed. The moc
// include supplies the meta-object code for the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TestFileServers)
#include "tst_fileservers.moc"
