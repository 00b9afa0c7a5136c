#include "suite/TProfileFile.h"

#include "suite/SuiteLocale.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStringDecoder>
#include <cmath>

namespace {

// A section or key name in the form the reader holds the file's names in: trimmed, since lines are
// split at line feeds and names trimmed. A line feed, which no name in the file can hold, becomes
// a blank; a lone carriage return is an ordinary character of a line and stays. Reads, writes and
// deletes all look names up in this form, so a write replaces the entry that a read finds.
QString nameForm(QString name)
{
    name.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return name.trimmed();
}

QString folded(const QString &name)
{
    return nameForm(name).toCaseFolded();
}

// Lines are UTF-8; a line that is not valid UTF-8 comes from an older 8-bit file and is read as
// Latin-1 so that nothing is lost or replaced.
QString decodeLine(const QByteArray &raw)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(raw);
    if (utf8.hasError())
        return QString::fromLatin1(raw);
    return text;
}

bool isQuote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

bool quotedPair(const QString &value)
{
    return value.size() >= 2 && isQuote(value.front()) && value.front() == value.back();
}

QString unquote(const QString &trimmed)
{
    return quotedPair(trimmed) ? trimmed.mid(1, trimmed.size() - 2) : trimmed;
}

// Line breaks would end the line early and let the rest of the value pose as entries.
QString singleLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

QString quoteIfNeeded(const QString &value)
{
    if (value != value.trimmed() || quotedPair(value))
        return QLatin1Char('"') + value + QLatin1Char('"');
    return value;
}

bool isBlank(const QByteArray &raw)
{
    return raw.trimmed().isEmpty();
}

bool isHexText(const QString &text)
{
    if (text.size() % 2 != 0)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool hex
            = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!hex)
            return false;
    }
    return true;
}

} // namespace

TProfileFile::TProfileFile()
{
    setContent({});
}

TProfileFile::TProfileFile(const QString &fileName)
    : m_fileName(fileName)
{
    setContent({});
}

