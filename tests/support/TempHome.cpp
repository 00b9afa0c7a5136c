/*
 * Creates a unique temporary folder as a suite home and writes files below it, making any missing
 * sub-folders first.
 */
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// QTemporaryDir replaces the trailing XXXXXX with random characters.
TempHome::TempHome()
    : m_dir(QDir::tempPath() + QStringLiteral("/nbalarm-test-XXXXXX"))
{
}

QString TempHome::path() const
{
    return m_dir.path() + QLatin1Char('/');
}

QString TempHome::writeFile(const QString &relative, const QByteArray &content) const
{
    const QString full = path() + relative;
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
    return full;
}
