#pragma once

#include "core/TWebhookRec.h"

#include <QDialog>
#include <array>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TWebhookChannel;

// The "Web Hook Settings" dialog of an alarm group: up to eight targets, each a format, a URL,
// a token file (the secret stays in that file) and, for Matrix, a room. OK keeps the record
// only when every target passes TWebhookFormat::Problem; the field at fault turns red and the
// reason shows under the table. Test posts a test message to every target as the controls
// hold them (when they pass).
class TfrmWebhooks final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmWebhooks)

public:
    static inline const QString Caption = QStringLiteral("Web Hook Settings");
    static constexpr int Rows = TWebhookRec::MaxTargets;

    // channel: where Test posts (not owned; may be null: Test is then disabled).
    explicit TfrmWebhooks(TWebhookChannel *channel, QWidget *parent = nullptr);
    ~TfrmWebhooks() override;

    void Load(const TWebhookRec &record);
    // The record OK kept (Load's until then).
    const TWebhookRec &Record() const { return m_record; }
    // Reads the controls into *record; false (fields marked, reason shown) when a target fails.
    bool ReadControls(TWebhookRec *record);

    static bool IsMarkedBad(const QWidget *field);

    std::array<QComboBox *, Rows> cboFormat {};
    std::array<QLineEdit *, Rows> edtURL {};
    std::array<QLineEdit *, Rows> edtTokenFile {};
    std::array<QLineEdit *, Rows> edtRoom {};
    QLabel *lblProblem;
    QPushButton *btnOK;
    QPushButton *btnCancel;
    QPushButton *btnTest;

public slots:
    void accept() override;

private:
    void clearMarks();

    TWebhookChannel *m_channel;
    TWebhookRec m_record;
};
