/*
 * Drives the NBSetup setup server over the suite bus. It checks for the server and can start it,
 * connects a proxy on the owning thread, and runs queries. Every single query goes through call(),
 * which uses the owner thread's proxy or a short-lived proxy on a per-thread connection to Node().
 * Record queries add takeRecord's size checks and decoding on top of call(). Batch queries go
 * through pipeline(), which keeps up to PipelineWindow replies pending and consumes them in order.
 * m_generation, which ConnectSetup and DisconnectSetup bump, lets pipeline() notice when the proxy
 * was replaced in the middle of a batch. m_lock guards only m_node and m_lastError, which other
 * threads read.
 */
#include "suite/TSetupServer.h"

#include "suite/SuiteApps.h"
#include "suite/SuiteHome.h"
#include "suite/TDAPSSetup.h"
#include "suite/TDDSSetup.h"
#include "suite/TDataServerSetup.h"
#include "suite/TDataStoreGroupSetup.h"
#include "suite/TDecoderSetup.h"
#include "suite/TGeneralSetup.h"
#include "suite/TMuxSetup.h"
#include "suite/TRTUServerSetup.h"
#include "suite/TSensorSetup.h"
#include "suite/TSuiteBus.h"
#include "suite/dbus/INBSetupComProxy.h"

#include <QDBusVariant>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <deque>

namespace {

// The service name, object path, interface and executable of NBSetup all come from this one entry.
const SuiteAppInfo &setupApp()
{
    return AppInfo(SuiteApp::NBSetup);
}

// A record answer worth decoding: not too long, no text beyond the limit.
bool saneRecord(const QVariantList &fields, QString &error)
{
    // The element count is checked before any element is looked at, so an oversized list is
    // refused without scanning it.
    if (fields.size() > TSetupServer::MaxRecordLength) {
        error = QStringLiteral("the answer has %1 elements").arg(fields.size());
        return false;
    }
    for (const QVariant &element : fields) {
        QVariant v = element;
        // Text can arrive wrapped in a QDBusVariant, so one level of wrapping is removed before
        // its length is measured.
        if (v.typeId() == qMetaTypeId<QDBusVariant>())
            v = qvariant_cast<QDBusVariant>(v).variant();
        if (v.typeId() == QMetaType::QString && v.toString().size() > TSetupServer::MaxTextLength) {
            error = QStringLiteral("the answer holds a text of %1 characters")
                        .arg(v.toString().size());
            return false;
        }
    }
    return true;
}

// A setting's reply: false, with error, when the call failed, the text is too long or the server
// says "ERROR" (no such setting).
bool takeSetting(
    const QString &key, QDBusPendingReply<QString> &reply, QString &answer, QString &error)
{
    // This blocks until the reply arrives or the proxy's time-out expires, which then shows up as
    // an error reply.
    reply.waitForFinished();
    if (reply.isError()) {
        error = reply.error().message();
        return false;
    }
    answer = reply.value();
    if (answer.size() > TSetupServer::MaxTextLength) {
        error = QStringLiteral("the answer has %1 characters").arg(answer.size());
        return false;
    }
    // The length check runs first, so an oversized answer is reported by its size rather than
    // compared.
    if (answer == QLatin1String("ERROR")) {
        error = QStringLiteral("no setting \"%1\"").arg(key);
        return false;
    }
    return true;
}

// A record's reply decoded into out: false, with error, when the call failed or the answer is
// not a sane record; answered tells the two apart.
template<typename Record>
bool takeRecord(QDBusPendingReply<QVariantList> &reply, Record &out, QString &error, bool *answered)
{
    reply.waitForFinished();
    if (reply.isError()) {
        error = reply.error().message();
        return false;
    }
    // answered turns true as soon as a non-error reply exists, even if the checks below refuse it.
    // That is how callers tell NoRecord (a reply that is not a record) from NoAnswer.
    if (answered)
        *answered = true;
    const QVariantList fields = reply.value();
    if (!saneRecord(fields, error))
        return false;
    if (!Record::Decode(fields, out)) {
        error = QStringLiteral("the answer cannot be decoded");
        return false;
    }
    return true;
}

} // namespace

