#pragma once

#include <QByteArray>
#include <QString>

// What keeps bytes from being an INI file: every line must be blank, a comment (';' or '#'), a
// "[Section]" header or a "Key=Value" entry, and no byte may be NUL. Empty when there is nothing
// wrong; otherwise a short reason for a status line ("line 3 is neither a section, an entry nor a
// comment"). A file of random bytes, or one cut in the middle of a binary write, fails here.
QString IniSyntaxProblem(const QByteArray &bytes);
