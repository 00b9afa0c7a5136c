#include "mqtt/TMqttSettings.h"

#include "suite/TSuiteConfig.h"

#include <QFile>
#include <QSysInfo>
#include <QUrl>
#include <sys/stat.h>

namespace {

QString problem(const QString &why)
{
    return QStringLiteral("Error: MQTT: publishing is off: %1").arg(why);
}

// The password file's first line; a problem when the file may not or cannot be used.
QString readPassword(const QString &path, QString &password)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("the password file %1 does not exist").arg(path);
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("the password file %1 is not a file").arg(path);
    if ((info.st_mode & 0177) != 0)
        return QStringLiteral("the password file %1 may be read by others (mode %2; 0600 or "
                              "0400 needed)")
            .arg(path)
            .arg(info.st_mode & 0777, 4, 8, QLatin1Char('0'));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the password file %1 cannot be read (%2)")
            .arg(path, file.errorString());
    QByteArray line = file.readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        return QStringLiteral("the password file %1 holds no password").arg(path);
    password = QString::fromUtf8(line);
    return {};
}

} // namespace

TMqttSettings TMqttSettings::FromSuite(const TSuiteConfig &config)
{
    return Make(QSysInfo::machineHostName(), config.MqttBroker, config.MqttClientId,
        config.MqttTopicPrefix, config.MqttUsername, config.MqttPasswordFile, config.MqttCAFile,
        config.MqttKeepAlive, config.MqttAcceptCommands);
}

TMqttSettings TMqttSettings::Make(const QString &node, const QString &broker,
    const QString &clientId, const QString &topicPrefix, const QString &username,
    const QString &passwordFile, const QString &caFile, int keepAlive, bool acceptCommands)
{
    TMqttSettings settings;
    const QString text = broker.trimmed();
    if (text.isEmpty())
        return settings;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts"))
        || url.host().isEmpty() || !url.userInfo().isEmpty()
        || (!url.path().isEmpty() && url.path() != QLatin1String("/"))) {
        settings.Problems.append(problem(
            QStringLiteral("Broker %1 is no mqtt://host:port or mqtts://host:port").arg(text)));
        return settings;
    }
    settings.Host = url.host();
    settings.Tls = scheme == QLatin1String("mqtts");
    settings.Port = quint16(url.port(settings.Tls ? 8883 : 1883));
    settings.CAFile = caFile;
    const QString shortNode = node.section(QLatin1Char('.'), 0, 0);
    settings.ClientId = clientId.trimmed().isEmpty() ? QStringLiteral("nbalarm-") + shortNode
                                                     : clientId.trimmed();
    QString prefix = topicPrefix.trimmed();
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    settings.TopicPrefix
        = prefix.isEmpty() ? QStringLiteral("nimbrel/%1/nbalarm").arg(shortNode) : prefix;
    if (settings.TopicPrefix.contains(QLatin1Char('+'))
        || settings.TopicPrefix.contains(QLatin1Char('#')))
        settings.Problems.append(problem(
            QStringLiteral("TopicPrefix %1 holds a wildcard (+ or #)").arg(settings.TopicPrefix)));
    settings.Username = username.trimmed();
    if (!passwordFile.isEmpty()) {
        if (const QString why = readPassword(passwordFile, settings.Password); !why.isEmpty())
            settings.Problems.append(problem(why));
    }
    if (settings.Tls && !caFile.isEmpty() && !QFile::exists(caFile))
        settings.Problems.append(
            problem(QStringLiteral("the CA file %1 does not exist").arg(caFile)));
    if (!settings.Tls && !caFile.isEmpty())
        settings.Problems.append(
            problem(QStringLiteral("CAFile is set but the broker %1 is not mqtts://").arg(text)));
    if (keepAlive < 5 || keepAlive > 65535)
        settings.Problems.append(
            problem(QStringLiteral("KeepAlive %1 is not 5 to 65535 seconds").arg(keepAlive)));
    settings.KeepAlive = keepAlive;
    settings.AcceptCommands = acceptCommands;
    if (acceptCommands && (settings.Username.isEmpty() || !settings.Tls))
        settings.CommandsRefused = QStringLiteral(
            "Error: MQTT: commands are not accepted: AcceptCommands needs a Username and an "
            "mqtts:// broker");
    return settings;
}

QString TMqttSettings::BrokerText() const
{
    return QStringLiteral("%1://%2:%3")
        .arg(Tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"), Host)
        .arg(Port);
}
