/*
 * Asks in a modal warning box whether to close despite automation clients; true only for Yes, and
 * Enter or Escape give No.
 */
#include "links/automation/ui/ComServerWarning.h"

#include <QMessageBox>

bool ComServerWarning::Ask(QWidget *parent)
{
    QMessageBox box(
        QMessageBox::Warning, Caption, Text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QStringLiteral("ComServerWarning"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}
