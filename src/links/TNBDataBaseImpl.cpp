#include "links/TNBDataBaseImpl.h"

#include "links/TNBDataBaseWindow.h"
#include "links/dde/TDdeAdviseTarget.h"

#include <QFile>
#include <QObject>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStringDecoder>
#include <QThread>
#include <algorithm>
#include <unistd.h>

namespace {

inline char16_t foldAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

// The saved texts are UTF-8; files carried over from older installations may hold 8-bit text,
// which reads as Latin-1 rather than as replacement characters.
QString decodeText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

QString decodeLine(const QByteArray &line)
{
    // Characters outside the Base64 alphabet are skipped by the decoder.
    return decodeText(QByteArray::fromBase64(line));
}

// A small reader of the INI layout: "[Section]" headers and "Key=Value" lines; names compare
// without regard to case and the first occurrence of a key wins.
QHash<QString, QHash<QString, QString>> readIni(const QString &fileName)
{
    QHash<QString, QHash<QString, QString>> sections;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return sections;
    QString current;
    bool inSection = false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &raw : lines) {
        const QString line = decodeText(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            current = line.mid(1, line.size() - 2).trimmed().toUpper();
            inSection = true;
            sections[current];
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (!inSection || eq <= 0)
            continue;
        QHash<QString, QString> &entries = sections[current];
        const QString key = line.left(eq).trimmed().toUpper();
        if (!entries.contains(key))
            entries.insert(key, line.mid(eq + 1).trimmed());
    }
    return sections;
}

qint64 iniInteger(const QHash<QString, QString> &section, const QString &key, qint64 fallback)
{
    bool ok = false;
    const qint64 value = section.value(key).toLongLong(&ok);
    return ok ? value : fallback;
}

} // namespace

TNBDataBaseImpl::TNBDataBaseImpl(TDdeAdviseTarget *dde)
    : Dde(dde)
    , AdviseService(dde ? dde->firstServiceName() : QString())
{
    m_items.reserve(25);
}

TNBDataBaseImpl::~TNBDataBaseImpl() = default;

