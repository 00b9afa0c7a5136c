/*
 * A settings dialog over a TPagerChannel: the controls show a copy of the record the channel is
 * bound to, taken through CopyOut when the dialog is made and after each rebind. OK gathers the
 * controls into a fresh record and hands it to StoreSettings. The dialog closes only if the
 * channel takes it; otherwise PortEdit is marked bad and the dialog stays open. Test asks the
 * channel to queue test pages without storing the edits.
 */
#include "notify/pager/ui/TfrmPagers.h"

#include "notify/pager/TPagerChannel.h"
#include "notify/ui/FieldMarks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmPagers::TfrmPagers(TPagerChannel &channel, QWidget *parent)
    : QDialog(parent)
    , cboPagerType(Named(new QComboBox, "cboPagerType"))
    , chkEnabled(Named(new QCheckBox(QStringLiteral("Enable")), "chkEnabled"))
    , HostEdit(Named(new QLineEdit, "HostEdit"))
    , PortEdit(Named(new QLineEdit, "PortEdit"))
    , memPagerID(Named(new QPlainTextEdit, "memPagerID"))
    , lblIdNote(Named(new QLabel(IdNote), "lblIdNote"))
    , btnOK(Named(new QPushButton(QStringLiteral("OK")), "btnOK"))
    , btnCancel(Named(new QPushButton(QStringLiteral("Cancel")), "btnCancel"))
    , btnTest(Named(new QPushButton(QStringLiteral("&Test")), "btnTest"))
    , m_channel(channel)
{
    setObjectName(QStringLiteral("frmPagers"));
    setWindowTitle(Caption);

    // One item only, so every stored type is shown at index 0.
    cboPagerType->addItem(QStringLiteral("SNPP"));
    PortEdit->setMaximumWidth(80);
    memPagerID->setLineWrapMode(QPlainTextEdit::NoWrap);
    lblIdNote->setWordWrap(true);
    btnTest->setToolTip(QStringLiteral("Send test pages"));
    btnOK->setDefault(true);

    auto *top = new QFormLayout;
    auto *typeRow = new QHBoxLayout;
    typeRow->addWidget(cboPagerType);
    typeRow->addWidget(chkEnabled);
    typeRow->addStretch();
    top->addRow(QStringLiteral("Pager Type:"), typeRow);

    auto *server = new QGroupBox(QStringLiteral("SNPP Settings"));
    server->setObjectName(QStringLiteral("GroupBox_SNPP"));
    auto *serverForm = new QFormLayout(server);
    serverForm->addRow(QStringLiteral("SNPP Host:"), HostEdit);
    serverForm->addRow(QStringLiteral("Port:"), PortEdit);
    auto *idRow = new QHBoxLayout;
    idRow->addWidget(memPagerID, 1);
    idRow->addWidget(lblIdNote);
    serverForm->addRow(QStringLiteral("Pager ID:"), idRow);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnTest);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(server);
    layout->addLayout(buttons);

    connect(btnOK, &QPushButton::clicked, this, &TfrmPagers::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Test pages go out with the channel's settings as they stand, not with unsaved edits in the
    // controls.
    connect(btnTest, &QPushButton::clicked, this, [this] { m_channel.QueueTestPages(); });

    loadControls();
}

TfrmPagers::~TfrmPagers() = default;

void TfrmPagers::Rebind(TPagerRec &record)
{
    // The channel is rebound first, so loadControls reads the new record.
    m_channel.Rebind(record);
    loadControls();
}

void TfrmPagers::RebindDefault()
{
    m_channel.RebindDefault();
    loadControls();
}

void TfrmPagers::CopyOut(TPagerRec &into) const
{
    m_channel.CopyOut(into);
}

void TfrmPagers::loadControls()
{
    TPagerRec record;
    m_channel.CopyOut(record);
    // qBound keeps the index inside the list: a stored Type of 3 with one item gives qBound(0, 3,
    // 0) = 0.
    cboPagerType->setCurrentIndex(qBound(0, record.Type, cboPagerType->count() - 1));
    chkEnabled->setChecked(record.PagerEnabled);
    HostEdit->setText(record.HostName);
    PortEdit->setText(record.Port);
    // Clears a red mark left by an OK that was refused earlier.
    markBad(PortEdit, false);
    memPagerID->setPlainText(record.PagerID.join(QLatin1Char('\n')));
}

void TfrmPagers::accept()
{
    TPagerRec edited;
    edited.Type = cboPagerType->currentIndex();
    edited.PagerEnabled = chkEnabled->isChecked();
    // The host is trimmed here, but the port goes as typed; judging it is left to StoreSettings.
    edited.HostName = HostEdit->text().trimmed();
    edited.Port = PortEdit->text();
    // split keeps empty lines: "a\n\nb\n" gives "a", "", "b", "".
    edited.PagerID = memPagerID->toPlainText().split(QLatin1Char('\n'));
    const bool stored = m_channel.StoreSettings(edited);
    // Any refusal from StoreSettings marks the port; a successful store clears the mark before the
    // dialog closes.
    markBad(PortEdit, !stored);
    if (stored)
        QDialog::accept();
}

bool TfrmPagers::IsMarkedBad(const QLineEdit *edit)
{
    return IsFieldMarkedBad(edit);
}

void TfrmPagers::markBad(QLineEdit *edit, bool bad)
{
    MarkFieldBad(edit, bad);
}