// m_bus starts as a connection looked up by a name this class never opens, so it stays unconnected
// until ConnectSetup succeeds.
TSetupServer::TSetupServer(QObject *parent)
    : QObject(parent)
    , m_bus(QStringLiteral("nbsuite-none"))
    , m_timeout(TSuiteBus::CallTimeoutMs)
{ }

TSetupServer::~TSetupServer() = default;

bool TSetupServer::IsSetupRunning(bool start)
{
    // Only the owning thread may use the default suite bus connection; any other thread needs a
    // connection made for it.
    const bool ownThread = QThread::currentThread() == thread();
    QString error;
    // Each check makes its connection anew, and error keeps the message of the latest attempt.
    auto running = [&] {
        const QDBusConnection bus
            = ownThread ? TSuiteBus::Connect({}, &error) : TSuiteBus::ConnectForThread({}, &error);
        return TSuiteBus::NameHasOwner(bus, setupApp().ServiceName);
    };
    if (running())
        return true;
    if (!start) {
        // A connection failure is reported instead of the generic text when there is one.
        setLastError(error.isEmpty() ? QStringLiteral("NBSetup is not running") : error);
        return false;
    }

    const QString home = HomeDir();
    const QString program = home + setupApp().Executable;
    // The executable check comes before startDetached; the home directory also serves as the
    // launched process's working directory.
    if (!QFileInfo(program).isExecutable() || !QProcess::startDetached(program, {}, home)) {
        setLastError(QStringLiteral("Unable to start %1").arg(program));
        return false;
    }
    // With StartChecks at 11 and a one-second sleep before each check, the calling thread blocks
    // for up to about 11 seconds.
    for (int check = 0; check < StartChecks; ++check) {
        QThread::msleep(1000);
        if (running())
            return true;
    }
    setLastError(
        QStringLiteral("%1 was started but NBSetup did not appear on the suite bus").arg(program));
    return false;
}

bool TSetupServer::ConnectSetup(const QString &node)
{
    // Disconnecting first means any failure below leaves IsConnected false rather than still
    // pointing at the old node.
    DisconnectSetup();
    {
        // The node is stored under the lock before connecting, so other threads' Node() follows
        // the new node even if the connection fails.
        QMutexLocker lock(&m_lock);
        m_node = node;
    }
    const SuiteAppInfo &app = setupApp();
    const QString where = node.isEmpty() ? QStringLiteral("this computer")
                                         : QStringLiteral("node \"%1\"").arg(node);
    QString error;
    QDBusConnection bus = TSuiteBus::Connect(node, &error);
    if (!bus.isConnected()) {
        setLastError(error);
        return false;
    }
    if (!TSuiteBus::NameHasOwner(bus, app.ServiceName)) {
        setLastError(QStringLiteral("NBSetup is not running on %1").arg(where));
        return false;
    }
    if (!TSuiteBus::HasInterface(bus, app.ServiceName, app.ObjectPath, app.Interface, &error)) {
        setLastError(error);
        return false;
    }
    // m_bus and m_proxy are replaced only after every check passes.
    m_bus = bus;
    m_proxy = std::make_unique<INBSetupComProxy>(app.ServiceName, app.ObjectPath, m_bus);
    m_proxy->setTimeout(m_timeout);
    // The bump marks replies still pending on an earlier proxy as stale for a running pipeline().
    ++m_generation;
    return true;
}

void TSetupServer::DisconnectSetup()
{
    // Bumping before the reset lets a pipeline() resumed from before() see that its pending
    // replies belong to a dropped proxy.
    ++m_generation;
    m_proxy.reset();
    m_bus = QDBusConnection(QStringLiteral("nbsuite-none"));
}

bool TSetupServer::IsConnected() const
{
    return m_proxy != nullptr;
}

QString TSetupServer::Node() const
{
    QMutexLocker lock(&m_lock);
    return m_node;
}

QDBusConnection TSetupServer::Connection() const
{
    return m_bus;
}

