/*
 * Builds the fax settings dialog and fills its controls from a copy of the record the channel is
 * bound to. Rebind and RebindDefault switch the channel's bound record and reload the controls, so
 * the controls always show the record that OK will store into. The header and text fonts are held
 * on working copies that ChooseHeaderFont edits and accept writes back, with ToQFont and FromQFont
 * translating between the record's font and QFont. accept reads both counts first and passes a
 * record built from the controls to the channel only when both parse.
 */
#include "notify/fax/ui/TfrmFaxOptions.h"

#include "notify/fax/TFaxChannel.h"
#include "notify/ui/FieldMarks.h"
#include "notify/ui/TModemListBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The Sender ID line edit refuses input beyond this many characters.
constexpr int StationIdLength = 20;

} // namespace

TfrmFaxOptions::TfrmFaxOptions(TFaxChannel &channel, QWidget *parent)
    : QDialog(parent)
    , cboFaxClass(Named(new QComboBox, "cboFaxClass"))
    , chkEnable(Named(new QCheckBox(QStringLiteral("Enable")), "chkEnable"))
    , lbxModem(Named(new TModemListBox(TModemList::SerialModems), "lbxModem"))
    , sfStationID(Named(new QLineEdit, "sfStationID"))
    , sfDialPrefix(Named(new QLineEdit, "sfDialPrefix"))
    , edtPhoneNum(Named(new QPlainTextEdit, "edtPhoneNum"))
    , lblPhoneNote(Named(new QLabel(PhoneNote), "lblPhoneNote"))
    , sfModemInit(Named(new QLineEdit, "sfModemInit"))
    , sfDialAttempts(Named(new QLineEdit, "sfDialAttempts"))
    , sfRetryWait(Named(new QLineEdit, "sfRetryWait"))
    , sfHeader(Named(new QLineEdit, "sfHeader"))
    , EnhText(Named(new QCheckBox(QStringLiteral("Use Enhanced Text for Fax Headers ")), "EnhText"))
    , HdrFontBtn(Named(new QPushButton(QStringLiteral("Header Font")), "HdrFontBtn"))
    , lblHeaderFont(Named(new QLabel, "lblHeaderFont"))
    , btnOK(Named(new QPushButton(QStringLiteral("OK")), "btnOK"))
    , btnCancel(Named(new QPushButton(QStringLiteral("Cancel")), "btnCancel"))
    , m_channel(channel)
{
    setObjectName(QStringLiteral("frmFaxOptions"));
    setWindowTitle(Caption);

    // The combo's index is stored as Class and Class is shown as the index, so the order of
    // ClassNames is the value mapping: index 0 is "auto detect", 3 is "class 2.0".
    cboFaxClass->addItems(ClassNames);
    // Hidden, yet loaded and stored like the others, so the user cannot change FaxEnabled here and
    // it goes back as it was loaded.
    chkEnable->setVisible(false);
    lbxModem->setMinimumHeight(90);
    sfStationID->setMaxLength(StationIdLength);
    // No wrapping, so each visual line is one number, matching the line split accept does.
    edtPhoneNum->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves to the next control instead of typing a tab into the number list.
    edtPhoneNum->setTabChangesFocus(true);
    lblPhoneNote->setWordWrap(true);
    lblPhoneNote->setMaximumWidth(180);
    for (QLineEdit *count : { sfDialAttempts, sfRetryWait })
        count->setMaximumWidth(80);
    sfHeader->setToolTip(HeaderHint);
    sfHeader->setMaxLength(255);
    btnOK->setDefault(true);

    auto *form = new QFormLayout;
    auto *classRow = new QHBoxLayout;
    classRow->addWidget(cboFaxClass);
    classRow->addWidget(chkEnable);
    classRow->addStretch();
    form->addRow(QStringLiteral("Fax Class:"), classRow);
    form->addRow(QStringLiteral("Modem:"), lbxModem);
    form->addRow(QStringLiteral("Sender ID:"), sfStationID);
    form->addRow(QStringLiteral("Dial prefix:"), sfDialPrefix);
    auto *phoneRow = new QHBoxLayout;
    phoneRow->addWidget(edtPhoneNum, 1);
    phoneRow->addWidget(lblPhoneNote);
    form->addRow(QStringLiteral("Phone Number:"), phoneRow);
    form->addRow(QStringLiteral("Modem Init"), sfModemInit);
    form->addRow(QStringLiteral("Dial attempts:"), sfDialAttempts);
    form->addRow(QStringLiteral("Retry wait:"), sfRetryWait);
    form->addRow(QStringLiteral("Fax header:"), sfHeader);
    form->addRow(EnhText);
    auto *fontRow = new QHBoxLayout;
    fontRow->addWidget(HdrFontBtn);
    fontRow->addWidget(lblHeaderFont, 1);
    form->addRow(fontRow);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    // OK goes through the overridden accept, which checks the counts before closing; Cancel
    // rejects at once and stores nothing.
    connect(btnOK, &QPushButton::clicked, this, &TfrmFaxOptions::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // clicked fires only for user clicks, so loadControls calls applyFontRule itself after
    // setChecked.
    connect(EnhText, &QCheckBox::clicked, this, &TfrmFaxOptions::applyFontRule);
    connect(HdrFontBtn, &QPushButton::clicked, this, &TfrmFaxOptions::ChooseHeaderFont);

    loadControls();
}

TfrmFaxOptions::~TfrmFaxOptions() = default;

void TfrmFaxOptions::Rebind(TFaxRec &record)
{
    m_channel.Rebind(record);
    loadControls();
}

void TfrmFaxOptions::RebindDefault()
{
    m_channel.RebindDefault();
    loadControls();
}

void TfrmFaxOptions::CopyOut(TFaxRec &into) const
{
    m_channel.CopyOut(into);
}

void TfrmFaxOptions::loadControls()
{
    TFaxRec record;
    m_channel.CopyOut(record);
    // An out-of-range Class is clamped into the list: with four items, Class 7 shows index 3 and
    // -1 shows index 0, and OK would store the clamped index.
    cboFaxClass->setCurrentIndex(qBound(0, record.Class, cboFaxClass->count() - 1));
    chkEnable->setChecked(record.FaxEnabled);
    lbxModem->Load(record.Modem);
    sfStationID->setText(record.StationID);
    sfDialPrefix->setText(record.DialPrefix);
    // One number per line, the reverse of the line split in accept.
    edtPhoneNum->setPlainText(record.Phone.join(QLatin1Char('\n')));
    sfModemInit->setText(record.ModemStr);
    sfDialAttempts->setText(QString::number(record.DialAttemps));
    sfRetryWait->setText(QString::number(record.RetryWait));
    // A reload clears any red marks left by an earlier refused OK.
    MarkFieldBad(sfDialAttempts, false);
    MarkFieldBad(sfRetryWait, false);
    sfHeader->setText(record.FaxHeader);
    EnhText->setChecked(record.UseFonts);
    // Working copies: a Cancel leaves them unstored, and the next load replaces them.
    m_headerFont = record.FontHeader;
    m_coverFont = record.FontCover;
    showHeaderFont();
    // Brings the font controls in line with the loaded checkbox.
    applyFontRule();
}

void TfrmFaxOptions::applyFontRule()
{
    // The font button and its label are usable only with enhanced text on; the working header font
    // is kept either way.
    HdrFontBtn->setEnabled(EnhText->isChecked());
    lblHeaderFont->setEnabled(EnhText->isChecked());
}

void TfrmFaxOptions::showHeaderFont()
{
    // Name "Arial", Size 10 and Style Bold|Italic give "Arial 10 bold italic"; underline and
    // strike-out are not shown.
    QStringList words { m_headerFont.Name, QString::number(m_headerFont.Size) };
    if (m_headerFont.Style & TFaxRec::Font::Bold)
        words << QStringLiteral("bold");
    if (m_headerFont.Style & TFaxRec::Font::Italic)
        words << QStringLiteral("italic");
    lblHeaderFont->setText(words.join(QLatin1Char(' ')));
}

void TfrmFaxOptions::ChooseHeaderFont()
{
    // The font dialog starts from the working header font; leaving it without OK changes nothing.
    QFontDialog dialog(ToQFont(m_headerFont), this);
    dialog.setObjectName(QStringLiteral("HeaderFontDialog"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The old charset is passed through since QFont carries none.
    m_headerFont = FromQFont(dialog.selectedFont(), m_headerFont.Charset);
    showHeaderFont();
}

void TfrmFaxOptions::accept()
{
    // Built from the controls alone, then handed whole to the channel.
    TFaxRec edited;
    // Both counts are checked, so that both show red when both are wrong.
    const bool attemptsRead = ReadCountField(sfDialAttempts, edited.DialAttemps);
    const bool waitRead = ReadCountField(sfRetryWait, edited.RetryWait);
    if (!attemptsRead || !waitRead)
        return;
    edited.Class = cboFaxClass->currentIndex();
    edited.FaxEnabled = chkEnable->isChecked();
    edited.Modem = lbxModem->Chosen();
    edited.StationID = sfStationID->text();
    edited.DialPrefix = sfDialPrefix->text();
    // Blank lines are dropped from the number list.
    edited.Phone = NonBlankLines(edtPhoneNum->toPlainText());
    edited.ModemStr = sfModemInit->text();
    edited.FaxHeader = sfHeader->text();
    edited.UseFonts = EnhText->isChecked();
    edited.FontHeader = m_headerFont;
    edited.FontCover = m_coverFont;
    // Stored in the bound record before QDialog::accept closes the dialog.
    m_channel.StoreSettings(edited);
    QDialog::accept();
}

QFont TfrmFaxOptions::ToQFont(const TFaxRec::Font &font)
{
    // A size of 0 or less becomes 12 points.
    QFont q(font.Name, font.Size > 0 ? font.Size : 12);
    q.setBold(font.Style & TFaxRec::Font::Bold);
    q.setItalic(font.Style & TFaxRec::Font::Italic);
    q.setUnderline(font.Style & TFaxRec::Font::Underline);
    q.setStrikeOut(font.Style & TFaxRec::Font::StrikeOut);
    return q;
}

TFaxRec::Font TfrmFaxOptions::FromQFont(const QFont &font, int charset)
{
    TFaxRec::Font result;
    result.Name = font.family();
    // When pointSize is not positive, the rounded fractional size is used, raised to at least 1: a
    // pointSizeF of -1 gives 1.
    result.Size = font.pointSize() > 0 ? font.pointSize() : qMax(1, qRound(font.pointSizeF()));
    result.Charset = charset;
    // Each QFont flag sets one record style bit; the result holds only these four.
    result.Style = (font.bold() ? TFaxRec::Font::Bold : 0)
        | (font.italic() ? TFaxRec::Font::Italic : 0)
        | (font.underline() ? TFaxRec::Font::Underline : 0)
        | (font.strikeOut() ? TFaxRec::Font::StrikeOut : 0);
    return result;
}

bool TfrmFaxOptions::IsMarkedBad(const QLineEdit *edit)
{
    return IsFieldMarkedBad(edit);
}
