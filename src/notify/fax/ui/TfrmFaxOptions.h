#pragma once

#include "core/TFaxRec.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QFont;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TFaxChannel;
class TModemListBox;

// The "Fax Settings" dialog: shows and edits the settings record its channel is bound to (the
// default record, or a group's copy while the group editor runs it). The controls load when the
// dialog is made and when it is rebound, not at every showing; closing only hides it.
//
// The two fonts are edited on working copies that OK stores: "Header Font" changes the header
// font; the text font has no control and goes back as it came.
class TfrmFaxOptions final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmFaxOptions)

public:
    static inline const QString Caption = QStringLiteral("Fax Settings");
    static inline const QString HeaderHint
        = QStringLiteral("Fax header, includes: $F is Sender ID, $D is Date, $T is Time.");
    static inline const QString PhoneNote = QStringLiteral(
        "Enter one fax number per line. Commas after a number add dialling pauses.");
    static inline const QStringList ClassNames { QStringLiteral("auto detect"),
        QStringLiteral("class 1"), QStringLiteral("class 2"), QStringLiteral("class 2.0") };

    explicit TfrmFaxOptions(TFaxChannel &channel, QWidget *parent = nullptr);
    ~TfrmFaxOptions() override;

    // Binds the dialog to another record and loads the controls from it.
    void Rebind(TFaxRec &record);
    // Back on the channel's default record (after the group editor), controls reloaded.
    void RebindDefault();
    // Copies the bound record into the caller's.
    void CopyOut(TFaxRec &into) const;

    // The header font that "Header Font" edits and OK stores.
    const TFaxRec::Font &WorkingHeaderFont() const { return m_headerFont; }
    static QFont ToQFont(const TFaxRec::Font &font);
    // charset is kept: a QFont has no character set of its own.
    static TFaxRec::Font FromQFont(const QFont &font, int charset);

    static bool IsMarkedBad(const QLineEdit *edit);

    QComboBox *cboFaxClass;
    QCheckBox *chkEnable; // kept with the record, never shown
    TModemListBox *lbxModem;
    QLineEdit *sfStationID;
    QLineEdit *sfDialPrefix;
    QPlainTextEdit *edtPhoneNum;
    QLabel *lblPhoneNote;
    QLineEdit *sfModemInit;
    QLineEdit *sfDialAttempts;
    QLineEdit *sfRetryWait;
    QLineEdit *sfHeader;
    QCheckBox *EnhText;
    QPushButton *HdrFontBtn;
    QLabel *lblHeaderFont; // the working header font, in words
    QPushButton *btnOK;
    QPushButton *btnCancel;

public slots:
    // OK: stores every control into the bound record and closes. A count that is not a whole
    // number from 0 to 65535 turns its field red, and nothing is stored; the dialog stays open.
    void accept() override;
    // "Header Font": a font dialog from the working header font; OK there replaces it.
    void ChooseHeaderFont();

private:
    void loadControls();
    void applyFontRule();
    void showHeaderFont();

    TFaxChannel &m_channel;
    TFaxRec::Font m_headerFont;
    TFaxRec::Font m_coverFont;
};
