#pragma once

#include <QString>

// The subject of an alarm e-mail from the [OptionsSettings] EmailSubject template: $K the
// alarm's kind ("HighHigh", "NoData", ...), $S its station, $N its sensor, $T its text, $$ a
// dollar sign; the letters in either case, as in the fax header. Any other $ stays as it is.
// Control characters and line breaks, in the template or in what it brings in, become spaces;
// an empty template, or one that expands to nothing but blanks, gives "NBAlarm".
class TEmailSubject final
{
public:
    static QString Expand(const QString &pattern, quint8 kind, const QString &station,
        const QString &sensor, const QString &text);
};
