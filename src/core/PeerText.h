#pragma once

#include <QByteArray>
#include <QString>

// A text a network peer sent (an SMTP or SNPP reply line, a SIP reason phrase) as a status line,
// the status log, standard error and the system journal may show it: every control character
// (line breaks, ESC of a terminal escape sequence, C1 controls) and every invisible format
// character that can reorder or hide text (bidirectional overrides, zero-width characters) is
// written out in a visible form ("\x1B", "\u202E"), and the text is cut as an echoed text is.
// A peer must never be able to paint a terminal, forge a second log line or hide part of a line.
namespace PeerText {

QString clean(const QString &text);
// Bytes as received: decoded as UTF-8 (invalid sequences become U+FFFD), then cleaned.
QString clean(const QByteArray &bytes);

} // namespace PeerText