bool TProfileFile::load(QString *error)
{
    setContent({});
    const QFileInfo info(m_fileName);
    if (!info.exists())
        return true;
    auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (!info.isFile())
        return fail(QStringLiteral("%1 is not a regular file").arg(m_fileName));
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    if (file.size() > MaxFileSize)
        return fail(QStringLiteral("%1 is larger than %2 bytes").arg(m_fileName).arg(MaxFileSize));
    const QByteArray bytes = file.read(MaxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    if (bytes.size() > MaxFileSize)
        return fail(QStringLiteral("%1 is larger than %2 bytes").arg(m_fileName).arg(MaxFileSize));
    setContent(bytes);
    return true;
}

bool TProfileFile::save(QString *error) const
{
    QSaveFile file(m_fileName);
    auto fail = [&] {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail();
    // The file holds passwords: owner only, set before any byte is written.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail();
    const QByteArray bytes = content();
    if (file.write(bytes) != bytes.size())
        return fail();
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

void TProfileFile::setContent(const QByteArray &bytes)
{
    m_sections.clear();
    m_sections.push_back(Section { {}, {}, true, {} });
    m_lineBreak = "\n";

    QList<QByteArray> rawLines = bytes.split('\n');
    if (!rawLines.isEmpty() && rawLines.back().isEmpty())
        rawLines.removeLast(); // the break that ends the last line opens no further line
    if (!rawLines.isEmpty() && rawLines.front().endsWith('\r'))
        m_lineBreak = "\r\n";

    for (QByteArray &raw : rawLines) {
        if (raw.endsWith('\r'))
            raw.chop(1);
        QString name;
        if (isHeader(raw, &name))
            m_sections.push_back(Section { raw, name, false, {} });
        else
            m_sections.back().lines.push_back(readLine(raw));
    }
    rebuildIndex();
}

bool TProfileFile::isHeader(const QByteArray &raw, QString *name)
{
    const QString trimmed = decodeLine(raw).trimmed();
    const qsizetype close = trimmed.lastIndexOf(QLatin1Char(']'));
    if (!trimmed.startsWith(QLatin1Char('[')) || close <= 0)
        return false;
    *name = trimmed.mid(1, close - 1).trimmed();
    return true;
}

TProfileFile::Line TProfileFile::readLine(const QByteArray &raw)
{
    const QString text = decodeLine(raw);
    Line line { raw, false, {}, {} };
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    if (eq > 0) {
        line.key = text.left(eq).trimmed();
        line.isEntry = !line.key.isEmpty();
        line.value = unquote(text.mid(eq + 1).trimmed());
    }
    return line;
}

QByteArray TProfileFile::content() const
{
    // A line of its own that ends in a CR gets one more CR before an LF break, since the reader
    // takes one CR before the LF as part of the break: the line reads back as it was.
    QByteArray out;
    auto append = [&](const QByteArray &raw) {
        out += raw;
        if (raw.endsWith('\r') && m_lineBreak == "\n")
            out += '\r';
        out += m_lineBreak;
    };
    for (const Section &section : m_sections) {
        if (!section.isPreamble)
            append(section.header);
        for (const Line &line : section.lines)
            append(line.raw);
    }
    return out;
}

void TProfileFile::rebuildIndex()
{
    m_index.clear();
    for (int i = 0; i < int(m_sections.size()); ++i)
        if (!m_sections[size_t(i)].isPreamble)
            m_index[folded(m_sections[size_t(i)].name)].append(i);
}

QList<int> TProfileFile::sectionIndexes(const QString &section) const
{
    return m_index.value(folded(section));
}

const TProfileFile::Line *TProfileFile::findEntry(const QString &section, const QString &key) const
{
    const QString wanted = nameForm(key);
    for (int index : sectionIndexes(section))
        for (const Line &line : m_sections[size_t(index)].lines)
            if (line.isEntry && line.key.compare(wanted, Qt::CaseInsensitive) == 0)
                return &line;
    return nullptr;
}

TProfileFile::Line *TProfileFile::findEntry(const QString &section, const QString &key)
{
    return const_cast<Line *>(std::as_const(*this).findEntry(section, key));
}

QStringList TProfileFile::sectionNames() const
{
    QStringList names;
    for (int i = 0; i < int(m_sections.size()); ++i) {
        const Section &section = m_sections[size_t(i)];
        if (!section.isPreamble && sectionIndexes(section.name).front() == i)
            names.append(section.name);
    }
    return names;
}

bool TProfileFile::sectionExists(const QString &section) const
{
    return m_index.contains(folded(section));
}

bool TProfileFile::valueExists(const QString &section, const QString &key) const
{
    return findEntry(section, key) != nullptr;
}

QStringList TProfileFile::sectionKeys(const QString &section) const
{
    QStringList keys;
    for (int index : sectionIndexes(section))
        for (const Line &line : m_sections[size_t(index)].lines)
            if (line.isEntry && !keys.contains(line.key, Qt::CaseInsensitive))
                keys.append(line.key);
    return keys;
}

QString TProfileFile::readString(
    const QString &section, const QString &key, const QString &defaultValue) const
{
    const Line *line = findEntry(section, key);
    return line ? line->value : defaultValue;
}

int TProfileFile::readInteger(const QString &section, const QString &key, int defaultValue) const
{
    const Line *line = findEntry(section, key);
    if (!line)
        return defaultValue;
    bool ok = false;
    const int value = line->value.toInt(&ok, 10);
    return ok ? value : defaultValue;
}

bool TProfileFile::readBool(const QString &section, const QString &key, bool defaultValue) const
{
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

double TProfileFile::readFloat(
    const QString &section, const QString &key, double defaultValue) const
{
    const Line *line = findEntry(section, key);
    if (!line)
        return defaultValue;
    // Accept the locale's separator and a point alike, so that a file moved between machines
    // with different conventions keeps its numbers.
    QString text = line->value;
    text.replace(SuiteLocale::current().decimalSeparator, QLatin1Char('.'));
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = c.toDouble(text, &ok);
    return ok && std::isfinite(value) ? value : defaultValue;
}

bool TProfileFile::readBinary(const QString &section, const QString &key, QByteArray *out) const
{
    out->clear();
    const Line *line = findEntry(section, key);
    if (!line || !isHexText(line->value))
        return false;
    *out = QByteArray::fromHex(line->value.toLatin1());
    return true;
}

bool TProfileFile::writeString(const QString &section, const QString &key, const QString &value)
{
    // The line is read back as the reader will read it: a key that the file cannot hold ("a=b",
    // nothing, or one that makes the line read as a section header) is refused, since its line
    // would read back as another key, no key at all or a section of its own.
    Line *existing = findEntry(section, key);
    const QString lineKey = existing ? existing->key : nameForm(key);
    Line line = readLine((lineKey + QLatin1Char('=') + quoteIfNeeded(singleLine(value))).toUtf8());
    QString sectionName;
    if (!line.isEntry || line.key != lineKey || isHeader(line.raw, &sectionName))
        return false;
    if (existing) {
        *existing = std::move(line);
        return true;
    }

    const QList<int> indexes = sectionIndexes(section);
    if (!indexes.isEmpty()) {
        // Add the key after the section's last non-blank line, before the blank lines that
        // separate it from the next section.
        std::vector<Line> &lines = m_sections[size_t(indexes.front())].lines;
        auto at = lines.end();
        while (at != lines.begin() && isBlank((at - 1)->raw))
            --at;
        lines.insert(at, std::move(line));
        return true;
    }

    // A new section goes at the end of the file, after one blank line; its header too must read
    // back as the name (a broken surrogate would not survive UTF-8).
    const QString name = nameForm(section);
    const QByteArray header = (QLatin1Char('[') + name + QLatin1Char(']')).toUtf8();
    QString headerName;
    if (!isHeader(header, &headerName) || headerName != name)
        return false;
    const Section &last = m_sections.back();
    const bool fileEmpty = m_sections.size() == 1 && last.lines.empty();
    if (!fileEmpty && (last.lines.empty() || !isBlank(last.lines.back().raw)))
        m_sections.back().lines.push_back(Line {});
    m_sections.push_back(Section { header, name, false, {} });
    m_sections.back().lines.push_back(std::move(line));
    m_index[folded(name)].append(int(m_sections.size()) - 1);
    return true;
}

bool TProfileFile::writeInteger(const QString &section, const QString &key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool TProfileFile::writeBool(const QString &section, const QString &key, bool value)
{
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TProfileFile::writeFloat(const QString &section, const QString &key, double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    text.replace(QLatin1Char('.'), SuiteLocale::current().decimalSeparator);
    return writeString(section, key, text);
}

bool TProfileFile::writeBinary(const QString &section, const QString &key, const QByteArray &bytes)
{
    return writeString(section, key, QString::fromLatin1(bytes.toHex().toUpper()));
}

void TProfileFile::deleteKey(const QString &section, const QString &key)
{
    const QString wanted = nameForm(key);
    for (int index : sectionIndexes(section)) {
        std::vector<Line> &lines = m_sections[size_t(index)].lines;
        std::erase_if(lines, [&](const Line &line) {
            return line.isEntry && line.key.compare(wanted, Qt::CaseInsensitive) == 0;
        });
    }
}

void TProfileFile::eraseSection(const QString &section)
{
    const QString wanted = folded(section);
    if (!m_index.contains(wanted))
        return;
    std::erase_if(
        m_sections, [&](const Section &s) { return !s.isPreamble && folded(s.name) == wanted; });
    rebuildIndex();
}
