#pragma once

#include <QString>
#include <QStringList>

class TSuiteConfig;

// The [MQTT] section of the suite configuration, checked: the broker the console publishes to
// (docs/mqtt.md), or off when none is set. The console and --check-config both read the same
// verdict: a setting that cannot be used is an error line in Problems and publishing stays off.
class TMqttSettings final
{
public:
    static constexpr int DefaultKeepAlive = 30;

    static TMqttSettings FromSuite(const TSuiteConfig &config);
    // The settings of node (the computer's name) as the suite configuration's [MQTT] values give
    // them; passwordFile and caFile absolute.
    static TMqttSettings Make(const QString &node, const QString &broker, const QString &clientId,
        const QString &topicPrefix, const QString &username, const QString &passwordFile,
        const QString &caFile, int keepAlive, bool acceptCommands);

    bool Enabled() const { return !Host.isEmpty() && Problems.isEmpty(); }
    // "mqtts://host:8883" (never with the password).
    QString BrokerText() const;

    QString Host; // empty: off
    quint16 Port = 1883;
    bool Tls = false; // mqtts://: the broker's certificate and host name verified
    QString CAFile;
    QString ClientId;
    QString TopicPrefix;
    QString Username;
    QString Password; // the password file's first line; never shown
    int KeepAlive = DefaultKeepAlive;
    bool AcceptCommands = false;
    // Why commands are not accepted though AcceptCommands is set (no username, no TLS); empty:
    // they are, or they were not asked for.
    QString CommandsRefused;
    QStringList Problems; // one error line per setting that cannot be used
};
