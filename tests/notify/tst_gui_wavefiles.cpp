/*
 * Drives the alarm wave-file dialog through its controls and checks what it shows and what it
 * writes back into the TSoundRec it was built on. Each test builds a fresh record and dialog, and
 * the record is expected to change only on an accepted OK, with one exception: a successful browse
 * writes the last media directory at once. SetFilePicker swaps the file browser for a
 * BrowserRecorder, so no real file dialog opens. Files that must exist are created empty in one
 * temporary directory shared by every test of the object.
 */
#include "core/TSoundRec.h"
#include "notify/sound/ui/TfrmAlarmWaves.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

// What the dialog asked the file browser, and what the browser answers.
struct BrowserRecorder
{
    // Counts the dialog's calls to the picker; each browse click is expected to make exactly one.
    int calls = 0;
    QString directory;
    QString fileName;
    QString filter;
    QString answer; // empty: the operator cancels

    // The callback captures this recorder by pointer, so the recorder must stay alive while the
    // dialog may still call it. Each call overwrites the recorded arguments and returns answer.
    TfrmAlarmWaves::FilePicker picker()
    {
        return [this](QWidget *, const QString &dir, const QString &name, const QString &f) {
            ++calls;
            directory = dir;
            fileName = name;
            filter = f;
            return answer;
        };
    }
};

// An empty file is enough for the dialog's existence check. Opening write-only also truncates a
// file left by an earlier test; false means the file could not be created.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// Object-name suffixes of the eleven rows in dialog order, so index r names row r: 0 is HighHigh,
// 2 Low, 5 ROC, 8 Avg and 10 NoData. Loops up to RowCount index this array, so RowCount must not
// exceed its size.
const char *const rowNames[] = { "HighHigh", "High", "Low", "LowLow", "Text", "ROC", "NoChange",
    "StdDev", "Avg", "App", "NoData" };

} // namespace

class tst_GuiWaveFiles : public QObject
{
    Q_OBJECT

private slots:
    // Every helper path lives under m_dir, so no test can run if it was not created.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void controlsInOrder();
    void loadsFromSettingsAndAppliesRowRule();
    void clickingCheckBoxRunsRowRule();
    void browseStartsIn_data();
    void browseStartsIn();
    void browsePickKeepsMediaDirEvenOnCancel();
    void browseCancelledChangesNothing();
    void okRefusesWhileACheckedFileIsMissing_data();
    void okRefusesWhileACheckedFileIsMissing();
    void okStoresEveryRow();
    void cancelStoresNothingAndEditsStay();
    void statusBarShowsTheHint();

private:
    // The directory and its files last until the test object is destroyed, so a name reused by
    // several tests points at the same file.
    QString file(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

void tst_GuiWaveFiles::controlsInOrder()
{
    TSoundRec sounds;
    TfrmAlarmWaves dialog(sounds);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Alarm Wave File Selections"));
    const QStringList captions { "High High:", "High:", "Low:", "Low Low:", "Text Match:",
        "Rate of Change:", "No Change:", "Standard Deviation :", "Average :", "No App Heartbeat:",
        "No Data:" };
    // Each row is looked up twice: by object name (prefix plus the rowNames suffix) and by index
    // through CheckBox, Field and BrowseButton. Equal pointers prove the index order matches the
    // name order, and the caption list fixes the visible order.
    for (int r = 0; r < TfrmAlarmWaves::RowCount; ++r) {
        const QString name = QLatin1String(rowNames[r]);
        auto *check = dialog.findChild<QCheckBox *>(QStringLiteral("cbx") + name);
        auto *field = dialog.findChild<QLineEdit *>(QStringLiteral("edt") + name);
        auto *browse = dialog.findChild<QToolButton *>(QStringLiteral("btnBrowse") + name);
        QVERIFY2(check && field && browse, qPrintable(name));
        QCOMPARE(check, dialog.CheckBox(r));
        QCOMPARE(field, dialog.Field(r));
        QCOMPARE(browse, dialog.BrowseButton(r));
        QCOMPARE(check->text(), captions.at(r));
        QCOMPARE(browse->text(), QStringLiteral("..."));
        QCOMPARE(browse->toolTip(), QStringLiteral("Click to browse for audio files."));
    }
    QStringList labels;
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        labels << label->text();
    QVERIFY(labels.contains(QStringLiteral("Alarms")));
    QVERIFY(labels.contains(QStringLiteral("Audio Files")));
    QCOMPARE(
        dialog.findChild<QPushButton *>(QStringLiteral("btnOK"))->text(), QStringLiteral("OK"));
    QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("btnCancel"))->text(),
        QStringLiteral("Cancel"));
    // The picker receives this fixed filter; browseStartsIn compares against the same value.
    QCOMPARE(TfrmAlarmWaves::FileDialogFilter(),
        QStringLiteral("Windows audio files(*.wav *.mid *.rmi *.midi *.wma *.mp3)"));
}

