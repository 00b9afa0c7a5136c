/*
 * Builds the application options dialog from groups of number fields, check boxes and detail radio
 * buttons, and fills them from m_options and the status detail level. On OK it parses the fields
 * back into m_options, checking them in order; the dialog stays open at the first refused field,
 * marked red through FieldMarks. The check boxes are stored only when every field passes. The
 * detail radios act at once through statusDetailChanged instead of waiting for OK.
 */
#include "notify/ui/TfrmAppOptions.h"

#include "notify/ui/FieldMarks.h"
#include "suite/SuiteLocale.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cmath>

namespace {

QLineEdit *numberEdit(const char *name)
{
    // Made without a parent; the layout that receives it reparents it to the dialog.
    auto *edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    edit->setMaximumWidth(80);
    return edit;
}

// "Limit [num] <what> every [min] minutes"
void addLimitRow(QGridLayout *grid, int row, QLineEdit *num, const QString &what, QLineEdit *min)
{
    // Columns: 0 "Limit", 1 the count, 2 the text, 3 the minutes field, 4 "minutes".
    grid->addWidget(new QLabel(QStringLiteral("Limit")), row, 0);
    grid->addWidget(num, row, 1);
    grid->addWidget(new QLabel(what), row, 2);
    grid->addWidget(min, row, 3);
    grid->addWidget(new QLabel(QStringLiteral("minutes")), row, 4);
}

// "<before> [edit] <after>"
QHBoxLayout *labelledRow(const QString &before, QLineEdit *edit, const QString &after)
{
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(before));
    row->addWidget(edit);
    row->addWidget(new QLabel(after));
    row->addStretch();
    return row;
}

QCheckBox *checkBox(const char *name, const QString &caption)
{
    auto *box = new QCheckBox(caption);
    box->setObjectName(QLatin1String(name));
    return box;
}

QString hoursText(double hours)
{
    // Shortest round-trip form, then the suite's decimal separator: 1.5 becomes "1,5" where the
    // separator is a comma, and 24 stays "24".
    QString text = QString::number(hours, 'g', QLocale::FloatingPointShortest);
    return text.replace(QLatin1Char('.'), SuiteLocale::current().decimalSeparator);
}

} // namespace

