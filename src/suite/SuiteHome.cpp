/*
 * Keeps the process-wide suite home directory under a mutex: it is computed from the
 * configuration, or from the current directory, and stored by GetHomeDir. HomeDir only returns the
 * stored value, computing it first if it is still empty. SuiteHomeProblem checks a candidate
 * directory.
 */
#include "suite/SuiteHome.h"

#include "suite/TSuiteConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <unistd.h>

namespace {

QMutex homeLock;
QString home; // guarded by homeLock

} // namespace

QString GetHomeDir()
{
    // The current directory is the fallback when the configured Home is empty or is not a
    // directory.
    QString dir = QDir::currentPath();
    const QString configured = TSuiteConfig::Load().Home;
    if (!configured.isEmpty() && QFileInfo(configured).isDir())
        dir = configured;
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');

    // Only the store is locked. Two threads that call at once may both load the configuration, and
    // the last store wins.
    QMutexLocker lock(&homeLock);
    home = dir;
    return dir;
}

QString HomeDir()
{
    {
        QMutexLocker lock(&homeLock);
        if (!home.isEmpty())
            return home;
    }
    return GetHomeDir();
}

QString SuiteHomeProblem(const QString &home)
{
    const QFileInfo info(home);
    if (!info.exists())
        return QStringLiteral("The suite home %1 does not exist").arg(home);
    if (!info.isDir())
        return QStringLiteral("The suite home %1 is not a folder").arg(home);
    // A new file needs both write and search permission on the directory. access() checks these
    // against the real user.
    if (::access(QFile::encodeName(home).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("The suite home %1 cannot be written").arg(home);
    return {};
}