void tst_GuiWaveFiles::loadsFromSettingsAndAppliesRowRule()
{
    // Every other kind enabled, each with its own file: a row mixed up with another shows.
    TSoundRec sounds;
    // Each kindKeys entry holds member pointers to a kind's enable flag and wave path, plus a key
    // name. The test treats entry r as dialog row r.
    const auto keys = TSoundRec::kindKeys();
    for (size_t r = 0; r < keys.size(); ++r) {
        // Even rows are on and odd rows off, and each path carries its own key name. A row that
        // read another kind's members would show the wrong text or state.
        sounds.*keys[r].enable = r % 2 == 0;
        sounds.*keys[r].wave = QStringLiteral("/snd/%1.wav").arg(QLatin1String(keys[r].waveKey));
    }
    TfrmAlarmWaves dialog(sounds);
    for (int r = 0; r < TfrmAlarmWaves::RowCount; ++r) {
        const bool on = r % 2 == 0;
        QCOMPARE(dialog.CheckBox(r)->isChecked(), on);
        QCOMPARE(dialog.Field(r)->text(),
            QStringLiteral("/snd/%1.wav").arg(QLatin1String(keys[size_t(r)].waveKey)));
        // The row rule: a field and its browse button are enabled exactly when the row's box is
        // checked.
        QCOMPARE(dialog.Field(r)->isEnabled(), on);
        QCOMPARE(dialog.BrowseButton(r)->isEnabled(), on);
    }
}

void tst_GuiWaveFiles::clickingCheckBoxRunsRowRule()
{
    TSoundRec sounds;
    TfrmAlarmWaves dialog(sounds);
    dialog.show();
    // A real mouse click needs an exposed window. The point x=5 at half height lies inside the
    // check box's own area, so the click toggles it.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCheckBox *low = dialog.findChild<QCheckBox *>(QStringLiteral("cbxLow"));
    // Index 2 is the Low row. A default record leaves every row unchecked, so its field starts
    // disabled.
    QVERIFY(!dialog.Field(2)->isEnabled());
    QTest::mouseClick(low, Qt::LeftButton, {}, QPoint(5, low->height() / 2));
    QVERIFY(low->isChecked());
    QVERIFY(dialog.Field(2)->isEnabled());
    QVERIFY(dialog.BrowseButton(2)->isEnabled());
    QVERIFY(!dialog.Field(1)->isEnabled()); // other rows untouched
    QTest::mouseClick(low, Qt::LeftButton, {}, QPoint(5, low->height() / 2));
    QVERIFY(!dialog.Field(2)->isEnabled());
    QVERIFY(!dialog.BrowseButton(2)->isEnabled());
    // Toggling changes only the controls; the record still equals a default one.
    QVERIFY(sounds == TSoundRec()); // clicks store nothing
}

void tst_GuiWaveFiles::browseStartsIn_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("lastMediaDir");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("fileName");

    const QString appDir = QCoreApplication::applicationDirPath();
    // Each row gives the High field's text, the record's LastMediaDir, and the directory and file
    // name the picker must receive. The text is split at its last slash and each part trimmed: "
    // /srv/sounds /alarm.wav" gives "/srv/sounds" and "alarm.wav", and "/alarm.wav" gives "/". An
    // empty directory part falls back to LastMediaDir, and to the program's directory when that is
    // empty too.
    QTest::newRow("field's directory") << "/srv/sounds/alarm.wav"
                                       << "/media/last"
                                       << "/srv/sounds"
                                       << "alarm.wav";
    QTest::newRow("field's directory trimmed") << " /srv/sounds /alarm.wav"
                                               << "/media/last"
                                               << "/srv/sounds"
                                               << "alarm.wav";
    QTest::newRow("root directory") << "/alarm.wav"
                                    << "/media/last"
                                    << "/"
                                    << "alarm.wav";
    QTest::newRow("bare name: last media dir") << "alarm.wav"
                                               << "/media/last"
                                               << "/media/last"
                                               << "alarm.wav";
    QTest::newRow("empty field: last media dir") << ""
                                                 << "/media/last"
                                                 << "/media/last"
                                                 << "";
    // applicationDirPath is read while the table is built, and it is the expected start when the
    // field and LastMediaDir are both empty.
    QTest::newRow("nothing: program's directory") << ""
                                                  << "" << appDir << "";
    // The directory part of "  /x.wav" is two blanks, which count as empty after trimming.
    QTest::newRow("blank directory part: program's directory") << "  /x.wav"
                                                               << "" << appDir << "x.wav";
}

