/*
 * Builds the voice settings dialog and moves values between its controls and the record its
 * TVoiceChannel is bound to. Every control is created in the initializer list with a name string
 * passed to Named, then laid out in a group box above a row of Test, OK and Cancel buttons.
 * loadControls fills the controls from a copy of the bound record. accept checks the two counts,
 * gathers every control into a fresh record and hands it to StoreSettings. Rebind and
 * RebindDefault switch the channel's record before reloading, and Test asks the channel to queue
 * one call.
 */
#include "notify/voice/ui/TfrmVoiceOptions.h"

#include "notify/ui/FieldMarks.h"
#include "notify/ui/TModemListBox.h"
#include "notify/voice/TVoiceChannel.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmVoiceOptions::TfrmVoiceOptions(TVoiceChannel &channel, QWidget *parent)
    : QDialog(parent)
    , chkEnable(Named(new QCheckBox(QStringLiteral("Enable")), "chkEnable"))
    , lbxModem(Named(new TModemListBox(TModemList::SipLines), "lbxModem"))
    , edtDialPrefix(Named(new QLineEdit, "edtDialPrefix"))
    , edtPhoneNum(Named(new QPlainTextEdit, "edtPhoneNum"))
    , lblPhoneNote(Named(new QLabel(PhoneNote), "lblPhoneNote"))
    , edtDialAttempts(Named(new QLineEdit, "edtDialAttempts"))
    , edtRetryWait(Named(new QLineEdit, "edtRetryWait"))
    , edtModemInit(Named(new QLineEdit, "edtModemInit"))
    , edtWaveFile(Named(new QLineEdit, "edtWaveFile"))
    , btnWaveFile(Named(new QPushButton(QStringLiteral("...")), "btnWaveFile"))
    , btnOK(Named(new QPushButton(QStringLiteral("OK")), "btnOK"))
    , btnCancel(Named(new QPushButton(QStringLiteral("Cancel")), "btnCancel"))
    , btnTest(Named(new QPushButton(QStringLiteral("&Test")), "btnTest"))
    , m_channel(channel)
{
    setObjectName(QStringLiteral("frmVoiceOptions"));
    setWindowTitle(Caption);

    chkEnable->setVisible(false);
    lbxModem->setMinimumHeight(90);
    edtPhoneNum->setLineWrapMode(QPlainTextEdit::NoWrap);
    edtPhoneNum->setTabChangesFocus(true);
    lblPhoneNote->setWordWrap(true);
    lblPhoneNote->setMaximumWidth(160);
    for (QLineEdit *count : { edtDialAttempts, edtRetryWait })
        count->setMaximumWidth(80);
    btnWaveFile->setToolTip(QStringLiteral("Choose the wave file"));
    btnTest->setToolTip(QStringLiteral("Call the first number"));
    btnOK->setDefault(true);

    auto *box = new QGroupBox(QStringLiteral("Voice Settings"));
    box->setObjectName(QStringLiteral("GroupBox_Voice"));
    auto *form = new QFormLayout(box);
    form->addRow(chkEnable);
    form->addRow(QStringLiteral("Modem:"), lbxModem);
    form->addRow(QStringLiteral("Dial prefix:"), edtDialPrefix);
    auto *phoneRow = new QHBoxLayout;
    phoneRow->addWidget(edtPhoneNum, 1);
    phoneRow->addWidget(lblPhoneNote);
    form->addRow(QStringLiteral("Phone Number:"), phoneRow);
    form->addRow(QStringLiteral("Dial attempts:"), edtDialAttempts);
    form->addRow(QStringLiteral("Retry wait:"), edtRetryWait);
    form->addRow(QStringLiteral("Modem Init"), edtModemInit);
    auto *waveRow = new QHBoxLayout;
    waveRow->addWidget(edtWaveFile, 1);
    waveRow->addWidget(btnWaveFile);
    form->addRow(QStringLiteral("Wave File:"), waveRow);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnTest);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addLayout(buttons);

    // OK goes to the overridden accept, which may keep the dialog open; Cancel goes straight to
    // QDialog::reject.
    connect(btnOK, &QPushButton::clicked, this, &TfrmVoiceOptions::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnTest, &QPushButton::clicked, this, &TfrmVoiceOptions::QueueTest);
    connect(btnWaveFile, &QPushButton::clicked, this, &TfrmVoiceOptions::browseWaveFile);

    // The controls are filled once here, from the record the channel is bound to now.
    loadControls();
}

