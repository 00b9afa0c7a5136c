#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TModemListBox;
class TVoiceChannel;
struct TVoiceRec;

// The "Voice Settings" dialog: shows and edits the settings record its channel is bound to (the
// default record, or a group's copy while the group editor runs it). The controls load when the
// dialog is made and when it is rebound, not at every showing; closing only hides it. Test
// queues one call with the bound record, as OK last stored it.
class TfrmVoiceOptions final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmVoiceOptions)

public:
    static inline const QString Caption = QStringLiteral("Voice Settings");
    static inline const QString PhoneNote = QStringLiteral("Enter one phone number per line.");
    static inline const QString NoNumberText
        = QStringLiteral("There is no phone number to call. Enter the numbers, close with OK "
                         "and press Test again.");
    static inline const QString WaveFilter
        = QStringLiteral("Sound files (*.wav *.mp3);;All files (*)");

    explicit TfrmVoiceOptions(TVoiceChannel &channel, QWidget *parent = nullptr);
    ~TfrmVoiceOptions() override;

    // Binds the dialog to another record and loads the controls from it.
    void Rebind(TVoiceRec &record);
    // Back on the channel's default record (after the group editor), controls reloaded.
    void RebindDefault();
    // Copies the bound record into the caller's.
    void CopyOut(TVoiceRec &into) const;

    static bool IsMarkedBad(const QLineEdit *edit);

    QCheckBox *chkEnable; // kept with the record, never shown
    TModemListBox *lbxModem;
    QLineEdit *edtDialPrefix;
    QPlainTextEdit *edtPhoneNum;
    QLabel *lblPhoneNote;
    QLineEdit *edtDialAttempts;
    QLineEdit *edtRetryWait;
    QLineEdit *edtModemInit;
    QLineEdit *edtWaveFile;
    QPushButton *btnWaveFile; // browse for the wave file
    QPushButton *btnOK;
    QPushButton *btnCancel;
    QPushButton *btnTest;

public slots:
    // OK: stores every control into the bound record and closes. A count that is not a whole
    // number from 0 to 65535 turns its field red, and nothing is stored; the dialog stays open.
    void accept() override;
    // Test: one call to the bound record's first number; without a number, a message says so
    // and nothing is queued.
    void QueueTest();

private:
    void loadControls();
    void browseWaveFile();

    TVoiceChannel &m_channel;
};
