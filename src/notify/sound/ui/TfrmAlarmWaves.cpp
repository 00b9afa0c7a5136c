/*
 * Builds and runs the wave file dialog: one grid row per alarm kind, each with a check box, a file
 * field and a browse button, tied to TSoundRec through kindKeys by row index. Checking a row
 * enables its field and button. Browsing goes through the replaceable m_picker. OK checks every
 * checked row's file before any value is written back. Status tips show in the dialog's own status
 * bar.
 */
#include "notify/sound/ui/TfrmAlarmWaves.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Row index r pairs rowTexts[r] with kindKeys()[r] and m_rows[r], so reordering one array without
// the others makes rows load and store the wrong kind.
struct RowText
{
    const char *caption;
    const char *name; // the controls are cbx<name>, edt<name>, btnBrowse<name>
};

// In the order of TSoundRec::kindKeys().
constexpr std::array<RowText, TfrmAlarmWaves::RowCount> rowTexts { {
    { "High High:", "HighHigh" },
    { "High:", "High" },
    { "Low:", "Low" },
    { "Low Low:", "LowLow" },
    { "Text Match:", "Text" },
    { "Rate of Change:", "ROC" },
    { "No Change:", "NoChange" },
    { "Standard Deviation :", "StdDev" },
    { "Average :", "Avg" },
    { "No App Heartbeat:", "App" },
    { "No Data:", "NoData" },
} };

// The directory part of a file name as typed (no trailing separator except for the root); empty
// when the name has none.
QString directoryPart(const QString &name)
{
    // Only '/' counts as a separator: "/usr/share/a.wav" gives "/usr/share", "/a.wav" gives "/",
    // and "a.wav" gives empty.
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    return slash == 0 ? QStringLiteral("/") : name.left(slash);
}

QString fileNamePart(const QString &name)
{
    // With no slash, lastIndexOf gives -1, so mid(0) returns the whole name.
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

QString browseWithFileDialog(
    QWidget *parent, const QString &directory, const QString &fileName, const QString &filter)
{
    QFileDialog dialog(parent, QString(), directory, filter);
    // ExistingFile lets the operator pick only one file that exists.
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

} // namespace

TfrmAlarmWaves::TfrmAlarmWaves(TSoundRec &sounds, QWidget *parent)
    : QDialog(parent)
    , m_sounds(sounds)
    , m_statusBar(new QStatusBar(this))
    , m_picker(browseWithFileDialog)
{
    setObjectName(QStringLiteral("frmAlarmWaves"));
    setWindowTitle(Caption);

    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Alarms"), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Audio Files"), this), 0, 1);
    for (int r = 0; r < RowCount; ++r) {
        const QString name = QLatin1String(rowTexts[size_t(r)].name);
        Row &row = m_rows[size_t(r)];
        row.check = new QCheckBox(QString::fromUtf8(rowTexts[size_t(r)].caption), this);
        row.check->setObjectName(QStringLiteral("cbx") + name);
        row.field = new QLineEdit(this);
        row.field->setObjectName(QStringLiteral("edt") + name);
        row.field->setMinimumWidth(320);
        row.browse = new QToolButton(this);
        row.browse->setObjectName(QStringLiteral("btnBrowse") + name);
        row.browse->setText(QStringLiteral("..."));
        row.browse->setToolTip(BrowseHint);
        row.browse->setStatusTip(BrowseHint);
        grid->addWidget(row.check, r + 1, 0);
        grid->addWidget(row.field, r + 1, 1);
        grid->addWidget(row.browse, r + 1, 2);
        // r is captured by value, so each row's lambdas act on their own row.
        connect(row.check, &QCheckBox::toggled, this, [this, r] { applyRowRule(r); });
        connect(row.browse, &QToolButton::clicked, this, [this, r] { browse(r); });
    }
    // Taken before any field is marked, so markMissing can restore it. The fields are all made
    // alike, so the first one's palette serves for every row.
    m_normalPalette = m_rows[0].field->palette();

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(ok, &QPushButton::clicked, this, &TfrmAlarmWaves::AcceptIfFilesExist);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    m_statusBar->setSizeGripEnabled(false);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    layout->addWidget(m_statusBar);

    // Loaded last, after every row exists and m_normalPalette is set.
    loadControls();
}

TfrmAlarmWaves::~TfrmAlarmWaves() = default;