TfrmVoiceOptions::~TfrmVoiceOptions() = default;

void TfrmVoiceOptions::Rebind(TVoiceRec &record)
{
    // The channel moves first because loadControls reads whichever record it then holds.
    m_channel.Rebind(record);
    loadControls();
}

void TfrmVoiceOptions::RebindDefault()
{
    m_channel.RebindDefault();
    loadControls();
}

void TfrmVoiceOptions::CopyOut(TVoiceRec &into) const
{
    m_channel.CopyOut(into);
}

void TfrmVoiceOptions::loadControls()
{
    // The controls read a copy, not the bound record itself.
    TVoiceRec record;
    m_channel.CopyOut(record);
    chkEnable->setChecked(record.VoiceEnabled);
    lbxModem->Load(record.Modem);
    edtDialPrefix->setText(record.DialPrefix);
    // Numbers are shown one per line; accept turns the text back into the list with NonBlankLines.
    edtPhoneNum->setPlainText(record.Phone.join(QLatin1Char('\n')));
    edtDialAttempts->setText(QString::number(record.DialAttemps));
    edtRetryWait->setText(QString::number(record.RetryWait));
    // Loading clears any red mark left by an earlier refused OK.
    MarkFieldBad(edtDialAttempts, false);
    MarkFieldBad(edtRetryWait, false);
    edtModemInit->setText(record.ModemStr);
    edtWaveFile->setText(record.WaveFile);
}

void TfrmVoiceOptions::accept()
{
    // edited starts as a default TVoiceRec and takes each value below from a control.
    TVoiceRec edited;
    // Both counts are checked, so that both show red when both are wrong.
    const bool attemptsRead = ReadCountField(edtDialAttempts, edited.DialAttemps);
    const bool waitRead = ReadCountField(edtRetryWait, edited.RetryWait);
    // Returning before QDialog::accept keeps the dialog open and stores nothing.
    if (!attemptsRead || !waitRead)
        return;
    edited.VoiceEnabled = chkEnable->isChecked();
    edited.Modem = lbxModem->Chosen();
    edited.DialPrefix = edtDialPrefix->text();
    edited.Phone = NonBlankLines(edtPhoneNum->toPlainText());
    edited.ModemStr = edtModemInit->text();
    // Only the wave file path is trimmed; the other text fields are stored as typed.
    edited.WaveFile = edtWaveFile->text().trimmed();
    m_channel.StoreSettings(edited);
    QDialog::accept();
}

void TfrmVoiceOptions::QueueTest()
{
    // A false return means nothing was queued, and only then does the message appear.
    if (m_channel.QueueTestCall())
        return;
    // Window-modal and not waited for: the settings dialog stays usable behind it.
    auto *box
        = new QMessageBox(QMessageBox::Information, Caption, NoNumberText, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("NoNumberMessage"));
    // The box deletes itself when closed, since nothing keeps the pointer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void TfrmVoiceOptions::browseWaveFile()
{
    const QString current = edtWaveFile->text().trimmed();
    // The file dialog opens in the folder of the current path, or with no start folder when the
    // field is empty.
    const QString start = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
    const QString chosen
        = QFileDialog::getOpenFileName(this, QStringLiteral("Wave File"), start, WaveFilter);
    // A cancelled dialog returns an empty string, which leaves the field as it was.
    if (!chosen.isEmpty())
        edtWaveFile->setText(chosen);
}

bool TfrmVoiceOptions::IsMarkedBad(const QLineEdit *edit)
{
    return IsFieldMarkedBad(edit);
}
