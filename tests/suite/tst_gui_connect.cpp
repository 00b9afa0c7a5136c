// The "Connect..." dialog over a network tree whose sources answer as the test says.

#include "suite/TNetworkSource.h"
#include "suite/TNetworkTree.h"
#include "suite/ui/TfrmConnect.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <functional>

namespace {

// Lists the given computers of one domain from the event loop, then fails with error if given.
class ListedSource final : public TNetworkSource
{
public:
    // Keeps everything Start needs to answer later. error is handed to finished exactly as given;
    // sampleTree passes one only when a test asks for a failure.
    ListedSource(QString name, QString domain, QStringList computers, QString error = {})
        : m_name(std::move(name))
        , m_domain(std::move(domain))
        , m_computers(std::move(computers))
        , m_error(std::move(error))
    { }
    QString Name() const override { return m_name; }
    // Counts each call so a test can prove that overlapping refreshes start a source only once.
    // The results go out from a zero-delay timer, so they arrive only after Start has returned and
    // the event loop runs again.
    void Start() override
    {
        ++starts;
        // With this as the context object, the queued lambda is dropped if the source is destroyed
        // before the timer fires.
        QTimer::singleShot(0, this, [this] {
            for (const QString &computer : std::as_const(m_computers))
                emit computerFound(m_domain, computer);
            // finished follows every computerFound, so a listener already has the full list even
            // when an error is reported.
            emit finished(m_error);
        });
    }
    // Read directly by oneEnumerationAtATimeAndTypedNamesStay and never reset.
    int starts = 0;

private:
    QString m_name, m_domain;
    QStringList m_computers;
    QString m_error;
};

// Builds a tree of two sources. failure goes only to the second one, so the first still lists its
// computers when the second fails. Although "Suite nodes" is added first, the expected paths begin
// with "Local network/...", so the tree sorts across sources as well.
std::unique_ptr<TNetworkTree> sampleTree(const QString &failure = {})
{
    auto tree = std::make_unique<TNetworkTree>();
    tree->AddSource(std::make_unique<ListedSource>(QStringLiteral("Suite nodes"),
        QStringLiteral("Hydro"), QStringList { QStringLiteral("river2"), QStringLiteral("Dam1") }));
    tree->AddSource(std::make_unique<ListedSource>(QStringLiteral("Local network"),
        QStringLiteral("local"), QStringList { QStringLiteral("office.local") }, failure));
    return tree;
}

// Runs answer on the next modal window other than open once it is on screen.
void whenModal(std::function<void(QWidget *)> answer, QWidget *open)
{
    // The timer has no parent and disposes of itself with deleteLater. Polling every 5 ms is
    // needed because a modal exec blocks its caller, so the answer has to come from inside that
    // nested event loop.
    auto *poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, answer, open] {
        QWidget *modal = QApplication::activeModalWidget();
        // Skips ticks while there is no modal or while the already open one is still active, so a
        // nested whenModal waits for the box stacked on the dialog rather than the dialog itself.
        if (!modal || modal == open)
            return;
        // Stopped before answer runs, because answer may enter another event loop (a message box),
        // during which further ticks would call it again.
        poll->stop();
        poll->deleteLater();
        answer(modal);
    });
    poll->start();
}

// Searches every level from the first top-level row and returns the first item whose display text
// equals text. MatchFixedString without MatchCaseSensitive ignores case. An empty result gives
// value(0) as a default, invalid QModelIndex.
QModelIndex find(TNetworkTree &tree, const QString &text)
{
    const QModelIndexList found = tree.Model().match(tree.Model().index(0, 0), Qt::DisplayRole,
        text, 1, Qt::MatchRecursive | Qt::MatchFixedString);
    return found.value(0);
}

} // namespace

