/*
 * Exercises TProfileFile, an INI-style reader and writer that keeps the file's own bytes, either
 * in memory through setContent and content or on disk through load and save. Reads match section
 * and key names ignoring case and surrounding blanks. Writes change the matching line, append to
 * the section or add a section at the end, so untouched lines come back byte for byte. The disk
 * tests use TempHome for a private folder and Unprivileged to drop root rights where permissions
 * must take effect, which is why folders are first opened to everyone.
 */
#include "suite/TProfileFile.h"
#include "support/PinnedLocale.h"
#include "support/TempHome.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Empty when the file cannot be opened, so a missing file compares equal to an empty one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A file with no path, built from bytes as load would build it.
TProfileFile fromText(const QByteArray &text)
{
    TProfileFile file;
    file.setContent(text);
    return file;
}

// Lets the unprivileged user reach the folder.
void openToEveryone(const QString &dir)
{
    // The owner keeps write access; others get read and traverse access but no write.
    QFile::setPermissions(dir,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadOther | QFileDevice::ExeOther);
}

// Keeps only the permission bits. The stat result is not checked, so a missing file reads as mode
// 0 from the zeroed struct.
mode_t modeOf(const QString &path)
{
    struct stat st
    {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

} // namespace

class TestProfileFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // floatsUseTheLocaleSeparator changes the locale, and this restores the pinned one before
    // every test.
    void init() { pinTestLocale(); }

    void namesCompareWithoutCase()
    {
        TProfileFile file = fromText("[Options]\nLogDetail=2\n[AlarmGroup:Pumps]\nEnableFax=1\n");
        QCOMPARE(file.readInteger("OPTIONS", "logdetail", 0), 2);
        QCOMPARE(file.readBool("alarmgroup:PUMPS", "ENABLEFAX", false), true);
        QVERIFY(file.sectionExists("options"));
        QVERIFY(file.valueExists("Options", " LOGDETAIL "));

        // A write through another spelling changes the existing line and keeps its spelling.
        file.writeInteger("OPTIONS", "LOGDETAIL", 0);
        QCOMPARE(file.content(),
            QByteArray("[Options]\nLogDetail=0\n[AlarmGroup:Pumps]\nEnableFax=1\n"));
    }

    void typedReads_data()
    {
        QTest::addColumn<QByteArray>("value"); // the text after "Key=", or "<missing>"
        QTest::addColumn<QString>("type");
        QTest::addColumn<QVariant>("defaultValue");
        QTest::addColumn<QVariant>("expected");

        QTest::newRow("integer") << QByteArray("42") << "int" << QVariant(7) << QVariant(42);
        QTest::newRow("negative integer")
            << QByteArray("-3") << "int" << QVariant(7) << QVariant(-3);
        QTest::newRow("integer with blanks")
            << QByteArray("  12  ") << "int" << QVariant(7) << QVariant(12);
        // An integer must be the whole trimmed value. "12a", an empty value or a number beyond int
        // range gives the default.
        QTest::newRow("integer not a number")
            << QByteArray("12a") << "int" << QVariant(7) << QVariant(7);
        QTest::newRow("integer empty") << QByteArray("") << "int" << QVariant(7) << QVariant(7);
        QTest::newRow("integer overflow")
            << QByteArray("99999999999") << "int" << QVariant(7) << QVariant(7);
        QTest::newRow("integer missing")
            << QByteArray("<missing>") << "int" << QVariant(7) << QVariant(7);
        QTest::newRow("bool 1") << QByteArray("1") << "bool" << QVariant(false) << QVariant(true);
        // A bool is read as an integer: any non-zero number is true, and a word such as "true"
        // gives the default.
        QTest::newRow("bool any non-zero")
            << QByteArray("-5") << "bool" << QVariant(false) << QVariant(true);
        QTest::newRow("bool 0") << QByteArray("0") << "bool" << QVariant(true) << QVariant(false);
        QTest::newRow("bool word gives default")
            << QByteArray("true") << "bool" << QVariant(false) << QVariant(false);
        QTest::newRow("bool missing")
            << QByteArray("<missing>") << "bool" << QVariant(true) << QVariant(true);
        QTest::newRow("float point")
            << QByteArray("8.25") << "float" << QVariant(1.0) << QVariant(8.25);
        QTest::newRow("float whole")
            << QByteArray("8") << "float" << QVariant(1.0) << QVariant(8.0);
        QTest::newRow("float exponent")
            << QByteArray("1e-3") << "float" << QVariant(1.0) << QVariant(0.001);
        // Under the pinned test locale, both "8.25" and "8,5" read as numbers.
        QTest::newRow("float comma")
            << QByteArray("8,5") << "float" << QVariant(1.0) << QVariant(8.5);
        QTest::newRow("float garbage")
            << QByteArray("eight") << "float" << QVariant(1.0) << QVariant(1.0);
        QTest::newRow("float two points")
            << QByteArray("1.2.3") << "float" << QVariant(1.0) << QVariant(1.0);
        // Non-finite values give the default just as garbage does.
        QTest::newRow("float nan")
            << QByteArray("nan") << "float" << QVariant(1.0) << QVariant(1.0);
        QTest::newRow("float inf")
            << QByteArray("inf") << "float" << QVariant(1.0) << QVariant(1.0);
        // Text is trimmed, then one pair of matching quotes, double or single, is removed. The
        // blanks inside the quotes stay, as " a " shows.
        QTest::newRow("text") << QByteArray("  Fax sent by $I  ") << "text" << QVariant("d")
                              << QVariant("Fax sent by $I");
        // An empty value is a present value, not a missing one.
        QTest::newRow("text empty is not the default")
            << QByteArray("") << "text" << QVariant("d") << QVariant("");
        QTest::newRow("text double quotes dropped")
            << QByteArray("\" a \"") << "text" << QVariant("d") << QVariant(" a ");
        QTest::newRow("text single quotes dropped")
            << QByteArray("'b'") << "text" << QVariant("d") << QVariant("b");
        QTest::newRow("text unmatched quote kept")
            << QByteArray("\"b'") << "text" << QVariant("d") << QVariant("\"b'");
        QTest::newRow("text with equals")
            << QByteArray("a=b=c") << "text" << QVariant("d") << QVariant("a=b=c");
        QTest::newRow("text utf-8") << QByteArray("Stra\xc3\x9f"
                                                  "e")
                                    << "text" << QVariant("d")
                                    << QVariant(QString::fromUtf8("Stra\xc3\x9f"
                                                                  "e"));
        // Bytes that are not valid UTF-8 are read as Latin-1, so both rows yield the same string.
        QTest::newRow("text latin-1") << QByteArray("Stra\xdf"
                                                    "e")
                                      << "text" << QVariant("d")
                                      << QVariant(QString::fromUtf8("Stra\xc3\x9f"
                                                                    "e"));
        QTest::newRow("text missing")
            << QByteArray("<missing>") << "text" << QVariant("d") << QVariant("d");
    }
    void typedReads()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, type);
        QFETCH(QVariant, defaultValue);
        QFETCH(QVariant, expected);
        const QByteArray text
            = value == "<missing>" ? QByteArray("[S]\nOther=1\n") : "[S]\nKey=" + value + "\n";
        const TProfileFile file = fromText(text);
        if (type == "int")
            QCOMPARE(file.readInteger("S", "Key", defaultValue.toInt()), expected.toInt());
        else if (type == "bool")
            QCOMPARE(file.readBool("S", "Key", defaultValue.toBool()), expected.toBool());
        else if (type == "float")
            QCOMPARE(file.readFloat("S", "Key", defaultValue.toDouble()), expected.toDouble());
        else
            QCOMPARE(file.readString("S", "Key", defaultValue.toString()), expected.toString());
    }

    void writtenTextReadsBack_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        // Every value must read back unchanged. Values with blanks or quotes at their ends must
        // therefore be stored in a protected form, since a plain read would trim the blanks and
        // strip one pair of quotes.
        QTest::newRow("plain") << "smtp.example.org"
                               << "smtp.example.org";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("leading and trailing blanks") << "  pass word "
                                                     << "  pass word ";
        QTest::newRow("single-quoted") << "'secret'"
                                       << "'secret'";
        QTest::newRow("double-quoted") << "\"secret\""
                                       << "\"secret\"";
        QTest::newRow("lone quote") << "\""
                                    << "\"";
        QTest::newRow("equals and semicolons") << "a=b;c"
                                               << "a=b;c";
        QTest::newRow("section-like") << "[Options]"
                                      << "[Options]";
        // CR and LF each become one blank, so "\r\n" turns into two blanks and the value cannot
        // start a new line.
        QTest::newRow("line break becomes blank") << "one\r\nLogDetail=2"
                                                  << "one  LogDetail=2";
    }
    void writtenTextReadsBack()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        TProfileFile file = fromText("[S]\nKey=old\n");
        file.writeString("S", "Key", value);
        QCOMPARE(file.readString("S", "Key", "default"), expected);
        // Read again from the bytes, as the next start does.
        const TProfileFile reread = fromText(file.content());
        QCOMPARE(reread.readString("S", "Key", "default"), expected);
        // Shows that the line break did not produce a second key such as LogDetail.
        QCOMPARE(reread.sectionKeys("S"), QStringList { "Key" }); // no key smuggled in
    }

    // A write goes to the entry that a read of the same names finds, whatever the spelling of
    // the names, and a key that no line can hold is refused without touching the file.
    void writeReplacesWhatReadFinds_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("written");
        QTest::addColumn<QByteArray>("expected"); // the file after the write of "2"
        // A lone CR stays inside a name, both in the existing line and in a newly written one.
        QTest::newRow("lone CR in the key") << QByteArray("[S]\nA\rB=1\n") << "S"
                                            << "A\rB" << true << QByteArray("[S]\nA\rB=2\n");
        QTest::newRow("lone CR in the section") << QByteArray("[S\rT]\nA=1\n") << "S\rT"
                                                << "A" << true << QByteArray("[S\rT]\nA=2\n");
        // A line feed in a name reads as a blank, so "A\nB" finds and rewrites the line "A B".
        QTest::newRow("line feed in the key reads as a blank")
            << QByteArray("[S]\nA B=1\n") << "S"
            << "A\nB" << true << QByteArray("[S]\nA B=2\n");
        QTest::newRow("line feed in the section reads as a blank")
            << QByteArray("[S T]\nA=1\n") << "S\nT"
            << "A" << true << QByteArray("[S T]\nA=2\n");
        QTest::newRow("blanks and case") << QByteArray("[S]\nKey=1\n") << " s "
                                         << "\tKEY " << true << QByteArray("[S]\nKey=2\n");
        QTest::newRow("new key with a CR") << QByteArray("[S]\nA=1\n") << "S"
                                           << "B\rC" << true << QByteArray("[S]\nA=1\nB\rC=2\n");
        // A name that no line could hold ('=' in the key, a blank key, a key shaped like a header)
        // makes writeString return false and leaves the content unchanged.
        QTest::newRow("equals sign in the key refused")
            << QByteArray("[S]\nA=1\n") << "S"
            << "A=B" << false << QByteArray("[S]\nA=1\n");
        QTest::newRow("empty key refused") << QByteArray("[S]\nA=1\n") << "S"
                                           << " " << false << QByteArray("[S]\nA=1\n");
        // Found by fuzzing: the section was kept in memory under a name its header did not hold.
        QTest::newRow("broken surrogate in a new section refused")
            << QByteArray("[S]\nA=1\n") << QString(QChar(0xD800)) + "T"
            << "A" << false << QByteArray("[S]\nA=1\n");
        QTest::newRow("header-like key refused") << QByteArray("[S]\nA=1\n") << "S"
                                                 << "[T]" << false << QByteArray("[S]\nA=1\n");
    }
    void writeReplacesWhatReadFinds()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(bool, written);
        QFETCH(QByteArray, expected);
        TProfileFile file = fromText(content);
        QCOMPARE(file.writeString(section, key, "2"), written);
        QCOMPARE(file.content(), expected);
        // Refused rows stop here. The rest checks that the entry reads back from memory and from
        // the bytes, and that deleteKey removes it by the same spelling.
        if (!written)
            return;
        QCOMPARE(file.readString(section, key), QString("2"));
        QCOMPARE(fromText(file.content()).readString(section, key), QString("2"));
        file.deleteKey(section, key);
        QVERIFY(!file.valueExists(section, key));
    }

    void writeKeepsTheRestOfTheFile()
    {
        const QByteArray original = "; written by hand\r\n"
                                    "orphan=before any section\r\n"
                                    "[Options]\r\n"
                                    "LogDetail=1\r\n"
                                    "a line without equals sign\r\n"
                                    "\r\n"
                                    "[Unknown Section]\r\n"
                                    "Colour = blue \r\n"
                                    "\r\n";
        TProfileFile file = fromText(original);
        QCOMPARE(file.readString("", "orphan", "none"), QString("none")); // not in any section
        QCOMPARE(file.content(), original); // nothing written: byte for byte the same

        file.writeInteger("options", "LogDetail", 2); // existing key: replaced in place
        file.writeBool("Options", "LogAlarms", true); // new key: after the section's last entry
        file.writeString("RemoteNode", "NBSetup", "far"); // new section: at the end
        // New lines take the file's CRLF ending. The new key goes after the section's last line,
        // even one without '=', but before the blank line that ends the section.
        QCOMPARE(file.content(),
            QByteArray("; written by hand\r\n"
                       "orphan=before any section\r\n"
                       "[Options]\r\n"
                       "LogDetail=2\r\n"
                       "a line without equals sign\r\n"
                       "LogAlarms=1\r\n"
                       "\r\n"
                       "[Unknown Section]\r\n"
                       "Colour = blue \r\n"
                       "\r\n"
                       "[RemoteNode]\r\n"
                       "NBSetup=far\r\n"));
    }

    // A new file uses LF, with one blank line before each later section.
    void newFileLayout()
    {
        TProfileFile file;
        file.writeInteger("Options", "LogDetail", 1);
        file.writeString("Sounds", "HighWave", "/x.wav");
        QCOMPARE(
            file.content(), QByteArray("[Options]\nLogDetail=1\n\n[Sounds]\nHighWave=/x.wav\n"));
    }

    void eraseSection()
    {
        TProfileFile file = fromText("[A]\nx=1\n\n[AlarmGroup:1]\nEnableFax=1\n\n[B]\ny=2\n"
                                     "[alarmgroup:1]\nEnableEmail=1\n");
        file.eraseSection("ALARMGROUP:1"); // every copy goes
        QVERIFY(!file.sectionExists("AlarmGroup:1"));
        // Of the two blank lines around the first copy, one remains, so [B] keeps a single blank
        // line before it; the second copy at the end goes completely.
        QCOMPARE(file.content(), QByteArray("[A]\nx=1\n\n[B]\ny=2\n"));
        file.eraseSection("NoSuchSection");
        QCOMPARE(file.content(), QByteArray("[A]\nx=1\n\n[B]\ny=2\n"));

        // Erase and write again, as a save does every time: no blank lines pile up.
        for (int i = 0; i < 3; ++i) {
            file.eraseSection("AlarmGroup:1");
            file.writeBool("AlarmGroup:1", "EnableFax", true);
        }
        QCOMPARE(
            file.content(), QByteArray("[A]\nx=1\n\n[B]\ny=2\n\n[AlarmGroup:1]\nEnableFax=1\n"));
    }

    void duplicateSectionsAndKeys()
    {
        // The first copy of a key wins on read, while sections with the same name regardless of
        // case merge: "only" from the later [s] is found under S.
        TProfileFile file = fromText("[S]\nk=first\nk=second\n[T]\n[s]\nk=third\nonly=here\n");
        QCOMPARE(file.readString("S", "k"), QString("first"));
        QCOMPARE(file.readString("S", "only"), QString("here"));
        QCOMPARE(file.sectionKeys("S"), (QStringList { "k", "only" }));
        // Each name is listed once, in the spelling first seen.
        QCOMPARE(file.sectionNames(), (QStringList { "S", "T" }));
        file.writeString("S", "k", "new");
        QCOMPARE(file.readString("S", "k"), QString("new"));
        // Every "k" in both copies of the section goes, since afterwards no value is found.
        file.deleteKey("S", "K");
        QVERIFY(!file.valueExists("S", "k"));
        QCOMPARE(file.readString("S", "only"), QString("here"));
    }

    void floatsUseTheLocaleSeparator()
    {
        // Only the decimal separator differs from the pinned locale.
        SuiteLocale comma = pinnedTestLocale();
        comma.decimalSeparator = QLatin1Char(',');
        SuiteLocale::setCurrent(comma);
        TProfileFile file;
        file.writeFloat("S", "Hours", 2.5);
        file.writeFloat("S", "Tenth", 0.1);
        file.writeFloat("S", "Whole", 8);
        // Floats are written in the shortest form that reads back, so 0.1 becomes "0,1" and 8 has
        // no decimal part.
        QCOMPARE(file.readString("S", "Hours"), QString("2,5"));
        QCOMPARE(file.readString("S", "Tenth"), QString("0,1"));
        QCOMPARE(file.readString("S", "Whole"), QString("8"));
        QCOMPARE(file.readFloat("S", "Hours", 0), 2.5);
        QCOMPARE(file.readFloat("S", "Tenth", 0), 0.1); // shortest form still reads back exactly
    }

    void binaryValues_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("bytes");
        // Binary values are pairs of hex digits in either case; an empty value is valid and gives
        // no bytes.
        QTest::newRow("upper case") << QByteArray("3131310D0A") << true << QByteArray("111\r\n");
        QTest::newRow("lower case") << QByteArray("3131310d0a") << true << QByteArray("111\r\n");
        QTest::newRow("empty") << QByteArray("") << true << QByteArray();
        // Odd length, non-hex digits and blanks are refused.
        QTest::newRow("odd length") << QByteArray("313") << false << QByteArray();
        QTest::newRow("not hex") << QByteArray("31G1") << false << QByteArray();
        QTest::newRow("blank inside") << QByteArray("31 31") << false << QByteArray();
    }
    void binaryValues()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, ok);
        QFETCH(QByteArray, bytes);
        const TProfileFile file = fromText("[S]\nPhone=" + stored + "\n");
        // Preset so the test shows that a refused value clears the output instead of leaving it as
        // it was.
        QByteArray out = "left over";
        QCOMPARE(file.readBinary("S", "Phone", &out), ok);
        QCOMPARE(out, bytes);
    }

    void binaryWrite()
    {
        TProfileFile file;
        file.writeBinary("S", "Phone", QByteArray("\x01\xab\r\n", 4));
        file.writeBinary("S", "None", {});
        // Written in upper case, two digits per byte.
        QCOMPARE(file.readString("S", "Phone"), QString("01AB0D0A"));
        // An empty value is written as an empty string, not left out, since the default "x" is not
        // returned.
        QCOMPARE(file.readString("S", "None", "x"), QString(""));
    }

    void hostileContent_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("kept"); // must be written back unchanged
        // Given an explicit length so that the embedded zero bytes are kept.
        const QByteArray garbage = QByteArray("\x00\xff\xfe[\x01]=\x00\x80", 8);
        const QByteArray bigLine(10 * 1024 * 1024, 'x');
        QTest::newRow("binary garbage") << garbage + "\n\x1b[0m=\n[S]\nKey=v\n\xff\xff" << garbage;
        // A last line without a newline is kept, and a newline is added after it before anything
        // is appended.
        QTest::newRow("truncated")
            << QByteArray("[S]\nKey=v\n[Other]\nHal") << QByteArray("\nHal\n");
        QTest::newRow("10 MB line") << bigLine + "=\n[S]\nKey=v\n" << bigLine;
        QTest::newRow("10 MB value before") << "[S]\nBig=" + bigLine + "\nKey=v\n"
                                            << "Big=" + bigLine;
        // An unclosed header starts no section, so its Key=no is not mistaken for the key of [S].
        QTest::newRow("unclosed header")
            << QByteArray("[Broken\nKey=no\n[S]\nKey=v\n") << QByteArray("[Broken\nKey=no\n");
        // Found by fuzzing: each save took one CR off such a line.
        QTest::newRow("CRs ending a line of an LF file")
            << QByteArray("[S]\nKey=v\nnote\r\r\r\n") << QByteArray("\nnote\r\r\r\n");
        // CRLF lines with no final newline: the blank lines and the header are kept as they were.
        QTest::newRow("line breaks only")
            << QByteArray("\r\n\r\n\r\n[S]\r\nKey=v") << QByteArray("\r\n\r\n\r\n[S]\r\n");
    }
    void hostileContent()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, kept);
        TProfileFile file = fromText(content);
        QCOMPARE(file.readString("S", "Key", "default"), QString("v"));
        file.writeString("S", "Key", "w");
        const QByteArray written = file.content();
        QVERIFY(written.contains(kept));
        QCOMPARE(fromText(written).readString("S", "Key"), QString("w"));
    }

    void loadMissingAndEmpty()
    {
        TempHome home;
        // A missing file loads as empty, which is not an error.
        TProfileFile missing(home.path() + "none.ini");
        QString error;
        QVERIFY(missing.load(&error));
        QVERIFY(missing.sectionNames().isEmpty());
        TProfileFile empty(home.writeFile("empty.ini", {}));
        QVERIFY(empty.load(&error));
        QCOMPARE(empty.content(), QByteArray());
    }

    void loadFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("unreadable") << "unreadable";
        QTest::newRow("directory") << "directory";
        QTest::newRow("too large") << "too large";
    }
    void loadFailures()
    {
        QFETCH(QString, kind);
        TempHome home;
        QString path = home.writeFile("settings.ini", "[S]\nKey=v\n");
        // The file is made unreadable, replaced by a folder, or grown one byte past MaxFileSize.
        if (kind == "unreadable") {
            QFile::setPermissions(path, QFileDevice::WriteOwner);
        } else if (kind == "directory") {
            path = home.path() + "folder";
            QDir().mkpath(path);
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.resize(TProfileFile::MaxFileSize + 1)); // sparse: no disk used
        }
        openToEveryone(home.path());
        TProfileFile file(path);
        // Content set beforehand must be gone after a failed load.
        file.setContent("[Old]\nx=1\n");
        QString error;
        // Root rights are dropped because root could read the unreadable file anyway.
        Unprivileged user;
        QVERIFY(user.isActive());
        QVERIFY(!file.load(&error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!file.sectionExists("Old"));
        QVERIFY(!file.sectionExists("S"));
    }

    void saveIsPrivateAndAtomic()
    {
        TempHome home;
        const QString path = home.writeFile("NBAlarm.XFG", "[S]\nKey=old\n");
        QFile::setPermissions(path,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                | QFileDevice::ReadOther);
        struct stat before
        {
        };
        ::stat(QFile::encodeName(path).constData(), &before);

        TProfileFile file(path);
        QVERIFY(file.load());
        file.writeString("S", "Key", "new");
        QString error;
        QVERIFY2(file.save(&error), qPrintable(error));
        QCOMPARE(readAll(path), QByteArray("[S]\nKey=new\n"));
        QCOMPARE(modeOf(path), mode_t(0600)); // a looser file is tightened

        // The new content arrived by renaming a complete file over the old one.
        struct stat after
        {
        };
        ::stat(QFile::encodeName(path).constData(), &after);
        // A new inode shows that the file was replaced, not rewritten in place, and no temporary
        // file is left beside it.
        QVERIFY(before.st_ino != after.st_ino);
        QCOMPARE(
            QDir(home.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "NBAlarm.XFG" });

        // A file that did not exist before is also created owner-only.
        TProfileFile fresh(home.path() + "new.XFG");
        fresh.writeString("S", "Password", "secret");
        QVERIFY(fresh.save());
        QCOMPARE(modeOf(fresh.fileName()), mode_t(0600));
    }

    // The folder is read-only for everyone while the file itself is writable by others. A save
    // that rewrote the file in place would succeed, so the failure shows that save needs to create
    // a file in the folder.
    void failedSaveLeavesTheOldFile()
    {
        TempHome home;
        openToEveryone(home.path());
        const QString dir = home.path() + "ro";
        QDir().mkpath(dir);
        const QString path = dir + "/NBAlarm.XFG";
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[S]\nKey=old\n");
        }
        QFile::setPermissions(path,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                | QFileDevice::WriteOther);
        QFile::setPermissions(dir,
            QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                | QFileDevice::ExeOther);
        const auto writable = qScopeGuard([&] { openToEveryone(dir); }); // for the clean-up
        Unprivileged user;
        QVERIFY(user.isActive());
        TProfileFile file(path);
        QVERIFY(file.load());
        file.writeString("S", "Key", "new");
        QString error;
        QVERIFY(!file.save(&error));
        QVERIFY(!error.isEmpty());
        // The old bytes are untouched and no leftover temporary file remains.
        QCOMPARE(readAll(path), QByteArray("[S]\nKey=old\n"));
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList { "NBAlarm.XFG" });
    }
};

QTEST_GUILESS_MAIN(TestProfileFile)
#include "tst_profilefile.moc"
