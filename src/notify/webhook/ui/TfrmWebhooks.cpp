/*
 * Builds the web hook settings dialog as a grid of Rows target rows (format combo, URL, token
 * file, room) and moves a TWebhookRec in and out of it. Load fills the controls and clears the
 * marks. ReadControls reads them back trimmed, checks every row with TWebhookFormat::Problem,
 * marks the faulty field, lists each reason in lblProblem and hands the record out only when all
 * rows pass. accept() and the Test button both go through ReadControls, so OK keeps, and Test
 * queues, only a record whose every target passes.
 */
#include "notify/webhook/ui/TfrmWebhooks.h"

#include "notify/ui/FieldMarks.h"
#include "notify/webhook/TWebhookChannel.h"
#include "notify/webhook/TWebhookFormat.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Combos are marked through a dynamic "markedBad" property plus a red style sheet; IsMarkedBad
// reads that property back for widgets that are not line edits.
void markCombo(QComboBox *combo, bool bad)
{
    combo->setProperty("markedBad", bad);
    combo->setStyleSheet(bad ? QStringLiteral("QComboBox { background: red; }") : QString());
}

} // namespace

TfrmWebhooks::TfrmWebhooks(TWebhookChannel *channel, QWidget *parent)
    : QDialog(parent)
    , lblProblem(Named(new QLabel, "lblProblem"))
    , btnOK(Named(new QPushButton(QStringLiteral("OK")), "btnOK"))
    , btnCancel(Named(new QPushButton(QStringLiteral("Cancel")), "btnCancel"))
    , btnTest(Named(new QPushButton(QStringLiteral("&Test")), "btnTest"))
    , m_channel(channel)
{
    setObjectName(QStringLiteral("frmWebhooks"));
    setWindowTitle(Caption);

    auto *grid = new QGridLayout;
    const QStringList heads { QStringLiteral("Format"), QStringLiteral("URL"),
        QStringLiteral("Token File"), QStringLiteral("Room (Matrix)") };
    // The headings sit in row 0 from column 1 on; column 0 holds each row's number.
    for (int c = 0; c < heads.size(); ++c)
        grid->addWidget(new QLabel(heads[c]), 0, c + 1);
    for (int r = 0; r < Rows; ++r) {
        // Names get a one-based suffix, so row 0's controls are cboFormat1, edtURL1 and so on.
        const QByteArray n = QByteArray::number(r + 1);
        cboFormat[size_t(r)] = new QComboBox;
        cboFormat[size_t(r)]->setObjectName(QString::fromLatin1("cboFormat" + n));
        // The blank first item stands for no format; Load falls back to it when it cannot find a
        // format.
        cboFormat[size_t(r)]->addItem(QString());
        cboFormat[size_t(r)]->addItems(TWebhookFormat::Names());
        edtURL[size_t(r)] = new QLineEdit;
        edtURL[size_t(r)]->setObjectName(QString::fromLatin1("edtURL" + n));
        edtURL[size_t(r)]->setMinimumWidth(280);
        edtTokenFile[size_t(r)] = new QLineEdit;
        edtTokenFile[size_t(r)]->setObjectName(QString::fromLatin1("edtTokenFile" + n));
        edtRoom[size_t(r)] = new QLineEdit;
        edtRoom[size_t(r)]->setObjectName(QString::fromLatin1("edtRoom" + n));
        grid->addWidget(new QLabel(QString::number(r + 1)), r + 1, 0);
        grid->addWidget(cboFormat[size_t(r)], r + 1, 1);
        grid->addWidget(edtURL[size_t(r)], r + 1, 2);
        grid->addWidget(edtTokenFile[size_t(r)], r + 1, 3);
        grid->addWidget(edtRoom[size_t(r)], r + 1, 4);
    }
    lblProblem->setWordWrap(true);
    btnTest->setToolTip(QStringLiteral("Post a test message to every target"));
    // Without a channel there is nowhere to post, so Test stays disabled.
    btnTest->setEnabled(m_channel != nullptr);
    btnOK->setDefault(true);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnTest);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(lblProblem);
    layout->addLayout(buttons);

    // OK goes to the overridden accept(), which validates first; Cancel goes straight to
    // QDialog::reject and leaves m_record as it was.
    connect(btnOK, &QPushButton::clicked, this, &TfrmWebhooks::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Test validates the controls as OK does, but neither closes the dialog nor changes m_record.
    connect(btnTest, &QPushButton::clicked, this, [this] {
        TWebhookRec record;
        if (m_channel && ReadControls(&record))
            m_channel->QueueTests(record);
    });
}