class TestGuiConnect : public QObject
{
    Q_OBJECT

private slots:
    void showsItsLinesWithTheTreeDisabled()
    {
        TfrmConnect dialog(nullptr, sampleTree());
        dialog.show();
        // The widgets are found by object name, so renaming them in the form breaks these tests.
        auto *list = dialog.findChild<QListWidget *>(QStringLiteral("lbxSelect"));
        auto *tree = dialog.findChild<QTreeView *>(QStringLiteral("VSNetTreeView"));
        QVERIFY(list && tree);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Connect..."));
        QStringList lines;
        for (int row = 0; row < list->count(); ++row)
            lines << list->item(row)->text();
        QCOMPARE(lines,
            (QStringList { "Local Nimbrel servers", "Remote Nimbrel servers", "Do Nothing" }));
        // The first line starts selected and the tree starts disabled.
        QCOMPARE(list->currentRow(), 0);
        QVERIFY(!tree->isEnabled());

        // Remote enables the tree and lists the computers, sorted; another line disables it.
        list->setCurrentRow(TfrmConnect::Remote);
        QVERIFY(tree->isEnabled());
        // Selecting Remote starts the enumeration; QTRY_VERIFY spins the event loop until the
        // zero-delay timers of both sources have fired.
        QTRY_VERIFY(!dialog.Tree().IsRunning());
        QCOMPARE(dialog.Tree().Paths(),
            (QStringList { "Local network/local/office.local", "Suite nodes/Hydro/Dam1",
                "Suite nodes/Hydro/river2" }));
        // KindOf tells domain rows and network (source) rows apart; okAndCancel relies on this
        // distinction to refuse those rows.
        QCOMPARE(TNetworkTree::KindOf(find(dialog.Tree(), "Hydro")), TNetworkTree::Domain);
        QCOMPARE(TNetworkTree::KindOf(find(dialog.Tree(), "Suite nodes")), TNetworkTree::Network);
        // No busy cursor is left behind once the enumeration ends.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        list->setCurrentRow(TfrmConnect::DoNothing);
        QVERIFY(!tree->isEnabled());
    }

    void okAndCancel_data()
    {
        QTest::addColumn<int>("line"); // -1: no line selected
        QTest::addColumn<QString>("treeNode"); // empty: none selected; "+name": typed
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("computer");
        QTest::addColumn<QString>("errorBox");

        const QString invalid = TfrmConnect::InvalidNodeText;
        QTest::newRow("local") << 0 << "" << false << true << 0 << ""
                               << "";
        QTest::newRow("do nothing") << 2 << "" << false << true << 2 << ""
                                    << "";
        QTest::newRow("no line: the list turns red") << -1 << "" << false << false << 0 << ""
                                                     << "";
        QTest::newRow("remote, a computer") << 1 << "Dam1" << false << true << 1 << "Dam1"
                                            << "";
        QTest::newRow("remote, a typed name")
            << 1 << "+node7.example" << false << true << 1 << "node7.example"
            << "";
        // An error box appears, yet the dialog still closes with Remote and an empty computer.
        QTest::newRow("remote, a typed name that no bus address may carry")
            << 1 << "+evil,port=22" << false << true << 1 << "" << invalid;
        QTest::newRow("remote, no computer: this computer") << 1 << "" << false << true << 1 << ""
                                                            << "";
        // Workgroup and network rows keep the dialog open after the error box. Choice 0 is never
        // compared here, because ok is false.
        QTest::newRow("remote, a workgroup")
            << 1 << "Hydro" << false << false << 0 << "" << invalid;
        QTest::newRow("remote, a network")
            << 1 << "Suite nodes" << false << false << 0 << "" << invalid;
        QTest::newRow("cancel") << 1 << "Dam1" << true << true << 0 << ""
                                << "";
    }

