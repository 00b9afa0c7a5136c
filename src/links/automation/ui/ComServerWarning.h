#pragma once

#include <QString>

class QWidget;

// The question asked when the operator closes the program while automation clients still hold
// objects of it: true only when the operator answers Yes (No is the default).
namespace ComServerWarning {

inline const QString Caption = QStringLiteral("COM Server Warning");
inline const QString Text = QStringLiteral(
    "There are still active COM objects in this application.  One or more clients may have "
    "references to these objects, so manually closing this application may cause those client "
    "application(s) to fail.\n\nAre you sure you want to close this application?");

bool Ask(QWidget *parent);

} // namespace ComServerWarning
