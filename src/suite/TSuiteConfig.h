#pragma once

#include <QString>
#include <QStringList>

// The suite configuration file (INI): where the suite is installed and where its programs meet.
// Found at $NIMBREL_CONF, else $XDG_CONFIG_HOME/nimbrel/nimbrel.conf when that file exists
// (XDG_CONFIG_HOME defaults to ~/.config), else /etc/nimbrel/nimbrel.conf.
//
//   [Settings]
//   Home=/opt/nimbrel           the suite's home directory
//   BusAddress=unix:path=...    the suite bus; empty: the session bus
//   BusPort=55310               TCP port of the suite bus on remote nodes
//
//   [DDE]                       the network shares of NB Alarm's DDE service, over TCP
//   Port=24731                  TCP port (0: any free port)
//   Addresses=                  addresses to listen on, comma-separated; empty: no TCP at all
//   AllowedHosts=               the hosts and subnets (10.1.0.0/16) that may connect; nobody else
//   SecretFile=                 file (mode 0600) whose first line is the secret every TCP
//                               conversation gives; relative to this file's folder
//   Secret=                     or the secret itself, when only its owner may read this file
//
//   [Nodes]                     the suite's computers, offered by the remote node dialog
//   Domain=Suite                the domain they are listed under
//   Computers=hydro1,hydro2     computer names, comma-separated
//
//   [Email]
//   CAFile=                     PEM file of the certificate authorities that sign the SMTP
//                               servers' certificates (a site's own), trusted besides the
//                               system's ones; relative to this file's folder
//
//   [Web]                       the console's status page, JSON API and metrics (docs/web.md)
//   Listen=127.0.0.1:9470       addresses and ports to serve, comma-separated; empty: off
//   CertFile=, KeyFile=         PEM certificate and key: needed (with PasswordFile) beyond the
//                               loopback; relative to this file's folder
//   PasswordFile=               lines user:hash (crypt(3) hashes), mode 0600 or 0400
//   CAFile=                     PEM certificate authorities trusted besides the system's ones
//                               by the web hook channel (a site's own); relative to this folder
//
//   [MQTT]                      alarms, status and the published items on a broker (docs/mqtt.md)
//   Broker=                     mqtt://host:1883 or mqtts://host:8883; empty: off
//   ClientId=, TopicPrefix=     default nbalarm-<node> and nimbrel/<node>/nbalarm
//   Username=, PasswordFile=    the broker's credential; the file (mode 0600) holds the password
//                               on its first line; relative to this file's folder
//   CAFile=                     PEM certificate authorities that sign the broker's certificate
//   KeepAlive=30                seconds
//   AcceptCommands=0            1: act on <prefix>/cmd/ack (only with a Username and TLS)
//
//   [Journal]                   the shared journal of a redundant pair (docs/pair.md); without
//   Driver=                     a Driver the journal is the local file (one console). QPSQL
//   Host=, Port=5432            the PostgreSQL server; a Host starting with / is a socket folder
//   Database=, User=            default nbalarm and the operating system user
//   PasswordFile=               mode 0600: the password on its first line; relative to this folder
//   SslMode=                    libpq's sslmode; default verify-full beyond this computer
//   Name=                       this console's name in the pair; default the host name
//   LeaseSeconds=5              how long a silent leader keeps the lead
//
//   [Users\<name>]              one section per user of the suite (TSuiteUsers, nbuser): the
//   Password=, Access=          scrambled texts (TEncrypt) as hexadecimal digits; keep a file
//                               that holds users readable by the suite's operators only
//
// $NIMBREL_BUS_ADDRESS, when set, takes the place of BusAddress.
class TSuiteConfig final
{
public:
    static constexpr quint16 DefaultBusPort = 55310;

    static QString FilePath();
    // The files FilePath looks for, in order ($NIMBREL_CONF alone when it is set).
    static QStringList CandidatePaths();
    // Reads the file; a missing or unreadable file gives the defaults.
    static TSuiteConfig Load();
    // The same from the file at path (a console started with its own suite configuration).
    static TSuiteConfig LoadFrom(const QString &path);

    QString Path; // the file that was read
    bool Found = false; // Path exists
    QString Problem; // why the file could not be used as it is (unreadable, not INI); empty: none
    QString Home;
    QString BusAddress;
    quint16 BusPort = DefaultBusPort;

    static constexpr quint16 DefaultDdePort = 24731;
    quint16 DdePort = DefaultDdePort;
    QStringList DdeAddresses;
    QStringList DdeAllowedHosts;
    QString DdeSecret;
    QString DdeSecretFile; // absolute

    static inline const QString DefaultWebListen = QStringLiteral("127.0.0.1:9470");
    QStringList WebListen { DefaultWebListen }; // "address:port" entries as written
    QString WebCertFile; // absolute
    QString WebKeyFile; // absolute
    QString WebPasswordFile; // absolute
    QString WebCAFile; // absolute; empty: web hooks trust the system's certificates only

    QString MqttBroker; // empty: off
    QString MqttClientId;
    QString MqttTopicPrefix;
    QString MqttUsername;
    QString MqttPasswordFile; // absolute
    QString MqttCAFile; // absolute
    int MqttKeepAlive = 30;
    bool MqttAcceptCommands = false;

    QString EmailCAFile; // absolute; empty: only the system's trusted certificates

    QString JournalDriver; // empty: the local journal file only
    QString JournalHost;
    int JournalPort = 0; // 0: not set
    QString JournalDatabase;
    QString JournalUser;
    QString JournalPasswordFile; // absolute
    QString JournalSslMode;
    QString JournalName;
    int JournalLeaseSeconds = 0; // 0: not set

    static inline const QString DefaultNodesDomain = QStringLiteral("Suite");
    QString NodesDomain = DefaultNodesDomain;
    QStringList Nodes;
};
