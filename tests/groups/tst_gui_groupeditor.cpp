/*
 * Drives the alarm notification group editor window through its widgets and checks the group list,
 * the shown controls and the recorded prompts. The Editor fixture joins a fake setup source with
 * two stations, a group list built from names, and a RecordingPrompts object that stands in for
 * every question, error box and dialog, so no test blocks on user input. Most tests call open()
 * and then click widgets directly. Tests that need the modal Edit loop queue their clicks on a
 * zero-delay timer that fires inside that loop. Data-driven tests pair each _data slot with its
 * test slot, one row per case.
 */
#include "FakeSettingSource.h"
#include "core/TSoundRec.h"
#include "groups/TAlarmGrpList.h"
#include "groups/ui/TfrmAlarmGroups.h"
#include "notify/sound/ui/TfrmAlarmWaves.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Answers the window's questions as told and records what it asked and showed.
struct RecordingPrompts final : TfrmAlarmGroups::Prompts
{
    // Returned by Confirm. Tests set it false to check that a refused delete leaves the list as it
    // was.
    bool confirmAnswer = true;
    // Returned by AskYesNo, which answers the "Save all current parameters?" question asked on a
    // group change.
    bool yesNoAnswer = true;
    QStringList asked; // confirmations and questions, in order
    // Texts passed to ShowError, in order. Tests compare the whole list, so one expected error
    // means exactly one entry.
    QStringList errors;
    QStringList dialogs; // titles of the dialogs run

    // Records the question and gives the preset answer. The delete and delete-all questions arrive
    // here.
    bool Confirm(QWidget *, const QString &text) override
    {
        asked.append(text);
        return confirmAnswer;
    }
    // Records the question like Confirm but answers from yesNoAnswer, so confirmations and save
    // questions can be answered differently in one test.
    bool AskYesNo(QWidget *, const QString &text) override
    {
        asked.append(text);
        return yesNoAnswer;
    }
    void ShowError(QWidget *, const QString &text) override { errors.append(text); }
    // Records the title and returns Rejected without executing the dialog, so no modal loop
    // starts. soundButtonOpensWaveDialog reads these titles to see which wave dialog was chosen.
    int RunDialog(QDialog &dialog) override
    {
        dialogs.append(dialog.windowTitle());
        return QDialog::Rejected;
    }
};

// Row texts from top to bottom, so a whole list can be compared at once.
QStringList lines(const QListWidget *list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts.append(list->item(row)->text());
    return texts;
}

// Group names in list order, for comparing the list after New and Delete.
QStringList names(const TAlarmGrpList &groups)
{
    QStringList texts;
    for (int i = 0; i < groups.count(); ++i)
        texts.append(groups.item(i)->Name);
    return texts;
}

// Item texts of a combo box in order, including any blank entry.
QStringList comboTexts(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts.append(box->itemText(i));
    return texts;
}

// Searches only the top level and returns the first node whose column 0 matches, or nullptr.
// Leaves must be reached with child().
QTreeWidgetItem *topNode(QTreeWidget *tree, const QString &text)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == text)
            return tree->topLevelItem(i);
    return nullptr;
}

// The editor on a group list, with the setup server's stations and recorded prompts.
struct Editor
{
    // Declared before window, so it exists when window is constructed from it.
    FakeSettingSource setup;
    TSoundRec sounds;
    // Not passed to the window at construction; Open and Edit receive it later.
    TAlarmGrpList groups;
    RecordingPrompts prompts;
    // The window takes the setup source and sound record, and both are built first because members
    // are constructed in declaration order.
    TfrmAlarmGroups window { setup, sounds };

    explicit Editor(const QStringList &groupNames = {})
    {
        // ST2's sensor text holds an empty entry between S1 and S3. treeViewsFromSetupServer
        // expects it to show as "<NULL>", and addingToSelection expects it to add nothing.
        setup.SetStations({ { "ST1", "S1,S2" }, { "ST2", "S1,,S3" } });
        for (const QString &name : groupNames)
            groups.append(name);
        // Installed before any Open, so every question from the first shown group onward reaches
        // the recorder.
        window.SetPrompts(&prompts);
    }

    void open()
    {
        // Loads the list into the controls. Tests that need the window's own modal loop call Edit
        // instead.
        window.Open(groups);
        window.show();
    }

    // Selects a group as the operator would.
    void chooseGroup(int index) { window.CBox_Group->setCurrentIndex(index); }
};

} // namespace

// Each private slot is one Qt Test case. A slot ending in _data supplies the rows for the slot of
// the same name.
class tst_GuiGroupEditor : public QObject
{
    Q_OBJECT

private slots:
    void controlsAndTexts();
    void opensOnFirstGroup();
    void noGroupsDisablesEverythingAndNewCreatesOne();
    void newTakesNextNumber_data();
    void newTakesNextNumber();
    void newRefusesNamesThatAreNotNumbers_data();
    void newRefusesNamesThatAreNotNumbers();
    void newStoresTheSelectedGroupFirst();
    void checkBoxRule_data();
    void checkBoxRule();
    void channelButtonsStayDisabledWithoutTheirDialog();
    void groupChangeAsksOnlyAfterRelevantClicks_data();
    void groupChangeAsksOnlyAfterRelevantClicks();
    void sensorsShownAndStoredOnlyWithSensorAlarms();
    void saveStoresEveryCheckBox();
    void disabledGroupsAreMarked();
    void deleteAsksAndRemoves();
    void deleteAllAsksAndEmpties();
    void okStoresAndAccepts();
    void closingByTitleBarKeepsStoredChanges();
    void treeViewsFromSetupServer();
    void addingToSelection();
    void removingAndMovingSelection();
    void channelDialogsEditACopy();
    void soundButtonOpensWaveDialog();
    void badSetupAnswersLeaveAnEmptyTree();
    void escalationFields_data();
    void escalationFields();
};

