#pragma once

#include "core/TEmailRec.h"
#include "core/TFaxRec.h"
#include "core/TPagerRec.h"
#include "core/TVoiceRec.h"
#include "core/TWebhookRec.h"
#include "groups/TGroupStationSensorList.h"

#include <QDialog>

class QSpinBox;
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class SettingSource;
class TAlarmGrpList;
class TfrmAlarmWaves;
struct TAlarmGrpItem;
struct TSoundRec;

// The "Alarm Notification Group Settings" window. It edits the console's group list in place:
// groups are created, deleted and stored straight into it, so the notification scheduler sees a
// stored change at once and closing the window by its title bar keeps what was already stored.
// The window is made once and reused; every Edit reloads the groups and the setup server's
// stations and sensors.
class TfrmAlarmGroups final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmAlarmGroups)

public:
    static inline const QString Caption = QStringLiteral("Alarm Notification Group Settings");
    static inline const QString ViewByStations = QStringLiteral("View By Stations");
    static inline const QString ViewBySensors = QStringLiteral("View By Sensors");
    static inline const QString DeleteQuestion
        = QStringLiteral("Are you sure you want to delete this Group?");
    static inline const QString DeleteAllQuestion
        = QStringLiteral("Are you sure you want to delete all the Groups?");
    static inline const QString SaveQuestion = QStringLiteral("Save all current parameters?");
    // The longest escalation time the editor offers: a week, in minutes.
    static constexpr int MaxEscalateMinutes = 7 * 24 * 60;
    static inline const QString EscalationCycleText
        = QStringLiteral("The escalation cannot be stored: its chain %1 comes back to group %2.");
    // The second line of a switched-off group's tooltip in the group list.
    static inline const QString DisabledHint = QStringLiteral(
        "It takes no alarms on any channel: tick Enable and save to switch it on.");

    // The questions and boxes of the window. The window answers them with message boxes; tests
    // answer them with recorders.
    class Prompts
    {
    public:
        virtual ~Prompts() = default;
        // A confirmation with OK and Cancel; true for OK.
        virtual bool Confirm(QWidget *parent, const QString &text) = 0;
        // A question with Yes and No; true for Yes.
        virtual bool AskYesNo(QWidget *parent, const QString &text) = 0;
        virtual void ShowError(QWidget *parent, const QString &text) = 0;
        // Runs a settings dialog modally and returns its result.
        virtual int RunDialog(QDialog &dialog) = 0;
    };

    // A channel's settings dialog: edits the record and returns true for OK. The channels hand
    // theirs in; a channel without one keeps its "Settings" button disabled.
    template<typename Record>
    using ChannelDialog = std::function<bool(QWidget *parent, Record &record)>;

    TfrmAlarmGroups(SettingSource &setup, TSoundRec &sounds, QWidget *parent = nullptr);
    ~TfrmAlarmGroups() override;

    // Shows the window modally on groups; QDialog::Accepted or Rejected. Whatever the result the
    // list keeps every change stored, every group created and every group deleted.
    int Edit(TAlarmGrpList &groups);
    // Fills the window for groups without running it (Edit's first half).
    void Open(TAlarmGrpList &groups);

    void SetPrompts(Prompts *prompts); // null: message boxes
    void SetEmailDialog(ChannelDialog<TEmailRec> dialog);
    void SetFaxDialog(ChannelDialog<TFaxRec> dialog);
    void SetPagerDialog(ChannelDialog<TPagerRec> dialog);
    void SetVoiceDialog(ChannelDialog<TVoiceRec> dialog);
    void SetWebhookDialog(ChannelDialog<TWebhookRec> dialog);
    // Uses the program's wave file dialog (not owned) instead of a fresh one at every click.
    void SetWaveDialog(TfrmAlarmWaves *dialog) { m_waveDialog = dialog; }

    // The selected group's index, -1 when there is none.
    int GroupIndex() const { return m_groupIndex; }
    // True while the controls agree with the selected group.
    bool IsSaved() const { return m_saved; }
    const TGroupStationSensorList &StationSensors() const { return m_stationSensors; }

    // Controls, by their component names.
    QComboBox *CBox_Group;
    QPushButton *Btn_New;
    QPushButton *Btn_Delete;
    QPushButton *Btn_DeleteAll;
    QPushButton *Btn_Save;
    QPushButton *Btn_OK;
    QPushButton *Btn_Cancel;
    QCheckBox *CKBox_Enable;
    QGroupBox *GroupBox_Options; // "Notification Options"
    QCheckBox *CKBox_Emails;
    QCheckBox *CKBox_Fax;
    QCheckBox *CKBox_Sound;
    QCheckBox *CKBox_Pagers;
    QCheckBox *CKBox_Voice;
    QCheckBox *CKBox_Webhook;
    QPushButton *BitBtn_Email;
    QPushButton *BitBtn_Fax;
    QPushButton *BitBtn_Sound;
    QPushButton *BitBtn_Pager;
    QPushButton *BitBtn_Voice;
    QPushButton *BitBtn_Webhook;
    QGroupBox *GroupBox_Messages; // "Notification Messages"
    QCheckBox *CKBox_Sensors;
    QCheckBox *CKBox_System;
    QGroupBox *GroupBox_Escalation; // "Escalation"
    QSpinBox *SpinEdit_EscalateAfter; // minutes; 0 ("Off") escalates nothing
    QComboBox *CBox_EscalateTo; // the other groups; empty: none
    QGroupBox *GroupBox_SiteSensors; // "Site-Sensor Selections"
    QComboBox *cbxView;
    QTreeWidget *tvwLeftTree;
    QListWidget *lbxSiteSensors;
    QLabel *Label_TotalInGroup;
    QPushButton *BitBtnAdd;
    QPushButton *BitBtnAddAll;
    QPushButton *BitBtnDelete;
    QPushButton *BitBtnDeleteAll;
    QPushButton *BitBtnMoveUp;
    QPushButton *BitBtnMoveDown;

    // The tree item's entry, when it is a leaf.
    static bool ItemEntry(const QTreeWidgetItem *item, TGroupStationSensorList::Entry &entry);

