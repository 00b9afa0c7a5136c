#pragma once

#include <QString>

// The operating system's user names: the one the console runs as, and the one of a uid (a bus
// caller's), for the audit trail when no suite user is logged in.
namespace SystemUser {

// The user the program runs as (its effective uid).
QString name();
// The user of uid; the number itself when the system knows no such user.
QString nameOf(uint uid);

} // namespace SystemUser
