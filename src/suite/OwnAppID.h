#pragma once

#include <QString>

// The program's identity towards the suite servers and automation clients: the braced,
// upper-case text of its automation interface identifier. Sent with every subscription and
// compared with the sender of incoming notices, so that notices the program caused are ignored.
inline QString OwnAppID()
{
    return QStringLiteral("{E163F816-7BFE-4E59-9E36-2BC6F9FB3429}");
}
