#include "support/SuiteSimProcess.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QThread>

namespace {

QDBusConnection helperConnection(const QString &address)
{
    // One named connection per bus address, so every helper call to the same bus shares it.
    const QString name = QStringLiteral("suitesim-helper ") + address;
    QDBusConnection existing(name);
    if (existing.isConnected())
        return existing;
    // connectToBus would hand back a dead connection that still holds this name, so it is dropped
    // first.
    QDBusConnection::disconnectFromBus(name);
    return QDBusConnection::connectToBus(address, name);
}

} // namespace

bool WaitForBusName(const QString &address, const QString &service, bool owned, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Polls NameHasOwner every 20 ms. The do-while checks at least once, even with a time limit
    // that has already run out, and each call may block up to 2 s on its own.
    do {
        QDBusConnection bus = helperConnection(address);
        if (bus.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
            call << service;
            const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                && reply.arguments().constFirst().toBool() == owned)
                return true;
        }
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return false;
}

SuiteSimProcess::SuiteSimProcess(
    SuiteApp app, const QString &busAddress, const QStringList &arguments)
    : m_app(app)
    , m_busAddress(busAddress)
    , m_arguments(arguments)
{ }

SuiteSimProcess::~SuiteSimProcess()
{
    kill();
}

QString SuiteSimProcess::program()
{
    return QStringLiteral(NB_TOOLS_DIR "/nbsuite-sim/nbsuite-sim");
}

QString SuiteSimProcess::sampleNetwork()
{
    return QStringLiteral(NB_SOURCE_DIR "/tools/nbsuite-sim/river-network.conf");
}

bool SuiteSimProcess::start()
{
    return launch() && WaitForBusName(m_busAddress, AppInfo(m_app).ServiceName);
}

bool SuiteSimProcess::launch()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NIMBREL_BUS_ADDRESS"), m_busAddress);
    m_process.setProcessEnvironment(environment);
    // Merged channels, so output() also shows the server's error text.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program(), QStringList { AppInfo(m_app).Name } + m_arguments);
    return m_process.waitForStarted(10000);
}

void SuiteSimProcess::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
}

QString SuiteSimProcess::command(const QString &line) const
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(AppInfo(m_app).ServiceName, QStringLiteral("/SuiteSim"),
            QStringLiteral("org.nimbrel.SuiteSim"), QStringLiteral("Command"));
    call << line;
    const QDBusMessage reply = helperConnection(m_busAddress).call(call, QDBus::Block, 5000);
    // A failed call comes back as text starting "ERROR: ", which the callers look for.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QStringLiteral("ERROR: ") + reply.errorMessage();
    return reply.arguments().constFirst().toString();
}

QString SuiteSimProcess::output()
{
    // readAll drains the process, so the output is kept in m_output across calls.
    m_output += m_process.readAll();
    return QString::fromUtf8(m_output);
}