// Controls are looked up by objectName, so renaming an object breaks this test even when the
// caption stays the same.
void tst_GuiGroupEditor::controlsAndTexts()
{
    Editor e;
    QCOMPARE(e.window.windowTitle(), QStringLiteral("Alarm Notification Group Settings"));
    const std::pair<const char *, const char *> texts[] = { { "Btn_New", "New" },
        { "Btn_Delete", "Delete" }, { "Btn_DeleteAll", "Delete All" }, { "Btn_Save", "Save" },
        { "Btn_OK", "OK" }, { "Btn_Cancel", "Cancel" }, { "CKBox_Enable", "Enable" },
        { "CKBox_Emails", "E-Mail" }, { "CKBox_Fax", "Fax" }, { "CKBox_Sound", "Wave File" },
        { "CKBox_Pagers", "Pager" }, { "CKBox_Voice", "Voice Calls" },
        { "CKBox_Webhook", "Web Hooks" }, { "BitBtn_Webhook", "Settings" },
        { "CKBox_Sensors", "Sensor Alarm Messages" }, { "CKBox_System", "System Alarm Messages" },
        { "BitBtn_Email", "Settings" }, { "BitBtn_Sound", "Settings" } };
    for (const auto &[name, text] : texts) {
        // QAbstractButton matches both the check boxes and the push buttons in one lookup.
        auto *button = e.window.findChild<QAbstractButton *>(QLatin1String(name));
        QVERIFY2(button, name);
        QCOMPARE(button->text(), QLatin1String(text));
    }
    // These controls are only checked for existence; their texts are set elsewhere or change at
    // run time.
    for (const char *name : { "CBox_Group", "cbxView", "tvwLeftTree", "lbxSiteSensors",
             "Label_TotalInGroup", "BitBtnAdd", "BitBtnAddAll", "BitBtnDelete", "BitBtnDeleteAll",
             "BitBtnMoveUp", "BitBtnMoveDown", "BitBtn_Fax", "BitBtn_Pager", "BitBtn_Voice" })
        QVERIFY2(e.window.findChild<QWidget *>(QLatin1String(name)), name);
    QCOMPARE(e.window.GroupBox_SiteSensors->title(), QStringLiteral("Site-Sensor Selections"));
    // Checked without open(), so Cancel is hidden from construction on.
    QVERIFY(e.window.Btn_Cancel->isHidden());
}

void tst_GuiGroupEditor::opensOnFirstGroup()
{
    Editor e({ "3", "7" });
    // Only the first group gets flags, so ticked boxes prove that group 0 is the one shown.
    e.groups.item(0)->EnableSystem = true;
    e.groups.item(0)->EnableEmail = true;
    e.open();
    QCOMPARE(comboTexts(e.window.CBox_Group), QStringList({ "3", "7" }));
    QCOMPARE(e.window.CBox_Group->currentIndex(), 0);
    QCOMPARE(e.window.GroupIndex(), 0);
    QVERIFY(e.window.CKBox_Enable->isEnabled());
    // Enable is ticked from the group's default EnableGroup, which Editor's append leaves on.
    QVERIFY(e.window.CKBox_Enable->isChecked());
    QVERIFY(e.window.CKBox_System->isChecked());
    QVERIFY(e.window.CKBox_Emails->isChecked());
    QVERIFY(!e.window.CKBox_Fax->isChecked());
    QCOMPARE(e.window.cbxView->count(), 2);
    QCOMPARE(e.window.cbxView->itemText(0), QStringLiteral("View By Stations"));
    QCOMPARE(e.window.cbxView->itemText(1), QStringLiteral("View By Sensors"));
    QCOMPARE(e.window.cbxView->currentIndex(), 0);
    // Showing a group is not an edit, so nothing is pending.
    QVERIFY(e.window.IsSaved());
}

void tst_GuiGroupEditor::noGroupsDisablesEverythingAndNewCreatesOne()
{
    Editor e;
    e.open();
    // With an empty list the window shows no group and uses -1 as the index.
    QCOMPARE(e.window.GroupIndex(), -1);
    QCOMPARE(e.window.CBox_Group->currentIndex(), -1);
    for (QWidget *w : std::initializer_list<QWidget *> { e.window.CKBox_Enable,
             e.window.GroupBox_Options, e.window.GroupBox_Messages, e.window.GroupBox_SiteSensors })
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(!e.window.CKBox_Enable->isChecked());

    // Nothing to delete or store: no question, no error.
    e.window.Btn_Delete->click();
    e.window.Btn_DeleteAll->click();
    e.window.Btn_Save->click();
    // Deselecting the combo when nothing is shown must not raise the save question either.
    e.chooseGroup(-1);
    QVERIFY(e.prompts.asked.isEmpty());
    QVERIFY(e.prompts.errors.isEmpty());

    // On an empty list New starts numbering at "1".
    e.window.Btn_New->click();
    QCOMPARE(names(e.groups), QStringList { "1" });
    QCOMPARE(e.window.CBox_Group->currentText(), QStringLiteral("1"));
    QCOMPARE(e.window.GroupIndex(), 0);
    QVERIFY(e.window.CKBox_Enable->isEnabled());
    QVERIFY(e.window.CKBox_Enable->isChecked()); // a new group is on
    QVERIFY(e.window.GroupBox_Options->isEnabled());
    // Options open up but the sensor box stays disabled until Sensor Alarm Messages is ticked.
    QVERIFY(!e.window.GroupBox_SiteSensors->isEnabled()); // no sensor alarms yet
}

// The new name is one more than the largest integer name. {10, 3} gives 11, so the maximum counts,
// not the last entry. "-5" gives "-4", and "007" is read as 7 and gives "8" without zero padding.
void tst_GuiGroupEditor::newTakesNextNumber_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("created");

    QTest::newRow("1, 2 and 5") << QStringList { "1", "2", "5" } << "6";
    QTest::newRow("largest first") << QStringList { "10", "3" } << "11";
    QTest::newRow("only negative") << QStringList { "-5" } << "-4";
    QTest::newRow("leading zero") << QStringList { "007" } << "8";
}

