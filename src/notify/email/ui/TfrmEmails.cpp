/*
 * A dialog that edits one bound TEmailRec through controls built in code. The constructor makes
 * and lays out the controls, wires OK, Cancel, Test and the authentication choice, then loads the
 * bound record; Rebind points the dialog at another record and reloads. accept writes the controls
 * back and CopyOut reads the record, both under the channel's e-mail lock, so anyone reading
 * through that lock never sees a record half written. Test sends what OK last stored, not the
 * controls.
 */
#include "notify/email/ui/TfrmEmails.h"

#include "notify/email/TEmailChannel.h"
#include "notify/ui/FieldMarks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMutexLocker>
#include <QPushButton>
#include <QVBoxLayout>

// The controls are made without a parent; the layouts below reparent them to the dialog, which
// then owns them.
TfrmEmails::TfrmEmails(TEmailChannel &channel, TEmailRec &record, QWidget *parent)
    : QDialog(parent)
    , cboMailType(Named(new QComboBox, "cboMailType"))
    , chkEnabled(Named(new QCheckBox(QStringLiteral("Enable")), "chkEnabled"))
    , GroupBox_Smtp(Named(new QGroupBox(QStringLiteral("SMTP Settings")), "GroupBox_Smtp"))
    , HostEdit(Named(new QLineEdit, "HostEdit"))
    , PortEdit(Named(new QLineEdit, "PortEdit"))
    , FromEdit(Named(new QLineEdit, "FromEdit"))
    , ToEdit(Named(new QLineEdit, "ToEdit"))
    , CcEdit(Named(new QLineEdit, "CcEdit"))
    , AuthComboBox(Named(new QComboBox, "AuthComboBox"))
    , UsernameEdit(Named(new QLineEdit, "UsernameEdit"))
    , PasswordEdit(Named(new QLineEdit, "PasswordEdit"))
    , chkUseSSL(Named(new QCheckBox(QStringLiteral("Use TLS/SSL")), "chkUseSSL"))
    , btnOK(Named(new QPushButton(QStringLiteral("OK")), "btnOK"))
    , btnCancel(Named(new QPushButton(QStringLiteral("Cancel")), "btnCancel"))
    , btnTest(Named(new QPushButton(QStringLiteral("&Test")), "btnTest"))
    , m_channel(channel)
    , m_record(&record)
{
    setObjectName(QStringLiteral("frmEmails"));
    setWindowTitle(Caption);

    cboMailType->addItem(QStringLiteral("SMTP"));
    AuthComboBox->addItems({ QStringLiteral("None"), QStringLiteral("Login") });
    // The channel is switched on per group; the box is kept for the record's field.
    chkEnabled->setVisible(false);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    PasswordEdit->setStyleSheet(QStringLiteral("lineedit-password-character: 42")); // "*"
    PortEdit->setMaximumWidth(80);
    btnTest->setToolTip(TestHint);
    btnOK->setDefault(true);

    auto *type = new QFormLayout;
    type->addRow(QStringLiteral("Mail Type:"), cboMailType);

    // The form layout is installed on the group box, so these rows sit inside the SMTP frame.
    auto *smtp = new QFormLayout(GroupBox_Smtp);
    smtp->addRow(QStringLiteral("SMTP Host:"), HostEdit);
    smtp->addRow(QStringLiteral("Port:"), PortEdit);
    smtp->addRow(QStringLiteral("From:"), FromEdit);
    smtp->addRow(QStringLiteral("To:"), ToEdit);
    smtp->addRow(QStringLiteral("Cc:"), CcEdit);
    smtp->addRow(QStringLiteral("Authentification:"), AuthComboBox);
    smtp->addRow(QStringLiteral("Username:"), UsernameEdit);
    smtp->addRow(QStringLiteral("Pass:"), PasswordEdit);
    smtp->addRow(chkUseSSL);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnTest);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);

    // Becomes the dialog's layout, so every widget and nested layout ends up under the dialog.
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(type);
    layout->addWidget(chkEnabled);
    layout->addWidget(GroupBox_Smtp);
    layout->addLayout(buttons);

    connect(
        AuthComboBox, &QComboBox::currentIndexChanged, this, &TfrmEmails::applyAuthenticationRule);
    connect(btnOK, &QPushButton::clicked, this, &TfrmEmails::accept);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmEmails::reject);
    connect(btnTest, &QPushButton::clicked, this, &TfrmEmails::SendTests);

    loadControls();
}

