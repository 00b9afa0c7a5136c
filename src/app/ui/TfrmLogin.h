#pragma once

#include <QDialog>

class QLineEdit;

// "Database Login": asks for a user name and a password. Enter in either field is OK; Alt+U and
// Alt+P move to the fields. Cancel clears both.
class TfrmLogin final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmLogin)

public:
    explicit TfrmLogin(QWidget *parent = nullptr);

    QString UserName() const;
    QString Password() const;

    void reject() override;

private:
    QLineEdit *edtUserName = nullptr;
    QLineEdit *edtPassword = nullptr;
};
