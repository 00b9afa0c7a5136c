// The settings file reader and writer: read any bytes, write, read again, compare. What a read
// finds must survive the writer's bytes; a write changes exactly the entry that a read of the
// same names finds, and nothing else.
#include "FuzzInput.h"
#include "suite/SuiteLocale.h"
#include "suite/TProfileFile.h"

#include <QMap>
#include <QSet>
#include <cmath>
#include <cstring>

namespace {

// What a reader sees: every section (case-folded) and every entry's value, keyed by its folded
// section and key names. Names never hold a line feed, so one joins them.
struct View
{
    QSet<QString> sections;
    QMap<QString, QString> values;
    bool operator==(const View &) const = default;
};

QString entryId(const QString &section, const QString &key)
{
    return section.toCaseFolded() + QLatin1Char('\n') + key.toCaseFolded();
}

View viewOf(const TProfileFile &file)
{
    View view;
    for (const QString &section : file.sectionNames()) {
        view.sections.insert(section.toCaseFolded());
        for (const QString &key : file.sectionKeys(section))
            view.values.insert(entryId(section, key), file.readString(section, key));
    }
    return view;
}

// The file's bytes read anew: the same view, and the same bytes written again.
void checkReread(const TProfileFile &file, const View &view)
{
    const QByteArray bytes = file.content();
    TProfileFile reread;
    reread.setContent(bytes);
    FUZZ_CHECK(viewOf(reread) == view);
    FUZZ_CHECK(reread.content() == bytes);
}

// The entries of before that after lost or changed, and the ones after added.
QStringList differences(const View &before, const View &after)
{
    QStringList ids;
    for (auto it = before.values.begin(); it != before.values.end(); ++it)
        if (!after.values.contains(it.key()) || after.values.value(it.key()) != it.value())
            ids.append(it.key());
    for (auto it = after.values.begin(); it != after.values.end(); ++it)
        if (!before.values.contains(it.key()))
            ids.append(it.key());
    return ids;
}

// A name to use: new text, or one the file has, in another spelling the reader takes as the same
// (other case, blanks around), or with a line break or a CR worked in.
QString chooseName(FuzzInput &in, const QStringList &existing)
{
    QString name
        = existing.isEmpty() || in.flag() ? in.text(24) : existing[in.pick(existing.size())];
    switch (in.pick(6)) {
    case 0:
        name = name.toUpper();
        break;
    case 1:
        name = QStringLiteral("  ") + name + QLatin1Char('\t');
        break;
    case 2:
        name.insert(in.pick(name.size() + 1), QLatin1Char('\r'));
        break;
    case 3:
        name.insert(in.pick(name.size() + 1), QLatin1Char('\n'));
        break;
    default:
        break;
    }
    return name;
}

QString singleLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

const QString Missing = QStringLiteral("\n(missing)"); // no value holds a line feed

void writeAndCompare(TProfileFile &file, FuzzInput &in)
{
    const View before = viewOf(file);
    const QByteArray bytesBefore = file.content();
    const QString section = chooseName(in, file.sectionNames());
    const QString key = chooseName(in, file.sectionKeys(section));
    const int kind = in.pick(4);

    QString expected;
    bool written = false;
    switch (kind) {
    case 0: {
        const QString value = in.text(48);
        written = file.writeString(section, key, value);
        expected = singleLine(value);
        break;
    }
    case 1: {
        const int value = int(in.word());
        written = file.writeInteger(section, key, value);
        FUZZ_CHECK(!written || file.readInteger(section, key, ~value) == value);
        expected = QString::number(value);
        break;
    }
    case 2: {
        const quint64 bits = in.word();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value))
            value = double(qint64(bits)) / 1024;
        written = file.writeFloat(section, key, value);
        FUZZ_CHECK(!written || file.readFloat(section, key, std::nan("")) == value);
        expected = file.readString(section, key, Missing);
        break;
    }
    default: {
        const QByteArray value = in.bytes(16);
        written = file.writeBinary(section, key, value);
        QByteArray back;
        FUZZ_CHECK(!written || (file.readBinary(section, key, &back) && back == value));
        expected = QString::fromLatin1(value.toHex().toUpper());
        break;
    }
    }

    if (!written) {
        FUZZ_CHECK(file.content() == bytesBefore);
        return;
    }
    // A read of the names written finds the value written...
    FUZZ_CHECK(file.valueExists(section, key));
    FUZZ_CHECK(file.readString(section, key, Missing) == expected);
    // ...and the write touched that one entry and no other.
    const View after = viewOf(file);
    const QStringList changed = differences(before, after);
    FUZZ_CHECK(changed.size() <= 1);
    for (const QString &id : changed)
        FUZZ_CHECK(after.values.value(id, Missing) == expected);
    FUZZ_CHECK(before.sections - after.sections == QSet<QString>());
    FUZZ_CHECK((after.sections - before.sections).size() <= 1);
    FUZZ_CHECK(file.sectionExists(section));
    checkReread(file, after);
}

void deleteAndCompare(TProfileFile &file, FuzzInput &in)
{
    const View before = viewOf(file);
    const QString section = chooseName(in, file.sectionNames());
    const QString key = chooseName(in, file.sectionKeys(section));
    file.deleteKey(section, key);
    FUZZ_CHECK(!file.valueExists(section, key));
    FUZZ_CHECK(file.readString(section, key, Missing) == Missing);
    const View after = viewOf(file);
    FUZZ_CHECK(differences(before, after).size() <= 1);
    FUZZ_CHECK(after.values.size() + 1 >= before.values.size());
    checkReread(file, after);
}

void eraseAndCompare(TProfileFile &file, FuzzInput &in)
{
    const View before = viewOf(file);
    const QString section = chooseName(in, file.sectionNames());
    file.eraseSection(section);
    FUZZ_CHECK(!file.sectionExists(section));
    const View after = viewOf(file);
    FUZZ_CHECK((before.sections - after.sections).size() <= 1);
    FUZZ_CHECK(after.sections - before.sections == QSet<QString>());
    for (auto it = after.values.begin(); it != after.values.end(); ++it)
        FUZZ_CHECK(before.values.value(it.key(), Missing) == it.value());
    checkReread(file, after);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    SuiteLocale locale;
    locale.decimalSeparator = in.flag() ? QLatin1Char(',') : QLatin1Char('.');
    SuiteLocale::setCurrent(locale);

    // Read: what is read survives the writer's bytes.
    TProfileFile file;
    file.setContent(in.bytes(4096));
    checkReread(file, viewOf(file));

    // Write, read, compare: a few changes of any kind.
    const int changes = in.pick(6);
    for (int i = 0; i < changes && !in.atEnd(); ++i) {
        switch (in.pick(8)) {
        case 0:
            deleteAndCompare(file, in);
            break;
        case 1:
            eraseAndCompare(file, in);
            break;
        default:
            writeAndCompare(file, in);
            break;
        }
    }
    return 0;
}
