#include "suite/TSuiteConfig.h"

#include "suite/TProfileFile.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString environment(const char *name)
{
    return qEnvironmentVariable(name);
}

} // namespace

QString TSuiteConfig::FilePath()
{
    const QString explicitPath = environment("NIMBREL_CONF");
    if (!explicitPath.isEmpty())
        return explicitPath;
    QString configHome = environment("XDG_CONFIG_HOME");
    if (configHome.isEmpty())
        configHome = QDir::homePath() + QStringLiteral("/.config");
    const QString user = QDir::cleanPath(configHome + QStringLiteral("/nimbrel/nimbrel.conf"));
    if (QFileInfo::exists(user))
        return user;
    return QStringLiteral("/etc/nimbrel/nimbrel.conf");
}

TSuiteConfig TSuiteConfig::Load()
{
    const QString path = FilePath();
    TProfileFile file(path);
    file.load();
    const QString settings = QStringLiteral("Settings");

    TSuiteConfig config;
    config.Path = path;
    config.Home = file.readString(settings, QStringLiteral("Home"));
    config.BusAddress = file.readString(settings, QStringLiteral("BusAddress"));
    const QString address = environment("NIMBREL_BUS_ADDRESS");
    if (!address.isEmpty())
        config.BusAddress = address;
    const int port = file.readInteger(settings, QStringLiteral("BusPort"), DefaultBusPort);
    config.BusPort = port > 0 && port <= 65535 ? quint16(port) : DefaultBusPort;

    const QString dde = QStringLiteral("DDE");
    const int ddePort = file.readInteger(dde, QStringLiteral("Port"), DefaultDdePort);
    config.DdePort = ddePort >= 0 && ddePort <= 65535 ? quint16(ddePort) : DefaultDdePort;
    auto list = [&](const QString &key) {
        QStringList entries;
        for (const QString &entry : file.readString(dde, key).split(QLatin1Char(',')))
            if (!entry.trimmed().isEmpty())
                entries.append(entry.trimmed());
        return entries;
    };
    config.DdeAddresses = list(QStringLiteral("Addresses"));
    config.DdeAllowedHosts = list(QStringLiteral("AllowedHosts"));
    config.DdeSecret = file.readString(dde, QStringLiteral("Secret"));
    const QString secretFile = file.readString(dde, QStringLiteral("SecretFile"));
    if (!secretFile.isEmpty())
        config.DdeSecretFile = QFileInfo(path).absoluteDir().absoluteFilePath(secretFile);
    return config;
}
