/*
 * These tests cover TNBDataBase's in-memory item table and the TNBAlarmDatabase built on it. Names
 * are compared with only ASCII letters folded, and the table is kept sorted under that comparison.
 * An index whose probe runs must survive growth and evictions finds items and caches short values
 * beside their names. The tests also check the changed flag, auto-add, advise counts, links, and
 * eviction with its "Memory Problem" question on a ScriptedWindow. Change notices go to a
 * RecordingAdviseTarget: calls on the owning thread post immediately, while calls from a worker
 * are queued until the owner's event loop runs, and they must arrive in order, never after a newer
 * direct post, and never once the store is destroyed.
 */
#include "StoreTestSupport.h"
#include "links/TNBAlarmDatabase.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>
#include <thread>

namespace {

// Runs f on a thread of its own and waits for it (the caller's event loop does not run).
template<class F> void runOnWorker(F f)
{
    // QThread::create runs f on the new thread.
    std::unique_ptr<QThread> worker(QThread::create(f));
    worker->start();
    // Waiting here keeps f's by-reference captures valid. Because this thread's event loop does
    // not run meanwhile, notices queued by f stay pending.
    worker->wait();
}

// Records every SetItemChange call and returns result, so a test can make the link target report
// failure.
class RecordingLinkTarget final : public TNBAlarmDatabase::ItemLinkTarget
{
public:
    bool result = true;
    QList<QPair<QString, QString>> calls;
    bool SetItemChange(const QString &item, const QString &value) override
    {
        calls.append({ item, value });
        return result;
    }
};

} // namespace

