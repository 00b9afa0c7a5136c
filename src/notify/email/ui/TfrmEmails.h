#pragma once

#include "core/TEmailRec.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class TEmailChannel;

// The "Email Settings" dialog over the e-mail channel. It shows and edits one bound e-mail
// settings record: the console's default record, or a group's while the group editor has it
// rebound. The controls load when the dialog is made and when it is rebound, not at each
// showing, so edits left by Cancel are there the next time. Test queues three test messages on
// the channel with the bound record. Closing only hides the dialog; the channel keeps running.
class TfrmEmails final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmEmails)

public:
    static inline const QString Caption = QStringLiteral("Email Settings");
    static inline const QString TestHint = QStringLiteral("Send test emails");

    TfrmEmails(TEmailChannel &channel, TEmailRec &record, QWidget *parent = nullptr);
    ~TfrmEmails() override;

    // Shows and edits another record (which must outlive the binding): the controls load from it.
    void Rebind(TEmailRec &record);
    // Copies the bound record's values into target.
    void CopyOut(TEmailRec &target) const;
    const TEmailRec &Bound() const { return *m_record; }

    // OK's work: stores the controls into the bound record in field order and closes; a port that
    // is not a whole number turns red, stops the storing there and keeps the dialog open.
    void accept() override;
    // Queues "test1", "test2" and "test3" with the bound record.
    void SendTests();

    bool IsPortMarkedBad() const;

    // Controls, by their component names.
    QComboBox *cboMailType;
    QCheckBox *chkEnabled;
    QGroupBox *GroupBox_Smtp;
    QLineEdit *HostEdit;
    QLineEdit *PortEdit;
    QLineEdit *FromEdit;
    QLineEdit *ToEdit;
    QLineEdit *CcEdit;
    QComboBox *AuthComboBox;
    QLineEdit *UsernameEdit;
    QLineEdit *PasswordEdit;
    QCheckBox *chkUseSSL;
    QPushButton *btnOK;
    QPushButton *btnCancel;
    QPushButton *btnTest;

private:
    void loadControls();
    void applyAuthenticationRule();
    void markPortBad(bool bad);

    TEmailChannel &m_channel;
    TEmailRec *m_record;
};
