/*
 * Serves the DDE callbacks of the "NBSetup" service: the constructor registers the service and its
 * local socket, AddTopics adds the SYSTEM and DATA topics and, when configured, the TCP network
 * shares, and the private handler overrides answer connects, requests, advise loops, pokes and
 * executes. Requests and advise starts go to the bound item store and are refused while none is
 * set, whereas pokes go to the console's SetPublishedItem. Each transaction writes a status line,
 * and text taken from a client passes through PeerText::clean before it appears there.
 */
#include "links/TDdeService.h"

#include "core/PeerText.h"
#include "core/TConsoleServices.h"
#include "links/TNBDataBase.h"
#include "suite/TSuiteConfig.h"

namespace {

// The execute commands clients of this service may send; none of them does anything here.
const QStringList &KnownCommands()
{
    // Built once, on the first call.
    static const QStringList commands { QStringLiteral("ADD"), QStringLiteral("DEL"),
        QStringLiteral("DELALL"), QStringLiteral("UPDATE") };
    return commands;
}

// The network shares: application and topic a TCP client may open.
struct Share
{
    const char *name, *application, *topic;
};
// Each share maps a "NAME|TOPIC" name to the application and topic it opens; they are added only
// when both Listen and NetworkShares are on.
constexpr Share Shares[] = {
    { "ZORODORE|*", "zorodore", "Any" },
    { "ZORODORE|DATA", "ZORODORE", "DATA" },
    { "NBSETUP|*", "NBSETUP", "*" },
    { "NBSETUP|DATA", "NBSETUP", "DATA" },
};

const QString DdeErrorText = QStringLiteral("Error 180: DDE Error - ");

} // namespace

TDdeService::TDdeService(TConsoleServices &console, const Options &options, QObject *parent)
    : QObject(parent)
    , m_console(console)
    , m_options(options)
    , m_server(new TDdeServer(this))
{
    // Routes every callback of the server to the private overrides below.
    m_server->setHandler(this);
    m_server->setRefuseSelfConnections(true);
    m_server->setRefuseEmptyPokes(true);
    m_server->setLocalListening(options.Listen);
    if (!options.SocketDirectory.isEmpty())
        m_server->setSocketDirectory(options.SocketDirectory);
    // When registration fails, m_localSocket stays empty, so LocalSocket() reports no socket; it
    // is also empty when Listen is off.
    if (!m_server->addService(ServiceName))
        error(m_server->errorString());
    else if (options.Listen)
        m_localSocket = m_server->socketPath(ServiceName);
}

TDdeService::~TDdeService()
{
    Shutdown();
}

void TDdeService::AddTopics()
{
    m_server->addTopic(ServiceName, SystemTopic);
    m_server->addTopic(ServiceName, DataTopic);
    m_server->enableSystemItems(ServiceName);
    if (!m_options.Listen || !m_options.NetworkShares)
        return;
    for (const Share &share : Shares)
        m_server->addShare(QString::fromLatin1(share.name), QString::fromLatin1(share.application),
            QString::fromLatin1(share.topic));
    // The configuration is read on each call, not cached.
    const TSuiteConfig suite = TSuiteConfig::Load();
    if (suite.DdeAddresses.isEmpty())
        return; // TCP only where the configuration asks for it
    // An unusable secret has already been reported as an error line by tcpSecret.
    const std::optional<QString> secret = tcpSecret(suite);
    if (!secret)
        return;
    TDdeServer::TcpConfig tcp;
    tcp.secret = *secret;
    tcp.port = suite.DdePort;
    // An address that does not parse is reported and skipped; the others are still used.
    for (const QString &text : suite.DdeAddresses) {
        const QHostAddress address(text);
        if (address.isNull())
            error(QStringLiteral("Not an address to listen on: %1").arg(text));
        else
            tcp.addresses.append(address);
    }
    tcp.allowedHosts = suite.DdeAllowedHosts;
    if (!m_server->listenTcp(tcp))
        error(m_server->errorString());
}

std::optional<QString> TDdeService::tcpSecret(const TSuiteConfig &suite)
{
    QString problem;
    if (std::optional<QString> secret = TcpSecret(suite, &problem))
        return secret;
    error(QStringLiteral("The network shares do not listen: ") + problem);
    return std::nullopt;
}