int TNBDataBaseImpl::CompareNames(QStringView a, QStringView b)
{
    const char16_t *pa = a.utf16();
    const char16_t *pb = b.utf16();
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ca = foldAscii(pa[i]);
        const char16_t cb = foldAscii(pb[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

qsizetype TNBDataBaseImpl::LowerBound(QStringView name) const
{
    qsizetype low = 0;
    qsizetype high = Count();
    while (low < high) {
        const qsizetype mid = (low + high) / 2;
        if (CompareNames(m_items[size_t(mid)]->Name, name) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

TDataItem *TNBDataBaseImpl::Search(const QString &name) const
{
    return m_index.Find(name);
}

TDataItem *TNBDataBaseImpl::InsertNew(const QString &name)
{
    if (Count() >= MaxCollectionSize)
        return nullptr;
    const qsizetype at = LowerBound(name);
    TDataItem *item = m_index.Create(name);
    m_items.insert(m_items.begin() + at, item);
    return item;
}

void TNBDataBaseImpl::RemoveAt(qsizetype index)
{
    TDataItem *item = m_items[size_t(index)];
    m_items.erase(m_items.begin() + index);
    m_index.Destroy(item);
}

void TNBDataBaseImpl::ClearItems()
{
    m_items.clear();
    m_index.Clear();
}

TDataItem *TNBDataBaseImpl::Locate(const QString &name)
{
    if (Count() >= MaxItems)
        EvictItems();
    if (TDataItem *found = Search(name))
        return found;
    if (!AutoAdd)
        return nullptr;
    TDataItem *item = InsertNew(name);
    if (item)
        SetValue(item, DefaultValue);
    return item;
}

bool TNBDataBaseImpl::LocateValue(const QString &name, QString &value)
{
    // Below the eviction limit Locate is a search first: a known name needs only the index.
    if (Count() < MaxItems && m_index.FindValue(name, value))
        return true;
    const TDataItem *item = Locate(name);
    if (!item)
        return false;
    value = item->Value;
    return true;
}

void TNBDataBaseImpl::SetValue(TDataItem *item, const QString &value)
{
    item->SetValue(value);
    m_index.ValueChanged(item);
}

bool TNBDataBaseImpl::AddItem(const QString &name)
{
    return Search(name) || InsertNew(name);
}

void TNBDataBaseImpl::EvictItems()
{
    // The window's question runs a nested event loop, from which the store may be used again.
    if (m_evicting)
        return;
    m_evicting = true;
    auto *random = QRandomGenerator::global();
    for (;;) {
        int picksLeft = EvictionPicks;
        while (Count() > 0 && Count() + 128 >= MaxItems && picksLeft > 0) {
            const qsizetype pick = qsizetype(random->bounded(quint64(Count())));
            if (m_items[size_t(pick)]->Changed)
                --picksLeft;
            else
                RemoveAt(pick);
        }
        // Enough room made, or nothing left that could go.
        if (picksLeft > 0)
            break;
        // Without a window, or off the owner thread where no box can be shown, carry on as
        // after Ignore.
        if (!Window || !Owner || QThread::currentThread() != Owner->thread())
            break;
        const auto answer = Window->askMemoryProblem(
            QStringLiteral("Application running out of database memory."),
            QStringLiteral("Memory Problem"));
        if (answer == TNBDataBaseWindow::Answer::Ignore)
            break;
        if (answer == TNBDataBaseWindow::Answer::Abort)
            Window->postCloseRequest();
    }
    m_evicting = false;
}

void TNBDataBaseImpl::SaveItems(const QString &fileName, TNBDataBaseWindow *window) const
{
    const QString caption = window ? window->caption() : QString();
    const qsizetype count = Count();

    // Both files go to temporary files first and replace the old pair only when both are
    // complete, so a failed or interrupted save leaves the previous pair as it was.
    QSaveFile ini(fileName);
    QSaveFile str(fileName + QStringLiteral(".STR"));
    bool ok = ini.open(QIODevice::WriteOnly) && str.open(QIODevice::WriteOnly);
    if (ok) {
        const QByteArray settings
            = "[Settings]\r\nItemCount=" + QByteArray::number(count) + "\r\nVersion=1\r\n";
        ok = ini.write(settings) == settings.size();
    }

    const qsizetype step = count < 100 ? 1 : (count + 99) / 100;
    QByteArray chunk;
    constexpr qsizetype ChunkSize = 256 * 1024;
    chunk.reserve(ChunkSize + 4096);
    for (qsizetype i = 0; ok && i < count; ++i) {
        const TDataItem &item = *m_items[size_t(i)];
        chunk += item.Name.toUtf8().toBase64();
        chunk += "\r\n";
        chunk += item.Value.toUtf8().toBase64();
        chunk += "\r\n";
        chunk += item.Changed ? "MQ==\r\n" : "MA==\r\n"; // "1" / "0"
        chunk += item.IsTemplate ? "MQ==\r\n" : "MA==\r\n";
        if (chunk.size() >= ChunkSize) {
            ok = str.write(chunk) == chunk.size();
            chunk.clear();
        }
        if (window && i % step == 0)
            window->setCaption(
                caption + QStringLiteral(" - ") + QString::number(i / step) + QLatin1Char('%'));
    }
    if (ok && !chunk.isEmpty())
        ok = str.write(chunk) == chunk.size();

    if (ok) {
        // The item file reaches the disk before the settings that announce it.
        ok = str.flush() && ::fsync(str.handle()) == 0 && ini.commit();
        if (ok)
            str.commit();
    }
    if (!ok) {
        ini.cancelWriting();
        str.cancelWriting();
    }
    if (window)
        window->setCaption(caption);
}

void TNBDataBaseImpl::InsertLoaded(
    const QString &name, const QString &value, bool changed, bool isTemplate)
{
    if (Count() >= MaxCollectionSize || Search(name))
        return; // a name already loaded keeps its first item
    // Saved files are in name order: appending is the common case.
    qsizetype at = Count();
    if (at > 0 && CompareNames(m_items.back()->Name, name) > 0)
        at = LowerBound(name);
    TDataItem *item = m_index.Create(name);
    item->Value = value; // as saved, without the change rule
    item->Changed = changed;
    item->IsTemplate = isTemplate;
    m_index.ValueChanged(item);
    m_items.insert(m_items.begin() + at, item);
}

void TNBDataBaseImpl::LoadItems(const QString &fileName)
{
    ClearItems();
    const IniSections ini = readIni(fileName);
    const QHash<QString, QString> settings = ini.value(QStringLiteral("SETTINGS"));
    const qint64 version = iniInteger(settings, QStringLiteral("VERSION"), 0);
    const qint64 itemCount = iniInteger(settings, QStringLiteral("ITEMCOUNT"), 0);
    if (version == 1)
        LoadVersion1(fileName + QStringLiteral(".STR"), itemCount);
    else if (version == 0)
        LoadVersion0(ini, itemCount);
}

void TNBDataBaseImpl::LoadVersion1(const QString &strFileName, qint64 itemCount)
{
    QFile file(strFileName);
    if (itemCount <= 0 || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray content = file.readAll();
    qsizetype pos = 0;
    const qsizetype end = content.size();
    auto atEnd = [&] { return pos >= end; };
    auto nextLine = [&]() -> QByteArray {
        if (atEnd())
            return {};
        qsizetype eol = content.indexOf('\n', pos);
        if (eol < 0)
            eol = end;
        qsizetype stop = eol;
        if (stop > pos && content[stop - 1] == '\r')
            --stop;
        QByteArray line = content.mid(pos, stop - pos);
        pos = eol + 1;
        return line;
    };

    const qint64 expected = std::min<qint64>(itemCount, end / 16 + 1);
    m_items.reserve(size_t(expected));
    m_index.Reserve(expected);
    for (qint64 n = 1; n <= itemCount && !atEnd(); ++n) {
        const QByteArray name = nextLine();
        const QByteArray value = nextLine();
        const QByteArray changed = nextLine();
        const QByteArray isTemplate = nextLine();
        InsertLoaded(decodeLine(name), decodeLine(value), decodeLine(changed) == QLatin1String("1"),
            decodeLine(isTemplate) == QLatin1String("1"));
    }
}

void TNBDataBaseImpl::LoadVersion0(const IniSections &ini, qint64 itemCount)
{
    auto flag = [](const QHash<QString, QString> &section, const QString &key) {
        return iniInteger(section, key, 0) != 0;
    };
    // Walk the "Item<n>" sections that exist rather than every n up to the count, so that a huge
    // count in a damaged file costs nothing.
    std::vector<std::pair<qint64, const QHash<QString, QString> *>> numbered;
    for (auto it = ini.constBegin(); it != ini.constEnd(); ++it) {
        if (!it.key().startsWith(QLatin1String("ITEM")))
            continue;
        bool ok = false;
        const qint64 n = it.key().mid(4).toLongLong(&ok);
        if (ok && n >= 1 && n <= itemCount && it.key().mid(4) == QString::number(n))
            numbered.emplace_back(n, &it.value());
    }
    std::sort(numbered.begin(), numbered.end(),
        [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[n, section] : numbered) {
        const QString key = section->value(QStringLiteral("KEY"));
        if (key.isEmpty())
            continue;
        InsertLoaded(key, section->value(QStringLiteral("VALUE")),
            flag(*section, QStringLiteral("CHANGED")),
            flag(*section, QStringLiteral("ISTEMPLATE")));
    }
}
