#pragma once

#include <QString>

// A text that came from outside (a client's item name or value, a peer's word) as a status line
// echoes it: at most the first MaxCharacters characters, then "...". A client that sends huge
// values must not make every status line, the status view and the status log as large.
namespace EchoedText {

constexpr qsizetype MaxCharacters = 256;
inline const QString CutMark = QStringLiteral("...");

// Characters are counted as Unicode code points, so a character outside the basic plane is
// never split in half at the cut.
QString cut(const QString &text);

} // namespace EchoedText