QString TSetupServer::LastError() const
{
    QMutexLocker lock(&m_lock);
    return m_lastError;
}

void TSetupServer::SetCallTimeout(int milliseconds)
{
    // m_timeout is atomic because other threads read it when they build their own proxies. Those
    // proxies pick up the new value only when they are next created.
    m_timeout = milliseconds;
    if (m_proxy)
        m_proxy->setTimeout(milliseconds);
}

void TSetupServer::setLastError(const QString &text)
{
    QMutexLocker lock(&m_lock);
    m_lastError = text;
}

// Runs call(proxy, error) with a proxy on the connection the calling thread may use. Another
// thread than the console's reaches the same node through a connection of its own.
template<typename Call> bool TSetupServer::call(const char *what, Call &&call)
{
    QString error;
    bool ok = false;
    // On the owning thread the stored proxy is used. Any other thread connects to Node() and
    // builds a temporary proxy for this one call.
    if (QThread::currentThread() == thread()) {
        if (m_proxy)
            ok = call(*m_proxy, error);
        else
            error = QStringLiteral("not connected to NBSetup");
    } else {
        const QDBusConnection bus = TSuiteBus::ConnectForThread(Node(), &error);
        if (bus.isConnected()) {
            const SuiteAppInfo &app = setupApp();
            INBSetupComProxy proxy(app.ServiceName, app.ObjectPath, bus);
            proxy.setTimeout(m_timeout);
            ok = call(proxy, error);
        }
    }
    // The failure is stored prefixed with the operation, for example "GetSetting: no setting
    // \"X\"".
    if (!ok)
        setLastError(QStringLiteral("%1: %2").arg(QLatin1String(what), error));
    return ok;
}

template<typename Record, typename Query>
bool TSetupServer::queryRecord(const char *what, Query &&query, Record &out, bool *answered)
{
    // Reset first, so a failure before any reply (no proxy, no connection) reports NoAnswer.
    if (answered)
        *answered = false;
    return call(what, [&](INBSetupComProxy &proxy, QString &error) {
        QDBusPendingReply<QVariantList> reply = query(proxy);
        return takeRecord(reply, out, error, answered);
    });
}

// Asks count questions, send(proxy, index) each, with at most PipelineWindow of them in flight,
// and takes their replies in order: before(index), then take(index, reply, error) (reply null
// when there is no connection to ask on), LastError on failure as call() sets it, then
// deliver(index, ok). Each question keeps the call time-out of its own, from when it was sent.
template<typename Reply, typename Send, typename Take, typename Deliver>
void TSetupServer::pipeline(const char *what, qsizetype count,
    const std::function<void(qsizetype)> &before, Send &&send, Take &&take, Deliver &&deliver)
{
    const bool ownThread = QThread::currentThread() == thread();
    std::unique_ptr<INBSetupComProxy> threadProxy;
    QString connectError;
    // A foreign thread builds its proxy once per batch. If that fails, every index gets
    // connectError.
    if (!ownThread && count > 0) {
        const QDBusConnection bus = TSuiteBus::ConnectForThread(Node(), &connectError);
        if (bus.isConnected()) {
            const SuiteAppInfo &app = setupApp();
            threadProxy = std::make_unique<INBSetupComProxy>(app.ServiceName, app.ObjectPath, bus);
            threadProxy->setTimeout(m_timeout);
        }
    }
    // The front of inFlight is always the reply for the current index.
    std::deque<Reply> inFlight; // the replies to the questions [index, sent)
    qsizetype sent = 0;
    quint64 generation = m_generation;
    for (qsizetype index = 0; index < count; ++index) {
        if (before)
            before(index);
        // The connection was dropped or replaced meanwhile (before() runs the window thread's
        // events): what is in flight on the old one is not used, and is asked again here.
        if (ownThread && generation != m_generation) {
            inFlight.clear();
            sent = index;
            generation = m_generation;
        }
        INBSetupComProxy *proxy = ownThread ? m_proxy.get() : threadProxy.get();
        QString error;
        Reply *reply = nullptr;
        if (proxy) {
            // This tops the window back up before each take. Example: with PipelineWindow 64 and
            // count 100, index 0 sends questions 0 to 63, index 1 sends 64, and so on, so at most
            // 64 replies are ever pending.
            for (; sent < count && sent - index < PipelineWindow; ++sent)
                inFlight.push_back(send(*proxy, sent));
            reply = &inFlight.front();
        } else {
            error = ownThread ? QStringLiteral("not connected to NBSetup") : connectError;
        }
        const bool ok = take(index, reply, error);
        // The reply is popped only after take has consumed it, because reply points into the
        // deque.
        if (reply)
            inFlight.pop_front();
        // LastError is set before deliver runs, so the callback can read the error for this index.
        if (!ok)
            setLastError(QStringLiteral("%1: %2").arg(QLatin1String(what), error));
        deliver(index, ok);
    }
}