void tst_GuiWaveFiles::browseStartsIn()
{
    QFETCH(QString, field);
    QFETCH(QString, lastMediaDir);
    QFETCH(QString, directory);
    QFETCH(QString, fileName);

    TSoundRec sounds;
    // Enabling the High row keeps its browse button enabled, since a disabled button ignores the
    // click.
    sounds.HighEnable = true;
    sounds.HighWave = field;
    sounds.LastMediaDir = lastMediaDir;
    TfrmAlarmWaves dialog(sounds);
    BrowserRecorder browser;
    dialog.SetFilePicker(browser.picker());

    QTest::mouseClick(
        dialog.findChild<QToolButton *>(QStringLiteral("btnBrowseHigh")), Qt::LeftButton);
    // One click gives one picker call, carrying the derived directory, the file name and the fixed
    // filter.
    QCOMPARE(browser.calls, 1);
    QCOMPARE(browser.directory, directory);
    QCOMPARE(browser.fileName, fileName);
    QCOMPARE(browser.filter, TfrmAlarmWaves::FileDialogFilter());
}

void tst_GuiWaveFiles::browsePickKeepsMediaDirEvenOnCancel()
{
    // Only the folder is created; siren.mp3 itself is never written.
    QVERIFY(QDir().mkpath(file(QStringLiteral("picked"))));
    const QString picked = file(QStringLiteral("picked/siren.mp3"));
    TSoundRec sounds;
    sounds.NoDataEnable = true;
    sounds.LastMediaDir = QStringLiteral("/old");
    TfrmAlarmWaves dialog(sounds);
    BrowserRecorder browser;
    browser.answer = picked;
    dialog.SetFilePicker(browser.picker());

    QTest::mouseClick(
        dialog.findChild<QToolButton *>(QStringLiteral("btnBrowseNoData")), Qt::LeftButton);
    // Index 10 is the NoData row, and the picked path goes straight into its field.
    QCOMPARE(dialog.Field(10)->text(), picked);
    // The picked file's folder reaches the record's LastMediaDir right away, before any OK.
    QCOMPARE(sounds.LastMediaDir, file(QStringLiteral("picked")));

    dialog.reject();
    QCOMPARE(sounds.LastMediaDir, file(QStringLiteral("picked"))); // stays
    QCOMPARE(sounds.NoDataWave, QString()); // the file name itself is not stored
}

// An empty picker answer means the operator cancelled. The picker is still called once, but the
// field keeps its text and LastMediaDir is untouched.
void tst_GuiWaveFiles::browseCancelledChangesNothing()
{
    TSoundRec sounds;
    sounds.AverageEnable = true;
    sounds.AverageWave = QStringLiteral("/keep/me.wav");
    sounds.LastMediaDir = QStringLiteral("/old");
    TfrmAlarmWaves dialog(sounds);
    BrowserRecorder browser;
    dialog.SetFilePicker(browser.picker());
    QTest::mouseClick(
        dialog.findChild<QToolButton *>(QStringLiteral("btnBrowseAvg")), Qt::LeftButton);
    QCOMPARE(browser.calls, 1);
    // Index 8 is the Avg row, whose button was clicked.
    QCOMPARE(dialog.Field(8)->text(), QStringLiteral("/keep/me.wav"));
    QCOMPARE(sounds.LastMediaDir, QStringLiteral("/old"));
}

void tst_GuiWaveFiles::okRefusesWhileACheckedFileIsMissing_data()
{
    QTest::addColumn<QString>("highFile"); // row "High:" is checked with this file
    // Three ways a checked file counts as missing: no name, a path that does not exist, and an
    // existing path that is a directory.
    QTest::newRow("empty name") << QString();
    QTest::newRow("missing file") << QStringLiteral("/nonexistent/high.wav");
    QTest::newRow("directory") << QStringLiteral("/");
}

