/*
 * Checks a password file and reads its first line. Problem returns a message for the first fault
 * it finds (missing, not a regular file, mode too open, unreadable) or an empty string. FirstLine
 * runs Problem first, then returns the first line without its line ends, or a message.
 */
#include "core/PasswordFile.h"

#include <QFile>
#include <sys/stat.h>

QString PasswordFile::Problem(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("the password file %1 does not exist").arg(path);
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("the password file %1 is not a file").arg(path);
    // 0177 covers the owner's execute bit and every group and other bit. Mode 0640 gives 0040, so
    // it is refused, and the message shows "0640".
    if ((info.st_mode & 0177) != 0)
        return QStringLiteral("the password file %1 may be read by others (mode %2; 0600 or "
                              "0400 needed)")
            .arg(path)
            .arg(info.st_mode & 0777, 4, 8, QLatin1Char('0'));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the password file %1 cannot be read (%2)")
            .arg(path, file.errorString());
    return {};
}

QString PasswordFile::FirstLine(const QString &path, QString &line)
{
    if (const QString problem = Problem(path); !problem.isEmpty())
        return problem;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the password file %1 cannot be read (%2)")
            .arg(path, file.errorString());
    QByteArray first = file.readLine();
    // A first line of "secret\r\n" yields "secret". A line that is only a line end leaves nothing
    // and is refused below.
    while (first.endsWith('\n') || first.endsWith('\r'))
        first.chop(1);
    if (first.isEmpty())
        return QStringLiteral("the password file %1 holds no password").arg(path);
    line = QString::fromUtf8(first);
    return {};
}