void tst_GuiGroupEditor::newTakesNextNumber()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, created);

    Editor e(existing);
    e.open();
    e.window.Btn_New->click();
    QCOMPARE(names(e.groups), existing + QStringList { created });
    QCOMPARE(comboTexts(e.window.CBox_Group), names(e.groups));
    // The new group goes to the end and is selected, so its index equals the old count, e.g. 3
    // after "1", "2", "5".
    QCOMPARE(e.window.CBox_Group->currentIndex(), existing.size());
    QCOMPARE(e.window.GroupIndex(), existing.size());
    QVERIFY(e.prompts.asked.isEmpty());
    QVERIFY(e.prompts.errors.isEmpty());
}

// Every name must parse as an int. "99999999999" does not fit, and with "2147483647" the error
// quotes the would-be next name "2147483648", which does not fit either.
void tst_GuiGroupEditor::newRefusesNamesThatAreNotNumbers_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("error");

    QTest::newRow("letters") << QStringList { "1", "abc" } << "'abc' is not a valid integer value";
    QTest::newRow("empty name") << QStringList { "" } << "'' is not a valid integer value";
    QTest::newRow("decimal") << QStringList { "2.5" } << "'2.5' is not a valid integer value";
    QTest::newRow("too large") << QStringList { "99999999999" }
                               << "'99999999999' is not a valid integer value";
    QTest::newRow("no number after the largest")
        << QStringList { "2147483647" } << "'2147483648' is not a valid integer value";
}

void tst_GuiGroupEditor::newRefusesNamesThatAreNotNumbers()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, error);

    Editor e(existing);
    e.open();
    e.window.Btn_New->click();
    // Exactly one error box per refused New.
    QCOMPARE(e.prompts.errors, QStringList { error });
    QCOMPARE(names(e.groups), existing);
    QCOMPARE(comboTexts(e.window.CBox_Group), existing);
    // A refused New leaves the first group shown.
    QCOMPARE(e.window.GroupIndex(), 0);
}

// New first stores the ticks of the group being shown, then shows the new group with its own
// defaults.
void tst_GuiGroupEditor::newStoresTheSelectedGroupFirst()
{
    Editor e({ "1" });
    e.open();
    e.window.CKBox_System->click();
    e.window.CKBox_Fax->click();
    e.window.Btn_New->click();
    QVERIFY(e.groups.item(0)->EnableSystem);
    QVERIFY(e.groups.item(0)->EnableFax);
    // The new group shows its defaults, not the previous group's boxes.
    QVERIFY(!e.window.CKBox_System->isChecked());
    QVERIFY(!e.window.CKBox_Fax->isChecked());
    QVERIFY(!e.groups.item(1)->EnableSystem);
}

// Each row names the boxes clicked in order and the controls expected enabled afterwards. Every
// control not listed must be disabled. The last row clicks E-Mail twice, so only the sensor box
// stays open.
void tst_GuiGroupEditor::checkBoxRule_data()
{
    QTest::addColumn<QStringList>("ticked"); // check boxes clicked on
    QTest::addColumn<QStringList>("enabled"); // settings buttons and the selection box enabled

    QTest::newRow("nothing") << QStringList {} << QStringList {};
    QTest::newRow("e-mail") << QStringList { "CKBox_Emails" } << QStringList { "BitBtn_Email" };
    QTest::newRow("fax") << QStringList { "CKBox_Fax" } << QStringList { "BitBtn_Fax" };
    QTest::newRow("pager") << QStringList { "CKBox_Pagers" } << QStringList { "BitBtn_Pager" };
    QTest::newRow("voice alone enables voice and sound")
        << QStringList { "CKBox_Voice" } << QStringList { "BitBtn_Voice", "BitBtn_Sound" };
    QTest::newRow("sound") << QStringList { "CKBox_Sound" } << QStringList { "BitBtn_Sound" };
    QTest::newRow("web hooks") << QStringList { "CKBox_Webhook" }
                               << QStringList { "BitBtn_Webhook" };
    QTest::newRow("sensor alarms")
        << QStringList { "CKBox_Sensors" } << QStringList { "GroupBox_SiteSensors" };
    QTest::newRow("system alarms and enable change nothing")
        << QStringList { "CKBox_System", "CKBox_Enable" } << QStringList {};
    QTest::newRow("ticked and cleared again") << QStringList { "CKBox_Emails", "CKBox_Sensors",
        "CKBox_Emails" } << QStringList { "GroupBox_SiteSensors" };
}

void tst_GuiGroupEditor::checkBoxRule()
{
    QFETCH(QStringList, ticked);
    QFETCH(QStringList, enabled);

    Editor e({ "1" });
    e.groups.item(0)->EnableGroup = false; // "Enable" is clicked on below
    // Each channel's settings button needs a dialog handed in, so do-nothing dialogs are
    // installed. The sound button needs none.
    e.window.SetEmailDialog([](QWidget *, TEmailRec &) { return false; });
    e.window.SetFaxDialog([](QWidget *, TFaxRec &) { return false; });
    e.window.SetPagerDialog([](QWidget *, TPagerRec &) { return false; });
    e.window.SetVoiceDialog([](QWidget *, TVoiceRec &) { return false; });
    e.window.SetWebhookDialog([](QWidget *, TWebhookRec &) { return false; });
    e.open();
    for (const QString &name : ticked)
        e.window.findChild<QCheckBox *>(name)->click();

    // Checks both directions: listed controls are enabled and all others disabled.
    for (const char *name : { "BitBtn_Email", "BitBtn_Fax", "BitBtn_Pager", "BitBtn_Voice",
             "BitBtn_Webhook", "BitBtn_Sound", "GroupBox_SiteSensors" }) {
        QWidget *w = e.window.findChild<QWidget *>(QLatin1String(name));
        QCOMPARE(w->isEnabled(), enabled.contains(QLatin1String(name)));
    }
    // The rule also runs when a group is shown: the same state comes back from the stored group.
    e.window.Btn_Save->click();
    e.window.Btn_New->click();
    e.chooseGroup(0);
    // Rechecks a subset of the controls on the stored group.
    for (const char *name : { "BitBtn_Email", "BitBtn_Voice", "BitBtn_Webhook", "BitBtn_Sound",
             "GroupBox_SiteSensors" })
        QCOMPARE(e.window.findChild<QWidget *>(QLatin1String(name))->isEnabled(),
            enabled.contains(QLatin1String(name)));
}