TfrmAppOptions::TfrmAppOptions(const TAppSettings &settings, int statusDetail, QWidget *parent)
    : QDialog(parent)
    , edtEmailNum(numberEdit("edtEmailNum"))
    , edtEmailMin(numberEdit("edtEmailMin"))
    , edtFaxNum(numberEdit("edtFaxNum"))
    , edtFaxMin(numberEdit("edtFaxMin"))
    , edtSMSNum(numberEdit("edtSMSNum"))
    , edtSMSMin(numberEdit("edtSMSMin"))
    , edtPagerNum(numberEdit("edtPagerNum"))
    , edtPagerMin(numberEdit("edtPagerMin"))
    , edtVoiceNum(numberEdit("edtVoiceNum"))
    , edtVoiceMin(numberEdit("edtVoiceMin"))
    , edtWebhookNum(numberEdit("edtWebhookNum"))
    , edtWebhookMin(numberEdit("edtWebhookMin"))
    , edtAppMin(numberEdit("edtAppMin"))
    , edtDataHour(numberEdit("edtDataHour"))
    , edtStnDataHour(numberEdit("edtStnDataHour"))
    , chkSystemAlarms(checkBox("chkSystemAlarms", QStringLiteral("Evaluate ONLY system alarms")))
    , CKBox_EnhancedLogic(checkBox(
          "CKBox_EnhancedLogic", QStringLiteral("Send alarm with enhanced notification rule")))
    , CKBox_EnhancedLogic1(
          checkBox("CKBox_EnhancedLogic1", QStringLiteral("Only send alarm notification once")))
    , chkReInitNoSystemData(
          checkBox("chkReInitNoSystemData", QStringLiteral("Reinitialize if no system data")))
    , chkAlarmSaveItems(checkBox("chkAlarmSaveItems", QStringLiteral("Save real-time data items:")))
    , LowDetailRadioButton(new QRadioButton(QStringLiteral("Low")))
    , MedDetailRadioButton(new QRadioButton(QStringLiteral("Med")))
    , HighDetailRadioButton(new QRadioButton(QStringLiteral("High")))
    , m_options(settings)
{
    setObjectName(QStringLiteral("frmAppOptions"));
    setWindowTitle(QStringLiteral("Application Options"));
    LowDetailRadioButton->setObjectName(QStringLiteral("LowDetailRadioButton"));
    MedDetailRadioButton->setObjectName(QStringLiteral("MedDetailRadioButton"));
    HighDetailRadioButton->setObjectName(QStringLiteral("HighDetailRadioButton"));

    auto *notification = new QGroupBox(QStringLiteral("Notification Settings"));
    auto *limits = new QGridLayout(notification);
    addLimitRow(limits, 0, edtEmailNum, QStringLiteral("emails every"), edtEmailMin);
    addLimitRow(limits, 1, edtFaxNum, QStringLiteral("faxes every"), edtFaxMin);
    addLimitRow(limits, 2, edtSMSNum, QStringLiteral("text msgs every"), edtSMSMin);
    addLimitRow(limits, 3, edtPagerNum, QStringLiteral("pages every"), edtPagerMin);
    addLimitRow(limits, 4, edtVoiceNum, QStringLiteral("voice calls every"), edtVoiceMin);
    addLimitRow(limits, 5, edtWebhookNum, QStringLiteral("web hook alarms every"), edtWebhookMin);

    auto *monitoring = new QGroupBox(QStringLiteral("Monitoring Settings"));
    auto *monitoringRows = new QVBoxLayout(monitoring);
    monitoringRows->addLayout(labelledRow(QStringLiteral("Send alarm if no heart beat received in"),
        edtAppMin, QStringLiteral("minutes")));

    auto *data = new QGroupBox(QStringLiteral("Data Settings"));
    auto *dataRows = new QVBoxLayout(data);
    dataRows->addLayout(labelledRow(QStringLiteral("Send alarm if no data rcvd by system in"),
        edtDataHour, QStringLiteral("hours")));
    dataRows->addLayout(labelledRow(QStringLiteral("Send alarm if no data rcvd by a station in"),
        edtStnDataHour, QStringLiteral("hours")));
    // Hidden from the operator, yet load still sets it and accept still stores it, so the saved
    // value passes through unchanged.
    chkSystemAlarms->setVisible(false);
    dataRows->addWidget(chkSystemAlarms);
    dataRows->addWidget(CKBox_EnhancedLogic);
    dataRows->addWidget(CKBox_EnhancedLogic1);
    dataRows->addWidget(chkReInitNoSystemData);
    dataRows->addWidget(chkAlarmSaveItems);

    auto *detail = new QGroupBox(QStringLiteral("Status Detail"));
    auto *detailRow = new QHBoxLayout(detail);
    detailRow->addWidget(LowDetailRadioButton);
    detailRow->addWidget(MedDetailRadioButton);
    detailRow->addWidget(HighDetailRadioButton);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TfrmAppOptions::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TfrmAppOptions::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(notification);
    layout->addWidget(monitoring);
    layout->addWidget(data);
    layout->addWidget(detail);
    layout->addWidget(buttons);

    // The second enhanced box is usable only while the first is checked. Unchecking the first also
    // unchecks the second, so SendAlarmOnce is then stored false.
    connect(CKBox_EnhancedLogic, &QCheckBox::toggled, this, [this](bool on) {
        CKBox_EnhancedLogic1->setEnabled(on);
        if (!on)
            CKBox_EnhancedLogic1->setChecked(false);
    });
    // Radio buttons in the same group box exclude each other by default. The levels 0, 1 and 2
    // match the mapping in load.
    const std::pair<QRadioButton *, int> levels[] = { { LowDetailRadioButton, 0 },
        { MedDetailRadioButton, 1 }, { HighDetailRadioButton, 2 } };
    // setChecked does not emit clicked, so load's selection emits nothing. An operator's click
    // emits the level at once, before and regardless of OK or Cancel. The init-capture copies the
    // binding into the lambda.
    for (const auto &[button, level] : levels)
        connect(button, &QRadioButton::clicked, this,
            [this, level = level] { emit statusDetailChanged(level); });

    load(statusDetail);
}