bool TSetupServer::GetSetting(const QString &key, QString &value)
{
    QString answer;
    const bool ok = call("GetSetting", [&](INBSetupComProxy &proxy, QString &error) {
        QDBusPendingReply<QString> reply = proxy.GetSetting(key);
        return takeSetting(key, reply, answer, error);
    });
    // On failure value is emptied rather than left as it was.
    value = ok ? answer : QString();
    return ok;
}

void TSetupServer::GetSettings(
    const QStringList &keys, const BeforeAnswer &before, const SettingAnswer &answered)
{
    // answer is shared by take and deliver; this works because pipeline() calls them one after the
    // other for the same index.
    QString answer;
    pipeline<QDBusPendingReply<QString>>(
        "GetSetting", keys.size(), before,
        [&](INBSetupComProxy &proxy, qsizetype index) { return proxy.GetSetting(keys.at(index)); },
        [&](qsizetype index, QDBusPendingReply<QString> *reply, QString &error) {
            // Clearing per key keeps a previous key's text from outliving a failed take.
            answer.clear();
            return reply && takeSetting(keys.at(index), *reply, answer, error);
        },
        [&](qsizetype index, bool ok) { answered(index, ok, ok ? answer : QString()); });
}

bool TSetupServer::GetGeneralSetup(TGeneralSetup &setup)
{
    if (queryRecord(
            "GetGeneralSetup", [](INBSetupComProxy &p) { return p.GetGeneralSetup(); }, setup))
        return true;
    // Every Get…Setup below follows this pattern: on any failure the caller's record is replaced
    // by that record type's defaults.
    setup = TGeneralSetup::Defaults();
    return false;
}

bool TSetupServer::GetRTUServerSetup(TRTUServerSetup &setup)
{
    if (queryRecord(
            "GetRTUServerSetup", [](INBSetupComProxy &p) { return p.GetRTUServerSetup(); }, setup))
        return true;
    setup = TRTUServerSetup::Defaults();
    return false;
}

bool TSetupServer::GetDataServerSetup(TDataServerSetup &setup)
{
    if (queryRecord(
            "GetDataServerSetup", [](INBSetupComProxy &p) { return p.GetDataServerSetup(); },
            setup))
        return true;
    setup = TDataServerSetup::Defaults();
    return false;
}

bool TSetupServer::GetDecoderSetup(TDecoderSetup &setup)
{
    if (queryRecord(
            "GetDecoderSetup", [](INBSetupComProxy &p) { return p.GetDecoderSetup(); }, setup))
        return true;
    setup = TDecoderSetup::Defaults();
    return false;
}

bool TSetupServer::GetMuxSetup(const QString &name, TMuxSetup &setup)
{
    if (queryRecord(
            "GetMuxSetup", [&](INBSetupComProxy &p) { return p.GetMuxSetup(name); }, setup))
        return true;
    setup = TMuxSetup::Defaults();
    return false;
}

bool TSetupServer::GetDAPSSetup(TDAPSSetup &setup)
{
    if (queryRecord(
            "GetDAPSSetup", [](INBSetupComProxy &p) { return p.GetDAPSSetup(); }, setup))
        return true;
    setup = TDAPSSetup::Defaults();
    return false;
}

