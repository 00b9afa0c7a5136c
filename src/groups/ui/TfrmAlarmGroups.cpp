/*
 * Edits a TAlarmGrpList one group at a time. ShowGroup copies the group at m_groupIndex into the
 * controls, and StoreGroup writes them back. m_saved says whether the controls still agree with
 * that group. Each change the code makes to the group combo runs under a QSignalBlocker, so
 * groupChanged answers the user's choices: it offers to store unsaved edits and then shows the
 * chosen group. Channel settings are edited on a copy of the record through injected ChannelDialog
 * callables. The site-sensor tree comes from TGroupStationSensorList, and its leaves add
 * "Station.Sensor" lines to the group's list. The group buttons do nothing until Open has set
 * m_groups.
 */
#include "groups/ui/TfrmAlarmGroups.h"

#include "groups/TAlarmGrpList.h"
#include "model/AsciiText.h"
#include "notify/sound/ui/TfrmAlarmWaves.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <climits>
#include <exception>
#include <stdexcept>

namespace {

// Data roles on tree leaves: the entry's station, its sensor, and whether the node carries an
// entry at all. Top-level nodes get none of them, so ItemEntry refuses them.
constexpr int StationRole = Qt::UserRole;
constexpr int SensorRole = Qt::UserRole + 1;
constexpr int LeafRole = Qt::UserRole + 2;

QString invalidIntegerText(const QString &text)
{
    return QStringLiteral("'%1' is not a valid integer value").arg(text);
}

// The key under which two selection lines count as the same.
QString selectionKey(const QString &line)
{
    QString key = line;
    // Each character is uppercased through AsciiUpper, so "st1.Temp" and "ST1.TEMP" give the same
    // key and addFromItem treats them as one line.
    for (QChar &c : key)
        c = QChar(AsciiUpper(c.unicode()));
    return key;
}

// The program's title, as its message boxes show it.
const QString BoxCaption = QStringLiteral("NB Alarm");

class MessageBoxPrompts final : public TfrmAlarmGroups::Prompts
{
public:
    bool Confirm(QWidget *parent, const QString &text) override
    {
        // Cancel is the default button, so pressing Enter does not confirm a deletion.
        return QMessageBox::question(parent, BoxCaption, text,
                   QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel)
            == QMessageBox::Ok;
    }
    bool AskYesNo(QWidget *parent, const QString &text) override
    {
        return QMessageBox::question(
                   parent, BoxCaption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
            == QMessageBox::Yes;
    }
    void ShowError(QWidget *parent, const QString &text) override
    {
        QMessageBox::critical(parent, BoxCaption, text);
    }
    // Modal runs also go through Prompts, so a replacement given to SetPrompts decides how the
    // wave dialog is run.
    int RunDialog(QDialog &dialog) override { return dialog.exec(); }
};

QPushButton *settingsButton(const char *name, QWidget *parent)
{
    auto *button = new QPushButton(QStringLiteral("Settings"), parent);
    button->setObjectName(QLatin1String(name));
    // Not auto-default, so Enter in the dialog goes to OK, the default button, and not to a
    // focused settings button.
    button->setAutoDefault(false);
    return button;
}

} // namespace

TfrmAlarmGroups::TfrmAlarmGroups(SettingSource &setup, TSoundRec &sounds, QWidget *parent)
    : QDialog(parent)
    , m_setup(setup)
    , m_sounds(sounds)
    , m_boxes(std::make_unique<MessageBoxPrompts>())
    , m_prompts(m_boxes.get())
{
    setObjectName(QStringLiteral("frmAlarmGroups"));
    setWindowTitle(Caption);
    buildControls();
    connectControls();
    // With m_groups still null this disables all the group controls until Open supplies a list.
    ShowGroup(-1);
}

TfrmAlarmGroups::~TfrmAlarmGroups() = default;

void TfrmAlarmGroups::buildControls()
{
    auto named = [](auto *widget, const char *name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };
    auto button = [this, &named](const QString &text, const char *name) {
        auto *b = named(new QPushButton(text, this), name);
        b->setAutoDefault(false);
        return b;
    };

    // Groups row.
    CBox_Group = named(new QComboBox(this), "CBox_Group");
    CBox_Group->setMinimumWidth(120);
    auto *groupsLabel = new QLabel(QStringLiteral("Groups:"), this);
    groupsLabel->setBuddy(CBox_Group);
    Btn_New = button(QStringLiteral("New"), "Btn_New");
    Btn_Delete = button(QStringLiteral("Delete"), "Btn_Delete");
    Btn_DeleteAll = button(QStringLiteral("Delete All"), "Btn_DeleteAll");
    Btn_Save = button(QStringLiteral("Save"), "Btn_Save");
    CKBox_Enable = named(new QCheckBox(QStringLiteral("Enable"), this), "CKBox_Enable");
    auto *groupsRow = new QHBoxLayout;
    groupsRow->addWidget(groupsLabel);
    groupsRow->addWidget(CBox_Group);
    groupsRow->addWidget(Btn_New);
    groupsRow->addWidget(Btn_Delete);
    groupsRow->addWidget(Btn_DeleteAll);
    groupsRow->addWidget(Btn_Save);
    groupsRow->addSpacing(12);
    groupsRow->addWidget(CKBox_Enable);
    groupsRow->addStretch();

    // Channels, each with its settings button.
    GroupBox_Options
        = named(new QGroupBox(QStringLiteral("Notification Options"), this), "GroupBox_Options");
    CKBox_Emails = named(new QCheckBox(QStringLiteral("E-Mail"), GroupBox_Options), "CKBox_Emails");
    CKBox_Fax = named(new QCheckBox(QStringLiteral("Fax"), GroupBox_Options), "CKBox_Fax");
    CKBox_Sound
        = named(new QCheckBox(QStringLiteral("Wave File"), GroupBox_Options), "CKBox_Sound");
    CKBox_Pagers = named(new QCheckBox(QStringLiteral("Pager"), GroupBox_Options), "CKBox_Pagers");
    CKBox_Voice
        = named(new QCheckBox(QStringLiteral("Voice Calls"), GroupBox_Options), "CKBox_Voice");
    CKBox_Webhook
        = named(new QCheckBox(QStringLiteral("Web Hooks"), GroupBox_Options), "CKBox_Webhook");
    BitBtn_Email = settingsButton("BitBtn_Email", GroupBox_Options);
    BitBtn_Fax = settingsButton("BitBtn_Fax", GroupBox_Options);
    BitBtn_Sound = settingsButton("BitBtn_Sound", GroupBox_Options);
    BitBtn_Pager = settingsButton("BitBtn_Pager", GroupBox_Options);
    BitBtn_Voice = settingsButton("BitBtn_Voice", GroupBox_Options);
    BitBtn_Webhook = settingsButton("BitBtn_Webhook", GroupBox_Options);
    auto *options = new QGridLayout(GroupBox_Options);
    const std::pair<QCheckBox *, QPushButton *> channels[] = { { CKBox_Emails, BitBtn_Email },
        { CKBox_Fax, BitBtn_Fax }, { CKBox_Sound, BitBtn_Sound }, { CKBox_Pagers, BitBtn_Pager },
        { CKBox_Voice, BitBtn_Voice }, { CKBox_Webhook, BitBtn_Webhook } };
    // Six rows, one for each pair in channels.
    for (int row = 0; row < 6; ++row) {
        options->addWidget(channels[row].first, row, 0);
        options->addWidget(channels[row].second, row, 1);
    }

    GroupBox_Messages
        = named(new QGroupBox(QStringLiteral("Notification Messages"), this), "GroupBox_Messages");
    CKBox_Sensors = named(
        new QCheckBox(QStringLiteral("Sensor Alarm Messages"), GroupBox_Messages), "CKBox_Sensors");
    CKBox_System = named(
        new QCheckBox(QStringLiteral("System Alarm Messages"), GroupBox_Messages), "CKBox_System");
    auto *messages = new QVBoxLayout(GroupBox_Messages);
    messages->addWidget(CKBox_Sensors);
    messages->addWidget(CKBox_System);

    // An alarm nobody acknowledged in time goes to another group.
    GroupBox_Escalation
        = named(new QGroupBox(QStringLiteral("Escalation"), this), "GroupBox_Escalation");
    SpinEdit_EscalateAfter = named(new QSpinBox(GroupBox_Escalation), "SpinEdit_EscalateAfter");
    // At 0 the box shows "Off" through the special value text, and applyCheckBoxRule then disables
    // the target combo.
    SpinEdit_EscalateAfter->setRange(0, MaxEscalateMinutes);
    SpinEdit_EscalateAfter->setSuffix(QStringLiteral(" min"));
    SpinEdit_EscalateAfter->setSpecialValueText(QStringLiteral("Off"));
    CBox_EscalateTo = named(new QComboBox(GroupBox_Escalation), "CBox_EscalateTo");
    auto *escalation = new QFormLayout(GroupBox_Escalation);
    escalation->addRow(QStringLiteral("Not acknowledged after:"), SpinEdit_EscalateAfter);
    escalation->addRow(QStringLiteral("Send again to group:"), CBox_EscalateTo);

    auto *left = new QVBoxLayout;
    left->addWidget(GroupBox_Options);
    left->addWidget(GroupBox_Messages);
    left->addWidget(GroupBox_Escalation);
    left->addStretch();

    // Site-sensor selection: the tree of the suite's stations and sensors, the buttons, and the
    // group's selected lines.
    GroupBox_SiteSensors = named(
        new QGroupBox(QStringLiteral("Site-Sensor Selections"), this), "GroupBox_SiteSensors");
    cbxView = named(new QComboBox(GroupBox_SiteSensors), "cbxView");
    tvwLeftTree = named(new QTreeWidget(GroupBox_SiteSensors), "tvwLeftTree");
    tvwLeftTree->setHeaderHidden(true);
    tvwLeftTree->setSelectionMode(QAbstractItemView::SingleSelection);
    tvwLeftTree->setExpandsOnDoubleClick(false);
    lbxSiteSensors = named(new QListWidget(GroupBox_SiteSensors), "lbxSiteSensors");
    lbxSiteSensors->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto *selectedLabel
        = new QLabel(QStringLiteral("Sites-Sensors selected:"), GroupBox_SiteSensors);
    selectedLabel->setBuddy(lbxSiteSensors);
    Label_TotalInGroup
        = named(new QLabel(QStringLiteral("0"), GroupBox_SiteSensors), "Label_TotalInGroup");
    auto siteButton = [this, &named](const QString &text, const QString &hint, const char *name) {
        auto *b = named(new QPushButton(text, GroupBox_SiteSensors), name);
        b->setAutoDefault(false);
        b->setToolTip(hint);
        return b;
    };
    BitBtnAdd
        = siteButton(QStringLiteral(">"), QStringLiteral("Add the selected item"), "BitBtnAdd");
    BitBtnAddAll = siteButton(QStringLiteral(">>"), QStringLiteral("Add all"), "BitBtnAddAll");
    BitBtnDelete = siteButton(
        QStringLiteral("<"), QStringLiteral("Remove the selected lines"), "BitBtnDelete");
    BitBtnDeleteAll
        = siteButton(QStringLiteral("<<"), QStringLiteral("Remove all lines"), "BitBtnDeleteAll");
    BitBtnMoveUp = siteButton(QStringLiteral("Up"), QStringLiteral("Move up"), "BitBtnMoveUp");
    BitBtnMoveDown
        = siteButton(QStringLiteral("Down"), QStringLiteral("Move down"), "BitBtnMoveDown");

    auto *treeColumn = new QVBoxLayout;
    treeColumn->addWidget(cbxView);
    treeColumn->addWidget(tvwLeftTree);
    auto *buttonColumn = new QVBoxLayout;
    buttonColumn->addStretch();
    for (QPushButton *b :
        { BitBtnAdd, BitBtnAddAll, BitBtnDelete, BitBtnDeleteAll, BitBtnMoveUp, BitBtnMoveDown })
        buttonColumn->addWidget(b);
    buttonColumn->addStretch();
    auto *total = new QHBoxLayout;
    total->addWidget(new QLabel(QStringLiteral("Total in group:"), GroupBox_SiteSensors));
    total->addWidget(Label_TotalInGroup);
    total->addStretch();
    auto *listColumn = new QVBoxLayout;
    listColumn->addWidget(selectedLabel);
    listColumn->addWidget(lbxSiteSensors);
    listColumn->addLayout(total);
    auto *site = new QHBoxLayout(GroupBox_SiteSensors);
    site->addLayout(treeColumn, 1);
    site->addLayout(buttonColumn);
    site->addLayout(listColumn, 1);

    auto *body = new QHBoxLayout;
    body->addLayout(left);
    body->addWidget(GroupBox_SiteSensors, 1);

    Btn_OK = button(QStringLiteral("OK"), "Btn_OK");
    Btn_OK->setDefault(true);
    Btn_Cancel = button(QStringLiteral("Cancel"), "Btn_Cancel");
    Btn_Cancel->hide(); // the title bar's close button cancels
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(Btn_OK);
    bottom->addWidget(Btn_Cancel);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(groupsRow);
    layout->addLayout(body, 1);
    layout->addLayout(bottom);
    resize(760, 440);
}

void TfrmAlarmGroups::connectControls()
{
    connect(Btn_New, &QPushButton::clicked, this, &TfrmAlarmGroups::newGroup);
    connect(Btn_Delete, &QPushButton::clicked, this, &TfrmAlarmGroups::deleteGroup);
    connect(Btn_DeleteAll, &QPushButton::clicked, this, &TfrmAlarmGroups::deleteAllGroups);
    connect(Btn_Save, &QPushButton::clicked, this, &TfrmAlarmGroups::saveGroup);
    connect(Btn_OK, &QPushButton::clicked, this, &TfrmAlarmGroups::okClicked);
    connect(Btn_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    // currentIndexChanged also fires on changes the code makes, which is why those run under a
    // QSignalBlocker.
    connect(CBox_Group, &QComboBox::currentIndexChanged, this, &TfrmAlarmGroups::groupChanged);

    // A click on a channel or on the sensor alarms changes what the window offers; the group's
    // own switch and the system alarms change nothing else.
    for (QCheckBox *box : { CKBox_Emails, CKBox_Fax, CKBox_Sound, CKBox_Pagers, CKBox_Voice,
             CKBox_Webhook, CKBox_Sensors })
        connect(box, &QCheckBox::clicked, this, [this] {
            applyCheckBoxRule();
            m_saved = false;
        });

    // ShowGroup's setValue fires this too. ShowGroup sets m_saved back to true at its end, so only
    // the user's edits stay marked.
    connect(SpinEdit_EscalateAfter, &QSpinBox::valueChanged, this, [this] {
        applyCheckBoxRule();
        m_saved = false;
    });
    // activated fires only on a user's pick, so ShowGroup's rebuilding of this combo does not mark
    // the group unsaved.
    connect(CBox_EscalateTo, &QComboBox::activated, this, [this] { m_saved = false; });

    connect(BitBtn_Email, &QPushButton::clicked, this, [this] {
        openChannelDialog(m_emailDialog, &TAlarmGrpItem::Email, &TEmailRec::EmailEnabled);
    });
    connect(BitBtn_Fax, &QPushButton::clicked, this,
        [this] { openChannelDialog(m_faxDialog, &TAlarmGrpItem::Fax, &TFaxRec::FaxEnabled); });
    connect(BitBtn_Pager, &QPushButton::clicked, this, [this] {
        openChannelDialog(m_pagerDialog, &TAlarmGrpItem::Pager, &TPagerRec::PagerEnabled);
    });
    connect(BitBtn_Voice, &QPushButton::clicked, this, [this] {
        openChannelDialog(m_voiceDialog, &TAlarmGrpItem::Voice, &TVoiceRec::VoiceEnabled);
    });
    connect(BitBtn_Webhook, &QPushButton::clicked, this, [this] {
        // Record is given explicitly because a nullptr third argument gives nothing to deduce it
        // from.
        openChannelDialog<TWebhookRec>(m_webhookDialog, &TAlarmGrpItem::Webhook, nullptr);
    });
    connect(BitBtn_Sound, &QPushButton::clicked, this, &TfrmAlarmGroups::openWaveDialog);

    connect(cbxView, &QComboBox::currentIndexChanged, this, &TfrmAlarmGroups::buildTree);
    // Expanding on double click is off, so a double click only adds the node's leaves.
    connect(tvwLeftTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        addFromItem(item);
        refreshCount();
        m_saved = false;
    });
    connect(BitBtnAdd, &QPushButton::clicked, this, &TfrmAlarmGroups::addSelected);
    connect(BitBtnAddAll, &QPushButton::clicked, this, &TfrmAlarmGroups::addAll);
    connect(BitBtnDelete, &QPushButton::clicked, this, &TfrmAlarmGroups::deleteSelected);
    connect(BitBtnDeleteAll, &QPushButton::clicked, this, &TfrmAlarmGroups::deleteAllSelected);
    connect(BitBtnMoveUp, &QPushButton::clicked, this, [this] { moveSelected(-1); });
    connect(BitBtnMoveDown, &QPushButton::clicked, this, [this] { moveSelected(1); });
}

// --- opening ---------------------------------------------------------------------------------

int TfrmAlarmGroups::Edit(TAlarmGrpList &groups)
{
    // Open fills the controls before exec. The result is exec's code, which is Accepted after OK.
    Open(groups);
    return exec();
}

void TfrmAlarmGroups::Open(TAlarmGrpList &groups)
{
    // Only a pointer is kept, so the list must stay alive while the dialog uses it.
    m_groups = &groups;
    {
        // Blocked so that filling the combo does not call groupChanged; the first addItem would
        // move the current index from -1 to 0.
        const QSignalBlocker block(CBox_Group);
        CBox_Group->clear();
        for (int i = 0; i < groups.count(); ++i) {
            CBox_Group->addItem(groups.item(i)->Name);
            // markGroup comes after addItem because it returns early for an index the combo does
            // not have yet.
            markGroup(i);
        }
    }
    const int first = groups.isEmpty() ? -1 : 0;
    // The combo's signal was blocked, so the first group is selected and shown explicitly. With no
    // groups both get -1.
    selectGroup(first);
    ShowGroup(first);

    // The setup server is queried again on each Open, and the load may stop early with a partial
    // list.
    m_stationSensors.Load(m_setup);
    {
        // Blocked so that clear, addItems and setCurrentIndex do not each rebuild the tree; it is
        // built once below.
        const QSignalBlocker block(cbxView);
        cbxView->clear();
        cbxView->addItems({ ViewByStations, ViewBySensors });
        cbxView->setCurrentIndex(0);
    }
    buildTree();
}

void TfrmAlarmGroups::SetPrompts(Prompts *prompts)
{
    // Null brings back the message boxes.
    m_prompts = prompts ? prompts : m_boxes.get();
}

void TfrmAlarmGroups::SetEmailDialog(ChannelDialog<TEmailRec> dialog)
{
    m_emailDialog = std::move(dialog);
    // A settings button is enabled only while its dialog is set, so the rule is applied again.
    applyCheckBoxRule();
}

void TfrmAlarmGroups::SetFaxDialog(ChannelDialog<TFaxRec> dialog)
{
    m_faxDialog = std::move(dialog);
    applyCheckBoxRule();
}

void TfrmAlarmGroups::SetPagerDialog(ChannelDialog<TPagerRec> dialog)
{
    m_pagerDialog = std::move(dialog);
    applyCheckBoxRule();
}

void TfrmAlarmGroups::SetVoiceDialog(ChannelDialog<TVoiceRec> dialog)
{
    m_voiceDialog = std::move(dialog);
    applyCheckBoxRule();
}

void TfrmAlarmGroups::SetWebhookDialog(ChannelDialog<TWebhookRec> dialog)
{
    m_webhookDialog = std::move(dialog);
    applyCheckBoxRule();
}

// --- showing and storing a group -------------------------------------------------------------

TAlarmGrpItem *TfrmAlarmGroups::currentGroup() const
{
    // item gives null for -1 or an out-of-range index, so no group is shown then.
    return m_groups ? m_groups->item(m_groupIndex) : nullptr;
}

void TfrmAlarmGroups::ShowGroup(int index)
{
    // An index with no group becomes -1, which disables the group controls below.
    m_groupIndex = (m_groups && m_groups->item(index)) ? index : -1;
    const TAlarmGrpItem *group = currentGroup();
    const bool shown = group != nullptr;
    CKBox_Enable->setEnabled(shown);
    GroupBox_Options->setEnabled(shown);
    GroupBox_Messages->setEnabled(shown);
    GroupBox_Escalation->setEnabled(shown);
    GroupBox_SiteSensors->setEnabled(shown);

    // shown && guards each dereference when no group is shown, and clears the boxes.
    CKBox_Enable->setChecked(shown && group->EnableGroup);
    CKBox_Emails->setChecked(shown && group->EnableEmail);
    CKBox_Fax->setChecked(shown && group->EnableFax);
    CKBox_Voice->setChecked(shown && group->EnableVoice);
    CKBox_Webhook->setChecked(shown && group->EnableWebhook);
    CKBox_Sound->setChecked(shown && group->EnableSound);
    CKBox_Pagers->setChecked(shown && group->EnablePager);
    CKBox_Sensors->setChecked(shown && group->EnableSensor);
    CKBox_System->setChecked(shown && group->EnableSystem);
    SpinEdit_EscalateAfter->setValue(shown ? group->EscalateAfterMinutes : 0);
    // The other groups; a name the file gave that no group has stays, so that it is not lost.
    CBox_EscalateTo->clear();
    // The empty first entry means no target. Storing it gives an empty name, which find matches to
    // no group.
    CBox_EscalateTo->addItem(QString());
    // The group itself is left out so it cannot be picked as its own target. While shown, index
    // equals m_groupIndex.
    for (int i = 0; shown && i < m_groups->count(); ++i)
        if (i != index)
            CBox_EscalateTo->addItem(m_groups->item(i)->Name.trimmed());
    if (shown && !group->EscalateToGroup.isEmpty()) {
        // MatchFixedString compares without case, so a stored "alpha" selects the entry "Alpha".
        int at = CBox_EscalateTo->findText(group->EscalateToGroup, Qt::MatchFixedString);
        if (at < 0) {
            CBox_EscalateTo->addItem(group->EscalateToGroup);
            at = CBox_EscalateTo->count() - 1;
        }
        CBox_EscalateTo->setCurrentIndex(at);
    }

    lbxSiteSensors->clear();
    // The list shows the group's sensors only while it takes sensor alarms; storing with the
    // box cleared empties the group's list.
    if (shown && group->EnableSensor)
        lbxSiteSensors->addItems(group->Sensors);
    // The count follows the list, which stays empty while sensor alarms are off.
    refreshCount();
    applyCheckBoxRule();
    // The controls now agree with the group: leaving it or OK has nothing to store.
    m_saved = true;
}

void TfrmAlarmGroups::StoreGroup(int index)
{
    // An index with no group stores nothing.
    TAlarmGrpItem *group = m_groups ? m_groups->item(index) : nullptr;
    if (!group)
        return;
    group->EnableGroup = CKBox_Enable->isChecked();
    group->EnableEmail = CKBox_Emails->isChecked();
    group->EnableFax = CKBox_Fax->isChecked();
    group->EnableVoice = CKBox_Voice->isChecked();
    group->EnableWebhook = CKBox_Webhook->isChecked();
    group->EnableSound = CKBox_Sound->isChecked();
    group->EnablePager = CKBox_Pagers->isChecked();
    group->EnableSensor = CKBox_Sensors->isChecked();
    group->EnableSystem = CKBox_System->isChecked();
    group->Sensors.clear();
    if (CKBox_Sensors->isChecked())
        for (int row = 0; row < lbxSiteSensors->count(); ++row)
            group->Sensors.append(lbxSiteSensors->item(row)->text());
    // The enable switches may have changed, so the combo entry's grey look and tool tip are
    // renewed.
    markGroup(index);

    // A chain that comes back to this group would go round for good: the group keeps the
    // escalation it had.
    const int minutes = group->EscalateAfterMinutes;
    const QString to = group->EscalateToGroup;
    group->EscalateAfterMinutes = SpinEdit_EscalateAfter->value();
    group->EscalateToGroup = CBox_EscalateTo->currentText().trimmed();
    if (const QString cycle = m_groups->escalationCycle(index); !cycle.isEmpty()) {
        group->EscalateAfterMinutes = minutes;
        group->EscalateToGroup = to;
        // Only the escalation is restored; the switches and sensors stored above stay stored.
        // storeWithErrorBox turns this into an error box.
        throw std::runtime_error(
            EscalationCycleText.arg(cycle, group->Name.trimmed()).toStdString());
    }
}

bool TfrmAlarmGroups::storeWithErrorBox(int index)
{
    // Returns false after showing the error, so callers can stop a change of group.
    try {
        StoreGroup(index);
        return true;
    } catch (const std::exception &e) {
        m_prompts->ShowError(this, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        m_prompts->ShowError(this, QStringLiteral("The group could not be stored."));
    }
    return false;
}

void TfrmAlarmGroups::applyCheckBoxRule()
{
    // A settings button works only while its channel is ticked and a dialog for it was set.
    BitBtn_Email->setEnabled(CKBox_Emails->isChecked() && m_emailDialog);
    BitBtn_Fax->setEnabled(CKBox_Fax->isChecked() && m_faxDialog);
    BitBtn_Pager->setEnabled(CKBox_Pagers->isChecked() && m_pagerDialog);
    BitBtn_Voice->setEnabled(CKBox_Voice->isChecked() && m_voiceDialog);
    BitBtn_Webhook->setEnabled(CKBox_Webhook->isChecked() && m_webhookDialog);
    // The voice call plays a wave file as well.
    BitBtn_Sound->setEnabled(CKBox_Sound->isChecked() || CKBox_Voice->isChecked());
    // This overrides ShowGroup's enabling: the selection box needs both a shown group and sensor
    // alarms ticked.
    GroupBox_SiteSensors->setEnabled(currentGroup() && CKBox_Sensors->isChecked());
    // The target matters only when escalation is on, that is, after more than 0 minutes.
    CBox_EscalateTo->setEnabled(SpinEdit_EscalateAfter->value() > 0);
}

// --- group buttons ---------------------------------------------------------------------------

void TfrmAlarmGroups::selectGroup(int index)
{
    // Blocked so that selecting from code does not run groupChanged; callers call ShowGroup
    // themselves.
    const QSignalBlocker block(CBox_Group);
    CBox_Group->setCurrentIndex(index);
}

void TfrmAlarmGroups::markGroup(int index)
{
    const TAlarmGrpItem *group = m_groups ? m_groups->item(index) : nullptr;
    // The combo may not have a row for the index yet, so nothing is set then.
    if (!group || index >= CBox_Group->count())
        return;
    const QString disabled = group->DisabledText();
    // A non-empty DisabledText greys the entry and sets a tool tip of the reason plus
    // DisabledHint. An empty one sets invalid QVariants, which clear both roles.
    const QVariant grey = disabled.isEmpty()
        ? QVariant()
        : QVariant(palette().brush(QPalette::Disabled, QPalette::Text));
    CBox_Group->setItemData(index, grey, Qt::ForegroundRole);
    CBox_Group->setItemData(index,
        disabled.isEmpty() ? QVariant() : QVariant(disabled + QStringLiteral(".\n") + DisabledHint),
        Qt::ToolTipRole);
}

void TfrmAlarmGroups::removeGroup(int index)
{
    {
        // Removing the current item moves the current index, which must not run groupChanged.
        const QSignalBlocker block(CBox_Group);
        CBox_Group->removeItem(index);
    }
    // Combo row i and group i are removed together, so the rows keep matching the list.
    m_groups->remove(index);
}

void TfrmAlarmGroups::newGroup()
{
    if (!m_groups)
        return;
    // The shown group is stored before the new one is shown, since ShowGroup overwrites the
    // controls.
    if (!m_groups->isEmpty())
        StoreGroup(CBox_Group->currentIndex());

    // Groups are numbered: the new one takes the next number after the largest.
    bool any = false;
    int largest = 0;
    for (int i = 0; i < m_groups->count(); ++i) {
        const QString &name = m_groups->item(i)->Name;
        bool ok = false;
        // Example: names "1", "3" and "2" give a largest of 3 and a new group "4". An empty list
        // gives "1", and a single "-5" gives "-4". A name such as "North" stops with an error and
        // adds nothing.
        const int number = name.toInt(&ok);
        if (!ok) {
            m_prompts->ShowError(this, invalidIntegerText(name));
            return;
        }
        if (!any || number > largest)
            largest = number;
        any = true;
    }
    // largest + 1 would overflow int, so the error text shows the number worked out in qint64,
    // 2147483648.
    if (largest == INT_MAX) {
        m_prompts->ShowError(this, invalidIntegerText(QString::number(qint64(largest) + 1)));
        return;
    }

    const QString name = QString::number(largest + 1);
    m_groups->append(name);
    const int index = m_groups->count() - 1;
    {
        const QSignalBlocker block(CBox_Group);
        // Added under a blocker, then selected and shown explicitly, like every change the code
        // makes to the group combo.
        CBox_Group->addItem(name);
    }
    selectGroup(index);
    ShowGroup(index);
}

void TfrmAlarmGroups::deleteGroup()
{
    if (!m_groups || m_groups->isEmpty())
        return;
    if (!m_prompts->Confirm(this, DeleteQuestion))
        return;
    // Falls back to the shown group when the combo has no current row.
    removeGroup(CBox_Group->currentIndex() >= 0 ? CBox_Group->currentIndex() : m_groupIndex);
    // ShowGroup sets m_saved to true, so edits left on the deleted group are dropped without
    // asking.
    const int first = m_groups->isEmpty() ? -1 : 0;
    selectGroup(first);
    ShowGroup(first);
}

void TfrmAlarmGroups::deleteAllGroups()
{
    if (!m_groups || m_groups->isEmpty())
        return;
    if (!m_prompts->Confirm(this, DeleteAllQuestion))
        return;
    // Each removal moves the rest up, so index 0 is removed until the list is empty.
    while (!m_groups->isEmpty())
        removeGroup(0);
    selectGroup(-1);
    ShowGroup(-1);
}

void TfrmAlarmGroups::saveGroup()
{
    // With no group shown this only marks the controls saved. If storing fails, m_saved stays
    // false, so leaving the group asks again.
    if (currentGroup() && !storeWithErrorBox(m_groupIndex))
        return;
    m_saved = true;
}

void TfrmAlarmGroups::groupChanged(int index)
{
    if (!m_groups)
        return;
    // Asks only when there are unsaved edits on a shown group. Answering No skips storing and goes
    // on to ShowGroup, which drops the edits. m_groupIndex still names the old group here.
    if (!m_saved && currentGroup() && m_prompts->AskYesNo(this, SaveQuestion)
        && !storeWithErrorBox(m_groupIndex)) {
        // The user has already moved the combo; it is put back without a signal.
        selectGroup(m_groupIndex); // the change stops at the error
        return;
    }
    ShowGroup(index);
}

void TfrmAlarmGroups::okClicked()
{
    if (!m_saved && currentGroup())
        storeWithErrorBox(m_groupIndex);
    accept();
}

// --- channel settings ------------------------------------------------------------------------

template<typename Record>
void TfrmAlarmGroups::openChannelDialog(
    const ChannelDialog<Record> &dialog, Record TAlarmGrpItem::*record, bool Record::*enabled)
{
    TAlarmGrpItem *group = currentGroup();
    if (!group || !dialog)
        return;
    // The dialog edits a copy, so a refused dialog leaves the group unchanged; true means its
    // settings are taken.
    Record copy = group->*record;
    if (!dialog(this, copy))
        return;
    if (enabled) // a record without a switch of its own (web hooks) has none to set
        copy.*enabled = true;
    group->*record = copy;
    m_saved = false;
}

void TfrmAlarmGroups::openWaveDialog()
{
    // When a wave dialog was set it is run instead of a new TfrmAlarmWaves on m_sounds.
    if (m_waveDialog) {
        m_prompts->RunDialog(*m_waveDialog);
        return;
    }
    TfrmAlarmWaves dialog(m_sounds, this);
    m_prompts->RunDialog(dialog);
}

// --- site-sensor selection -------------------------------------------------------------------

void TfrmAlarmGroups::buildTree()
{
    // Index 1 is ViewBySensors in the order Open added them. Any other index, -1 included, gives
    // the station view.
    const auto view = cbxView->currentIndex() == 1 ? TGroupStationSensorList::View::BySensors
                                                   : TGroupStationSensorList::View::ByStations;
    const QIcon stationIcon = style()->standardIcon(QStyle::SP_ComputerIcon);
    const QIcon sensorIcon = style()->standardIcon(QStyle::SP_FileIcon);
    auto icon = [&](TGroupStationSensorList::Image image) {
        return image == TGroupStationSensorList::Image::Station ? stationIcon : sensorIcon;
    };

    tvwLeftTree->clear();
    QList<QTreeWidgetItem *> top;
    for (const TGroupStationSensorList::Node &node : m_stationSensors.BuildTree(view)) {
        // Top-level items get no role data, so ItemEntry refuses them and they add only through
        // their children.
        auto *parent = new QTreeWidgetItem({ node.Text });
        parent->setIcon(0, icon(node.Picture));
        for (const TGroupStationSensorList::Node &leaf : node.Children) {
            auto *child = new QTreeWidgetItem(parent, { leaf.Text });
            child->setIcon(0, icon(leaf.Picture));
            // BuildTree sets HasEntry on each child, so these leaves give an entry to ItemEntry.
            child->setData(0, LeafRole, leaf.HasEntry);
            child->setData(0, StationRole, leaf.Item.Station);
            child->setData(0, SensorRole, leaf.Item.Sensor);
        }
        top.append(parent);
    }
    tvwLeftTree->addTopLevelItems(top);
}

bool TfrmAlarmGroups::ItemEntry(const QTreeWidgetItem *item, TGroupStationSensorList::Entry &entry)
{
    if (!item || !item->data(0, LeafRole).toBool())
        return false;
    entry.Station = item->data(0, StationRole).toString();
    entry.Sensor = item->data(0, SensorRole).toString();
    return true;
}

void TfrmAlarmGroups::addFromItem(QTreeWidgetItem *item)
{
    if (!item)
        return;
    // Keys of the lines already listed, extended as lines are added, so a line is never listed
    // twice. That holds for lines already in the list and for repeats within the walked subtree.
    QSet<QString> present;
    for (int row = 0; row < lbxSiteSensors->count(); ++row)
        present.insert(selectionKey(lbxSiteSensors->item(row)->text()));

    // Walks the subtree breadth-first; a node with children adds only through its leaves. Example:
    // station ST1 with sensors T and a blank one gives "ST1.T", and the blank one gives empty text
    // and is skipped.
    QList<QTreeWidgetItem *> pending { item };
    while (!pending.isEmpty()) {
        QTreeWidgetItem *node = pending.takeFirst();
        if (node->childCount() > 0) {
            for (int i = 0; i < node->childCount(); ++i)
                pending.append(node->child(i));
            continue;
        }
        TGroupStationSensorList::Entry entry;
        if (!ItemEntry(node, entry))
            continue;
        const QString line = TGroupStationSensorList::SelectionText(entry);
        if (line.isEmpty())
            continue;
        if (const QString key = selectionKey(line); !present.contains(key)) {
            present.insert(key);
            lbxSiteSensors->addItem(line);
        }
    }
}

void TfrmAlarmGroups::addSelected()
{
    const QList<QTreeWidgetItem *> selected = tvwLeftTree->selectedItems();
    // The tree allows one selected item, so the first is the only one.
    if (!selected.isEmpty())
        addFromItem(selected.constFirst());
    refreshCount();
    m_saved = false;
}

void TfrmAlarmGroups::addAll()
{
    for (int i = 0; i < tvwLeftTree->topLevelItemCount(); ++i)
        addFromItem(tvwLeftTree->topLevelItem(i));
    refreshCount();
    m_saved = false;
}

void TfrmAlarmGroups::deleteSelected()
{
    // Deleting a QListWidgetItem removes it from the list.
    qDeleteAll(lbxSiteSensors->selectedItems());
    refreshCount();
    m_saved = false;
}

void TfrmAlarmGroups::deleteAllSelected()
{
    lbxSiteSensors->clear();
    refreshCount();
    m_saved = false;
}

void TfrmAlarmGroups::moveSelected(int step)
{
    // Finds the first selected row; with several lines selected, only that one moves. Example:
    // four rows with row 2 selected and step -1 gives a target of 1, and the line is taken out and
    // put back at row 1.
    int row = 0;
    while (row < lbxSiteSensors->count() && !lbxSiteSensors->item(row)->isSelected())
        ++row;
    const int target = row + step;
    // With no selection, or at the top or bottom, nothing moves, but the group is still marked
    // unsaved below.
    if (row < lbxSiteSensors->count() && target >= 0 && target < lbxSiteSensors->count()) {
        QListWidgetItem *line = lbxSiteSensors->takeItem(row);
        lbxSiteSensors->insertItem(target, line);
        line->setSelected(true);
        // NoUpdate makes the line current without changing the selection just set.
        lbxSiteSensors->setCurrentItem(line, QItemSelectionModel::NoUpdate);
    }
    refreshCount();
    m_saved = false;
}

void TfrmAlarmGroups::refreshCount()
{
    Label_TotalInGroup->setText(QString::number(lbxSiteSensors->count()));
}