void TfrmAppOptions::load(int statusDetail)
{
    const TAppSettings &o = m_options;
    const std::pair<QLineEdit *, int> wholes[]
        = { { edtEmailNum, o.EmailNum }, { edtEmailMin, o.EmailMin }, { edtFaxNum, o.FaxNum },
              { edtFaxMin, o.FaxMin }, { edtSMSNum, o.SMSNum }, { edtSMSMin, o.SMSMin },
              { edtPagerNum, o.PagerNum }, { edtPagerMin, o.PagerMin }, { edtVoiceNum, o.VoiceNum },
              { edtVoiceMin, o.VoiceMin }, { edtWebhookNum, o.WebhookNum },
              { edtWebhookMin, o.WebhookMin }, { edtAppMin, o.AppHeartBeatMin } };
    // Whole-number settings are shown in plain decimal, with no locale grouping.
    for (const auto &[edit, value] : wholes)
        edit->setText(QString::number(value));
    edtDataHour->setText(hoursText(o.AppDataHour));
    edtStnDataHour->setText(hoursText(o.StnDataHour));

    chkSystemAlarms->setChecked(o.SkipSensorAlarms);
    CKBox_EnhancedLogic->setChecked(o.UseSpecialLogic);
    CKBox_EnhancedLogic1->setChecked(o.SendAlarmOnce);
    // Set explicitly because setChecked emits no toggled when the state does not change, so the
    // lambda above may not run.
    CKBox_EnhancedLogic1->setEnabled(o.UseSpecialLogic);
    chkReInitNoSystemData->setChecked(o.ReInitializeNoSystemData);
    chkAlarmSaveItems->setChecked(o.SaveDataItems);

    // 0 or below selects Low, 1 selects Med, and anything above selects High: 5 selects High.
    QRadioButton *selected = statusDetail <= 0 ? LowDetailRadioButton
        : statusDetail == 1                    ? MedDetailRadioButton
                                               : HighDetailRadioButton;
    selected->setChecked(true);
}

bool TfrmAppOptions::IsMarkedBad(const QLineEdit *edit)
{
    return IsFieldMarkedBad(edit);
}

void TfrmAppOptions::markBad(QLineEdit *edit, bool bad)
{
    MarkFieldBad(edit, bad);
}

bool TfrmAppOptions::storeWhole(QLineEdit *edit, int &field)
{
    bool ok = false;
    // Uses base 10 with surrounding blanks trimmed, so a leading zero stays decimal: "08" reads 8.
    const int value = edit->text().trimmed().toInt(&ok, 10);
    // Zero and negative values are refused, as are empty text and text that is not a whole number,
    // such as "1.5".
    ok = ok && value > 0;
    markBad(edit, !ok);
    if (ok)
        field = value;
    return ok;
}

bool TfrmAppOptions::storeHours(QLineEdit *edit, double &field)
{
    const QChar separator = SuiteLocale::current().decimalSeparator;
    QString text = edit->text().trimmed();
    // With a comma separator, any text holding '.' is refused outright, so "1.5" fails rather than
    // being read, while "1,5" becomes "1.5" and reads 1.5. With '.' as the separator the replace
    // changes nothing.
    bool ok = separator == QLatin1Char('.') || !text.contains(QLatin1Char('.'));
    text.replace(separator, QLatin1Char('.'));
    const double value = ok ? text.toDouble(&ok) : 0.0;
    ok = ok && std::isfinite(value) && value > 0;
    markBad(edit, !ok);
    if (ok)
        field = value;
    return ok;
}

void TfrmAppOptions::accept()
{
    TAppSettings &o = m_options;
    // && stops at the first refused field. Only that field is marked red, later fields are neither
    // read nor re-marked, and fields before it have already been written into m_options.
    const bool passed = storeWhole(edtEmailNum, o.EmailNum) && storeWhole(edtEmailMin, o.EmailMin)
        && storeWhole(edtFaxNum, o.FaxNum) && storeWhole(edtFaxMin, o.FaxMin)
        && storeWhole(edtSMSNum, o.SMSNum) && storeWhole(edtSMSMin, o.SMSMin)
        && storeWhole(edtPagerNum, o.PagerNum) && storeWhole(edtPagerMin, o.PagerMin)
        && storeWhole(edtVoiceNum, o.VoiceNum) && storeWhole(edtVoiceMin, o.VoiceMin)
        && storeWhole(edtWebhookNum, o.WebhookNum) && storeWhole(edtWebhookMin, o.WebhookMin)
        && storeWhole(edtAppMin, o.AppHeartBeatMin) && storeHours(edtDataHour, o.AppDataHour)
        && storeHours(edtStnDataHour, o.StnDataHour);
    if (!passed)
        return;
    o.SkipSensorAlarms = chkSystemAlarms->isChecked();
    o.UseSpecialLogic = CKBox_EnhancedLogic->isChecked();
    o.SendAlarmOnce = CKBox_EnhancedLogic1->isChecked();
    o.ReInitializeNoSystemData = chkReInitNoSystemData->isChecked();
    o.SaveDataItems = chkAlarmSaveItems->isChecked();
    // QDialog::accept closes the dialog with Accepted; a refused field returns before this point,
    // leaving the dialog open.
    QDialog::accept();
}