// problem must point to a string, since it is written on every failure path; a configured
// SecretFile takes precedence over an inline Secret.
std::optional<QString> TDdeService::TcpSecret(const TSuiteConfig &suite, QString *problem)
{
    if (!suite.DdeSecretFile.isEmpty())
        return DdeProtocol::readSecretFile(suite.DdeSecretFile, problem);
    if (suite.DdeSecret.isEmpty()) {
        *problem = QStringLiteral("[DDE] Addresses is set but neither Secret nor SecretFile is");
        return std::nullopt;
    }
    // A secret that others can read authenticates nobody.
    const QString open = DdeProtocol::ownerOnlyProblem(suite.Path);
    if (open.isEmpty())
        return suite.DdeSecret;
    *problem = QStringLiteral("[DDE] Secret is in a file others may read: ") + open
        + QStringLiteral(" or use SecretFile");
    return std::nullopt;
}

void TDdeService::Shutdown()
{
    m_server->setHandler(nullptr);
    m_server->shutdown();
}

bool TDdeService::isDataTopic(const QString &topic) const
{
    // Compares by upper-casing, so "data" and "Data" both match.
    return topic.toUpper() == DataTopic;
}

// The service name is not checked here, only the topic, case-insensitively.
bool TDdeService::connectRequest(const QString &service, const QString &topic)
{
    const QString upper = topic.toUpper();
    const QString about = service + QLatin1Char('|') + PeerText::clean(topic);
    if (upper == DataTopic || upper == SystemTopic) {
        m_console.AddStatusLine(QStringLiteral("DDE Connect request received with ") + about);
        return true;
    }
    m_console.AddStatusLine(QStringLiteral("DDE Connect request refused with ") + about);
    return false;
}

std::optional<QString> TDdeService::request(
    const QString &service, const QString &topic, const QString &item)
{
    // Any of the three failures gets the same error line and no answer.
    if (!m_server->isOwnService(service) || !isDataTopic(topic) || !m_store) {
        m_console.AddStatusLine(
            QStringLiteral("Error 182: Error in DDE Request received. Invalid item - "));
        return std::nullopt;
    }
    QString value;
    // GetItemValue locates, so with AutoAdd on an unknown item is created with the default value
    // and reported as found.
    const bool found = m_store->GetItemValue(item, value);
    m_console.AddStatusLine(QStringLiteral("DDE Request received for ") + PeerText::clean(item)
        + QStringLiteral(" - ") + (found ? PeerText::clean(value) : QString()));
    if (!found)
        return std::nullopt;
    return value;
}

bool TDdeService::adviseStart(const QString &service, const QString &topic, const QString &item)
{
    // The store's AdviseStart is reached only when the service, topic and store all pass; it
    // locates, so it may create the item.
    const bool allowed = m_server->isOwnService(service) && isDataTopic(topic) && m_store
        && m_store->AdviseStart(item);
    m_console.AddStatusLine((allowed ? QStringLiteral("DDE Advise request for ")
                                     : QStringLiteral("DDE Advise request refused for "))
        + PeerText::clean(item));
    return allowed;
}

// Service and topic are ignored; the store only searches here, so an unknown item is not created.
void TDdeService::adviseStop(const QString &, const QString &, const QString &item)
{
    m_console.AddStatusLine(QStringLiteral("DDE Advise Stopped with ") + PeerText::clean(item));
    if (m_store)
        m_store->AdviseStop(item);
}

// Neither the service nor a bound store is required: the value goes to the console, not straight
// to the store.
bool TDdeService::poke(
    const QString &, const QString &topic, const QString &item, const QString &data)
{
    // Refuse the poke quietly: only the DATA topic is writable.
    if (!isDataTopic(topic))
        return false;
    m_console.AddStatusLine(QStringLiteral("DDE Poke received for: ") + PeerText::clean(item)
        + QStringLiteral(" - ") + PeerText::clean(data));
    m_console.SetPublishedItem(item, data);
    return true;
}

// The command is trimmed and compared case-insensitively, so " delall " is accepted; any other
// command is refused.
bool TDdeService::execute(const QString &, const QString &, const QString &command)
{
    // The known commands are accepted and do nothing.
    return KnownCommands().contains(command.trimmed(), Qt::CaseInsensitive);
}

void TDdeService::disconnected(const QString &service, const QString &)
{
    m_console.AddStatusLine(QStringLiteral("DDE disconnect from ") + service);
}

void TDdeService::error(const QString &message)
{
    // The layer's reasons may quote what a client sent (an unknown verb, a topic).
    m_console.AddStatusLine(DdeErrorText + PeerText::clean(message));
}