// No channel dialogs are installed here, so the four channel buttons stay off even with their
// boxes ticked.
void tst_GuiGroupEditor::channelButtonsStayDisabledWithoutTheirDialog()
{
    Editor e({ "1" });
    e.open();
    for (QCheckBox *box :
        { e.window.CKBox_Emails, e.window.CKBox_Fax, e.window.CKBox_Pagers, e.window.CKBox_Voice })
        box->click();
    QVERIFY(!e.window.BitBtn_Email->isEnabled());
    QVERIFY(!e.window.BitBtn_Fax->isEnabled());
    QVERIFY(!e.window.BitBtn_Pager->isEnabled());
    QVERIFY(!e.window.BitBtn_Voice->isEnabled());
    // Enabled through the Voice tick, which also opens the sound button; that button needs no
    // handed-in dialog.
    QVERIFY(e.window.BitBtn_Sound->isEnabled());

    // A dialog handed in later takes effect at once.
    e.window.SetEmailDialog([](QWidget *, TEmailRec &) { return false; });
    QVERIFY(e.window.BitBtn_Email->isEnabled());
}

// Columns: the box clicked on group 1, the answer to the save question, whether the question
// comes, and whether group 1's stored flags change. Clicks on System or Enable alone neither ask
// nor get stored on a group change.
void tst_GuiGroupEditor::groupChangeAsksOnlyAfterRelevantClicks_data()
{
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("stored");

    QTest::newRow("system alone: no question, change dropped")
        << "CKBox_System" << true << false << false;
    QTest::newRow("enable alone: no question, change dropped")
        << "CKBox_Enable" << true << false << false;
    QTest::newRow("fax, answered yes: stored") << "CKBox_Fax" << true << true << true;
    QTest::newRow("fax, answered no: dropped") << "CKBox_Fax" << false << true << false;
    QTest::newRow("sensors, answered yes: stored") << "CKBox_Sensors" << true << true << true;
}

void tst_GuiGroupEditor::groupChangeAsksOnlyAfterRelevantClicks()
{
    QFETCH(QString, clicked);
    QFETCH(bool, answer);
    QFETCH(bool, asks);
    QFETCH(bool, stored);

    Editor e({ "1", "2" });
    e.open();
    // Opening and showing a group leave nothing to store.
    e.chooseGroup(1);
    e.chooseGroup(0);
    QVERIFY(e.prompts.asked.isEmpty());

    // A copy taken before the click, to compare with the stored group after switching away.
    const TAlarmGrpItem before = *e.groups.item(0);
    e.prompts.yesNoAnswer = answer;
    e.window.findChild<QCheckBox *>(clicked)->click();
    // The group change is where the save question comes, and only then.
    e.chooseGroup(1);

    QCOMPARE(e.prompts.asked,
        asks ? QStringList { QStringLiteral("Save all current parameters?") } : QStringList {});
    const TAlarmGrpItem &after = *e.groups.item(0);
    // Compares only the four flags the rows can touch.
    const bool changed = after.EnableSystem != before.EnableSystem
        || after.EnableGroup != before.EnableGroup || after.EnableFax != before.EnableFax
        || after.EnableSensor != before.EnableSensor;
    QCOMPARE(changed, stored);
    QCOMPARE(e.window.GroupIndex(), 1);
    // After the switch nothing is pending, whether the change was stored or dropped.
    QVERIFY(e.window.IsSaved());

    // Back on the first group its stored state shows ("Enable" starts ticked, the others not).
    e.chooseGroup(0);
    const bool initiallyTicked = clicked == QLatin1String("CKBox_Enable");
    // Worked example: for Enable, dropped, the box was ticked before and stays ticked, true !=
    // false gives true. For Fax answered yes, false != true also gives true.
    QCOMPARE(e.window.findChild<QCheckBox *>(clicked)->isChecked(), initiallyTicked != stored);
}

void tst_GuiGroupEditor::sensorsShownAndStoredOnlyWithSensorAlarms()
{
    Editor e({ "1", "2" });
    e.groups.item(0)->EnableSensor = true;
    // Three entries including the blank one, and the total label counts all three.
    e.groups.item(0)->Sensors = QStringList { "ST1.S1", "", "ST2.S3" }; // an empty entry too
    // Group 2 keeps a sensor list although its sensor alarms are off.
    e.groups.item(1)->Sensors = QStringList { "ST9.X" }; // kept while unused
    e.open();
    QCOMPARE(lines(e.window.lbxSiteSensors), e.groups.item(0)->Sensors);
    QCOMPARE(e.window.Label_TotalInGroup->text(), QStringLiteral("3"));
    QVERIFY(e.window.GroupBox_SiteSensors->isEnabled());

    e.chooseGroup(1);
    // With sensor alarms off the list shows empty even though the group holds entries.
    QVERIFY(lines(e.window.lbxSiteSensors).isEmpty());
    QCOMPARE(e.window.Label_TotalInGroup->text(), QStringLiteral("0"));
    // OK without a change stores nothing: the unused list survives.
    e.window.Btn_OK->click();
    QCOMPARE(e.groups.item(1)->Sensors, QStringList { "ST9.X" });

    // Clearing "Sensor Alarm Messages" and storing empties the group's list.
    e.window.Open(e.groups);
    QCOMPARE(e.window.GroupIndex(), 0);
    e.window.CKBox_Sensors->click();
    QVERIFY(!e.window.GroupBox_SiteSensors->isEnabled());
    e.window.Btn_Save->click();
    QVERIFY(!e.groups.item(0)->EnableSensor);
    QVERIFY(e.groups.item(0)->Sensors.isEmpty());
}

