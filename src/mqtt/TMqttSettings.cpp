/*
 * Turns the [MQTT] configuration values into checked TMqttSettings. An empty broker means off with
 * no problems, and an unusable broker URL ends the check at once. Every other unusable setting
 * adds one error line to Problems while the remaining fields are still filled. The default client
 * id and topic prefix come from the first label of the host name.
 */
#include "mqtt/TMqttSettings.h"

#include "core/PasswordFile.h"
#include "suite/TSuiteConfig.h"

#include <QFile>
#include <QSysInfo>
#include <QUrl>

namespace {

QString problem(const QString &why)
{
    return QStringLiteral("Error: MQTT: publishing is off: %1").arg(why);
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
    // A URL without a port gets 8883 for mqtts and 1883 for mqtt.
    settings.Port = quint16(url.port(settings.Tls ? 8883 : 1883));
    settings.CAFile = caFile;
    // A node named "ws7.plant" gives "ws7", so the defaults become the client id nbalarm-ws7 and
    // the prefix nimbrel/ws7/nbalarm.
    const QString shortNode = node.section(QLatin1Char('.'), 0, 0);
    settings.ClientId = clientId.trimmed().isEmpty() ? QStringLiteral("nbalarm-") + shortNode
                                                     : clientId.trimmed();
    QString prefix = topicPrefix.trimmed();
    // Trailing slashes are dropped so that the publisher's added '/' gives one separator: "a/b//"
    // becomes "a/b".
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    settings.TopicPrefix
        = prefix.isEmpty() ? QStringLiteral("nimbrel/%1/nbalarm").arg(shortNode) : prefix;
    // MQTT forbids wildcards in the topics a client publishes to, so a prefix holding one cannot
    // be used.
    if (settings.TopicPrefix.contains(QLatin1Char('+'))
        || settings.TopicPrefix.contains(QLatin1Char('#')))
        settings.Problems.append(problem(
            QStringLiteral("TopicPrefix %1 holds a wildcard (+ or #)").arg(settings.TopicPrefix)));
    settings.Username = username.trimmed();
    if (!passwordFile.isEmpty()) {
        if (const QString why = PasswordFile::FirstLine(passwordFile, settings.Password);
            !why.isEmpty())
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
    // KeepAlive is stored even when it is out of range; the problem line keeps publishing off.
    settings.KeepAlive = keepAlive;
    settings.AcceptCommands = acceptCommands;
    // Refused commands are not a problem: publishing still runs, and the publisher's Start shows
    // this line.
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
