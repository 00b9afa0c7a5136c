// The item store's files (ALARMDATA.DAT and its .STR companion): load any pair of files, save,
// load again, compare. What is saved and loaded again must equal what was loaded, and saving the
// reloaded store must give the same bytes.
#include "FuzzInput.h"
#include "links/TNBDataBase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> workDir;

QString pathOf(const QString &name)
{
    return workDir->filePath(name);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Item
{
    QString name, value;
    bool changed = false, isTemplate = false;
    bool operator==(const Item &) const = default;
};

QList<Item> itemsOf(const TNBDataBase &store)
{
    QList<Item> items;
    for (const QString &name : store.ItemNames()) {
        TDataItem item;
        FUZZ_CHECK(store.GetItem(name, item));
        FUZZ_CHECK(item.Name == name);
        items.append({ item.Name, item.Value, item.Changed, item.IsTemplate });
    }
    return items;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Memory-backed when the machine has it: the store syncs what it saves.
    const QString base
        = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    workDir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/nbfuzz-itemstore-XXXXXX"));
    return workDir->isValid() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    // Either a settings file as the store writes it with any item count, or any bytes at all;
    // the rest is the item file (version 1) or ignored (the older single-file layout).
    QByteArray settings;
    switch (in.pick(4)) {
    case 0:
        settings = in.bytes(1024);
        break;
    case 1:
        settings = "[Settings]\r\nItemCount=" + QByteArray::number(qint64(in.word())) + "\r\n";
        break;
    default:
        settings = "[Settings]\r\nItemCount=" + QByteArray::number(in.byte()) + "\r\nVersion=1\r\n";
        break;
    }
    const QString loaded = pathOf(QStringLiteral("in.DAT"));
    writeFile(loaded, settings);
    writeFile(loaded + QStringLiteral(".STR"), in.rest());

    TNBDataBase store;
    store.LoadItems(loaded);
    const QList<Item> items = itemsOf(store);
    FUZZ_CHECK(items.size() == store.ItemCount());
    // Names are unique (ASCII case aside) and in table order.
    for (qsizetype i = 1; i < items.size(); ++i)
        FUZZ_CHECK(TNBDataBaseImpl::CompareNames(items[i - 1].name, items[i].name) < 0);

    const QString saved = pathOf(QStringLiteral("saved.DAT"));
    store.SaveItems(saved, nullptr);
    TNBDataBase reloaded;
    reloaded.LoadItems(saved);
    FUZZ_CHECK(itemsOf(reloaded) == items);

    const QString savedAgain = pathOf(QStringLiteral("again.DAT"));
    reloaded.SaveItems(savedAgain, nullptr);
    FUZZ_CHECK(readFile(savedAgain) == readFile(saved));
    FUZZ_CHECK(
        readFile(savedAgain + QStringLiteral(".STR")) == readFile(saved + QStringLiteral(".STR")));
    return 0;
}