// A switched-off group is greyed in the group list, and its tooltip says what is off; switching
// it on (or off) and saving updates the mark. The names stay the group names.
void tst_GuiGroupEditor::disabledGroupsAreMarked()
{
    Editor e({ "1", "2", "3" });
    TAlarmGrpItem *mailer = e.groups.item(1);
    mailer->EnableGroup = false;
    mailer->EnableEmail = mailer->EnablePager = true;
    e.groups.item(2)->EnableGroup = false; // no channel on: still marked
    e.open();
    QComboBox *box = e.window.CBox_Group;
    QCOMPARE(comboTexts(box), QStringList({ "1", "2", "3" }));
    // Reads the tooltip stored on the combo item; an empty string means no mark.
    auto tip = [&](int i) { return box->itemData(i, Qt::ToolTipRole).toString(); };
    // Any foreground role set on the item counts as greyed.
    auto greyed = [&](int i) { return box->itemData(i, Qt::ForegroundRole).isValid(); };
    QVERIFY(!greyed(0));
    QVERIFY(tip(0).isEmpty());
    QVERIFY(greyed(1));
    // The tooltip names the channels that are on, here e-mail then pager.
    QVERIFY2(
        tip(1).startsWith("Alarm group 2 is disabled: its e-mail, pager notifications are off"),
        qPrintable(tip(1)));
    QVERIFY(greyed(2));
    QVERIFY2(tip(2).startsWith("Alarm group 3 is disabled"), qPrintable(tip(2)));

    e.chooseGroup(1);
    QVERIFY(!e.window.CKBox_Enable->isChecked());
    e.window.CKBox_Enable->click();
    // Save refreshes the mark of the group just stored.
    e.window.Btn_Save->click();
    QVERIFY(mailer->EnableGroup);
    QVERIFY(!greyed(1));
    QVERIFY(tip(1).isEmpty());

    e.chooseGroup(0);
    // Turning group 1 off and saving marks it the same way.
    e.window.CKBox_Enable->click();
    e.window.Btn_Save->click();
    QVERIFY(greyed(0));
    QVERIFY(tip(0).startsWith("Alarm group 1 is disabled"));
}

// Each box is clicked once. Enable goes from on to off, and every other box from off to on.
void tst_GuiGroupEditor::saveStoresEveryCheckBox()
{
    Editor e({ "1" });
    e.open();
    QVERIFY(e.groups.item(0)->EnableGroup);
    for (QCheckBox *box : { e.window.CKBox_Enable, e.window.CKBox_Emails, e.window.CKBox_Fax,
             e.window.CKBox_Voice, e.window.CKBox_Sound, e.window.CKBox_Pagers,
             e.window.CKBox_Sensors, e.window.CKBox_System })
        box->click();
    QVERIFY(!e.window.IsSaved());
    // Selecting the station node and adding gives both of ST1's sensors, as checked below.
    e.window.tvwLeftTree->setCurrentItem(topNode(e.window.tvwLeftTree, "ST1"));
    e.window.BitBtnAdd->click();
    e.window.Btn_Save->click();
    QVERIFY(e.window.IsSaved());

    const TAlarmGrpItem &g = *e.groups.item(0);
    QVERIFY(!g.EnableGroup);
    QVERIFY(g.EnableEmail && g.EnableFax && g.EnableVoice && g.EnableSound && g.EnablePager
        && g.EnableSensor && g.EnableSystem);
    QCOMPARE(g.Sensors, QStringList({ "ST1.S1", "ST1.S2" }));
    // A group switched off takes nothing, whatever its channels.
    QVERIFY(!g.TakesEmail() && !g.TakesSound() && !g.TakesFax());
    QVERIFY(e.prompts.errors.isEmpty());
}

void tst_GuiGroupEditor::deleteAsksAndRemoves()
{
    Editor e({ "1", "2", "3" });
    e.open();
    e.chooseGroup(1);

    e.prompts.confirmAnswer = false;
    e.window.Btn_Delete->click();
    QCOMPARE(e.prompts.asked, QStringList { "Are you sure you want to delete this Group?" });
    QCOMPARE(names(e.groups), QStringList({ "1", "2", "3" }));

    e.prompts.confirmAnswer = true;
    // The pending Fax tick belongs to the group being deleted, so no save question comes, only the
    // delete question.
    e.window.CKBox_Fax->click(); // an unstored change of the group going away
    e.prompts.asked.clear();
    e.window.Btn_Delete->click();
    QCOMPARE(e.prompts.asked, QStringList { "Are you sure you want to delete this Group?" });
    QCOMPARE(names(e.groups), QStringList({ "1", "3" }));
    QCOMPARE(comboTexts(e.window.CBox_Group), QStringList({ "1", "3" }));
    // After a delete the first remaining group is shown. It is group "1", whose Fax flag is off.
    QCOMPARE(e.window.CBox_Group->currentIndex(), 0);
    QCOMPARE(e.window.GroupIndex(), 0);
    QVERIFY(!e.window.CKBox_Fax->isChecked());
    QVERIFY(!e.groups.item(0)->EnableFax);

    // Both deletes are confirmed because confirmAnswer is still true.
    e.window.Btn_Delete->click();
    e.window.Btn_Delete->click();
    QVERIFY(e.groups.isEmpty());
    QCOMPARE(e.window.GroupIndex(), -1);
    QVERIFY(!e.window.GroupBox_Options->isEnabled());
}

void tst_GuiGroupEditor::deleteAllAsksAndEmpties()
{
    Editor e({ "1", "2", "3" });
    e.open();
    e.prompts.confirmAnswer = false;
    e.window.Btn_DeleteAll->click();
    QCOMPARE(e.groups.count(), 3);

    e.prompts.confirmAnswer = true;
    e.window.Btn_DeleteAll->click();
    QCOMPARE(e.prompts.asked,
        QStringList(2, QStringLiteral("Are you sure you want to delete all the Groups?")));
    QVERIFY(e.groups.isEmpty());
    QCOMPARE(e.window.CBox_Group->count(), 0);
    QCOMPARE(e.window.GroupIndex(), -1);
    QVERIFY(!e.window.CKBox_Enable->isEnabled());

    // After emptying, numbering starts again at "1".
    e.window.Btn_New->click();
    QCOMPARE(names(e.groups), QStringList { "1" });
}

