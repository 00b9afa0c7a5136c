/*
 * Places outgoing SIP calls through liblinphone and plays wave files to whoever answers.
 * SelectLine reads the chosen line and its BindAddress from the suite configuration. Dial then
 * builds the call address, picks the local address to bind, starts or reuses the core, applies the
 * line's account and places the call. A timer drives the core. Each core callback is posted back
 * to the event loop, where onCallState moves the phone between Idle, Calling, Answered, RetryWait
 * and Cancelling and emits connected, failed or portClosed. Waves that are not directly playable
 * are decoded on the thread pool into the phone's folder, and a shared ConversionLink lets those
 * jobs outlive the phone.
 */
#include "notify/voice/TSipPhone.h"

#include "core/PeerText.h"
#include "notify/voice/TWaveConverter.h"
#include "suite/SuiteHome.h"
#include "suite/TProfileFile.h"
#include "suite/TSuiteConfig.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMutex>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUdpSocket>
#include <QtEndian>
#include <bctoolbox/logging.h>
#include <linphone/core.h>
#include <linphone/player.h>
#include <unistd.h>

namespace {

// The byte form handed to liblinphone and bctoolbox, always UTF-8.
QByteArray local(const QString &text)
{
    return text.toUtf8();
}

// Case-insensitive: "TLS" gives Tls, while any other name, including an empty or misspelt one such
// as "sctp", gives UDP.
LinphoneTransportType transportOf(const QString &name)
{
    if (name.compare(QLatin1String("tcp"), Qt::CaseInsensitive) == 0)
        return LinphoneTransportTcp;
    if (name.compare(QLatin1String("tls"), Qt::CaseInsensitive) == 0)
        return LinphoneTransportTls;
    return LinphoneTransportUdp;
}

// The check ignores case, so "SIPS:100@host" counts as having a scheme.
bool hasSipScheme(const QString &text)
{
    return text.startsWith(QLatin1String("sip:"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("sips:"), Qt::CaseInsensitive);
}

// Adds "sip:" only when neither scheme is there, so "host:5070" becomes "sip:host:5070" and
// "sips:x@host" stays as it is.
QString withScheme(const QString &address)
{
    return hasSipScheme(address) ? address : QStringLiteral("sip:") + address;
}

// sip:/sips: user@host[:port][;parameters]: the characters RFC 3261 allows there, without
// headers ("?"), display names or angle brackets; "%" escapes are kept as they are.
const QRegularExpression &sipAddressPattern()
{
    // Compiled once, on first use. Capture 1 is the host and capture 2 the port. The port group
    // takes up to five digits, so values such as 99999 still match and are rejected by
    // CallAddress.
    static const QRegularExpression pattern(
        QStringLiteral(
            R"(^sips?:(?:[A-Za-z0-9\-_.!~*'()&=+$,%]+@)?)" // user
            R"(([A-Za-z0-9](?:[A-Za-z0-9\-.]*[A-Za-z0-9])?|\[[0-9A-Fa-f:.]+\]))" // host
            R"((?::(\d{1,5}))?)" // port
            R"((?:;[A-Za-z0-9\-_.!~*'()\[\]/:&+$%]+(?:=[A-Za-z0-9\-_.!~*'()\[\]/:&+$%]+)?)*$)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// The host of a sip: address (an IPv6 host without its brackets); empty when there is none.
QString hostOf(const QString &address)
{
    // The scheme is added first, so a bare proxy entry such as "host:5070" still parses.
    const QRegularExpressionMatch match = sipAddressPattern().match(withScheme(address.trimmed()));
    if (!match.hasMatch())
        return {};
    QString host = match.captured(1);
    // For example, "[::1]" becomes "::1", which QHostAddress accepts.
    if (host.startsWith(QLatin1Char('[')))
        host = host.mid(1, host.size() - 2);
    return host;
}

// The local address of the route to host, from a connected UDP socket (connecting one sends
// nothing). A host name other than localhost is not looked up here, which would block: its
// calls take the default route.
QString routeAddressTo(const QString &host)
{
    // QHostAddress is null for anything that is not a literal IP, that is, for a host name.
    QHostAddress peer(host);
    if (peer.isNull()) {
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
            || host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
            return QStringLiteral("127.0.0.1");
        peer = QHostAddress(QStringLiteral("192.0.2.1")); // any global address: the default route
    }
    // A loopback peer is answered without a socket, in the protocol of the peer.
    if (peer.isLoopback())
        return peer.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("::1")
                                                                : QStringLiteral("127.0.0.1");
    QUdpSocket probe;
    // Port 5060 only serves to pick a route: a UDP connect sends no packet.
    probe.connectToHost(peer, 5060);
    // It waits at most 100 ms. An empty result makes BindAddressFor report "no route".
    if (probe.state() != QAbstractSocket::ConnectedState && !probe.waitForConnected(100))
        return {};
    const QHostAddress local = probe.localAddress();
    // An unbound or unspecified local address counts as no answer.
    return local.isNull() || local.isEqual(QHostAddress::AnyIPv4) ? QString() : local.toString();
}

// liblinphone's log goes to <folder>/linphone.log (rotated at 5 MB), never to our standard
// output: every other handler goes. One log for the process, in the latest phone's folder.
void routeLogsToFile(const QString &folder)
{
    // These statics are shared by every phone in the process, which is why there is a single log.
    static bctbx_log_handler_t *fileHandler = nullptr;
    static QString fileFolder;
    // When the folder has changed, the old file handler is dropped so that a new one is made in
    // the new folder.
    if (fileHandler && fileFolder != folder) {
        bctbx_remove_log_handler(fileHandler);
        fileHandler = nullptr;
    }
    // The walk runs over a copy, so removing handlers does not change the list being walked.
    bctbx_list_t *handlers = bctbx_list_copy(bctbx_get_log_handlers());
    for (bctbx_list_t *it = handlers; it; it = bctbx_list_next(it)) {
        auto *handler = static_cast<bctbx_log_handler_t *>(bctbx_list_get_data(it));
        if (handler != fileHandler)
            bctbx_remove_log_handler(handler);
    }
    bctbx_list_free(handlers);
    // If the file handler cannot be made, no handler is left at all and liblinphone's messages go
    // nowhere.
    if (!fileHandler) {
        fileHandler = bctbx_create_file_log_handler(
            5 * 1024 * 1024, local(folder).constData(), "linphone.log");
        fileFolder = folder;
        if (fileHandler)
            bctbx_add_log_handler(fileHandler);
    }
}

} // namespace

// Shared by the phone and its decoding jobs. The lock makes a job's check of phone and its post
// one step with respect to the destructor clearing it.
struct TSipPhone::ConversionLink
{
    QMutex lock;
    TSipPhone *phone = nullptr; // null once the phone is gone
};

TSipPhone::TSipPhone(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
    // Options without a converter fall back to TWaveConverter::Convert.
    if (!m_options.Convert)
        m_options.Convert = &TWaveConverter::Convert;
    m_link = std::make_shared<ConversionLink>();
    m_link->phone = this;

    // The interval is at least 1 ms, so a zero or negative option never gives a timer that fires
    // on every pass of the loop.
    m_iterateTimer.setInterval(qMax(1, m_options.IterateIntervalMs));
    connect(&m_iterateTimer, &QTimer::timeout, this, &TSipPhone::iterate);
    m_noAnswerTimer.setSingleShot(true);
    connect(&m_noAnswerTimer, &QTimer::timeout, this, &TSipPhone::noAnswer);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        // A redial happens only from RetryWait, because CancelCall or a new state may have come
        // first. A placing that fails counts as another failed attempt, so attemptFailed either
        // schedules the next redial or emits failed.
        if (m_state != State::RetryWait)
            return;
        QString error;
        if (!placeCall(error)) {
            emit statusText(error);
            attemptFailed();
        }
    });
}

TSipPhone::~TSipPhone()
{
    {
        // Once this is cleared, no decoding job posts to this phone; stopCore then ends any call
        // and frees the core.
        QMutexLocker lock(&m_link->lock);
        m_link->phone = nullptr; // a decoding that ends from now on reports to nobody
    }
    stopCore();
}

QString TSipPhone::Folder() const
{
    // The suite home is known once the console has started, so it is asked for each time. And
    // liblinphone names its files by appending to the folder it is given: it ends in "/".
    const QString folder = m_options.Folder.isEmpty() ? DefaultFolder() : m_options.Folder;
    // cleanPath drops any trailing separator, so exactly one "/" is appended. A relative folder
    // such as "tmp/x/" is resolved against the current directory.
    return QDir::cleanPath(QDir(folder).absolutePath()) + QLatin1Char('/');
}

QString TSipPhone::DefaultFolder()
{
    const QString home = HomeDir();
    // The suite home is used only when it is known and SuiteHomeProblem finds nothing wrong with
    // it; otherwise the system temp folder is used.
    if (!home.isEmpty() && SuiteHomeProblem(home).isEmpty())
        return QDir(home).filePath(QStringLiteral("cache/nbalarm/linphone/"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("nbalarm-linphone/"));
}

// --- liblinphone's life ----------------------------------------------------------------------

bool TSipPhone::ensureCore(const QString &bindAddress, QString &error)
{
    // A running core is kept only while it is bound to the same address. Another address means a
    // new core, whose accounts are rebuilt by applyLine.
    if (m_core && m_coreBindAddress == bindAddress)
        return true;
    stopCore(); // its sockets are bound elsewhere
    const QString folder = Folder();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        error
            = QStringLiteral("Cannot start the SIP phone: cannot create its folder %1").arg(folder);
        return false;
    }
    // Its SIP log and databases are nobody else's business.
    if (QFileInfo(folder).ownerId() != ::getuid()
        || !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        // The same message is given when the folder cannot be limited to its owner.
        error = QStringLiteral("Cannot start the SIP phone: its folder %1 is another user's")
                    .arg(folder);
        return false;
    }
    LinphoneFactory *factory = linphone_factory_get();
    // Configuration, data and downloads all share the one folder.
    linphone_factory_set_config_dir(factory, local(folder).constData());
    linphone_factory_set_data_dir(factory, local(folder).constData());
    linphone_factory_set_download_dir(factory, local(folder).constData());
    linphone_logging_service_set_log_level(linphone_logging_service_get(), LinphoneLogLevelMessage);
    // Routed before the core exists, so its start-up messages also go to the file.
    routeLogsToFile(folder);

    // The linphonerc file persists in the folder between runs; the values set below are written
    // over it at every start.
    const QByteArray rc = local(folder + QStringLiteral("linphonerc"));
    LinphoneConfig *config = linphone_factory_create_config(factory, rc.constData());
    if (!config) {
        error = QStringLiteral("Cannot start the SIP phone: cannot use %1")
                    .arg(QString::fromUtf8(rc));
        return false;
    }
    // Incoming calls are only declined: nothing listens beyond the calls' own address.
    const QByteArray bind = local(bindAddress);
    // SIP and RTP are bound to the one address chosen by BindAddressFor.
    linphone_config_set_string(config, "sip", "bind_address", bind.constData());
    linphone_config_set_string(config, "rtp", "bind_address", bind.constData());
    // Direct calls come from the line's Identity as written, not from a guessed host.
    linphone_config_set_int(config, "sip", "guess_hostname", 0);
    // Audio only, from files: this phone has no sound card and never shows video.
    linphone_config_set_int(config, "video", "enabled", 0);
    linphone_config_set_int(config, "video", "automatically_initiate", 0);
    linphone_config_set_int(config, "video", "automatically_accept", 0);
    m_core = linphone_factory_create_core_with_config_3(factory, config, nullptr);
    linphone_config_unref(config);
    routeLogsToFile(folder); // the core may have added its own handler
    if (!m_core) {
        error = QStringLiteral("Cannot start the SIP phone: liblinphone did not start (see %1)")
                    .arg(folder + QStringLiteral("linphone.log"));
        return false;
    }

    // The phone is the callbacks' user data, and callStateChanged finds it there.
    LinphoneCoreCbs *cbs = linphone_factory_create_core_cbs(factory);
    linphone_core_cbs_set_user_data(cbs, this);
    linphone_core_cbs_set_call_state_changed(cbs,
        [](LinphoneCore *core, LinphoneCall *call, LinphoneCallState state, const char *message) {
            callStateChanged(core, call, int(state), message);
        });
    linphone_core_add_callbacks(m_core, cbs);
    linphone_core_cbs_unref(cbs);

    // Audio comes from files, not from a sound card.
    linphone_core_set_use_files(m_core, TRUE);
    linphone_core_enable_video_capture(m_core, FALSE);
    linphone_core_enable_video_display(m_core, FALSE);
    linphone_core_set_audio_port(m_core, -1); // any free port
    LinphoneTransports *transports = linphone_factory_create_transports(factory);
    // A random port for each transport, so several phones or runs do not clash.
    linphone_transports_set_udp_port(transports, LC_SIP_TRANSPORT_RANDOM);
    linphone_transports_set_tcp_port(transports, LC_SIP_TRANSPORT_RANDOM);
    linphone_transports_set_tls_port(transports, LC_SIP_TRANSPORT_RANDOM); // for tls lines
    linphone_core_set_transports(m_core, transports);
    linphone_transports_unref(transports);

    // A start that fails, or that does not reach LinphoneGlobalOn, is torn down by stopCore, so
    // m_core is never left half-started.
    if (linphone_core_start(m_core) != 0
        || linphone_core_get_global_state(m_core) != LinphoneGlobalOn) {
        stopCore();
        error = QStringLiteral("Cannot start the SIP phone: liblinphone did not start (see %1)")
                    .arg(folder + QStringLiteral("linphone.log"));
        return false;
    }
    // Accounts belong to the core they were made on, so the map starts empty with each new core.
    m_accounts.clear();
    m_coreBindAddress = bindAddress;
    // The core is only driven while it exists; stopCore stops this timer first.
    m_iterateTimer.start();
    return true;
}

void TSipPhone::stopCore()
{
    // Timers stop first, so no iterate, no-answer or redial runs against a core being taken down.
    m_iterateTimer.stop();
    m_noAnswerTimer.stop();
    m_retryTimer.stop();
    // The call is ended and released before its core stops.
    if (m_call) {
        linphone_call_terminate(m_call);
        linphone_call_unref(m_call);
        m_call = nullptr;
    }
    // The state goes back to Idle without any signal being emitted.
    m_state = State::Idle;
    m_playing = false;
    m_playWhenReady = false;
    m_coreBindAddress.clear();
    if (m_core) {
        linphone_core_stop(m_core);
        linphone_core_unref(m_core);
        m_core = nullptr;
    }
    m_accounts.clear();
}

void TSipPhone::iterate()
{
    // All core callbacks, call states included, come from inside this call.
    if (m_core)
        linphone_core_iterate(m_core);
}

// liblinphone calls back from inside iterate (and its player possibly from its media thread):
// each callback is posted to the event loop, so the channel's handlers never run inside it.
void TSipPhone::callStateChanged(
    LinphoneCore *core, LinphoneCall *call, int state, const char *message)
{
    // The phone is recovered from the user data set in ensureCore.
    auto *phone = static_cast<TSipPhone *>(
        linphone_core_cbs_get_user_data(linphone_core_get_current_callbacks(core)));
    if (!phone)
        return;
    // The message is copied into text here, because the posted lambda runs after this callback has
    // returned.
    const QString text
        = CallStateText(QString::fromUtf8(linphone_call_state_to_string(LinphoneCallState(state))),
            QByteArray(message ? message : ""));
    if (state == LinphoneCallStateIncomingReceived) {
        // Nobody answers this phone: an incoming call is declined as soon as the loop runs.
        linphone_call_ref(call);
        QMetaObject::invokeMethod(
            phone,
            [call] {
                linphone_call_decline(call, LinphoneReasonDeclined);
                linphone_call_unref(call);
            },
            Qt::QueuedConnection);
        return;
    }
    // Only the raw call pointer travels. onCallState only compares it with m_call, which holds its
    // own reference.
    QMetaObject::invokeMethod(
        phone, [phone, call, state, text] { phone->onCallState(call, state, text); },
        Qt::QueuedConnection);
}

QString TSipPhone::CallStateText(const QString &stateName, const QByteArray &peerText)
{
    // The message is the reason phrase of the peer's answer, as it sent it.
    return peerText.isEmpty() ? stateName
                              : stateName + QStringLiteral(": ") + PeerText::clean(peerText);
}

void TSipPhone::playerEof(LinphonePlayer *player)
{
    auto *phone = static_cast<TSipPhone *>(
        linphone_player_cbs_get_user_data(linphone_player_get_current_callbacks(player)));
    if (phone)
        QMetaObject::invokeMethod(phone, &TSipPhone::onEndOfFile, Qt::QueuedConnection);
}

// --- the line --------------------------------------------------------------------------------

bool TSipPhone::SelectLine(const QString &name, QString &error)
{
    // Cleared first, so a failed selection leaves no line and Dial then refuses numbers with
    // m_lineError.
    m_line.reset();
    m_lineBindAddress.clear();
    // The modem list is read afresh from the configuration file on each selection.
    const TModemList modems = TModemList::Load(m_options.SuiteConfigFile);
    std::optional<TModemList::SipLine> line = modems.FindLine(name.trimmed());
    if (!line) {
        m_lineError = name.trimmed().isEmpty()
            ? QStringLiteral("No SIP line chosen")
            : QStringLiteral("No SIP line \"%1\" in the suite configuration").arg(name.trimmed());
        error = m_lineError;
        return false;
    }
    m_line = line;
    m_lineError.clear();
    // BindAddress= of the line's section (its name as the modem list reads it).
    TProfileFile file(
        m_options.SuiteConfigFile.isEmpty() ? TSuiteConfig::FilePath() : m_options.SuiteConfigFile);
    file.load();
    for (const QString &section : file.sectionNames()) {
        // Section names match without regard to case or blanks: "line: Office " belongs to the
        // line named "office". The first match wins, and a missing key leaves the address empty,
        // so the route is found later.
        if (section.startsWith(QLatin1String("Line:"), Qt::CaseInsensitive)
            && section.mid(5).trimmed().compare(line->Name, Qt::CaseInsensitive) == 0) {
            m_lineBindAddress = file.readString(section, QStringLiteral("BindAddress")).trimmed();
            break;
        }
    }
    return true;
}

void TSipPhone::SetDialing(int attempts, int retryWaitSeconds)
{
    // At least one attempt is made. The wait is limited to 0 to 86400 s: 90 gives 90000 ms, and -5
    // gives 0.
    m_attempts = qMax(1, attempts);
    m_retryWaitMs = qBound(0, retryWaitSeconds, 24 * 3600) * 1000;
}

bool TSipPhone::applyLine(QString &error)
{
    LinphoneFactory *factory = linphone_factory_get();
    // With no line or no proxy, the call goes directly to the called host. The default account is
    // cleared so that a previous line's account is not used.
    if (!m_line || m_line->Proxy.isEmpty()) {
        // Straight to the called address, from the line's identity.
        linphone_core_set_default_account(m_core, nullptr);
        if (m_line && !m_line->Identity.isEmpty())
            linphone_core_set_primary_contact(m_core, local(m_line->Identity).constData());
        return true;
    }
    // Within one core, each line's account is made once and reused by name.
    if (LinphoneAccount *account = m_accounts.value(m_line->Name)) {
        linphone_core_set_default_account(m_core, account);
        return true;
    }
    LinphoneAddress *identity
        = linphone_factory_create_address(factory, local(m_line->Identity).constData());
    LinphoneAddress *server
        = linphone_factory_create_address(factory, local(withScheme(m_line->Proxy)).constData());
    if (!identity || !server) {
        if (identity)
            linphone_address_unref(identity);
        if (server)
            linphone_address_unref(server);
        error = QStringLiteral("The SIP line \"%1\" has no valid Identity or Proxy")
                    .arg(m_line->Name);
        return false;
    }
    // The line's transport is set on the server address, so registration and calls use it.
    linphone_address_set_transport(server, transportOf(m_line->Transport));
    LinphoneAccountParams *params = linphone_core_create_account_params(m_core);
    linphone_account_params_set_identity_address(params, identity);
    linphone_account_params_set_server_address(params, server);
    linphone_account_params_set_outbound_proxy_enabled(params, TRUE);
    linphone_account_params_set_register_enabled(params, TRUE);
    LinphoneAccount *account = linphone_core_create_account(m_core, params);
    linphone_account_params_unref(params);
    // Credentials are added only when there is a password, under the Identity's user name and
    // domain.
    if (!m_line->Password.isEmpty()) {
        LinphoneAuthInfo *auth = linphone_factory_create_auth_info(factory,
            linphone_address_get_username(identity), nullptr, local(m_line->Password).constData(),
            nullptr, nullptr, linphone_address_get_domain(identity));
        linphone_core_add_auth_info(m_core, auth);
        linphone_auth_info_unref(auth);
    }
    linphone_address_unref(identity);
    linphone_address_unref(server);
    if (!account || linphone_core_add_account(m_core, account) != 0) {
        if (account)
            linphone_account_unref(account);
        error = QStringLiteral("The SIP line \"%1\" cannot register with %2")
                    .arg(m_line->Name, m_line->Proxy);
        return false;
    }
    linphone_account_unref(account); // the core holds it
    // The map holds the core's account without a reference of its own. ensureCore and stopCore
    // clear it whenever the core goes.
    m_accounts.insert(m_line->Name, account);
    linphone_core_set_default_account(m_core, account);
    return true;
}

// --- calls -----------------------------------------------------------------------------------

bool TSipPhone::Dial(const QString &number, QString &error)
{
    // Only an Idle phone dials: RetryWait, Calling, Answered and Cancelling are all refused.
    if (m_state != State::Idle) {
        error = QStringLiteral("The SIP phone is still on a call");
        return false;
    }
    // Without a line, only a full sip: or sips: address can be called.
    if (!m_line && !hasSipScheme(number.trimmed())) {
        error = m_lineError.isEmpty() ? QStringLiteral("No SIP line chosen") : m_lineError;
        return false;
    }
    const TModemList::SipLine *line = m_line ? &*m_line : nullptr;
    QString address = CallAddress(number, line, error);
    if (address.isEmpty())
        return false;
    // For example, with a TLS line, "sip:100@host" becomes "sip:100@host;transport=tls". An
    // address that already names a transport is left alone.
    if (line && transportOf(line->Transport) != LinphoneTransportUdp
        && !address.contains(QLatin1String("transport="), Qt::CaseInsensitive))
        address += QStringLiteral(";transport=") + line->Transport.toLower();
    const QString bind = BindAddressFor(m_lineBindAddress, line, address, error);
    if (bind.isEmpty())
        return false;
    // ensureCore may build a new core, which has no accounts, so applyLine always follows it.
    if (!ensureCore(bind, error) || !applyLine(error))
        return false;
    m_address = address;
    // Attempts are counted afresh for each Dial.
    m_attemptsMade = 0;
    m_playing = false;
    return placeCall(error);
}

QString TSipPhone::CallAddress(
    const QString &entry, const TModemList::SipLine *line, QString &error)
{
    const QString trimmed = entry.trimmed();
    if (trimmed.isEmpty()) {
        error = QStringLiteral("No number to call");
        return {};
    }
    const QString shown = PeerText::clean(trimmed);
    if (hasSipScheme(trimmed)) {
        const QRegularExpressionMatch match = sipAddressPattern().match(trimmed);
        // A SIP address is returned exactly as typed (trimmed), once it matches the pattern and
        // any port is at most 65535.
        if (!match.hasMatch() || (match.hasCaptured(2) && match.captured(2).toInt() > 65535)) {
            error = QStringLiteral("Cannot call \"%1\": not a SIP address").arg(shown);
            return {};
        }
        return trimmed;
    }
    // A bare number as the fax dial string is made: the keys of a telephone and "+"; the blanks
    // and marks people write between digits go. Anything else could send the call elsewhere.
    QString number;
    for (const QChar c : trimmed) {
        // Only ASCII digits are kept. For example, "(012) 345-67#" becomes "01234567%23", while a
        // letter rejects the whole entry.
        if (c.isDigit() && c.unicode() < 128)
            number += c;
        else if (c == QLatin1Char('*') || c == QLatin1Char('+'))
            number += c;
        else if (c == QLatin1Char('#'))
            number += QStringLiteral("%23"); // "#" must be escaped in a SIP address
        else if (!QStringLiteral(" \t-./()").contains(c)) {
            error = QStringLiteral("Cannot call \"%1\": not a telephone number or SIP address")
                        .arg(shown);
            return {};
        }
    }
    // An entry made only of separators, such as "( - )", leaves nothing to call.
    if (number.isEmpty()) {
        error = QStringLiteral("Cannot call \"%1\": not a telephone number or SIP address")
                    .arg(shown);
        return {};
    }
    // A bare number needs the line's domain. Without a line, the error falls back to "No SIP line
    // chosen".
    const QString domain = line ? line->Domain() : QString();
    if (domain.isEmpty()) {
        error = line ? QStringLiteral("Cannot call %1: the SIP line \"%2\" has no domain")
                           .arg(shown, line->Name)
                     : QStringLiteral("No SIP line chosen");
        return {};
    }
    return QStringLiteral("sip:%1@%2").arg(number, domain);
}

QString TSipPhone::BindAddressFor(const QString &bindAddress, const TModemList::SipLine *line,
    const QString &address, QString &error)
{
    if (!bindAddress.isEmpty()) {
        // A configured BindAddress must be a literal IP address. It is returned in QHostAddress's
        // own text form.
        const QHostAddress configured(bindAddress);
        if (configured.isNull()) {
            error = QStringLiteral("The SIP line \"%1\" has no valid BindAddress")
                        .arg(line ? line->Name : QString());
            return {};
        }
        return configured.toString();
    }
    const QString host = hostOf(line && !line->Proxy.isEmpty() ? withScheme(line->Proxy) : address);
    QString local = routeAddressTo(host);
    if (local.isEmpty()) {
        error = QStringLiteral("Cannot call %1: no route to %2").arg(address, host);
        return {};
    }
    return local;
}

bool TSipPhone::placeCall(QString &error)
{
    LinphoneAddress *to = linphone_core_interpret_url(m_core, local(m_address).constData());
    if (!to) {
        error = QStringLiteral("Cannot call %1: not a SIP address").arg(m_address);
        return false;
    }
    LinphoneCallParams *params = linphone_core_create_call_params(m_core, nullptr);
    linphone_call_params_enable_video(params, FALSE);
    LinphoneCall *call = linphone_core_invite_address_with_params(m_core, to, params);
    linphone_call_params_unref(params);
    linphone_address_unref(to);
    // The attempt is counted as soon as an invite has been tried, even one that returns no call.
    ++m_attemptsMade;
    if (!call) {
        error = QStringLiteral("Cannot call %1").arg(m_address);
        return false;
    }
    // The phone holds its own reference until releaseCall.
    m_call = linphone_call_ref(call);
    // Player callbacks belong to a call, so each new call hooks its player again.
    m_playerHooked = false;
    m_state = State::Calling;
    // The no-answer timeout is at least 1 ms.
    m_noAnswerTimer.start(qMax(1, m_options.NoAnswerTimeoutMs));
    return true;
}

void TSipPhone::onCallState(LinphoneCall *call, int state, const QString &text)
{
    if (!call || call != m_call)
        return; // a call we already let go of
    emit statusText(text);
    switch (state) {
    case LinphoneCallStateStreamsRunning:
        // Running streams count as the answer, but only the first time, while still Calling.
        if (m_state == State::Calling) {
            m_noAnswerTimer.stop();
            m_state = State::Answered;
            emit connected();
        }
        break;
    case LinphoneCallStateError:
    case LinphoneCallStateEnd:
    // End and Released may both arrive. After the first, m_call is null, so the second fails the
    // check at the top. Only a call still Calling is retried; Answered or Cancelling gives Idle
    // and portClosed.
    case LinphoneCallStateReleased: {
        const State was = m_state;
        releaseCall();
        if (was == State::Calling) {
            attemptFailed();
        } else {
            m_state = State::Idle;
            emit portClosed();
        }
        break;
    }
    default:
        break;
    }
}

void TSipPhone::releaseCall()
{
    m_noAnswerTimer.stop();
    if (m_call) {
        linphone_call_unref(m_call);
        m_call = nullptr;
    }
    m_playerHooked = false;
    m_playWhenReady = false;
}

void TSipPhone::attemptFailed()
{
    m_noAnswerTimer.stop();
    // For example, with 3 attempts: the first and second failures (made 1 and 2) wait and redial,
    // and the third (made 3) gives Idle and failed.
    if (m_attemptsMade < m_attempts) {
        m_state = State::RetryWait;
        emit statusText(
            QStringLiteral("Redialling %1 in %2 s").arg(m_address).arg(m_retryWaitMs / 1000));
        m_retryTimer.start(m_retryWaitMs);
        return;
    }
    m_state = State::Idle;
    emit failed();
}

void TSipPhone::noAnswer()
{
    // The timer may fire after the call was answered or cancelled; then nothing is done.
    if (m_state != State::Calling || !m_call)
        return;
    emit statusText(QStringLiteral("No answer from %1").arg(m_address));
    linphone_call_terminate(m_call); // its end counts as a failed attempt
}

void TSipPhone::CancelCall()
{
    switch (m_state) {
    case State::Idle:
    case State::Cancelling:
        return;
    case State::RetryWait:
        m_retryTimer.stop();
        m_state = State::Idle;
        // Queued, so the caller's handlers run after CancelCall has returned.
        QMetaObject::invokeMethod(this, &TSipPhone::portClosed, Qt::QueuedConnection);
        return;
    case State::Calling:
    case State::Answered:
        m_noAnswerTimer.stop();
        // Cancelling makes the coming end give portClosed, not a redial.
        m_state = State::Cancelling;
        // A non-zero result means the call cannot be terminated; it is released here only if it
        // has already ended.
        if (linphone_call_terminate(m_call) != 0) {
            // Already ending: its end state is on its way; if not, the line is gone anyway.
            const LinphoneCallState now = linphone_call_get_state(m_call);
            if (now == LinphoneCallStateEnd || now == LinphoneCallStateReleased
                || now == LinphoneCallStateError) {
                releaseCall();
                m_state = State::Idle;
                QMetaObject::invokeMethod(this, &TSipPhone::portClosed, Qt::QueuedConnection);
            }
        }
        return;
    }
}

// --- the wave --------------------------------------------------------------------------------

bool TSipPhone::IsPlayableWave(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Only the first 4096 bytes are read, so a "fmt " chunk beyond them makes the file count as
    // not playable.
    const QByteArray head = file.read(4096);
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
        return false;
    // Walk the chunks to "fmt ": PCM (1) or extensible (0xFFFE) samples of 8 or 16 bits.
    int at = 12;
    while (at + 8 <= head.size()) {
        const QByteArray id = head.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(head.constData() + at + 4);
        if (id == "fmt ") {
            if (size < 16 || at + 8 + 16 > head.size())
                return false;
            const char *fmt = head.constData() + at + 8;
            const quint16 format = qFromLittleEndian<quint16>(fmt);
            const quint16 channels = qFromLittleEndian<quint16>(fmt + 2);
            const quint32 rate = qFromLittleEndian<quint32>(fmt + 4);
            const quint16 bits = qFromLittleEndian<quint16>(fmt + 14);
            // For example, 16-bit mono at 8000 Hz passes, while 24-bit samples or 96000 Hz fail
            // and are decoded instead.
            return (format == 1 || format == 0xFFFE) && channels >= 1 && channels <= 2
                && rate >= 8000 && rate <= 48000 && (bits == 8 || bits == 16);
        }
        // Chunks are padded to even sizes: a chunk of size 17 moves the walk on by 8 + 18 bytes.
        at += 8 + int(size + (size & 1));
    }
    return false;
}

void TSipPhone::PrepareWave(const QString &fileName)
{
    // A file that plays as it is needs no copy.
    if (IsPlayableWave(fileName))
        return;
    const QFileInfo source(fileName);
    // One decoded copy per version of a file, kept in the folder.
    const QByteArray key = (source.absoluteFilePath() + QString::number(source.size())
        + source.lastModified().toString(Qt::ISODateWithMs))
                               .toUtf8();
    const QString folder = Folder();
    const QString target = folder + QStringLiteral("wave-")
        + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex())
        + QStringLiteral(".wav");
    // A version that failed stays failed and is not decoded again; a new target name resets this.
    if (target == m_preparedTarget && m_wave != Wave::None)
        return; // decoding, decoded, or this version of the file cannot be decoded
    m_preparedTarget = target;
    m_playWhenReady = false;
    m_wave = Wave::None;
    // A missing source leaves the state at None, so PlayWave reports failure.
    if (!source.isFile())
        return;
    // A copy decoded earlier, even by another run, is used as it is.
    if (IsPlayableWave(target)) {
        m_wave = Wave::Ready;
        return;
    }
    QDir().mkpath(folder);
    m_wave = Wave::Converting;
    // The job holds the link, never the phone: it reports to a phone that is still there, and
    // a phone that goes meanwhile does not wait for it.
    QThreadPool::globalInstance()->start(
        [link = m_link, convert = m_options.Convert, from = source.absoluteFilePath(), target] {
            QString error;
            const bool ok = convert(from, target, error);
            QMutexLocker lock(&link->lock);
            if (TSipPhone *phone = link->phone)
                QMetaObject::invokeMethod(
                    phone, [phone, target, ok, error] { phone->onConverted(target, ok, error); },
                    Qt::QueuedConnection);
        });
}

void TSipPhone::onConverted(const QString &target, bool ok, const QString &error)
{
    if (target != m_preparedTarget || m_wave != Wave::Converting)
        return; // another file was asked for meanwhile
    // A conversion that reports success still has to give a playable file to count as Ready.
    m_wave = ok && IsPlayableWave(target) ? Wave::Ready : Wave::Failed;
    if (!ok && !error.isEmpty())
        emit statusText(error);
    if (!m_playWhenReady)
        return;
    m_playWhenReady = false;
    // If the call ended or was cancelled meanwhile, nothing is played and playFailed is not
    // emitted.
    if (m_state != State::Answered)
        return;
    if (m_wave != Wave::Ready || !startPlayer(target))
        emit playFailed();
}

bool TSipPhone::PlayWave(const QString &fileName)
{
    // Waves are played only on an answered call.
    if (m_state != State::Answered || !m_call)
        return false;
    if (IsPlayableWave(fileName))
        return startPlayer(fileName);
    PrepareWave(fileName);
    switch (m_wave) {
    case Wave::Ready:
        return startPlayer(m_preparedTarget);
    case Wave::Converting:
        // The true result means the play is underway, not that it has started; a later failure
        // comes as playFailed.
        m_playWhenReady = true; // onConverted plays it
        return true;
    case Wave::None:
    case Wave::Failed:
        break;
    }
    return false;
}

bool TSipPhone::startPlayer(const QString &playable)
{
    LinphonePlayer *player = m_call ? linphone_call_get_player(m_call) : nullptr;
    if (!player)
        return false;
    // The callbacks are added once for each call's player.
    if (!m_playerHooked) {
        LinphonePlayerCbs *cbs = linphone_factory_create_player_cbs(linphone_factory_get());
        linphone_player_cbs_set_user_data(cbs, this);
        linphone_player_cbs_set_eof_reached(cbs, &TSipPhone::playerEof);
        linphone_player_add_callbacks(player, cbs);
        linphone_player_cbs_unref(cbs);
        m_playerHooked = true;
    }
    // A wave already playing is closed before the next one opens, without any PlayDone.
    if (m_playing) {
        linphone_player_close(player);
        m_playing = false;
    }
    if (linphone_player_open(player, local(playable).constData()) != 0)
        return false;
    if (linphone_player_start(player) != 0) {
        linphone_player_close(player);
        return false;
    }
    m_playing = true;
    // Posted, like every wave notification, so listeners never run inside the caller.
    postWave(WaveNotification::PlayOpen);
    return true;
}

void TSipPhone::StopWave()
{
    if (m_playing)
        finishPlay(true);
}

void TSipPhone::onEndOfFile()
{
    if (m_playing)
        finishPlay(true);
}

void TSipPhone::finishPlay(bool closePlayer)
{
    // Both StopWave and the end of the file come through here, and only while a wave is playing,
    // so each play is finished once.
    m_playing = false;
    // The player lives with its call: once the call is gone there is nothing left to close.
    if (closePlayer && m_call && m_state == State::Answered) {
        if (LinphonePlayer *player = linphone_call_get_player(m_call))
            linphone_player_close(player);
    }
    // Listeners always get PlayDone before PlayClosed.
    postWave(WaveNotification::PlayDone);
    postWave(WaveNotification::PlayClosed);
}

void TSipPhone::postWave(WaveNotification notification)
{
    QMetaObject::invokeMethod(
        this, [this, notification] { emit waveNotification(notification); }, Qt::QueuedConnection);
}
