#pragma once

#include <QString>

// A file that holds a secret (the web face's user:hash lines, the MQTT password): it must be a
// regular file that only its owner may read (mode 0600 or 0400).
class PasswordFile final
{
public:
    // Why path may not be used (missing, not a file, open to others, unreadable); empty: none.
    static QString Problem(const QString &path);
    // Its first line without the line end, in line; the problem (Problem's, or that the line is
    // empty) when there is one.
    static QString FirstLine(const QString &path, QString &line);
};
