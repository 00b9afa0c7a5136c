/*
 * Collects a user name and a password in a two-row grid above a case-sensitivity note and
 * OK/Cancel buttons. After exec returns, the caller reads the typed text through UserName and
 * Password; a cancel empties both fields first, so a cancelled dialog hands back empty strings.
 */
#include "app/ui/TfrmLogin.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmLogin::TfrmLogin(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("Database Login"));
    edtUserName = new QLineEdit;
    edtUserName->setObjectName(QStringLiteral("edtUserName"));
    edtPassword = new QLineEdit;
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    // Only the display is masked; Password() still returns the plain typed text.
    edtPassword->setEchoMode(QLineEdit::Password);
    // The labels' "&" make Alt+U and Alt+P move to their fields.
    auto *userLabel = new QLabel(QStringLiteral("&User name:"));
    userLabel->setBuddy(edtUserName);
    auto *passwordLabel = new QLabel(QStringLiteral("&Password:"));
    passwordLabel->setBuddy(edtPassword);

    auto *fields = new QGridLayout;
    fields->addWidget(userLabel, 0, 0);
    fields->addWidget(edtUserName, 0, 1);
    fields->addWidget(passwordLabel, 1, 0);
    fields->addWidget(edtPassword, 1, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    // OK accepts whatever the fields hold, empty ones included; judging the credentials is left to
    // the caller.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Cancel goes to the override rather than QDialog::reject so that it runs the clearing; Escape
    // and the window's close button reach the same override because reject is virtual.
    connect(buttons, &QDialogButtonBox::rejected, this, &TfrmLogin::reject);
    for (QLineEdit *edit : { edtUserName, edtPassword })
        connect(edit, &QLineEdit::returnPressed, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(
        new QLabel(QStringLiteral("*** User Names and Passwords are case sensitive")));
    layout->addWidget(buttons);
    // Set before the dialog is shown, so the user name field has the focus when it opens.
    edtUserName->setFocus();
}

QString TfrmLogin::UserName() const
{
    return edtUserName->text();
}

QString TfrmLogin::Password() const
{
    return edtPassword->text();
}

void TfrmLogin::reject()
{
    edtUserName->clear();
    edtPassword->clear();
    QDialog::reject();
}