class TestNBDataBase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namesCompareWithoutAsciiCase()
    {
        TNBDataBase store;
        QVERIFY(store.AddItem(QStringLiteral("$LASTUPDATE")));
        // Adding a name that already exists in another letter case still returns true, but adds
        // nothing and keeps the first spelling.
        QVERIFY(store.AddItem(QStringLiteral("$lastupdate")));
        QCOMPARE(store.ItemCount(), 1);
        QCOMPARE(store.ItemNames(), QStringList { QStringLiteral("$LASTUPDATE") });
        QVERIFY(store.ItemExists(QStringLiteral("$LastUpdate")));
        // Only ASCII letters fold: "é" and "É" are different names.
        QVERIFY(store.AddItem(QStringLiteral("caf\u00e9")));
        QVERIFY(!store.ItemExists(QStringLiteral("CAF\u00c9")));
    }

    void tableOrder_data()
    {
        QTest::addColumn<QStringList>("inserted");
        QTest::addColumn<QStringList>("expected");
        // Letters fold to upper case, so "_" (0x5F) sorts after every letter.
        QTest::newRow("underscore after letters")
            << QStringList { "_a", "b", "A" } << QStringList { "A", "b", "_a" };
        // A name that is a prefix of another sorts first: "ST1" < "st1." < "st1.$lastupdate".
        QTest::newRow("prefix first") << QStringList { "st1.$lastupdate", "ST1", "st1." }
                                      << QStringList { "ST1", "st1.", "st1.$lastupdate" };
        // After folding, digits (0x39) come before letters and '[' (0x5B) comes after 'Z' (0x5A).
        // That gives the order 9, a, Z, [x].
        QTest::newRow("digits and brackets")
            << QStringList { "[x]", "9", "Z", "a" } << QStringList { "9", "a", "Z", "[x]" };
        // Non-ASCII characters do not fold and sort by UTF-16 code unit: z (0x7A) < É (0xC9) < é
        // (0xE9).
        QTest::newRow("non-ascii by code unit")
            << QStringList { "\u00e9", "z", "\u00c9" } << QStringList { "z", "\u00c9", "\u00e9" };
    }
    void tableOrder()
    {
        QFETCH(QStringList, inserted);
        QFETCH(QStringList, expected);
        TNBDataBase store;
        for (const QString &name : inserted)
            store.AddItem(name);
        QCOMPARE(store.ItemNames(), expected);
    }

    // The random suffix letter is always lower case, so the only repeats are exact duplicates. A
    // duplicate gets the same value again.
    void manyNamesStaySortedAndFound()
    {
        TNBDataBase store;
        store.SetAutoAdd(true, QString());
        QStringList names;
        auto *random = QRandomGenerator::global();
        for (int i = 0; i < 3000; ++i) {
            const QString name = QStringLiteral("St%1.$Item%2")
                                     .arg(random->bounded(100000))
                                     .arg(QChar(u'a' + random->bounded(26)));
            names.append(name);
            store.SetItemValue(name, name.toUpper());
        }
        const QStringList table = store.ItemNames();
        // A strict "less than" between neighbours proves the table is sorted and holds no two
        // names that compare equal.
        for (qsizetype i = 1; i < table.size(); ++i)
            QVERIFY(TNBDataBaseImpl::CompareNames(table[i - 1], table[i]) < 0);
        // With auto-add off, a failed lookup returns false instead of quietly creating the item.
        store.SetAutoAdd(false, QString());
        for (const QString &name : names) {
            QString value;
            QVERIFY(store.GetItemValue(name.toLower(), value));
            QCOMPARE(value, name.toUpper());
        }
    }

    // Evictions remove random items from the middle of the index's probe runs: every item
    // left must still be found, in any letter case, and no removed one.
    void lookupsAfterManyRemovals()
    {
        TNBDataBase store;
        store.SetAutoAdd(true, QString());
        store.SetMaxItems(700);
        QStringList made;
        for (int i = 0; i < 5000; ++i) {
            // 7919 is coprime to 10007, so i * 7919 % 10007 is distinct for every i below 10007.
            // All 5000 names are therefore different, yet they are inserted in a scattered order.
            const QString name = QStringLiteral("St%1.$Item").arg(i * 7919 % 10007);
            made.append(name);
            store.AddItem(name);
            QString value;
            store.GetItemValue(QStringLiteral("new%1").arg(i), value); // evicts when full
        }
        const QStringList table = store.ItemNames();
        // The "new" names are added without values, so they are unchanged and can be evicted along
        // with the rest.
        QVERIFY(table.size() < 700);
        const QSet<QString> present(table.begin(), table.end());
        for (const QString &name : std::as_const(made)) {
            TDataItem item;
            // Every made name must be found exactly when it is still in the table: no stale hit
            // for a removed item and no miss for a kept one.
            QCOMPARE(store.GetItem(name.toLower(), item), present.contains(name));
        }
        for (qsizetype i = 1; i < table.size(); ++i)
            QVERIFY(TNBDataBaseImpl::CompareNames(table[i - 1], table[i]) < 0);
    }

    // The index keeps a copy of short values beside the name: every value, whatever its shape,
    // reads back as set, in any letter case of the name, and follows every later change.
    void valuesOfEveryShape_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("values"); // set in turn
        // 60 characters is more than the 46 bytes a slot can hold, whether used as a value or as a
        // name.
        const QString long60 = QString(60, QLatin1Char('x'));
        QTest::newRow("short ascii") << QStringLiteral("St00001.$LastUpdate")
                                     << QStringList { "2024/03/05 12:00:00", "b", "" };
        QTest::newRow("latin-1 and beyond")
            << QStringLiteral("st.$alarm") << QStringList { "vé ÿ", "中文", "x", "café" };
        QTest::newRow("long value")
            << QStringLiteral("a") << QStringList { long60, "short", long60 };
        QTest::newRow("long name") << long60 << QStringList { "1", long60, "2" };
        // The name and the value share the slot's 46 bytes: 40 + 6 fits, 40 + 7 does not.
        QTest::newRow("name and value at the edge")
            << QString(40, QLatin1Char('n')) << QStringList { "123456", "1234567", "123456" };
        QTest::newRow("non-ascii name")
            << QStringLiteral("café.$Alarm") << QStringList { "1", "é", "" };
        // The empty string is a valid name like any other.
        QTest::newRow("empty name") << QString() << QStringList { "e", "" };
    }
    void valuesOfEveryShape()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, values);
        TNBDataBase store;
        store.SetAutoAdd(true, QString());
        // Neighbours, so that the name's probe run is not alone in the table.
        for (int i = 0; i < 200; ++i)
            store.SetItemValue(QStringLiteral("N%1").arg(i), QString::number(i));
        // Starting from a non-empty value shows that each read overwrites the output string.
        QString value = QStringLiteral("left over");
        for (const QString &set : std::as_const(values)) {
            QVERIFY(store.SetItemValue(name, set));
            for (const QString &asked : { name, name.toLower(), name.toUpper() }) {
                // Upper-casing "café.$Alarm" turns é into É, which is a different name, so that
                // spelling is skipped. Any spelling that does compare equal must be found.
                if (asked.compare(name, Qt::CaseSensitive) != 0
                    && TNBDataBaseImpl::CompareNames(asked, name) != 0)
                    continue; // "É" is not "é": only ASCII letters fold
                QVERIFY(store.GetItemValue(asked, value));
                QCOMPARE(value, set);
                // A null value reads back null and an empty "" reads back non-null, so the store
                // keeps that distinction.
                QCOMPARE(value.isNull(), set.isNull());
                TDataItem item;
                QVERIFY(store.GetItem(asked, item));
                QCOMPARE(item.Value, set);
            }
        }
        // The neighbours are looked up in lower case ("n%1") to check that setting the tested name
        // did not disturb their entries.
        for (int i = 0; i < 200; ++i) {
            QVERIFY(store.GetItemValue(QStringLiteral("n%1").arg(i), value));
            QCOMPARE(value, QString::number(i));
        }
        // A value read into a string that another one shares is not written through.
        QString shared = value;
        QVERIFY(store.GetItemValue(QStringLiteral("N7"), value));
        QCOMPARE(value, QStringLiteral("7"));
        // value still held "199" from the loop above, and shared refers to the same string data.
        // The read into value must detach it rather than overwrite the data that shared also sees.
        QCOMPARE(shared, QStringLiteral("199"));
    }

    // Only ASCII letters fold, also where the index compares the names it keeps itself.
    void foldingOfKeptNames_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("same");
        QTest::newRow("ascii letters")
            << QStringLiteral("Ab.$x") << QStringLiteral("aB.$X") << true;
        QTest::newRow("latin-1 letters") << QStringLiteral("été") << QStringLiteral("ÉTÉ") << false;
        QTest::newRow("latin-1 letters, same case")
            << QStringLiteral("été") << QStringLiteral("éTé") << true;
        // '[' (0x5B) and '{' (0x7B) differ by 0x20, just like a case pair, but they are not
        // letters, so they do not match.
        QTest::newRow("not a letter") << QStringLiteral("a[") << QStringLiteral("A{") << false;
        // A stored name that only begins with the asked-for text is not the same name.
        QTest::newRow("shorter") << QStringLiteral("abc") << QStringLiteral("ab") << false;
        QTest::newRow("greek") << QStringLiteral("α") << QStringLiteral("Α") << false;
    }
    void foldingOfKeptNames()
    {
        QFETCH(QString, stored);
        QFETCH(QString, asked);
        QFETCH(bool, same);
        TNBDataBase store;
        store.SetAutoAdd(true, QString());
        // Auto-add is on only long enough to create the item.
        store.SetItemValue(stored, QStringLiteral("v"));
        QCOMPARE(store.ItemExists(asked), same);
        QString value;
        // With auto-add off, GetItemValue returns false for a name that does not match, instead of
        // creating it.
        store.SetAutoAdd(false, QString());
        QCOMPARE(store.GetItemValue(asked, value), same);
        if (same)
            QCOMPARE(value, QStringLiteral("v"));
    }

    // Growth doubles the table again and again, and removals shift slots back: every value
    // stays with its name.
    void valuesThroughGrowthAndRemovals()
    {
        // Even items get a value (which marks them changed, so eviction keeps them); odd ones
        // stay empty and unchanged, the ones eviction may remove.
        TNBDataBase store;
        store.SetAutoAdd(true, QString());
        // 20000 items force the table through repeated growth steps.
        for (int i = 0; i < 20000; ++i) {
            const QString name = QStringLiteral("Station%1.$LASTUPDATE").arg(i);
            if (i % 2)
                store.AddItem(name);
            else
                store.SetItemValue(name, QStringLiteral("v%1").arg(i));
        }
        store.SetAutoAdd(false, QString());
        QString value;
        for (int i = 0; i < 20000; ++i) {
            QVERIFY(store.GetItemValue(QStringLiteral("STATION%1.$lastupdate").arg(i), value));
            QCOMPARE(value, i % 2 ? QString() : QStringLiteral("v%1").arg(i));
        }
        // Lowering the limit below the 20000 items present means the next creating lookup has to
        // evict.
        store.SetMaxItems(15000);
        store.SetAutoAdd(true, QString());
        QVERIFY(store.GetItemValue(QStringLiteral("fresh"), value)); // evicts, then creates
        store.SetAutoAdd(false, QString());
        // Only odd, unchanged items can go, and the 10000 changed ones all stay.
        QVERIFY(store.ItemCount() < 15000);
        const QStringList names = store.ItemNames();
        const QSet<QString> present(names.begin(), names.end());
        for (int i = 0; i < 20000; ++i) {
            const QString name = QStringLiteral("Station%1.$LASTUPDATE").arg(i);
            QCOMPARE(store.GetItemValue(name.toLower(), value), present.contains(name));
            // Every even item must survive, still holding its own value after the slots were
            // shifted back.
            if (i % 2 == 0) {
                QVERIFY(present.contains(name));
                QCOMPARE(value, QStringLiteral("v%1").arg(i));
            }
        }
    }

    void changedFlag()
    {
        TNBDataBase store;
        store.AddItem(QStringLiteral("a"));
        TDataItem item;
        QVERIFY(store.SetItemValue(QStringLiteral("a"), QString()));
        QVERIFY(store.GetItem(QStringLiteral("a"), item));
        QVERIFY(!item.Changed); // setting the current (empty) value is no change
        // "A" names the same item as "a", so this call changes the value and sets the flag.
        store.SetItemValue(QStringLiteral("A"), QStringLiteral("x"));
        store.SetItemValue(QStringLiteral("a"), QString());
        QVERIFY(store.GetItem(QStringLiteral("a"), item));
        QVERIFY(item.Changed); // never turns back
        QCOMPARE(item.Value, QString());
    }

    void autoAdd_data()
    {
        QTest::addColumn<bool>("autoAdd");
        QTest::addColumn<QString>("defaultValue");
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("changed");
        // An empty default gives a new item an empty value and leaves it unchanged, whereas a
        // non-empty default marks it changed.
        QTest::newRow("on, empty default") << true << QString() << true << false;
        QTest::newRow("on, default text") << true << QStringLiteral("n/a") << true << true;
        // With auto-add off, the lookup fails and no item is created.
        QTest::newRow("off") << false << QStringLiteral("n/a") << false << false;
    }
    void autoAdd()
    {
        QFETCH(bool, autoAdd);
        QFETCH(QString, defaultValue);
        QFETCH(bool, found);
        QFETCH(bool, changed);
        TNBDataBase store;
        store.SetAutoAdd(autoAdd, defaultValue);
        QString value = QStringLiteral("untouched");
        QCOMPARE(store.GetItemValue(QStringLiteral("$NEW"), value), found);
        QCOMPARE(store.ItemCount(), found ? 1 : 0);
        if (found) {
            QCOMPARE(value, defaultValue);
            TDataItem item;
            QVERIFY(store.GetItem(QStringLiteral("$new"), item));
            QCOMPARE(item.Changed, changed);
        }
        // The other locating operations follow the same rule.
        QCOMPARE(store.SetItemValue(QStringLiteral("$B"), QStringLiteral("v")), autoAdd);
        QCOMPARE(store.AdviseStart(QStringLiteral("$C")), autoAdd);
        QCOMPARE(store.AddItemLink(QStringLiteral("$D"), QStringLiteral("{ID}")), autoAdd);
        // With auto-add on, the count is 4: $NEW, $B, $C and $D. With auto-add off, none of them
        // exist.
        QCOMPARE(store.ItemCount(), autoAdd ? 4 : 0);
        // Searching operations never create.
        QVERIFY(!store.ItemExists(QStringLiteral("$E")));
        QVERIFY(!store.AdviseStop(QStringLiteral("$E")));
        QVERIFY(!store.IsAdvised(QStringLiteral("$E")));
        QStringList links;
        QVERIFY(!store.GetItemLinks(QStringLiteral("$E"), links));
        QCOMPARE(store.ItemCount(), autoAdd ? 4 : 0);
    }

    void adviseCount()
    {
        TNBDataBase store;
        store.AddItem(QStringLiteral("$X"));
        QVERIFY(!store.AdviseStop(QStringLiteral("$x"))); // 0 -> -1
        QVERIFY(store.AdviseStart(QStringLiteral("$X"))); // -1 -> 0
        // The count is back at 0, so the item is not advised. IsAdvised is true only while the
        // count is above zero.
        QVERIFY(!store.IsAdvised(QStringLiteral("$X")));
        QVERIFY(store.AdviseStart(QStringLiteral("$X")));
        QVERIFY(store.IsAdvised(QStringLiteral("$X")));
        // Stopping from a count of 1 returns true, whereas stopping from 0 at the start returned
        // false.
        QVERIFY(store.AdviseStop(QStringLiteral("$X")));
        QVERIFY(!store.IsAdvised(QStringLiteral("$X")));
    }

    void itemLinksKeepOrderAndDuplicates()
    {
        TNBDataBase store;
        store.SetAutoAdd(true, QString());
        QStringList links;
        store.AddItem(QStringLiteral("$DBSTATUS"));
        // An item with no links makes GetItemLinks return false.
        QVERIFY(!store.GetItemLinks(QStringLiteral("$DBSTATUS"), links));
        store.AddItemLink(QStringLiteral("$DBSTATUS"), QStringLiteral("{B}"));
        store.AddItemLink(QStringLiteral("$dbstatus"), QStringLiteral("{A}"));
        store.AddItemLink(QStringLiteral("$DBSTATUS"), QStringLiteral("{B}"));
        QVERIFY(store.GetItemLinks(QStringLiteral("$DBSTATUS"), links));
        // Links are kept in the order they were added, duplicates included, and calls in any
        // letter case reach the same item.
        QCOMPARE(links, (QStringList { "{B}", "{A}", "{B}" }));
    }

    void eviction_data()
    {
        using A = TNBDataBaseWindow::Answer;
        // Columns: how many unchanged and changed items to make, the limit, the scripted answers,
        // whether the lookup runs on a worker, and then the expected number of questions, close
        // requests and final count.
        QTest::addColumn<int>("unchanged");
        QTest::addColumn<int>("changed");
        QTest::addColumn<int>("maxItems");
        QTest::addColumn<QList<A>>("answers");
        QTest::addColumn<bool>("onWorker");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("closeRequests");
        QTest::addColumn<int>("countAfter");
        // Unchanged items go until the count is 128 below the limit; the new item follows.
        QTest::newRow("room made") << 200 << 0 << 200 << QList<A> {} << false << 0 << 0 << 72;
        // Nothing can be evicted, so the question is asked once. Ignore adds the item anyway: 200
        // + 1 = 201.
        QTest::newRow("nothing evictable, ignore")
            << 0 << 200 << 200 << QList<A> { A::Ignore } << false << 1 << 0 << 201;
        // Retry asks the question a second time.
        QTest::newRow("retry, then ignore")
            << 0 << 200 << 200 << QList<A> { A::Retry, A::Ignore } << false << 2 << 0 << 201;
        // Abort raises one close request and then asks again, and the second answer, Ignore, lets
        // the item in.
        QTest::newRow("abort asks to close and tries again")
            << 0 << 200 << 200 << QList<A> { A::Abort, A::Ignore } << false << 2 << 1 << 201;
        QTest::newRow("changed items survive")
            << 100 << 100 << 200 << QList<A> { A::Ignore } << false << 1 << 0 << 101;
        // Off the owning thread, no question is shown, but the item is still added.
        QTest::newRow("no box off the owner thread")
            << 0 << 200 << 200 << QList<A> { A::Retry } << true << 0 << 0 << 201;
        // A limit of 100 is below the 128 margin, so all 100 unchanged items go and only $NEW
        // remains.
        QTest::newRow("limit below the margin empties the table")
            << 100 << 0 << 100 << QList<A> {} << false << 0 << 0 << 1;
    }
    void eviction()
    {
        QFETCH(int, unchanged);
        QFETCH(int, changed);
        QFETCH(int, maxItems);
        QFETCH(QList<TNBDataBaseWindow::Answer>, answers);
        QFETCH(bool, onWorker);
        QFETCH(int, questions);
        QFETCH(int, closeRequests);
        QFETCH(int, countAfter);

        TNBDataBase store;
        ScriptedWindow window;
        window.answers = answers;
        // The window is the one the store asks when it cannot make room, and it records each
        // question and close request.
        store.SetWindow(&window);
        store.SetAutoAdd(true, QString());
        for (int i = 0; i < unchanged; ++i)
            store.AddItem(QStringLiteral("keep-not%1").arg(i));
        for (int i = 0; i < changed; ++i)
            store.SetItemValue(QStringLiteral("changed%1").arg(i), QStringLiteral("v"));
        // The limit is set only after filling, so filling itself never evicts.
        store.SetMaxItems(maxItems);

        // With auto-add on, this lookup of a new name is what triggers eviction.
        auto lookup = [&] {
            QString value;
            QVERIFY(store.GetItemValue(QStringLiteral("$NEW"), value));
        };
        if (onWorker)
            runOnWorker(lookup);
        else
            lookup();

        QCOMPARE(window.questions, questions);
        QCOMPARE(window.closeRequests, closeRequests);
        QCOMPARE(store.ItemCount(), countAfter);
        QVERIFY(store.ItemExists(QStringLiteral("$NEW")));
        // In every row, all changed items survive eviction.
        for (int i = 0; i < changed; ++i)
            QVERIFY(store.ItemExists(QStringLiteral("changed%1").arg(i)));
        if (questions > 0) {
            QCOMPARE(
                window.lastText, QStringLiteral("Application running out of database memory."));
            QCOMPARE(window.lastCaption, QStringLiteral("Memory Problem"));
        }
    }

    void itemChangedOnOwnerThread()
    {
        RecordingAdviseTarget dde;
        TNBDataBase store(&dde);
        store.SetAdviseTopic(QStringLiteral("DATA"));
        store.SetAutoAdd(true, QString());
        // The topic was set but the service was not, so "NBSetup" is the default service.
        QCOMPARE(store.AdviseService(), QStringLiteral("NBSetup"));

        // ItemChanged on an unknown name returns false and does not create the item, even with
        // auto-add on.
        QVERIFY(!store.ItemChanged(QStringLiteral("$UNKNOWN")));
        QVERIFY(!store.ItemExists(QStringLiteral("$UNKNOWN")));
        store.SetItemValue(QStringLiteral("$LASTALARM"), QStringLiteral("a1"));
        QVERIFY(store.ItemChanged(QStringLiteral("$LASTALARM"))); // nobody advises: nothing sent
        QCOMPARE(dde.count(), 0);

        // Starting an advise with a lower-case name advises the same item.
        store.AdviseStart(QStringLiteral("$lastalarm"));
        QVERIFY(store.ItemChanged(QStringLiteral("$LASTALARM")));
        QCOMPARE(dde.count(), 1);
        const auto post = dde.posts().first();
        QCOMPARE(post.service, QStringLiteral("NBSetup"));
        QCOMPARE(post.topic, QStringLiteral("DATA"));
        QCOMPARE(post.item, QStringLiteral("$LASTALARM"));
        QCOMPARE(post.value, QStringLiteral("a1"));
        // On the owning thread the post happens inside ItemChanged, which is why the count is 1
        // with no event processing.
        QCOMPARE(post.thread, QThread::currentThread());
    }

    // Changes announced by a worker reach the advise loops on the owner thread, in order.
    void noticesFromWorkerArriveInOrder()
    {
        RecordingAdviseTarget dde;
        TNBDataBase store(&dde);
        store.SetAdviseTopic(QStringLiteral("DATA"));
        store.SetAutoAdd(true, QString());
        store.AdviseStart(QStringLiteral("a.$DBSTATUS"));
        store.AdviseStart(QStringLiteral("b.$DBSTATUS"));

        constexpr int Changes = 2000;
        // The worker alternates between two advised items. Each post must carry the value set just
        // before its notice, not a later one.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            for (int i = 0; i < Changes; ++i) {
                const QString name
                    = i % 2 ? QStringLiteral("b.$DBSTATUS") : QStringLiteral("a.$DBSTATUS");
                store.SetItemValue(name, QString::number(i));
                store.ItemChanged(name);
            }
        }));
        worker->start();
        // QTRY_COMPARE_WITH_TIMEOUT runs the event loop while it waits, which is what delivers the
        // queued notices, allowing up to 20 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(dde.count(), Changes, 20000);
        QVERIFY(worker->wait(5000));
        const auto posts = dde.posts();
        for (int i = 0; i < Changes; ++i) {
            QCOMPARE(posts[i].value, QString::number(i));
            QCOMPARE(posts[i].thread, QThread::currentThread());
        }
    }

    // A value queued by a worker must not overtake a newer value posted on the owner thread.
    void queuedNoticesGoBeforeDirectPosts()
    {
        RecordingAdviseTarget dde;
        TNBDataBase store(&dde);
        store.SetAdviseTopic(QStringLiteral("DATA"));
        store.AddItem(QStringLiteral("$X"));
        store.AdviseStart(QStringLiteral("$X"));
        runOnWorker([&] {
            store.SetItemValue(QStringLiteral("$X"), QStringLiteral("older"));
            store.ItemChanged(QStringLiteral("$X"));
        });
        QCOMPARE(dde.count(), 0); // queued, the event loop has not run yet
        store.SetItemValue(QStringLiteral("$X"), QStringLiteral("newer"));
        // This direct post on the owning thread must come after the still-queued "older" notice.
        store.ItemChanged(QStringLiteral("$X"));
        QCoreApplication::processEvents();
        const auto posts = dde.posts();
        // Exactly two posts means the queued notice was delivered once, not again when
        // processEvents ran.
        QCOMPARE(posts.size(), 2);
        QCOMPARE(posts[0].value, QStringLiteral("older"));
        QCOMPARE(posts[1].value, QStringLiteral("newer"));
    }

    void pendingNoticesDieWithTheStore()
    {
        RecordingAdviseTarget dde;
        {
            TNBDataBase store(&dde);
            store.AddItem(QStringLiteral("$X"));
            store.AdviseStart(QStringLiteral("$X"));
            // The worker queues a notice, and the store is destroyed at the end of this block,
            // before any event loop runs.
            runOnWorker([&] { store.ItemChanged(QStringLiteral("$X")); });
        }
        QCoreApplication::processEvents(); // the queued wake-up must not reach a freed store
        QCOMPARE(dde.count(), 0);
    }

    void alarmDatabaseReachesLinkedClients()
    {
        RecordingAdviseTarget dde;
        RecordingLinkTarget automation;
        TNBAlarmDatabase store(&dde);
        store.SetAdviseTopic(QStringLiteral("DATA"));
        store.SetAutoAdd(true, QString());

        QVERIFY(!store.ItemChanged(QStringLiteral("$NONE")));
        store.SetItemValue(QStringLiteral("$DBSTATUS"), QStringLiteral("OK"));
        QVERIFY(store.ItemChanged(QStringLiteral("$DBSTATUS"))); // no links: nothing to raise
        QVERIFY(automation.calls.isEmpty());

        store.AddItemLink(QStringLiteral("$DBSTATUS"), QStringLiteral("{CLIENT}"));
        // The item has a link, but no link target is set, so ItemChanged returns false.
        QVERIFY(!store.ItemChanged(QStringLiteral("$DBSTATUS"))); // no object registered

        store.SetLinkTarget(&automation);
        store.AdviseStart(QStringLiteral("$DBSTATUS"));
        store.SetItemValue(QStringLiteral("$DBSTATUS"), QStringLiteral("FAIL"));
        // The link target receives the item's name and its current value.
        QVERIFY(store.ItemChanged(QStringLiteral("$DBSTATUS")));
        QCOMPARE(automation.calls.size(), 1);
        QCOMPARE(
            automation.calls[0], qMakePair(QStringLiteral("$DBSTATUS"), QStringLiteral("FAIL")));
        QCOMPARE(dde.count(), 1); // the advise loop hears of it too

        // When the link target returns false, ItemChanged also returns false.
        automation.result = false;
        QVERIFY(!store.ItemChanged(QStringLiteral("$DBSTATUS")));
    }

    // Several threads writing and reading at once: every operation holds the lock.
    void concurrentUse()
    {
        RecordingAdviseTarget dde;
        TNBAlarmDatabase store(&dde);
        store.SetAutoAdd(true, QString());
        store.SetAdviseTopic(QStringLiteral("DATA"));
        // Three threads (two std::threads plus this one) each run 3000 rounds over the same 500
        // names.
        auto work = [&](int id) {
            for (int i = 0; i < 3000; ++i) {
                const QString name = QStringLiteral("s%1.$LASTUPDATE").arg(i % 500);
                store.SetItemValue(name, QString::number(id));
                QString value;
                store.GetItemValue(name, value);
                if (i % 7 == 0)
                    store.AdviseStart(name);
                store.ItemChanged(name);
            }
        };
        std::thread a(work, 1), b(work, 2);
        work(3);
        a.join();
        b.join();
        // Racing creations still give each of the 500 names exactly one item.
        QCOMPARE(store.ItemCount(), 500);
        // This delivers the notices queued by the two other threads while the store still exists.
        QCoreApplication::processEvents();
    }
};

QTEST_GUILESS_MAIN(TestNBDataBase)
#include "tst_nbdatabase.moc"