// Edit runs a modal loop, so the clicks are queued on a zero-delay timer that fires inside it. OK
// stores the tick and ends the loop with Accepted.
void tst_GuiGroupEditor::okStoresAndAccepts()
{
    Editor e({ "1" });
    QTimer::singleShot(0, &e.window, [&] {
        e.window.CKBox_Pagers->click();
        e.window.Btn_OK->click();
    });
    QCOMPARE(e.window.Edit(e.groups), int(QDialog::Accepted));
    QVERIFY(e.groups.item(0)->EnablePager);
    QVERIFY(e.prompts.asked.isEmpty());
}

// Closing by the title bar returns Rejected. What New stored stays stored, and the later E-Mail
// tick on group 5 is lost.
void tst_GuiGroupEditor::closingByTitleBarKeepsStoredChanges()
{
    Editor e({ "4" });
    QTimer::singleShot(0, &e.window, [&] {
        e.window.CKBox_System->click();
        e.window.Btn_New->click(); // stores group 4, creates group 5
        e.window.CKBox_Emails->click(); // never stored
        e.window.close();
    });
    QCOMPARE(e.window.Edit(e.groups), int(QDialog::Rejected));
    QCOMPARE(names(e.groups), QStringList({ "4", "5" }));
    QVERIFY(e.groups.item(0)->EnableSystem);
    QVERIFY(!e.groups.item(1)->EnableEmail);

    // Opened again, the window starts afresh on the same list.
    QStringList shownGroups;
    int shownIndex = -1;
    bool systemShown = false;
    // Values are captured inside the loop, while the window is showing the reopened list.
    QTimer::singleShot(0, &e.window, [&] {
        shownGroups = comboTexts(e.window.CBox_Group);
        shownIndex = e.window.GroupIndex();
        systemShown = e.window.CKBox_System->isChecked();
        e.window.close();
    });
    QCOMPARE(e.window.Edit(e.groups), int(QDialog::Rejected));
    QCOMPARE(shownGroups, QStringList({ "4", "5" }));
    QCOMPARE(shownIndex, 0);
    QVERIFY(systemShown);
}

// The station view lists stations at the top level, with their sensors as children.
void tst_GuiGroupEditor::treeViewsFromSetupServer()
{
    Editor e({ "1" });
    e.open();
    QTreeWidget *tree = e.window.tvwLeftTree;
    QCOMPARE(tree->topLevelItemCount(), 2);
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("ST1"));
    QCOMPARE(tree->topLevelItem(1)->text(0), QStringLiteral("ST2"));
    QCOMPARE(tree->topLevelItem(1)->childCount(), 3); // S1, the empty sensor, S3
    // The empty sensor name appears as "<NULL>" and comes first among ST2's children.
    QCOMPARE(tree->topLevelItem(1)->child(0)->text(0), QStringLiteral("<NULL>"));

    // The sensor view puts sensor names at the top level, with the stations that have each sensor
    // as children.
    e.window.cbxView->setCurrentIndex(1);
    QStringList top;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        top.append(tree->topLevelItem(i)->text(0));
    QCOMPARE(top, QStringList({ "<NULL>", "S1", "S2", "S3" }));
    QCOMPARE(topNode(tree, "S1")->childCount(), 2);
    QCOMPARE(topNode(tree, "S1")->child(1)->text(0), QStringLiteral("ST2"));
    TGroupStationSensorList::Entry entry;
    // ItemEntry gives a station and sensor only for a leaf. A top-level node returns false.
    QVERIFY(TfrmAlarmGroups::ItemEntry(topNode(tree, "S1")->child(1), entry));
    QCOMPARE(entry.Station, QStringLiteral("ST2"));
    QCOMPARE(entry.Sensor, QStringLiteral("S1"));
    QVERIFY(!TfrmAlarmGroups::ItemEntry(topNode(tree, "S1"), entry));

    // Switching back rebuilds the station view.
    e.window.cbxView->setCurrentIndex(0);
    QCOMPARE(tree->topLevelItemCount(), 2);
}

void tst_GuiGroupEditor::addingToSelection()
{
    Editor e({ "1" });
    e.groups.item(0)->EnableSensor = true;
    // A lower-case entry already in the group, used to check the case-insensitive duplicate test.
    e.groups.item(0)->Sensors = QStringList { "st1.s2" };
    e.open();
    QTreeWidget *tree = e.window.tvwLeftTree;

    // A station adds its sensors; a line already there in another case is kept once.
    tree->setCurrentItem(topNode(tree, "ST1"));
    e.window.BitBtnAdd->click();
    // ST1.S2 is not added again because "st1.s2" matches ignoring case. Only ST1.S1 is appended.
    QCOMPARE(lines(e.window.lbxSiteSensors), QStringList({ "st1.s2", "ST1.S1" }));
    QCOMPARE(e.window.Label_TotalInGroup->text(), QStringLiteral("2"));
    QVERIFY(!e.window.IsSaved());

    // A leaf, twice: one line.
    QTreeWidgetItem *s3 = topNode(tree, "ST2")->child(2);
    QCOMPARE(s3->text(0), QStringLiteral("S3"));
    tree->setCurrentItem(s3);
    e.window.BitBtnAdd->click();
    e.window.BitBtnAdd->click();
    QCOMPARE(lines(e.window.lbxSiteSensors), QStringList({ "st1.s2", "ST1.S1", "ST2.S3" }));

    // The empty sensor name adds nothing, by a click or a double click.
    QTreeWidgetItem *blank = topNode(tree, "ST2")->child(0);
    tree->setCurrentItem(blank);
    e.window.BitBtnAdd->click();
    // Emitting the signal directly stands in for a real double click.
    emit tree->itemDoubleClicked(blank, 0);
    QCOMPARE(e.window.lbxSiteSensors->count(), 3);

    // A double click adds like the button; the sensor view's leaves give the same lines.
    e.window.cbxView->setCurrentIndex(1);
    // In the sensor view a top-level sensor adds that sensor at each station. ST1.S1 is already
    // there, so only ST2.S1 is appended.
    emit tree->itemDoubleClicked(topNode(tree, "S1"), 0);
    QCOMPARE(
        lines(e.window.lbxSiteSensors), QStringList({ "st1.s2", "ST1.S1", "ST2.S3", "ST2.S1" }));

    e.window.BitBtnDeleteAll->click();
    // Add All follows the current sensor view order, S1 stations first, then S2, then S3, and
    // skips the empty sensor.
    e.window.BitBtnAddAll->click();
    QCOMPARE(
        lines(e.window.lbxSiteSensors), QStringList({ "ST1.S1", "ST2.S1", "ST1.S2", "ST2.S3" }));
    QCOMPARE(e.window.Label_TotalInGroup->text(), QStringLiteral("4"));

    // With nothing chosen in the tree the button adds nothing.
    tree->clearSelection();
    e.window.BitBtnAdd->click();
    QCOMPARE(e.window.lbxSiteSensors->count(), 4);

    e.window.Btn_OK->click();
    QCOMPARE(e.groups.item(0)->Sensors, QStringList({ "ST1.S1", "ST2.S1", "ST1.S2", "ST2.S3" }));
}