    // SelectNode runs the dialog modally, so every interaction is scheduled first through
    // whenModal and carried out from inside that modal loop.
    void okAndCancel()
    {
        QFETCH(int, line);
        QFETCH(QString, treeNode);
        QFETCH(bool, cancel);
        QFETCH(bool, closes);
        QFETCH(int, choice);
        QFETCH(QString, computer);
        QFETCH(QString, errorBox);

        TfrmConnect dialog(nullptr, sampleTree());
        auto *list = dialog.findChild<QListWidget *>(QStringLiteral("lbxSelect"));
        auto *tree = dialog.findChild<QTreeView *>(QStringLiteral("VSNetTreeView"));
        QString shownError;
        bool stayedOpen = false;
        bool listWasRed = false;
        // With open set to null, any modal counts, and the first one is the dialog itself once
        // SelectNode shows it.
        whenModal(
            [&](QWidget *modal) {
                // For -1 both the selection and the current row are cleared, so OK finds no line
                // at all.
                if (line < 0) {
                    list->clearSelection();
                    list->setCurrentRow(-1);
                } else {
                    list->setCurrentRow(line);
                }
                QTRY_VERIFY(!dialog.Tree().IsRunning());
                // The hook for the box is armed before the click because the click blocks inside
                // the box's own modal loop. Passing modal makes the hook skip the dialog and
                // answer only the box on top of it.
                if (!errorBox.isEmpty())
                    whenModal(
                        [&](QWidget *box) {
                            shownError = static_cast<QMessageBox *>(box)->text();
                            static_cast<QMessageBox *>(box)->accept();
                        },
                        modal);
                // A leading '+' means the name is typed into edtComputer and Return is pressed
                // there, instead of choosing a tree row.
                if (treeNode.startsWith(QLatin1Char('+'))) {
                    auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("edtComputer"));
                    edit->setText(treeNode.mid(1));
                    QTest::keyClick(edit, Qt::Key_Return);
                } else if (!treeNode.isEmpty()) {
                    const QModelIndex node = find(dialog.Tree(), treeNode);
                    QVERIFY(node.isValid());
                    tree->setCurrentIndex(node);
                }
                auto *button = dialog.findChild<QPushButton *>(
                    cancel ? QStringLiteral("btnCancel") : QStringLiteral("btnOK"));
                button->click();
                // Read right after the click and before the reject below, so it reflects only what
                // OK or Cancel did.
                stayedOpen = dialog.isVisible();
                // A plain red base colour is how the dialog marks the list when no line is chosen.
                listWasRed = list->palette().color(QPalette::Base) == QColor(Qt::red);
                // A dialog that stayed open is rejected so that SelectNode returns and the checks
                // below can run.
                if (stayedOpen)
                    dialog.reject();
            },
            nullptr);
        TfrmConnect::Choice chosen = TfrmConnect::Local;
        // Preset so the test can show that a refused or cancelled run leaves it untouched.
        QString chosenComputer = QStringLiteral("unchanged");
        const bool ok = dialog.SelectNode(chosen, chosenComputer);
        QCOMPARE(!stayedOpen, closes);
        QCOMPARE(shownError, errorBox);
        QCOMPARE(listWasRed, line < 0);
        // SelectNode reports success only when the dialog closed through OK.
        QCOMPARE(ok, closes && !cancel);
        if (ok) {
            QCOMPARE(int(chosen), choice);
            QCOMPARE(chosenComputer, computer);
        } else {
            QCOMPARE(chosenComputer, QStringLiteral("unchanged"));
        }
    }

    // The failing source's error shows as a message box found by object name, and the computers
    // already listed stay.
    void enumerationErrorKeepsWhatWasFound()
    {
        TfrmConnect dialog(nullptr, sampleTree(QStringLiteral("no daemon")));
        dialog.show();
        auto *list = dialog.findChild<QListWidget *>(QStringLiteral("lbxSelect"));
        list->setCurrentRow(TfrmConnect::Remote);
        QTRY_VERIFY(!dialog.Tree().IsRunning());
        // A QPointer becomes null when the box is deleted, which the last wait depends on.
        QPointer<QMessageBox> box;
        QTRY_VERIFY((box = dialog.findChild<QMessageBox *>(QStringLiteral("EnumerationError"))));
        QCOMPARE(box->text(), QStringLiteral("WNetEnumResource Error"));
        QVERIFY(box->informativeText().contains(QStringLiteral("no daemon")));
        // All three paths remain, including the one the failing source sent before its error.
        QCOMPARE(dialog.Tree().Paths().size(), 3);
        box->accept();
        QTRY_VERIFY(!box);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void oneEnumerationAtATimeAndTypedNamesStay()
    {
        auto tree = std::make_unique<TNetworkTree>();
        auto source = std::make_unique<ListedSource>(
            QStringLiteral("Suite nodes"), QStringLiteral("Hydro"), QStringList { "b", "a" });
        ListedSource *counted = source.get();
        tree->AddSource(std::move(source));
        // The second Refresh returns false while the first is still running, and it does not start
        // the source again: starts stays at 1.
        QVERIFY(tree->Refresh());
        QVERIFY(!tree->Refresh()); // still running
        QTRY_VERIFY(!tree->IsRunning());
        QCOMPARE(counted->starts, 1);
        // Typed names are trimmed, kept once regardless of case and dropped when blank. They
        // appear under "Other computers/Typed names" only after the next Refresh: "  typed1 " and
        // "TYPED1" give the single path ending in typed1.
        tree->AddTypedName(QStringLiteral("  typed1 "));
        tree->AddTypedName(QStringLiteral("TYPED1"));
        tree->AddTypedName(QStringLiteral(" "));
        QVERIFY(tree->Refresh());
        QTRY_VERIFY(!tree->IsRunning());
        // The source sent b before a; the paths come back sorted.
        QCOMPARE(tree->Paths(),
            (QStringList { "Other computers/Typed names/typed1", "Suite nodes/Hydro/a",
                "Suite nodes/Hydro/b" }));
    }
};

QTEST_MAIN(TestGuiConnect)
#include "tst_gui_connect.moc"
