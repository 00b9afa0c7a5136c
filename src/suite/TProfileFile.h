#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

// A private profile (INI) file held in memory: "[Section]" headers followed by "Key=Value"
// lines. Section and key names compare without regard to case; a missing section or key gives
// the caller's default; a write changes only its own line, so every other line of the file
// (unknown sections, comments, lines that are no entries at all) is written back as it was read.
// save() replaces the file atomically (temporary file and rename) with mode 0600.
//
// Reading a value trims blanks around it and drops one pair of matching quotes around it ('...'
// or "..."); writing a value that would lose something that way quotes it, so what is written is
// what is read back. Line breaks inside a written value become blanks: a value never starts a new
// line of the file.
//
// Names are used in the form the reader gives the file's names: trimmed, a line feed inside one
// taken as a blank (a carriage return is kept: lines end at line feeds only). Reads, writes and
// deletes look names up alike, so a write always replaces the entry that a read finds. A name that
// the file cannot hold as it is (a key "a=b", an empty key, a key that would make its line read as
// a section header, a name with a broken UTF-16 surrogate) is not written: the write gives false
// and changes nothing.
//
// Where a section appears more than once, a key is looked up in its sections in file order and
// the first hit wins; erasing a section erases every copy.
class TProfileFile final
{
public:
    // Files beyond this size are refused by load(): a settings file is a few kilobytes.
    static constexpr qint64 MaxFileSize = 64 * 1024 * 1024;

    TProfileFile();
    explicit TProfileFile(const QString &fileName);

    QString fileName() const { return m_fileName; }
    void setFileName(const QString &fileName) { m_fileName = fileName; }

    // Reads the file. A missing file counts as an empty one. False (with the reason in error) when
    // the file exists but cannot be read or is too large; the content is then empty.
    bool load(QString *error = nullptr);
    // Writes the content atomically to fileName(), readable and writable by its owner only. On
    // failure the file on disk is left as it was.
    bool save(QString *error = nullptr) const;

    void setContent(const QByteArray &bytes);
    QByteArray content() const;

    QStringList sectionNames() const;
    bool sectionExists(const QString &section) const;
    bool valueExists(const QString &section, const QString &key) const;
    // Every key of the section in file order (once each, in its first spelling).
    QStringList sectionKeys(const QString &section) const;

    QString readString(
        const QString &section, const QString &key, const QString &defaultValue = {}) const;
    // Decimal whole number with optional sign; anything else gives the default.
    int readInteger(const QString &section, const QString &key, int defaultValue) const;
    // Any whole number, non-zero meaning true; anything else gives the default.
    bool readBool(const QString &section, const QString &key, bool defaultValue) const;
    // A decimal number with the locale's decimal separator (or a point); anything else, and
    // infinities or NaN, give the default.
    double readFloat(const QString &section, const QString &key, double defaultValue) const;
    // Bytes written as pairs of hexadecimal digits. False (and out empty) when the key is missing
    // or the value is no valid hexadecimal text.
    bool readBinary(const QString &section, const QString &key, QByteArray *out) const;

    // False, and nothing changed, when the file cannot hold the key (see above).
    bool writeString(const QString &section, const QString &key, const QString &value);
    bool writeInteger(const QString &section, const QString &key, int value);
    bool writeBool(const QString &section, const QString &key, bool value);
    // The shortest decimal form that reads back as the same number, with the locale's decimal
    // separator.
    bool writeFloat(const QString &section, const QString &key, double value);
    // Two upper-case hexadecimal digits per byte; no bytes give an empty value.
    bool writeBinary(const QString &section, const QString &key, const QByteArray &bytes);

    void deleteKey(const QString &section, const QString &key);
    void eraseSection(const QString &section);

private:
    struct Line
    {
        QByteArray raw; // the line as it stands in the file, without its line break
        bool isEntry = false;
        QString key; // entries only
        QString value; // entries only: trimmed and unquoted
    };
    struct Section
    {
        QByteArray header; // empty for the lines before the first header
        QString name;
        bool isPreamble = false;
        std::vector<Line> lines;
    };

    // A line that reads as a section header, and its section name.
    static bool isHeader(const QByteArray &raw, QString *name);
    // Any other line: an entry when it holds a key before an "=".
    static Line readLine(const QByteArray &raw);
    const Line *findEntry(const QString &section, const QString &key) const;
    Line *findEntry(const QString &section, const QString &key);
    QList<int> sectionIndexes(const QString &section) const;
    void rebuildIndex();

    QString m_fileName;
    std::vector<Section> m_sections;
    QHash<QString, QList<int>> m_index; // case-folded section name -> positions in m_sections
    QByteArray m_lineBreak = "\n";
};
