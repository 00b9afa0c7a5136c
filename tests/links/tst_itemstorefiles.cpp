/*
 * These tests check how TNBDataBase saves and loads its two-file pair. The settings file holds a
 * [Settings] section with ItemCount and Version. The companion ".STR" file holds four base64 lines
 * per item: name, value, changed flag and template flag. Before every test and data row, init
 * deletes both files, so each case starts with no pair. The cases cover the exact byte layout,
 * round trips, byte-identical re-saves, progress captions on a window, tolerance of damaged or
 * old-format input, and the guarantee that a failed save leaves the previous pair untouched.
 */
#include "StoreTestSupport.h"
#include "links/TNBDataBase.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

namespace {

// Builds one encoded line the way the store writes it: base64 followed by CRLF. For example,
// b64("0") gives "MA==\r\n".
QByteArray b64(const QByteArray &text)
{
    return text.toBase64() + "\r\n";
}

// A file that cannot be opened reads as empty, so a missing file and an empty one compare the
// same. emptyStore therefore checks that the file exists as a separate step.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One item as loadCases expects to find it. Aggregate initialisation fills the fields in order, so
// { "a", "1" } leaves both flags false.
struct Expected
{
    QString name, value;
    bool changed = false, isTemplate = false;
};

} // namespace

class TestItemStoreFiles : public QObject
{
    Q_OBJECT

private:
    TempHome m_home;
    // The item file's name is always the settings file's name with ".STR" appended.
    QString dat() const { return m_home.path() + QStringLiteral("ALARMDATA.DAT"); }
    QString str() const { return dat() + QStringLiteral(".STR"); }

private Q_SLOTS:
    // QtTest calls this before every test function and before every data row. Rows that leave one
    // file unwritten rely on it having been removed here.
    void init()
    {
        QFile::remove(dat());
        QFile::remove(str());
    }

    // Saving an empty store still writes both files: a settings file with ItemCount=0 and an item
    // file of zero bytes.
    void emptyStore()
    {
        TNBDataBase store;
        store.SaveItems(dat(), nullptr);
        const QByteArray ini = readAll(dat());
        QVERIFY(ini.contains("[Settings]\r\n"));
        QVERIFY(ini.contains("ItemCount=0\r\n"));
        QVERIFY(ini.contains("Version=1\r\n"));
        QVERIFY(QFile::exists(str()));
        QCOMPARE(readAll(str()), QByteArray());

        // The item added here must be gone after loading, so LoadItems replaces the table rather
        // than merging into it.
        store.AddItem(QStringLiteral("stale"));
        store.LoadItems(dat());
        QCOMPARE(store.ItemCount(), 0);
    }

    // "$A" sorts before "b" (0x24 < 0x62), so it is written first. It was only added, so its value
    // is empty and its changed flag is 0. "b" was created by SetItemValue through auto-add, so its
    // changed flag is 1, and its value is written as the UTF-8 bytes C3 A9.
    void fileLayout()
    {
        TNBDataBase store;
        store.SetAutoAdd(true, QString());
        store.SetItemValue(QStringLiteral("b"), QStringLiteral("v\u00e9"));
        store.AddItem(QStringLiteral("$A"));
        store.SaveItems(dat(), nullptr);
        QCOMPARE(readAll(str()),
            b64("$A") + b64("") + b64("0") + b64("0") + b64("b") + b64("v\xc3\xa9") + b64("1")
                + b64("0"));
        QVERIFY(readAll(dat()).contains("ItemCount=2\r\n"));
    }

    // The name keeps its first spelling, "$LastAlarm", even though later calls use other letter
    // cases. Advise counts and links are not saved: after loading, "multi" has an AdviseCount of 0
    // and no links.
    void roundTrip()
    {
        TNBDataBase store;
        store.SetAutoAdd(true, QString());
        store.AddItem(QStringLiteral("$LastAlarm"));
        // Setting a value and then clearing it leaves the changed flag set, and that flag is
        // saved.
        store.SetItemValue(QStringLiteral("$LASTALARM"), QStringLiteral("x"));
        store.SetItemValue(QStringLiteral("$lastalarm"), QString()); // changed, empty again
        store.SetItemValue(
            QStringLiteral("multi"), QStringLiteral("line 1\r\nline 2=\u00e9 \u4e2d"));
        store.AdviseStart(QStringLiteral("multi"));
        store.AddItemLink(QStringLiteral("multi"), QStringLiteral("{ID}"));
        store.SaveItems(dat(), nullptr);

        // The template flag only comes from files: write one by hand for it.
        QFile f(str());
        QVERIFY(f.open(QIODevice::Append));
        f.write(b64("tmpl") + b64("") + b64("1") + b64("1"));
        f.close();
        // The settings file is rewritten to claim three items, because loading reads only as many
        // items as ItemCount states. The appended "tmpl" lines would otherwise be ignored.
        QFile ini(dat());
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Settings]\r\nItemCount=3\r\nVersion=1\r\n");
        ini.close();

