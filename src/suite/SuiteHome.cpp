#include "suite/SuiteHome.h"

#include "suite/TSuiteConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

namespace {

QMutex homeLock;
QString home; // guarded by homeLock

} // namespace

QString GetHomeDir()
{
    QString dir = QDir::currentPath();
    const QString configured = TSuiteConfig::Load().Home;
    if (!configured.isEmpty() && QFileInfo(configured).isDir())
        dir = configured;
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');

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
