/*
 * Finds and reads the suite configuration file and turns its INI sections into one TSuiteConfig
 * value. CandidatePaths gives the places in order, FilePath picks the first that exists, and Load
 * reads that one through LoadFrom. LoadFrom first checks the raw bytes to fill Problem, then reads
 * every key with TProfileFile, falling back to the field defaults. Relative file names are made
 * absolute against the configuration file's folder, and $NIMBREL_BUS_ADDRESS takes the place of
 * the file's BusAddress.
 */
#include "suite/TSuiteConfig.h"

#include "suite/IniSyntax.h"
#include "suite/TProfileFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString environment(const char *name)
{
    return qEnvironmentVariable(name);
}

} // namespace

QStringList TSuiteConfig::CandidatePaths()
{
    // A set NIMBREL_CONF is the only candidate, even when no file is there, so the other places
    // are never looked at.
    const QString explicitPath = environment("NIMBREL_CONF");
    if (!explicitPath.isEmpty())
        return { explicitPath };
    QString configHome = environment("XDG_CONFIG_HOME");
    if (configHome.isEmpty())
        configHome = QDir::homePath() + QStringLiteral("/.config");
    return { QDir::cleanPath(configHome + QStringLiteral("/nimbrel/nimbrel.conf")),
        QStringLiteral("/etc/nimbrel/nimbrel.conf") };
}

QString TSuiteConfig::FilePath()
{
    const QStringList candidates = CandidatePaths();
    // The first existing file wins, so a user's file hides the system one.
    for (const QString &candidate : candidates) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    // When nothing exists this is the last candidate: /etc/nimbrel/nimbrel.conf, or the
    // NIMBREL_CONF path when that is set. LoadFrom then reports Found false and gives the
    // defaults.
    return candidates.back();
}

TSuiteConfig TSuiteConfig::Load()
{
    return LoadFrom(FilePath());
}

