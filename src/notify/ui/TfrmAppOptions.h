#pragma once

#include "core/TAppSettings.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QRadioButton;

// "Application Options": the notification limits, the heartbeat and no-data thresholds and the
// evaluation options, edited on the dialog's own copy of the settings. The controls are loaded
// once, when the dialog is made; the console keeps the dialog and shows it again as it was left.
//
// OK checks and stores the fields in their order; the first one that is not a number greater
// than 0 turns red and stops it there, with the fields before it already stored in the copy and
// the dialog still open. When all pass, the check boxes are stored and the dialog closes with
// OK; the console then takes the copy (CopyOptionsSettings) and hands the thresholds on.
class TfrmAppOptions final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmAppOptions)

public:
    // statusDetail: the program's status detail level (0 Low, 1 Med, 2 High).
    TfrmAppOptions(const TAppSettings &settings, int statusDetail, QWidget *parent = nullptr);

    // The edited copy of the settings.
    const TAppSettings &Options() const { return m_options; }

    // Whether an edit shows the red of a field that failed.
    static bool IsMarkedBad(const QLineEdit *edit);

    QLineEdit *edtEmailNum, *edtEmailMin;
    QLineEdit *edtFaxNum, *edtFaxMin;
    QLineEdit *edtSMSNum, *edtSMSMin;
    QLineEdit *edtPagerNum, *edtPagerMin;
    QLineEdit *edtVoiceNum, *edtVoiceMin;
    QLineEdit *edtWebhookNum, *edtWebhookMin;
    QLineEdit *edtAppMin;
    QLineEdit *edtDataHour, *edtStnDataHour;
    QCheckBox *chkSystemAlarms;
    QCheckBox *CKBox_EnhancedLogic, *CKBox_EnhancedLogic1;
    QCheckBox *chkReInitNoSystemData;
    QCheckBox *chkAlarmSaveItems;
    QRadioButton *LowDetailRadioButton, *MedDetailRadioButton, *HighDetailRadioButton;

public slots:
    // OK: validate and store (see the class comment).
    void accept() override;

signals:
    // A status detail button was clicked: the program's level changes at once (Cancel keeps it).
    void statusDetailChanged(int level);

private:
    void load(int statusDetail);
    bool storeWhole(QLineEdit *edit, int &field);
    bool storeHours(QLineEdit *edit, double &field);
    static void markBad(QLineEdit *edit, bool bad);

    TAppSettings m_options;
};
