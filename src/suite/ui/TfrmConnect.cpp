/*
 * A modal "Connect..." dialog offering three lines: local servers, a remote computer, or no
 * change. Its tree view shows the model of a TNetworkTree that the dialog owns, and a line edit
 * adds typed computer names to that tree. Each show selects the Local line; picking Remote enables
 * the tree and edit, and if Refresh returns true a busy cursor is pushed until the tree's done
 * signal or the destructor pops it. OK runs through the accept override, which checks the input
 * and stores the choice and computer that SelectNode hands back after exec.
 */
#include "suite/ui/TfrmConnect.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

// A null tree is replaced by TNetworkTree::ForSuite(), so m_tree is never null for the rest of the
// dialog's life.
TfrmConnect::TfrmConnect(QWidget *parent, std::unique_ptr<TNetworkTree> tree)
    : QDialog(parent)
    , m_tree(tree ? std::move(tree) : TNetworkTree::ForSuite())
{
    setObjectName(QStringLiteral("frmConnect"));
    setWindowTitle(QStringLiteral("Connect..."));
    resize(360, 420);

    lblWould = new QLabel(QStringLiteral("Would you like to..."));
    lbxSelect = new QListWidget;
    lbxSelect->setObjectName(QStringLiteral("lbxSelect"));
    lbxSelect->addItems({ QStringLiteral("Local Nimbrel servers"),
        QStringLiteral("Remote Nimbrel servers"), QStringLiteral("Do Nothing") });
    // Fits exactly three rows: three row heights, the frame on both sides and 4 pixels of slack;
    // with 18-pixel rows and a 1-pixel frame, 18*3 + 2 + 4 = 60.
    lbxSelect->setFixedHeight(lbxSelect->sizeHintForRow(0) * 3 + 2 * lbxSelect->frameWidth() + 4);
    lblSelect = new QLabel(QStringLiteral("Select remote node:"));
    VSNetTreeView = new QTreeView;
    VSNetTreeView->setObjectName(QStringLiteral("VSNetTreeView"));
    VSNetTreeView->setModel(&m_tree->Model());
    VSNetTreeView->setHeaderHidden(true);
    VSNetTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    VSNetTreeView->setSelectionMode(QAbstractItemView::SingleSelection);
    edtComputer = new QLineEdit;
    edtComputer->setObjectName(QStringLiteral("edtComputer"));
    edtComputer->setPlaceholderText(QStringLiteral("Other computer: type its name, press Enter"));
    btnOK = new QPushButton(QStringLiteral("OK"));
    btnOK->setObjectName(QStringLiteral("btnOK"));
    // With no auto-default buttons, Enter in edtComputer reaches only returnPressed and
    // addTypedName instead of pressing OK.
    btnOK->setAutoDefault(false);
    btnCancel = new QPushButton(QStringLiteral("Cancel"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblWould);
    layout->addWidget(lbxSelect);
    layout->addWidget(lblSelect);
    layout->addWidget(VSNetTreeView, 1);
    layout->addWidget(edtComputer);
    layout->addLayout(buttons);

    connect(lbxSelect, &QListWidget::currentRowChanged, this, &TfrmConnect::lineChanged);
    connect(edtComputer, &QLineEdit::returnPressed, this, &TfrmConnect::addTypedName);
    connect(btnOK, &QPushButton::clicked, this, &TfrmConnect::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Pops the busy cursor pushed in lineChanged and opens every branch of the finished tree.
    connect(m_tree.get(), &TNetworkTree::done, this, [this] {
        QApplication::restoreOverrideCursor();
        VSNetTreeView->expandAll();
    });
    connect(m_tree.get(), &TNetworkTree::enumerationFailed, this,
        [this](const QString &source, const QString &error) {
            // Told without waiting for an answer: the enumeration goes on with the next source.
            auto *box = new QMessageBox(
                QMessageBox::Critical, windowTitle(), EnumerationErrorText, QMessageBox::Ok, this);
            // The box deletes itself when closed, so each failed source gets its own box without
            // piling up.
            box->setObjectName(QStringLiteral("EnumerationError"));
            box->setInformativeText(source + QStringLiteral(": ") + error);
            box->setAttribute(Qt::WA_DeleteOnClose);
            showError(box);
        });
}

// Balances the busy cursor when the dialog goes while an enumeration it started is still running.
TfrmConnect::~TfrmConnect()
{
    if (m_tree->IsRunning())
        QApplication::restoreOverrideCursor();
}

// Errors arriving while the dialog is hidden are dropped instead of opening a box over no visible
// dialog.
void TfrmConnect::showError(QMessageBox *box)
{
    if (isVisible())
        box->open();
    else
        box->deleteLater();
}

// On Cancel or close, choice and computer are left untouched and false is returned.
bool TfrmConnect::SelectNode(Choice &choice, QString &computer)
{
    if (exec() != QDialog::Accepted)
        return false;
    choice = m_choice;
    computer = m_computer;
    return true;
}

void TfrmConnect::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Clears any red mark from a rejected OK on an earlier show.
    lbxSelect->setPalette(QPalette());
    lbxSelect->setCurrentRow(Local);
    // Called directly because setCurrentRow emits currentRowChanged only when the row changes, and
    // on a second show the row may already be Local.
    lineChanged();
}

void TfrmConnect::lineChanged()
{
    // Any line change removes the red mark that accept sets.
    lbxSelect->setPalette(QPalette());
    const bool remote = lbxSelect->currentRow() == Remote;
    VSNetTreeView->setEnabled(remote);
    edtComputer->setEnabled(remote);
    // The tree is enumerated only when Remote is chosen, and the cursor is pushed only when
    // Refresh reports it started, matching the single pop in the done handler.
    if (remote && m_tree->Refresh())
        QApplication::setOverrideCursor(Qt::BusyCursor);
}

void TfrmConnect::addTypedName()
{
    // Blank or space-only input is ignored without an error.
    if (edtComputer->text().trimmed().isEmpty())
        return;
    const QModelIndex typed = m_tree->AddTypedName(edtComputer->text());
    // The text stays in the edit so the operator can correct it.
    if (!typed.isValid()) {
        showInvalidNode();
        return;
    }
    edtComputer->clear();
    // Opens the grandparent and the parent so the new computer row is visible.
    VSNetTreeView->expand(typed.parent().parent());
    VSNetTreeView->expand(typed.parent());
    // The index may have moved with the sort: find the name again.
    const QModelIndexList found = m_tree->Model().match(m_tree->Model().index(0, 0),
        Qt::DisplayRole, typed.data(), 1, Qt::MatchRecursive | Qt::MatchFixedString);
    // With a hit count of 1, match returns at most one index; it is case-insensitive, and only a
    // hit of Computer kind is selected.
    for (const QModelIndex &index : found) {
        if (TNetworkTree::KindOf(index) == TNetworkTree::Computer)
            VSNetTreeView->setCurrentIndex(index);
    }
}

void TfrmConnect::showInvalidNode()
{
    QMessageBox box(QMessageBox::Critical, windowTitle(), InvalidNodeText, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("InvalidNode"));
    box.exec();
}

// Without a selected line the list turns red and the dialog stays open.
void TfrmConnect::accept()
{
    const int line = lbxSelect->currentRow();
    if (line < 0 || lbxSelect->selectedItems().isEmpty()) {
        QPalette red = lbxSelect->palette();
        red.setColor(QPalette::Base, Qt::red);
        lbxSelect->setPalette(red);
        return;
    }
    // Relies on the list rows being in the same order as the Choice values 0, 1, 2.
    m_choice = Choice(line);
    m_computer.clear();
    if (line == Remote) {
        // With no node selected, Remote is accepted with an empty computer name.
        const QModelIndex node = VSNetTreeView->selectionModel()->selectedIndexes().value(0);
        if (node.isValid()) {
            // A group or other non-computer node shows the error and keeps the dialog open.
            if (TNetworkTree::KindOf(node) != TNetworkTree::Computer) {
                showInvalidNode();
                return;
            }
            m_computer = node.data().toString();
            // A computer node with an empty name leaves the dialog open without a message.
            if (m_computer.isEmpty())
                return;
        }
    }
    QDialog::accept();
}
