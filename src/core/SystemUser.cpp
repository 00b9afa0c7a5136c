/*
 * Turns a uid into its login name with getpwuid_r, or into the uid's decimal text when no entry is
 * found.
 */
#include "core/SystemUser.h"

#include <QFile>
#include <pwd.h>
#include <unistd.h>

QString SystemUser::name()
{
    return nameOf(::geteuid());
}

QString SystemUser::nameOf(uint uid)
{
    struct passwd entry = {};
    struct passwd *found = nullptr;
    char buffer[4096];
    // A buffer too small for the entry makes the call fail with ERANGE, so the number is returned
    // instead of a name.
    if (::getpwuid_r(uid_t(uid), &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QFile::decodeName(found->pw_name);
    return QString::number(uid);
}