bool TSetupServer::GetDDSSetup(TDDSSetup &setup)
{
    if (queryRecord(
            "GetDDSSetup", [](INBSetupComProxy &p) { return p.GetDDSSetup(); }, setup))
        return true;
    setup = TDDSSetup::Defaults();
    return false;
}

bool TSetupServer::GetSensorSetup(
    const QString &station, const QString &sensor, TSensorSetup &setup)
{
    // This is true only for a decoded record; NoRecord and NoAnswer both give false.
    return FetchSensorSetup(station, sensor, setup) == Fetch::Record;
}

SensorSetupSource::Fetch TSetupServer::FetchSensorSetup(
    const QString &station, const QString &sensor, TSensorSetup &setup)
{
    bool answered = false;
    if (queryRecord(
            "GetSensorSetup",
            [&](INBSetupComProxy &p) { return p.GetSensorSetup(station, sensor); }, setup,
            &answered))
        return Fetch::Record;
    // ResetToDefaults keeps the caller's ENABLED value.
    setup.ResetToDefaults(station, sensor);
    return answered ? Fetch::NoRecord : Fetch::NoAnswer;
}

void TSetupServer::FetchSensorSetups(
    const std::vector<Request> &requests, const SetupAnswer &answered)
{
    // setup and replied are reused for each index, because take and deliver run in turn for the
    // same index.
    TSensorSetup setup;
    bool replied = false;
    pipeline<QDBusPendingReply<QVariantList>>(
        "GetSensorSetup", qsizetype(requests.size()), {},
        [&](INBSetupComProxy &proxy, qsizetype index) {
            const Request &request = requests[size_t(index)];
            return proxy.GetSensorSetup(request.Station, request.Sensor);
        },
        [&](qsizetype, QDBusPendingReply<QVariantList> *reply, QString &error) {
            // Each index starts from a default record. A failed entry is therefore reset from that
            // record and reports ENABLED false.
            setup = TSensorSetup();
            replied = false;
            return reply && takeRecord(*reply, setup, error, &replied);
        },
        [&](qsizetype index, bool ok) {
            const Request &request = requests[size_t(index)];
            if (ok) {
                answered(size_t(index), Fetch::Record, setup);
                return;
            }
            setup.ResetToDefaults(request.Station, request.Sensor);
            answered(size_t(index), replied ? Fetch::NoRecord : Fetch::NoAnswer, setup);
        });
}

bool TSetupServer::GetDataStoreGroupSetup(const QString &name, TDataStoreGroupSetup &setup)
{
    if (queryRecord(
            "GetDataStoreGroupSetup",
            [&](INBSetupComProxy &p) { return p.GetDataStoreGroupSetup(name); }, setup))
        return true;
    setup = TDataStoreGroupSetup::Defaults(name);
    return false;
}

bool TSetupServer::ReportUser(const QString &appId, const QString &userName, const QString &access)
{
    return call("ReportUser", [&](INBSetupComProxy &proxy, QString &error) {
        QDBusPendingReply<> reply = proxy.ReportUser(appId, userName, access);
        reply.waitForFinished();
        // The message is copied even on success, where it is empty; it is only used when false is
        // returned.
        error = reply.error().message();
        return !reply.isError();
    });
}

bool TSetupServer::ResetAll(const QString &appId)
{
    return call("ResetAll", [&](INBSetupComProxy &proxy, QString &error) {
        QDBusPendingReply<> reply = proxy.ResetAll(appId);
        reply.waitForFinished();
        error = reply.error().message();
        return !reply.isError();
    });
}

QString TSetupServer::SettingKey(
    const QString &section, const QString &first, const QString &second, const QString &name)
{
    // Each empty part is simply skipped, so qualifiers are not positional. Example: ("Station",
    // "", "B", "N") gives "Station:B,N", and ("General") alone gives "General".
    QString key = section;
    if (!first.isEmpty())
        key += QLatin1Char(':') + first;
    if (!second.isEmpty())
        key += QLatin1Char(':') + second;
    if (!name.isEmpty())
        key += QLatin1Char(',') + name;
    return key;
}
