#include "suite/RuntimeFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString userName()
{
    struct passwd entry = {};
    struct passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QFile::decodeName(found->pw_name);
    return QString::number(::geteuid());
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Why an existing folder cannot hold the lock and the socket, or nothing.
QString existingProblem(const QString &folder, const struct stat &status)
{
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("The runtime folder %1 is not a folder").arg(folder);
    if (status.st_uid != ::geteuid())
        return QStringLiteral("The runtime folder %1 belongs to another user (uid %2), not to "
                              "this one (uid %3)")
            .arg(folder)
            .arg(status.st_uid)
            .arg(::geteuid());
    if (status.st_mode & 077)
        return QStringLiteral("The runtime folder %1 has mode %2: others may enter it (it must "
                              "be 0700)")
            .arg(folder,
                QStringLiteral("%1").arg(uint(status.st_mode & 07777), 4, 8, QLatin1Char('0')));
    if (::access(QFile::encodeName(folder).constData(), R_OK | W_OK | X_OK) != 0)
        return QStringLiteral("The runtime folder %1 cannot be written: %2")
            .arg(folder, errnoText());
    return {};
}

} // namespace

bool RuntimeFolderFromEnvironment()
{
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !folder.isEmpty() && QDir::isAbsolutePath(folder);
}

QString RuntimeFolder()
{
    if (RuntimeFolderFromEnvironment())
        return QDir::cleanPath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    // TMPDIR as written: QDir::tempPath() gives nothing for one that does not exist (yet).
    QString temp = QDir::cleanPath(qEnvironmentVariable("TMPDIR"));
    if (temp.isEmpty() || temp == QLatin1String(".") || !QDir::isAbsolutePath(temp))
        temp = QStringLiteral("/tmp");
    if (temp == QLatin1String("/"))
        temp.clear();
    return temp + QStringLiteral("/runtime-") + userName();
}

QString PrepareRuntimeFolder()
{
    const QString folder = RuntimeFolder();
    const QByteArray path = QFile::encodeName(folder);
    // mkdir, not a test and then mkdir: a folder someone else made meanwhile is judged below. A
    // missing parent (an XDG_RUNTIME_DIR below a folder not made yet) is made first.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST
        && (errno != ENOENT || !QDir().mkpath(QFileInfo(folder).absolutePath())
            || ::mkdir(path.constData(), 0700) != 0)) {
        return QStringLiteral("The runtime folder %1 cannot be created: %2")
            .arg(folder, errnoText());
    }
    // The folder a symbolic link points to is the one judged: its owner and mode are what count.
    struct stat status = {};
    if (::stat(path.constData(), &status) != 0)
        return QStringLiteral("The runtime folder %1 cannot be used: %2").arg(folder, errnoText());
    return existingProblem(folder, status);
}

QString RuntimeFolderProblem()
{
    const QString folder = RuntimeFolder();
    struct stat status = {};
    if (::stat(QFile::encodeName(folder).constData(), &status) == 0)
        return existingProblem(folder, status);
    if (errno != ENOENT)
        return QStringLiteral("The runtime folder %1 cannot be used: %2").arg(folder, errnoText());
    // Made at start below the nearest folder that exists.
    QString parent = QFileInfo(folder).absolutePath();
    while (!QFileInfo::exists(parent) && parent != QLatin1String("/"))
        parent = QFileInfo(parent).absolutePath();
    if (::access(QFile::encodeName(parent).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("The runtime folder %1 cannot be created: %2 cannot be written")
            .arg(folder, parent);
    return {};
}