private:
    void buildControls();
    void connectControls();

    TAlarmGrpItem *currentGroup() const;
    void ShowGroup(int index);
    void StoreGroup(int index);
    bool storeWithErrorBox(int index);
    void applyCheckBoxRule();
    void buildTree();
    void refreshCount();
    void addFromItem(QTreeWidgetItem *item);
    void addSelection(const QString &line);
    void selectGroup(int index); // the combo's selection, without running its change handler
    void markGroup(int index); // greys a switched-off group in the combo, with a tooltip why
    void removeGroup(int index);

    void newGroup();
    void deleteGroup();
    void deleteAllGroups();
    void saveGroup();
    void groupChanged(int index);
    void okClicked();
    void addSelected();
    void addAll();
    void deleteSelected();
    void deleteAllSelected();
    void moveSelected(int step);
    void openWaveDialog();
    template<typename Record>
    void openChannelDialog(
        const ChannelDialog<Record> &dialog, Record TAlarmGrpItem::*record, bool Record::*enabled);

    SettingSource &m_setup;
    TSoundRec &m_sounds;
    TAlarmGrpList *m_groups = nullptr;
    int m_groupIndex = -1;
    bool m_saved = true;
    TGroupStationSensorList m_stationSensors;

    std::unique_ptr<Prompts> m_boxes; // the message boxes, used without other prompts
    Prompts *m_prompts;
    ChannelDialog<TEmailRec> m_emailDialog;
    ChannelDialog<TFaxRec> m_faxDialog;
    ChannelDialog<TPagerRec> m_pagerDialog;
    ChannelDialog<TVoiceRec> m_voiceDialog;
    ChannelDialog<TWebhookRec> m_webhookDialog;
    TfrmAlarmWaves *m_waveDialog = nullptr; // null: a fresh dialog on the current settings
};
