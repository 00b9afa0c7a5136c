#pragma once

// What the settings dialogs share: a control named for tests and scripts, the red mark on a
// field whose text was refused, and the reading of count and list fields.

#include <QColor>
#include <QLatin1String>
#include <QLineEdit>
#include <QPalette>
#include <QStringList>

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

// A count field (dial attempts, seconds between attempts): a whole number from 0 to 65535, as the
// dialler takes it, blanks around it allowed. Anything else marks the field red and gives false;
// a good value clears the mark.
inline bool ReadCountField(QLineEdit *field, int &value)
{
    bool ok = false;
    const int read = field->text().trimmed().toInt(&ok);
    ok = ok && read >= 0 && read <= 65535;
    MarkFieldBad(field, !ok);
    if (ok)
        value = read;
    return ok;
}

// The lines of a one-entry-per-line field, each trimmed, blank lines left out.
inline QStringList NonBlankLines(const QString &text)
{
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    }
    return lines;
}
