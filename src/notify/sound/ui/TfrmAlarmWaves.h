#pragma once

#include "core/TSoundRec.h"

#include <QDialog>
#include <QPalette>
#include <array>
#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QToolButton;

// The wave file dialog: per alarm kind, whether it sounds and which audio file it plays. It
// edits the program's one TSoundRec: the controls load from it once, when the dialog is made,
// and OK stores them back only when every checked row names an existing file. Closing only
// hides the dialog, so unsaved edits stay in its controls for the next showing.
class TfrmAlarmWaves final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmAlarmWaves)

public:
    static inline const QString Caption = QStringLiteral("Alarm Wave File Selections");
    static inline const QString BrowseHint = QStringLiteral("Click to browse for audio files.");
    // The file browser's filter as "description|patterns".
    static inline const QString BrowseFilter
        = QStringLiteral("Windows audio files(*.wav;*.mid;*.rmi;*.midi;*.wma;*.mp3)"
                         "|*.wav;*.mid;*.rmi;*.midi;*.wma;*.mp3");

    static constexpr int RowCount = 11;

    // Asks the operator for an audio file, starting in directory with fileName preselected;
    // the full name of the picked file, or empty when cancelled.
    using FilePicker = std::function<QString(
        QWidget *parent, const QString &directory, const QString &fileName, const QString &filter)>;

    explicit TfrmAlarmWaves(TSoundRec &sounds, QWidget *parent = nullptr);
    ~TfrmAlarmWaves() override;

    // Replaces the file browser (tests).
    void SetFilePicker(FilePicker picker) { m_picker = std::move(picker); }
    // BrowseFilter in the form the file browser takes.
    static QString FileDialogFilter();

    // Rows in the order of the dialog (that of TSoundRec::kindKeys()).
    QCheckBox *CheckBox(int row) const { return m_rows[size_t(row)].check; }
    QLineEdit *Field(int row) const { return m_rows[size_t(row)].field; }
    QToolButton *BrowseButton(int row) const { return m_rows[size_t(row)].browse; }
    QStatusBar *StatusBar() const { return m_statusBar; }
    // Whether OK marked the row's file as missing.
    bool IsMarkedMissing(int row) const;

    // The OK button's check and store.
    void AcceptIfFilesExist();

protected:
    bool event(QEvent *event) override;

private:
    struct Row
    {
        QCheckBox *check = nullptr;
        QLineEdit *field = nullptr;
        QToolButton *browse = nullptr;
    };

    void loadControls();
    void applyRowRule(int row);
    void browse(int row);
    void markMissing(int row, bool missing);

    TSoundRec &m_sounds;
    std::array<Row, RowCount> m_rows;
    QStatusBar *m_statusBar;
    QPalette m_normalPalette;
    FilePicker m_picker;
};