TfrmWebhooks::~TfrmWebhooks() = default;

void TfrmWebhooks::Load(const TWebhookRec &record)
{
    // Record() returns this copy until OK keeps an edited one.
    m_record = record;
    for (int r = 0; r < Rows; ++r) {
        const TWebhookTarget &t = record.Targets[size_t(r)];
        // The format is matched after trimming and lower-casing, so " Matrix " looks up "matrix";
        // -1 (not found) selects index 0, the blank item.
        const int index = cboFormat[size_t(r)]->findText(t.Format.trimmed().toLower());
        cboFormat[size_t(r)]->setCurrentIndex(index < 0 ? 0 : index);
        edtURL[size_t(r)]->setText(t.URL);
        edtTokenFile[size_t(r)]->setText(t.TokenFile);
        edtRoom[size_t(r)]->setText(t.Room);
    }
    // Marks left by an earlier failed read are removed, so the loaded record starts unmarked.
    clearMarks();
}

void TfrmWebhooks::clearMarks()
{
    for (int r = 0; r < Rows; ++r) {
        markCombo(cboFormat[size_t(r)], false);
        MarkFieldBad(edtURL[size_t(r)], false);
        MarkFieldBad(edtTokenFile[size_t(r)], false);
        MarkFieldBad(edtRoom[size_t(r)], false);
    }
    lblProblem->clear();
}

bool TfrmWebhooks::ReadControls(TWebhookRec *record)
{
    // Each read starts with no marks and no problem text, so a row fixed since the last read loses
    // its red.
    clearMarks();
    TWebhookRec edited;
    QStringList problems;
    for (int r = 0; r < Rows; ++r) {
        TWebhookTarget &t = edited.Targets[size_t(r)];
        // The format keeps the combo's text as shown (the blank item gives an empty format); the
        // other fields are trimmed.
        t.Format = cboFormat[size_t(r)]->currentText();
        t.URL = edtURL[size_t(r)]->text().trimmed();
        t.TokenFile = edtTokenFile[size_t(r)]->text().trimmed();
        t.Room = edtRoom[size_t(r)]->text().trimmed();
        TWebhookFormat::Field field = TWebhookFormat::Field::None;
        // Problem names at most one field for each row through field; Field::None reports the
        // reason without marking any control.
        const QString problem = TWebhookFormat::Problem(t, &field);
        if (problem.isEmpty())
            continue;
        problems.append(QStringLiteral("Target %1: %2").arg(r + 1).arg(problem));
        switch (field) {
        case TWebhookFormat::Field::Format:
            markCombo(cboFormat[size_t(r)], true);
            break;
        case TWebhookFormat::Field::URL:
            MarkFieldBad(edtURL[size_t(r)], true);
            break;
        case TWebhookFormat::Field::TokenFile:
            MarkFieldBad(edtTokenFile[size_t(r)], true);
            break;
        case TWebhookFormat::Field::Room:
            MarkFieldBad(edtRoom[size_t(r)], true);
            break;
        case TWebhookFormat::Field::None:
            break;
        }
    }
    // The label is set on success as well, where joining no problems empties it. Example: rows 2
    // and 5 failing give two lines, "Target 2: ..." and "Target 5: ...".
    lblProblem->setText(problems.join(QLatin1Char('\n')));
    if (!problems.isEmpty())
        return false;
    *record = edited;
    return true;
}

bool TfrmWebhooks::IsMarkedBad(const QWidget *field)
{
    // Line edits are judged by FieldMarks' own test; any other widget by the "markedBad" property
    // that markCombo sets.
    if (const auto *edit = qobject_cast<const QLineEdit *>(field))
        return IsFieldMarkedBad(edit);
    return field->property("markedBad").toBool();
}

void TfrmWebhooks::accept()
{
    TWebhookRec edited;
    // A failed read keeps the dialog open with the faults shown.
    if (!ReadControls(&edited))
        return;
    m_record = edited;
    QDialog::accept();
}