void tst_GuiGroupEditor::removingAndMovingSelection()
{
    Editor e({ "1" });
    e.groups.item(0)->EnableSensor = true;
    e.groups.item(0)->Sensors = QStringList { "A.1", "B.1", "C.1", "D.1" };
    e.open();
    QListWidget *list = e.window.lbxSiteSensors;

    // Selecting row 2 (C.1) and moving it up swaps it with B.1.
    list->item(2)->setSelected(true);
    e.window.BitBtnMoveUp->click();
    QCOMPARE(lines(list), QStringList({ "A.1", "C.1", "B.1", "D.1" }));
    e.window.BitBtnMoveUp->click();
    e.window.BitBtnMoveUp->click(); // at the top: nothing
    QCOMPARE(lines(list), QStringList({ "C.1", "A.1", "B.1", "D.1" }));
    QVERIFY(!e.window.IsSaved());

    // Only the first selected line moves.
    list->clearSelection();
    list->item(1)->setSelected(true);
    list->item(3)->setSelected(true);
    e.window.BitBtnMoveDown->click();
    QCOMPARE(lines(list), QStringList({ "C.1", "B.1", "A.1", "D.1" }));
    list->clearSelection();
    list->item(3)->setSelected(true);
    e.window.BitBtnMoveDown->click(); // at the bottom: nothing
    QCOMPARE(lines(list), QStringList({ "C.1", "B.1", "A.1", "D.1" }));

    list->clearSelection();
    list->item(0)->setSelected(true);
    list->item(2)->setSelected(true);
    // Delete removes every selected line, here C.1 and A.1, leaving B.1 and D.1.
    e.window.BitBtnDelete->click();
    QCOMPARE(lines(list), QStringList({ "B.1", "D.1" }));
    QCOMPARE(e.window.Label_TotalInGroup->text(), QStringLiteral("2"));

    e.window.Btn_Save->click();
    QCOMPARE(e.groups.item(0)->Sensors, QStringList({ "B.1", "D.1" }));
    e.window.BitBtnDeleteAll->click();
    QCOMPARE(e.window.Label_TotalInGroup->text(), QStringLiteral("0"));
    // Clearing the list after a save counts as a new unsaved change.
    QVERIFY(!e.window.IsSaved());
}

void tst_GuiGroupEditor::channelDialogsEditACopy()
{
    Editor e({ "1" });
    e.groups.item(0)->EnableEmail = true;
    e.groups.item(0)->EnableVoice = true;
    e.groups.item(0)->Email.EmailEnabled = false;
    e.groups.item(0)->Email.HostName = QStringLiteral("old.example");
    e.groups.item(0)->Voice.VoiceEnabled = false;

    bool accept = false;
    QString seenHost;
    e.window.SetEmailDialog([&](QWidget *parent, TEmailRec &rec) {
        // QCOMPARE returns from the function it is in, so it is wrapped in a void lambda inside
        // the bool-returning dialog callback.
        [&] { QCOMPARE(parent, static_cast<QWidget *>(&e.window)); }();
        seenHost = rec.HostName;
        rec.HostName = QStringLiteral("new.example");
        return accept;
    });
    e.window.SetVoiceDialog([&](QWidget *, TVoiceRec &rec) {
        rec.Phone = QStringList { "555" };
        return true;
    });
    e.open();
    QVERIFY(e.window.BitBtn_Email->isEnabled());

    e.window.BitBtn_Email->click(); // cancelled: the group keeps its record
    QCOMPARE(seenHost, QStringLiteral("old.example"));
    QCOMPARE(e.groups.item(0)->Email.HostName, QStringLiteral("old.example"));
    // A rejected dialog leaves the whole record unchanged, including the switch inside it.
    QVERIFY(!e.groups.item(0)->Email.EmailEnabled);
    QVERIFY(e.window.IsSaved());

    accept = true;
    e.window.BitBtn_Email->click();
    QCOMPARE(e.groups.item(0)->Email.HostName, QStringLiteral("new.example"));
    // An accepted dialog stores the edited copy and switches the record on, which leaves a pending
    // change.
    QVERIFY(e.groups.item(0)->Email.EmailEnabled);
    QVERIFY(!e.window.IsSaved());

    e.window.BitBtn_Voice->click();
    QCOMPARE(e.groups.item(0)->Voice.Phone, QStringList { "555" });
    QVERIFY(e.groups.item(0)->Voice.VoiceEnabled);

    // The web hook targets: a record without a switch of its own; the check box is the switch.
    e.window.SetWebhookDialog([&](QWidget *, TWebhookRec &rec) {
        // Fills the second target with four values; no switch field is set in the record.
        rec.Targets[1] = { "json", "https://hooks.example.org/in", "", "" };
        return true;
    });
    e.window.CKBox_Webhook->click();
    e.window.BitBtn_Webhook->click();
    QCOMPARE(
        e.groups.item(0)->Webhook.Targets[1].URL, QStringLiteral("https://hooks.example.org/in"));
    e.window.Btn_Save->click();
    // EnableWebhook comes from the check box and is stored on Save.
    QVERIFY(e.groups.item(0)->EnableWebhook);
}

