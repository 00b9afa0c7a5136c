#pragma once

// What the settings dialogs share: a control named for tests and scripts, and the red mark on a
// field whose text was refused.

#include <QColor>
#include <QLatin1String>
#include <QLineEdit>
#include <QPalette>

template<typename Control> Control *Named(Control *control, const char *name)
{
    control->setObjectName(QLatin1String(name));
    return control;
}

// Red while bad; the window's own colours again once good.
inline void MarkFieldBad(QLineEdit *field, bool bad)
{
    if (!bad) {
        field->setPalette(QPalette());
        return;
    }
    QPalette red = field->palette();
    red.setColor(QPalette::Base, Qt::red);
    field->setPalette(red);
}

inline bool IsFieldMarkedBad(const QLineEdit *field)
{
    return field->palette().color(QPalette::Base) == QColor(Qt::red);
}
