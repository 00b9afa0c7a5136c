#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TPagerChannel;
struct TPagerRec;

// The "SNPP Pager Settings" dialog: shows and edits the settings record its channel is bound to
// (the default record, or a group's copy while the group editor runs it). The controls load when
// the dialog is made and when it is rebound, not at every showing; closing only hides it.
class TfrmPagers final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmPagers)

public:
    static inline const QString Caption = QStringLiteral("SNPP Pager Settings");
    static inline const QString IdNote = QStringLiteral("Enter one pager ID per line.");

    explicit TfrmPagers(TPagerChannel &channel, QWidget *parent = nullptr);
    ~TfrmPagers() override;

    // Binds the dialog to another record and loads the controls from it.
    void Rebind(TPagerRec &record);
    // Back on the channel's default record (after the group editor), controls reloaded.
    void RebindDefault();
    // Copies the bound record into the caller's.
    void CopyOut(TPagerRec &into) const;

    static bool IsMarkedBad(const QLineEdit *edit);

    QComboBox *cboPagerType;
    QCheckBox *chkEnabled;
    QLineEdit *HostEdit;
    QLineEdit *PortEdit;
    QPlainTextEdit *memPagerID;
    QLabel *lblIdNote;
    QPushButton *btnOK;
    QPushButton *btnCancel;
    QPushButton *btnTest;

public slots:
    // OK: stores the controls unless the port is refused, which turns PortEdit red.
    void accept() override;

private:
    void loadControls();
    void markBad(QLineEdit *edit, bool bad);

    TPagerChannel &m_channel;
};