QString TfrmAlarmWaves::FileDialogFilter()
{
    // "description|*.a;*.b" -> "description" (the patterns are already shown in it, in the
    // browser's own form "*.a *.b" within the parentheses).
    const QString description = BrowseFilter.section(QLatin1Char('|'), 0, 0);
    // section(..., 1) takes everything after the first '|'. Traced: the description is cut before
    // its "(", giving "Windows audio files", and the patterns become "*.wav *.mid *.rmi *.midi
    // *.wma *.mp3" inside new parentheses.
    const QString patterns = BrowseFilter.section(QLatin1Char('|'), 1);
    const qsizetype open = description.indexOf(QLatin1Char('('));
    const QString label = open < 0 ? description : description.left(open);
    return label + QLatin1Char('(') + QString(patterns).replace(QLatin1Char(';'), QLatin1Char(' '))
        + QLatin1Char(')');
}

void TfrmAlarmWaves::loadControls()
{
    const auto keys = TSoundRec::kindKeys();
    for (int r = 0; r < RowCount; ++r) {
        const Row &row = m_rows[size_t(r)];
        row.check->setChecked(m_sounds.*keys[size_t(r)].enable);
        row.field->setText(m_sounds.*keys[size_t(r)].wave);
        // Called directly because setChecked emits toggled only when the state changes. A row
        // loaded unchecked into an unchecked box would otherwise keep its field and button
        // enabled.
        applyRowRule(r);
    }
}

void TfrmAlarmWaves::applyRowRule(int r)
{
    const Row &row = m_rows[size_t(r)];
    const bool on = row.check->isChecked();
    row.field->setEnabled(on);
    row.browse->setEnabled(on);
}

void TfrmAlarmWaves::browse(int r)
{
    QLineEdit *field = m_rows[size_t(r)].field;
    const QString typed = field->text();
    // Tries, in turn, the directory in the typed name, then the last one browsed, then the
    // program's own directory.
    QString directory = directoryPart(typed).trimmed();
    if (directory.isEmpty())
        directory = m_sounds.LastMediaDir;
    if (directory.isEmpty())
        directory = QCoreApplication::applicationDirPath();

    const QString picked = m_picker(this, directory, fileNamePart(typed), FileDialogFilter());
    // Cancelling leaves both the field and LastMediaDir as they were.
    if (picked.isEmpty())
        return;
    field->setText(picked);
    // Kept at once: the next browse starts there even if this dialog is cancelled.
    m_sounds.LastMediaDir = QFileInfo(picked).absolutePath();
}

void TfrmAlarmWaves::markMissing(int r, bool missing)
{
    QLineEdit *field = m_rows[size_t(r)].field;
    if (!missing) {
        field->setPalette(m_normalPalette);
        return;
    }
    // The red palette starts from the normal one, so marking twice, or after clearing, gives the
    // same look.
    QPalette red = m_normalPalette;
    red.setColor(QPalette::Base, Qt::red);
    field->setPalette(red);
}

bool TfrmAlarmWaves::IsMarkedMissing(int r) const
{
    // Reads the mark back from the Base colour that markMissing sets.
    return m_rows[size_t(r)].field->palette().color(QPalette::Base) == QColor(Qt::red);
}

void TfrmAlarmWaves::AcceptIfFilesExist()
{
    bool allFound = true;
    for (int r = 0; r < RowCount; ++r) {
        const Row &row = m_rows[size_t(r)];
        // Unchecked rows are not tested, and their mark is left as it is.
        if (!row.check->isChecked())
            continue;
        const QFileInfo file(row.field->text());
        // A file counts as found only if the text is non-empty, names something that exists, and
        // is not a directory.
        const bool found = !row.field->text().isEmpty() && file.exists() && !file.isDir();
        markMissing(r, !found);
        // Every checked row is tested before returning, so all missing files are marked at once,
        // not just the first.
        allFound = allFound && found;
    }
    if (!allFound)
        return;

    // Nothing is written unless every checked row passed. Then every row, checked or not, stores
    // its state and its text.
    const auto keys = TSoundRec::kindKeys();
    for (int r = 0; r < RowCount; ++r) {
        m_sounds.*keys[size_t(r)].enable = m_rows[size_t(r)].check->isChecked();
        m_sounds.*keys[size_t(r)].wave = m_rows[size_t(r)].field->text();
    }
    accept();
}

bool TfrmAlarmWaves::event(QEvent *event)
{
    // The long hint of the control under the mouse (an empty tip when it leaves).
    if (event->type() == QEvent::StatusTip) {
        m_statusBar->showMessage(static_cast<QStatusTipEvent *>(event)->tip());
        // Handled here so the tip stays in this dialog's bar instead of going on to the parent
        // window.
        return true;
    }
    return QDialog::event(event);
}