TfrmEmails::~TfrmEmails() = default;

// Only the pointer is kept, so the record must outlive the binding; the controls reload so unsaved
// edits of the previous record are discarded.
void TfrmEmails::Rebind(TEmailRec &record)
{
    m_record = &record;
    loadControls();
}

void TfrmEmails::CopyOut(TEmailRec &target) const
{
    // Taken so the copy cannot interleave with accept writing the same record.
    QMutexLocker lock(&m_channel.EmailLock());
    target = *m_record;
}

void TfrmEmails::loadControls()
{
    const TEmailRec &r = *m_record;
    // The combo has one item, so the bound is 0 to 0 and any Type, for example 3, shows as index
    // 0.
    cboMailType->setCurrentIndex(qBound(0, r.Type, cboMailType->count() - 1));
    chkEnabled->setChecked(r.EmailEnabled);
    HostEdit->setText(r.HostName);
    PortEdit->setText(QString::number(r.Port));
    // Clears a red mark left from an earlier rejected port.
    markPortBad(false);
    FromEdit->setText(r.From);
    ToEdit->setText(r.To);
    CcEdit->setText(r.Cc);
    {
        // The signal is blocked so the rule does not run half way through loading; it runs once at
        // the end. Any Authentification other than AuthLogin shows as None, since the combo's
        // indexes serve as the record's values.
        const QSignalBlocker block(AuthComboBox);
        AuthComboBox->setCurrentIndex(r.Authentification == TEmailRec::AuthLogin
                ? TEmailRec::AuthLogin
                : TEmailRec::AuthNone);
    }
    UsernameEdit->setText(r.UserName);
    PasswordEdit->setText(r.Password);
    chkUseSSL->setChecked(r.UseTLS);
    applyAuthenticationRule();
}

void TfrmEmails::applyAuthenticationRule()
{
    // Index 1, "Login", is taken to equal TEmailRec::AuthLogin.
    const bool login = AuthComboBox->currentIndex() == TEmailRec::AuthLogin;
    UsernameEdit->setEnabled(login);
    PasswordEdit->setEnabled(login);
}

bool TfrmEmails::IsPortMarkedBad() const
{
    return IsFieldMarkedBad(PortEdit);
}

void TfrmEmails::markPortBad(bool bad)
{
    MarkFieldBad(PortEdit, bad);
}

// The fields are stored in order, so a bad port leaves Type, EmailEnabled and HostName already
// changed: with port "25x", HostName is saved but From is not.
void TfrmEmails::accept()
{
    {
        QMutexLocker lock(&m_channel.EmailLock());
        TEmailRec &r = *m_record;
        r.Type = cboMailType->currentIndex();
        r.EmailEnabled = chkEnabled->isChecked();
        r.HostName = HostEdit->text();
        bool whole = false;
        // Blanks around the number are allowed and base 10 is forced, so "0x19" is refused; the
        // range is not checked here but by TSmtpClient::Send.
        const int port = PortEdit->text().trimmed().toInt(&whole, 10);
        markPortBad(!whole);
        if (!whole)
            return; // the fields after the port keep their values; the dialog stays open
        r.Port = port;
        r.From = FromEdit->text();
        r.To = ToEdit->text();
        r.Cc = CcEdit->text();
        r.UserName = UsernameEdit->text();
        r.Password = PasswordEdit->text();
        r.Authentification = AuthComboBox->currentIndex();
        r.UseTLS = chkUseSSL->isChecked();
    }
    // Called after the lock's scope ends, so handlers of the dialog's closing signals do not run
    // while it is held.
    QDialog::accept();
}

void TfrmEmails::SendTests()
{
    // The bound record as last stored by OK, not the unsaved edits.
    TEmailRec settings;
    // Copied under the lock and then queued, so later edits of the record do not change the queued
    // tests.
    CopyOut(settings);
    m_channel.QueueTestEmails(settings);
}