TSuiteConfig TSuiteConfig::LoadFrom(const QString &path)
{
    TProfileFile file(path);
    TSuiteConfig config;
    config.Path = path;
    config.Found = QFileInfo::exists(path);
    // The size and INI checks read the raw file apart from TProfileFile, so that Problem can say
    // why a file is not usable as written.
    if (config.Found) {
        QFile raw(path);
        if (!raw.open(QIODevice::ReadOnly))
            config.Problem = raw.errorString();
        else if (raw.size() > TProfileFile::MaxFileSize)
            config.Problem = QStringLiteral("the file is too large");
        else
            config.Problem = IniSyntaxProblem(raw.readAll());
    }
    // What can be read is used all the same: the caller decides what a problem means.
    file.load();
    const QString settings = QStringLiteral("Settings");

    config.Home = file.readString(settings, QStringLiteral("Home"));
    config.BusAddress = file.readString(settings, QStringLiteral("BusAddress"));
    // The environment is read after the file, so a set variable always overrides BusAddress.
    const QString address = environment("NIMBREL_BUS_ADDRESS");
    if (!address.isEmpty())
        config.BusAddress = address;
    const int port = file.readInteger(settings, QStringLiteral("BusPort"), DefaultBusPort);
    // Values outside 1..65535 fall back to the default, so BusPort=0 or BusPort=70000 gives 55310.
    config.BusPort = port > 0 && port <= 65535 ? quint16(port) : DefaultBusPort;

    const QString dde = QStringLiteral("DDE");
    const int ddePort = file.readInteger(dde, QStringLiteral("Port"), DefaultDdePort);
    // Unlike BusPort, 0 passes here because it means any free port.
    config.DdePort = ddePort >= 0 && ddePort <= 65535 ? quint16(ddePort) : DefaultDdePort;
    // Splits a comma-separated value, trims each entry and drops the blank ones, so "a, ,b" gives
    // a and b.
    auto list = [&](const QString &key) {
        QStringList entries;
        for (const QString &entry : file.readString(dde, key).split(QLatin1Char(',')))
            if (!entry.trimmed().isEmpty())
                entries.append(entry.trimmed());
        return entries;
    };
    config.DdeAddresses = list(QStringLiteral("Addresses"));
    config.DdeAllowedHosts = list(QStringLiteral("AllowedHosts"));
    // The secret is kept exactly as read, without trimming.
    config.DdeSecret = file.readString(dde, QStringLiteral("Secret"));
    const QString secretFile = file.readString(dde, QStringLiteral("SecretFile"));
    // QDir::absoluteFilePath leaves an absolute name unchanged and joins a relative one to the
    // configuration file's folder.
    if (!secretFile.isEmpty())
        config.DdeSecretFile = QFileInfo(path).absoluteDir().absoluteFilePath(secretFile);

    const QString nodes = QStringLiteral("Nodes");
    const QString domain = file.readString(nodes, QStringLiteral("Domain")).trimmed();
    if (!domain.isEmpty())
        config.NodesDomain = domain;
    // Names that differ only in case are dropped after the first, which keeps its spelling, so
    // "hydro1,HYDRO1" gives hydro1.
    for (const QString &entry :
        file.readString(nodes, QStringLiteral("Computers")).split(QLatin1Char(',')))
        if (!entry.trimmed().isEmpty()
            && !config.Nodes.contains(entry.trimmed(), Qt::CaseInsensitive))
            config.Nodes.append(entry.trimmed());

    const QString web = QStringLiteral("Web");
    if (file.valueExists(web, QStringLiteral("Listen"))) {
        config.WebListen.clear();
        for (const QString &entry :
            file.readString(web, QStringLiteral("Listen")).split(QLatin1Char(',')))
            if (!entry.trimmed().isEmpty())
                config.WebListen.append(entry.trimmed());
    }
    // An empty or blank name gives an empty path, which means not set, rather than the folder
    // itself.
    auto webFile = [&](const QString &key) {
        const QString name = file.readString(web, key).trimmed();
        return name.isEmpty() ? QString() : QFileInfo(path).absoluteDir().absoluteFilePath(name);
    };
    config.WebCertFile = webFile(QStringLiteral("CertFile"));
    config.WebKeyFile = webFile(QStringLiteral("KeyFile"));
    config.WebPasswordFile = webFile(QStringLiteral("PasswordFile"));
    config.WebCAFile = webFile(QStringLiteral("CAFile"));

    const QString mqtt = QStringLiteral("MQTT");
    auto mqttFile = [&](const QString &key) {
        const QString name = file.readString(mqtt, key).trimmed();
        return name.isEmpty() ? QString() : QFileInfo(path).absoluteDir().absoluteFilePath(name);
    };
    config.MqttBroker = file.readString(mqtt, QStringLiteral("Broker")).trimmed();
    config.MqttClientId = file.readString(mqtt, QStringLiteral("ClientId")).trimmed();
    config.MqttTopicPrefix = file.readString(mqtt, QStringLiteral("TopicPrefix")).trimmed();
    config.MqttUsername = file.readString(mqtt, QStringLiteral("Username")).trimmed();
    config.MqttPasswordFile = mqttFile(QStringLiteral("PasswordFile"));
    config.MqttCAFile = mqttFile(QStringLiteral("CAFile"));
    config.MqttKeepAlive = file.readInteger(mqtt, QStringLiteral("KeepAlive"), 30);
    // Any nonzero integer turns commands on.
    config.MqttAcceptCommands = file.readInteger(mqtt, QStringLiteral("AcceptCommands"), 0) != 0;

    const QString journal = QStringLiteral("Journal");
    config.JournalDriver = file.readString(journal, QStringLiteral("Driver")).trimmed();
    config.JournalHost = file.readString(journal, QStringLiteral("Host")).trimmed();
    config.JournalPort = file.readInteger(journal, QStringLiteral("Port"), 0);
    config.JournalDatabase = file.readString(journal, QStringLiteral("Database")).trimmed();
    config.JournalUser = file.readString(journal, QStringLiteral("User")).trimmed();
    if (const QString name = file.readString(journal, QStringLiteral("PasswordFile")).trimmed();
        !name.isEmpty())
        config.JournalPasswordFile = QFileInfo(path).absoluteDir().absoluteFilePath(name);
    config.JournalSslMode = file.readString(journal, QStringLiteral("SslMode")).trimmed();
    config.JournalName = file.readString(journal, QStringLiteral("Name")).trimmed();
    config.JournalLeaseSeconds = file.readInteger(journal, QStringLiteral("LeaseSeconds"), 0);

    const QString caFile = file.readString(QStringLiteral("Email"), QStringLiteral("CAFile"));
    if (!caFile.isEmpty())
        config.EmailCAFile = QFileInfo(path).absoluteDir().absoluteFilePath(caFile);
    return config;
}