        TNBDataBase loaded;
        loaded.LoadItems(dat());
        // A value containing CRLF, "=" and non-Latin characters survives the trip intact because
        // each line is base64.
        QCOMPARE(loaded.ItemNames(), (QStringList { "$LastAlarm", "multi", "tmpl" }));
        TDataItem item;
        QVERIFY(loaded.GetItem(QStringLiteral("$LASTALARM"), item));
        QCOMPARE(item.Value, QString());
        QVERIFY(item.Changed);
        QVERIFY(!item.IsTemplate);
        QVERIFY(loaded.GetItem(QStringLiteral("multi"), item));
        QCOMPARE(item.Value, QStringLiteral("line 1\r\nline 2=\u00e9 \u4e2d"));
        QCOMPARE(item.AdviseCount, 0);
        QVERIFY(item.Links.isEmpty());
        QVERIFY(loaded.GetItem(QStringLiteral("tmpl"), item));
        QVERIFY(item.Changed);
        QVERIFY(item.IsTemplate);

        // Saving again writes the template flag back.
        loaded.SaveItems(dat(), nullptr);
        // "tmpl" sorts after "multi", so its four lines, including the template flag 1, come last.
        QVERIFY(readAll(str()).endsWith(b64("tmpl") + b64("") + b64("1") + b64("1")));
    }

    // The files do not depend on how the store keeps its items: saving what was loaded writes
    // the same bytes, and a store filled in another order and letter case writes them too.
    void saveLoadSaveIsByteIdentical()
    {
        // The names mix upper and lower case and non-ASCII letters, and include a 50-character
        // name and a 300-character value. Only the name and value fields are used here.
        const QList<Expected> items {
            { QStringLiteral("$LASTUPDATE"), QStringLiteral("03/05/2024 11:55:00"), true },
            { QStringLiteral("caf\u00e9.$ALARM"), QStringLiteral("v\u00e9 \u4e2d"), true },
            { QStringLiteral("Long"), QString(300, QLatin1Char('L')), true },
            { QStringLiteral("St1.$LastAlarm"), QString(), false },
            { QString(50, QLatin1Char('n')), QStringLiteral("x"), true },
        };
        TNBDataBase first;
        first.SetAutoAdd(true, QString());
        for (const Expected &e : items)
            first.SetItemValue(e.name, e.value);
        first.SaveItems(dat(), nullptr);
        const QByteArray settings = readAll(dat());
        const QByteArray lines = readAll(str());
        QVERIFY(!lines.isEmpty());

        TNBDataBase loaded;
        loaded.LoadItems(dat());
        QCOMPARE(loaded.ItemCount(), int(items.size()));
        loaded.SaveItems(dat(), nullptr);
        QCOMPARE(readAll(dat()), settings);
        QCOMPARE(readAll(str()), lines);

        TNBDataBase other;
        other.SetAutoAdd(true, QString());
        // The items are added in reverse order and then set through lower-cased names. Because
        // names compare without ASCII case, each lower-cased name finds the item that keeps its
        // original spelling. The bytes written therefore match the first save.
        for (qsizetype i = items.size() - 1; i >= 0; --i)
            other.AddItem(items[i].name);
        for (const Expected &e : items)
            other.SetItemValue(e.name.toLower(), e.value);
        other.SaveItems(dat(), nullptr);
        QCOMPARE(readAll(str()), lines);
    }

    void progressCaption_data()
    {
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("lastPercent");
        QTest::newRow("none") << 0 << -1;
        // Each row expects every whole percent from 0 through lastPercent exactly once, in order,
        // followed by the original title. A row with no items sees only the restored title.
        QTest::newRow("50 items, step 1") << 50 << 49;
        QTest::newRow("100 items, step 1") << 100 << 99;
        QTest::newRow("101 items, step 2") << 101 << 50;
        QTest::newRow("250 items, step 3") << 250 << 83;
    }
    void progressCaption()
    {
        QFETCH(int, items);
        QFETCH(int, lastPercent);
        TNBDataBase store;
        for (int i = 0; i < items; ++i)
            store.AddItem(QStringLiteral("item%1").arg(i, 4, 10, QLatin1Char('0')));
        ScriptedWindow window;
        const QString title = window.title;
        // SaveItems sets the window's caption to the title plus " - N%" as it writes, and the
        // ScriptedWindow records each caption it is given.
        store.SaveItems(dat(), &window);

        QStringList expected;
        for (int p = 0; p <= lastPercent; ++p)
            expected.append(title + QStringLiteral(" - %1%").arg(p));
        expected.append(title); // restored at the end
        QCOMPARE(window.captions, expected);
    }

    void loadCases_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QByteArray>("strFile"); // null: no ".STR" file
        QTest::addColumn<QList<Expected>>("expected");

        // v1 is a version-1 settings file claiming two items. three holds the lines for three
        // items: a, b and c.
        const QByteArray v1 = "[Settings]\r\nItemCount=2\r\nVersion=1\r\n";
        const QByteArray three = b64("a") + b64("1") + b64("0") + b64("0") + b64("b") + b64("2")
            + b64("1") + b64("0") + b64("c") + b64("3") + b64("0") + b64("0");
        // Only the first two of the three stored items are read, because ItemCount is 2.
        QTest::newRow("more items than ItemCount")
            << v1 << three << QList<Expected> { { "a", "1" }, { "b", "2", true } };
        // An item whose lines stop after its name is still loaded, with an empty value and both
        // flags false. "a" has flags 1 and 1, so it is both changed and a template.
        QTest::newRow("last item cut short after its name")
            << v1 << b64("a") + b64("1") + b64("1") + b64("1") + b64("b")
            << QList<Expected> { { "a", "1", true, true }, { "b", "" } };
        // The final line lacks a line break but is still read, which gives "a" its template flag.
        QTest::newRow("no line break at the end") << v1 << b64("a") + b64("1") + b64("0") + "MQ=="
                                                  << QList<Expected> { { "a", "1", false, true } };
        // LF-only line endings are accepted as well as CRLF.
        QTest::newRow("LF line ends")
            << v1 << QByteArray("YQ==\nMQ==\nMA==\nMA==\n") << QList<Expected> { { "a", "1" } };
        // An unknown version loads nothing, and the item made before loading is removed as well.
        QTest::newRow("version 2") << QByteArray("[Settings]\r\nItemCount=3\r\nVersion=2\r\n")
                                   << three << QList<Expected> {};
        // If either file of the pair is missing, the store ends up empty.
        QTest::newRow("no .STR file") << v1 << QByteArray() << QList<Expected> {};
        QTest::newRow("no settings file") << QByteArray() << three << QList<Expected> {};
        // Characters outside the base64 alphabet are skipped before decoding, as the expected item
        // shows.
        QTest::newRow("garbled base64 skips foreign characters")
            << v1 << QByteArray("JE*xB U1RB!TEFS\tTQ==\r\nW2F0!b2 0=\r\nM\x01Q==\r\nMA==\r\n")
            << QList<Expected> { { "$LASTALARM", "[atom", true } };
        // A flag counts as set only when its text is exactly "1", so "yes" and "01" both read as
        // false.
        QTest::newRow("changed text must be exactly 1")
            << v1 << b64("a") + b64("") + b64("yes") + b64("01") << QList<Expected> { { "a", "" } };
        QTest::newRow("8-bit text reads as Latin-1")
            << v1 << b64("caf\xe9") + b64("\xe9t\xe9") + b64("0") + b64("0")
            << QList<Expected> { { "caf\u00e9", "\u00e9t\u00e9" } };
        // Section and key names are matched regardless of case. "Z" duplicates "z", so the first
        // one, with value 1, is kept. The loaded table comes out sorted, with "m" before "z".
        QTest::newRow("duplicates keep the first, unsorted input is sorted")
            << QByteArray("[settings]\r\nitemcount=3\r\nversion=1\r\n")
            << b64("z") + b64("1") + b64("0") + b64("0") + b64("Z") + b64("2") + b64("0") + b64("0")
                + b64("m") + b64("3") + b64("0") + b64("0")
            << QList<Expected> { { "m", "3" }, { "z", "1" } };
        // Without a Version key, items are read from [ItemN] sections of the settings file itself.
        // An empty Key is skipped. IsTemplate=-1 counts as set, while Changed=0 does not. [Item5]
        // lies beyond the count of 4 and is not read.
        QTest::newRow("version 0")
            << QByteArray("[Settings]\r\nItemCount=4\r\n\r\n[Item1]\r\nKey=$LASTUPDATE\r\n"
                          "Value=2024/03/05 12:00:00\r\nChanged=1\r\n[Item2]\r\nKey=\r\nValue=x\r\n"
                          "[Item3]\r\nKey=st1.$ALARM\r\nIsTemplate=-1\r\nChanged=0\r\n"
                          "[Item5]\r\nKey=beyond the count\r\n")
            << QByteArray()
            << QList<Expected> { { "$LASTUPDATE", "2024/03/05 12:00:00", true },
                   { "st1.$ALARM", "", false, true } };
        // A count of two billion must still let the single [Item7] section load.
        QTest::newRow("version 0 with a huge count")
            << QByteArray("[Settings]\r\nItemCount=2000000000\r\n[Item7]\r\nKey=a\r\n")
            << QByteArray() << QList<Expected> { { "a", "" } };
    }
    void loadCases()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QByteArray, strFile);
        QFETCH(QList<Expected>, expected);
        // A null array means the file is left absent. Because init has already removed it, this
        // tests the missing-file case.
        if (!ini.isNull())
            m_home.writeFile(QStringLiteral("ALARMDATA.DAT"), ini);
        if (!strFile.isNull())
            m_home.writeFile(QStringLiteral("ALARMDATA.DAT.STR"), strFile);

        TNBDataBase store;
        // The expected count leaves no room for this item, so every row also checks that loading
        // drops whatever was in the table before.
        store.AddItem(QStringLiteral("made before loading"));
        store.LoadItems(dat());
        QCOMPARE(store.ItemCount(), expected.size());
        const QStringList names = store.ItemNames();
        // ItemNames returns table order, so each expected list is written in sorted name order.
        for (qsizetype i = 0; i < expected.size(); ++i) {
            TDataItem item;
            QVERIFY(store.GetItem(names[i], item));
            QCOMPARE(item.Name, expected[i].name);
            QCOMPARE(item.Value, expected[i].value);
            QCOMPARE(item.Changed, expected[i].changed);
            QCOMPARE(item.IsTemplate, expected[i].isTemplate);
        }
    }

    // A save that fails half-way (here: the file size limit stops the item file) leaves the
    // previous pair exactly as it was, with no temporary files beside it.
    void failedSaveKeepsThePreviousPair()
    {
        TNBDataBase store;
        store.SetAutoAdd(true, QString());
        // The first save, with 20 items, forms the pair that the failed save must leave in place.
        for (int i = 0; i < 20; ++i)
            store.SetItemValue(QStringLiteral("old%1").arg(i), QStringLiteral("value"));
        store.SaveItems(dat(), nullptr);
        const QByteArray oldIni = readAll(dat());
        const QByteArray oldStr = readAll(str());
        QVERIFY(!oldStr.isEmpty());

        // 3000 values of 200 characters each need far more than the 64 KiB allowed below, so
        // writing the item file fails part-way through.
        for (int i = 0; i < 3000; ++i)
            store.SetItemValue(QStringLiteral("new%1").arg(i), QString(200, QLatin1Char('x')));
        ScriptedWindow window;
        const QString title = window.title;
        {
            // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of
            // killing the test process.
            auto previous = std::signal(SIGXFSZ, SIG_IGN);
            rlimit old {};
            getrlimit(RLIMIT_FSIZE, &old);
            rlimit small = old;
            small.rlim_cur = 64 * 1024;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
            store.SaveItems(dat(), &window);
            // The limit and the signal disposition are restored straight after the save, before
            // the checks below run.
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, previous);
        }
        QCOMPARE(readAll(dat()), oldIni);
        QCOMPARE(readAll(str()), oldStr);
        // Even after a failed save, the window's caption is put back to its title.
        QCOMPARE(window.title, title);
        // No temporary or half-written files are left in the directory.
        QCOMPARE(QDir(m_home.path()).entryList(QDir::Files),
            (QStringList { "ALARMDATA.DAT", "ALARMDATA.DAT.STR" }));

        TNBDataBase loaded;
        loaded.LoadItems(dat());
        // Loading gives back the old 20 items, not any part of the new 3020.
        QCOMPARE(loaded.ItemCount(), 20);

        // Without the limit the same save goes through.
        store.SaveItems(dat(), nullptr);
        loaded.LoadItems(dat());
        // The 20 old items plus the 3000 new ones make 3020.
        QCOMPARE(loaded.ItemCount(), 3020);
    }

    void unwritableTargetKeepsThePreviousPair()
    {
        TNBDataBase store;
        store.AddItem(QStringLiteral("a"));
        store.SaveItems(dat(), nullptr);
        const QByteArray oldStr = readAll(str());
        // A directory where the settings file should go: the second file cannot be written.
        QFile::remove(dat());
        // A directory now sits where the settings file goes, so writing that file fails after the
        // item file could already have been written.
        QVERIFY(QDir().mkdir(dat()));
        store.AddItem(QStringLiteral("b"));
        // This save fails, and the test needs the old item file bytes to survive it.
        store.SaveItems(dat(), nullptr);
        QCOMPARE(readAll(str()), oldStr);
        // The directory is removed here because init only removes files, and later tests expect a
        // plain path.
        QVERIFY(QDir().rmdir(dat()));
    }
};

QTEST_GUILESS_MAIN(TestItemStoreFiles)
#include "tst_itemstorefiles.moc"
