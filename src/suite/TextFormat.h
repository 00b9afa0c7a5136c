#pragma once

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>
#include <variant>

// The suite's format and scan language. See docs/formats.md for the directives.

// One argument: integer, boolean, character, real or text. An int converts to the integer
// alternative; pass QChar (not char) for a character.
using FormatArg = std::variant<qint64, bool, QChar, double, QString>;

// Builds a text from a format and arguments. Never fails: a directive without an argument left
// writes nothing, an argument of an unsuitable kind makes its directive write nothing.
QString FormatText(const QString &format, const QList<FormatArg> &args);

// One target of a scan. Each letter accepts the pointer kinds listed in docs/formats.md; any other
// kind (or a null pointer, or no target left) makes the directive fail without writing.
using ScanTarget = std::variant<qint64 *, int *, bool *, QChar *, float *, double *, QString *>;

// Reads text from the 1-based position (0 counts as 1) by the format into the targets and leaves
// position on the first character not consumed. False when a directive failed in strict mode.
bool ScanText(
    const QString &text, int &position, const QString &format, const QList<ScanTarget> &targets);
// Same, from position 1, for callers that do not need the position back.
bool ScanText(const QString &text, const QString &format, const QList<ScanTarget> &targets);

// The names of a list such as the general setup's stations, read one after another with "%P":
// a name runs up to the next comma, carriage return, line feed or the end, untrimmed. Empty
// names are left out.
QStringList ScanNames(const QString &list);
