#pragma once

#include "suite/TNetworkTree.h"

#include <QDialog>
#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QPushButton;
class QTreeView;

// "Connect...": the operator chooses the local servers, the servers of a computer picked from the
// network tree (or typed), or no change.
class TfrmConnect final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmConnect)

public:
    enum Choice
    {
        Local = 0,
        Remote = 1,
        DoNothing = 2
    };
    static inline const QString InvalidNodeText
        = QStringLiteral("Error 968: Please select a valid computer node");
    static inline const QString EnumerationErrorText = QStringLiteral("WNetEnumResource Error");

    // tree: where the computers come from (default: the suite's sources).
    explicit TfrmConnect(QWidget *parent = nullptr, std::unique_ptr<TNetworkTree> tree = {});
    ~TfrmConnect() override;

    // Shows the dialog; on OK (true) choice is the chosen line and computer the chosen name.
    bool SelectNode(Choice &choice, QString &computer);

    TNetworkTree &Tree() { return *m_tree; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void lineChanged();
    void addTypedName();
    void accept() override;
    void showInvalidNode();
    void showError(QMessageBox *box);

    std::unique_ptr<TNetworkTree> m_tree;
    QLabel *lblWould = nullptr;
    QListWidget *lbxSelect = nullptr;
    QLabel *lblSelect = nullptr;
    QTreeView *VSNetTreeView = nullptr;
    QLineEdit *edtComputer = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnCancel = nullptr;
    Choice m_choice = Local;
    QString m_computer;
};
