/*
 * Trims each line and returns the number of the first one that is not blank, a comment, a
 * bracketed header or a key followed by '='.
 */
#include "suite/IniSyntax.h"

#include <QList>

QString IniSyntaxProblem(const QByteArray &bytes)
{
    if (bytes.contains('\0'))
        return QStringLiteral("it holds NUL bytes (not a text file)");
    int number = 0;
    for (const QByteArray &raw : bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        ++number;
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[') && line.endsWith(']'))
            continue;
        // A result above 0 needs a non-empty key: "=value" (index 0) and a line with no '=' (-1)
        // both fail.
        if (line.indexOf('=') > 0)
            continue;
        return QStringLiteral("line %1 is neither a section, an entry nor a comment").arg(number);
    }
    return {};
}