void tst_GuiGroupEditor::soundButtonOpensWaveDialog()
{
    Editor e({ "1" });
    e.groups.item(0)->EnableSound = true;
    e.open();
    QVERIFY(e.window.BitBtn_Sound->isEnabled());
    e.window.BitBtn_Sound->click();
    // Without a handed-in dialog the window builds its own wave dialog and runs it through
    // Prompts, so its caption is recorded.
    QCOMPARE(e.prompts.dialogs, QStringList { TfrmAlarmWaves::Caption });

    // The program's own dialog when handed in.
    TfrmAlarmWaves shared(e.sounds);
    shared.setWindowTitle(QStringLiteral("shared"));
    // A handed-in wave dialog replaces the window's own, still run through RunDialog.
    e.window.SetWaveDialog(&shared);
    e.window.BitBtn_Sound->click();
    QCOMPARE(e.prompts.dialogs.constLast(), QStringLiteral("shared"));
}

void tst_GuiGroupEditor::badSetupAnswersLeaveAnEmptyTree()
{
    Editor e({ "1" });
    // No answers and a throwing station query: the tree stays empty but the group list still
    // loads.
    e.setup.Answers.clear();
    e.setup.Throwing.insert(QStringLiteral("General,Stations"));
    e.open();
    QCOMPARE(e.window.tvwLeftTree->topLevelItemCount(), 0);
    QCOMPARE(e.window.GroupIndex(), 0);

    // Opening again asks the setup server again.
    e.setup.Throwing.clear();
    e.setup.SetStations({ { "NEW", "X" } });
    // Open queries the setup source again, so the new station appears.
    e.window.Open(e.groups);
    QCOMPARE(e.window.tvwLeftTree->topLevelItemCount(), 1);
    QCOMPARE(e.window.tvwLeftTree->topLevelItem(0)->text(0), QStringLiteral("NEW"));
}

// QTEST_MAIN supplies main. The moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(tst_GuiGroupEditor)
#include "tst_gui_groupeditor.moc"

// The two escalation fields of group 1 (groups 1, 2, 3; group 2 may escalate to group 1): the
// target list holds the other groups and is open only with a time; a chain that comes back to
// the group is refused with an error box and the group keeps what it had.
void tst_GuiGroupEditor::escalationFields_data()
{
    // Group 2's escalation target, where empty means none.
    QTest::addColumn<QString>("twoEscalatesTo");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("target");
    // The expected stored values for group 1 and the expected error text. In the refused row, 1 ->
    // 2 -> 1 keeps 0 minutes and no target.
    QTest::addColumn<int>("storedMinutes");
    QTest::addColumn<QString>("storedTarget");
    QTest::addColumn<QString>("error");

    QTest::newRow("off") << "" << 0 << "" << 0 << ""
                         << "";
    QTest::newRow("to another group") << "" << 15 << "2" << 15 << "2"
                                      << "";
    QTest::newRow("a chain on") << "3" << 15 << "2" << 15 << "2"
                                << "";
    QTest::newRow("a chain back to the group")
        << "1" << 15 << "2" << 0 << ""
        << "The escalation cannot be stored: its chain 1 -> 2 -> 1 comes back to group 1.";
}

void tst_GuiGroupEditor::escalationFields()
{
    QFETCH(QString, twoEscalatesTo);
    QFETCH(int, minutes);
    QFETCH(QString, target);
    QFETCH(int, storedMinutes);
    QFETCH(QString, storedTarget);
    QFETCH(QString, error);

    Editor e({ "1", "2", "3" });
    // Group 2 gets 5 minutes only when it has a target.
    e.groups.item(1)->EscalateAfterMinutes = twoEscalatesTo.isEmpty() ? 0 : 5;
    e.groups.item(1)->EscalateToGroup = twoEscalatesTo;
    e.open();
    // A blank entry, then every group except the one shown.
    QCOMPARE(comboTexts(e.window.CBox_EscalateTo), QStringList({ "", "2", "3" }));
    QVERIFY(!e.window.CBox_EscalateTo->isEnabled());

    e.window.SpinEdit_EscalateAfter->setValue(minutes);
    // The target list opens only when minutes are above zero.
    QCOMPARE(e.window.CBox_EscalateTo->isEnabled(), minutes > 0);
    // For the empty target, findText returns the blank entry at index 0.
    e.window.CBox_EscalateTo->setCurrentIndex(e.window.CBox_EscalateTo->findText(target));
    // In the "off" row nothing changes, so nothing is pending.
    QCOMPARE(e.window.IsSaved(), minutes == 0);
    // A real mouse click, unlike the click() calls elsewhere.
    QTest::mouseClick(e.window.Btn_Save, Qt::LeftButton);
    QCOMPARE(e.prompts.errors, error.isEmpty() ? QStringList() : QStringList { error });
    QCOMPARE(e.groups.item(0)->EscalateAfterMinutes, storedMinutes);
    QCOMPARE(e.groups.item(0)->EscalateToGroup, storedTarget);

    // Shown again as stored (a refused edit is not stored on the way).
    e.prompts.yesNoAnswer = false;
    e.chooseGroup(1);
    e.chooseGroup(0);
    QCOMPARE(e.window.SpinEdit_EscalateAfter->value(), storedMinutes);
    QCOMPARE(e.window.CBox_EscalateTo->currentText(), storedTarget);
}