void tst_GuiWaveFiles::okRefusesWhileACheckedFileIsMissing()
{
    QFETCH(QString, highFile);
    // present.wav is created empty; the check only asks whether it exists.
    const QString present = file(QStringLiteral("present.wav"));
    QVERIFY(touch(present));

    TSoundRec sounds;
    sounds.HighHighEnable = true;
    sounds.HighHighWave = QStringLiteral("/nonexistent/first.wav"); // fixed below
    sounds.HighEnable = true;
    sounds.HighWave = highFile;
    sounds.LowWave = QStringLiteral("/nonexistent/unchecked.wav"); // unchecked: not tested
    sounds.TextEnable = true;
    sounds.TextWave = present;
    // A copy for comparison: while OK is refused, the record must stay exactly as it was.
    const TSoundRec before = sounds;

    TfrmAlarmWaves dialog(sounds);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("btnOK"));
    // Rows 0 (HighHigh) and 1 (High) are checked with missing files, row 4 (Text) is checked with
    // an existing one, and row 2 (Low) is unchecked.
    QTest::mouseClick(ok, Qt::LeftButton);

    // Every checked row was tested: both missing ones are red, the present one is not.
    QVERIFY(dialog.IsMarkedMissing(0));
    QVERIFY(dialog.IsMarkedMissing(1));
    QVERIFY(!dialog.IsMarkedMissing(2));
    QVERIFY(!dialog.IsMarkedMissing(4));
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), 0);
    QVERIFY(sounds == before);

    // Fixing one row clears its colour on the next OK; the other stays red.
    dialog.Field(0)->setText(present);
    // The second OK tests every checked row again, so row 0's mark clears while row 1 keeps its
    // own.
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(!dialog.IsMarkedMissing(0));
    QVERIFY(dialog.IsMarkedMissing(1));
    QVERIFY(dialog.isVisible());
    QVERIFY(sounds == before);

    // Unchecking the missing row lets OK through.
    dialog.CheckBox(1)->setChecked(false);
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Accepting stores the unchecked High row's flag as off but keeps its text as typed, even an
    // empty or missing path.
    QVERIFY(!sounds.HighEnable);
    QCOMPARE(sounds.HighWave, highFile);
    QCOMPARE(sounds.HighHighWave, present);
}

void tst_GuiWaveFiles::okStoresEveryRow()
{
    QStringList files;
    for (int r = 0; r < TfrmAlarmWaves::RowCount; ++r) {
        files << file(QStringLiteral("row%1.wav").arg(r));
        QVERIFY(touch(files.last()));
    }
    TSoundRec sounds;
    TfrmAlarmWaves dialog(sounds);
    for (int r = 0; r < TfrmAlarmWaves::RowCount; ++r) {
        // Row 3 (LowLow) is left unchecked with a path that does not exist. Unchecked rows are not
        // tested, so it must not block acceptance.
        dialog.CheckBox(r)->setChecked(r != 3);
        dialog.Field(r)->setText(r == 3 ? QStringLiteral("/not/checked.wav") : files.at(r));
    }
    // Runs the acceptance check directly, without showing the dialog or clicking OK.
    dialog.AcceptIfFilesExist();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    const auto keys = TSoundRec::kindKeys();
    for (int r = 0; r < TfrmAlarmWaves::RowCount; ++r) {
        // Every row is written back: each flag as checked and each path as typed, including the
        // unchecked row's.
        QCOMPARE(sounds.*keys[size_t(r)].enable, r != 3);
        QCOMPARE(sounds.*keys[size_t(r)].wave,
            r == 3 ? QStringLiteral("/not/checked.wav") : files.at(r));
    }
}

void tst_GuiWaveFiles::cancelStoresNothingAndEditsStay()
{
    const QString present = file(QStringLiteral("kept.wav"));
    QVERIFY(touch(present));
    TSoundRec sounds;
    TfrmAlarmWaves dialog(sounds);
    dialog.show();
    dialog.CheckBox(5)->setChecked(true);
    dialog.Field(5)->setText(present);
    // Cancel closes with Rejected and must leave the default record untouched.
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("btnCancel")), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(sounds == TSoundRec());

    // Shown again: the unsaved edits are still there (the controls load only once).
    dialog.show();
    // Row 5 (ROC) still shows the check and path set before Cancel.
    QVERIFY(dialog.CheckBox(5)->isChecked());
    QCOMPARE(dialog.Field(5)->text(), present);
}

void tst_GuiWaveFiles::statusBarShowsTheHint()
{
    TSoundRec sounds;
    sounds.ROCEnable = true;
    TfrmAlarmWaves dialog(sounds);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QToolButton *browse = dialog.findChild<QToolButton *>(QStringLiteral("btnBrowseROC"));
    // A synthetic enter event, giving the same point in button, window and global coordinates,
    // takes the place of moving the mouse onto the button. The dialog then shows the button's
    // tooltip text in its status bar.
    QEnterEvent enter(
        QPointF(2, 2), browse->mapTo(&dialog, QPointF(2, 2)), browse->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(browse, &enter);
    QCOMPARE(
        dialog.StatusBar()->currentMessage(), QStringLiteral("Click to browse for audio files."));
    // Leaving the button must clear the status bar message.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(browse, &leave);
    QCOMPARE(dialog.StatusBar()->currentMessage(), QString());
}

// QTEST_MAIN creates a QApplication, which the tests need because they show widgets.
QTEST_MAIN(tst_GuiWaveFiles)
#include "tst_gui_wavefiles.moc"
