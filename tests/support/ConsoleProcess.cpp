/*
 * Runs one console program as a service in a temporary folder of its own, beside a private bus and
 * a local setup simulator that the first start() launches on that bus and keeps for later runs.
 * Files are written below the folder before start(), and each start() opens a new numbered run
 * whose standard output and standard error go to files named after that number. err(), count(),
 * statusMessages() and webPort() read the current run's error file; get(), post(), status() and
 * role() then speak HTTP to the port found there. m_frozen records a SIGSTOP, so that stop() and
 * the destructor continue the process first.
 */
#include "support/ConsoleProcess.h"

#include "app/TAlarmConsole.h"
#include "support/ServiceProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>
#include <csignal>
#include <sys/stat.h>

ConsoleProcess::ConsoleProcess(const QString &name)
    : m_name(name)
    , m_bus(PrivateBus::Transport::Unix)
{
    // Without the temporary folder nothing is made; isValid() is then false and errorString()
    // names the folder as the cause.
    if (!m_dir.isValid())
        return;
    // For a look at a failed run afterwards: the folders (with every run's standard error) stay.
    if (qEnvironmentVariableIsSet("NB_KEEP_CONSOLE_FOLDERS")) {
        m_dir.setAutoRemove(false);
        qInfo("console %s: %s", qPrintable(m_name), qPrintable(m_dir.path()));
    }
    QDir root(m_dir.path());
    // These become HOME, the suite home and XDG_RUNTIME_DIR of the run.
    for (const char *sub : { "home", "suite", "runtime" })
        root.mkpath(QString::fromLatin1(sub));
    ::chmod(QFile::encodeName(runtime()).constData(), 0700);
}

ConsoleProcess::~ConsoleProcess()
{
    if (m_frozen)
        thaw();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    m_localSetup.reset(); // before its bus ends
}

QString ConsoleProcess::errorString() const
{
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder for console ") + m_name;
    // An empty string means both the folder and the bus are usable.
    return m_bus.isValid() ? QString() : m_name + QStringLiteral("'s bus: ") + m_bus.errorString();
}

QString ConsoleProcess::home() const
{
    return m_dir.filePath(QStringLiteral("suite")) + QLatin1Char('/');
}

QString ConsoleProcess::runtime() const
{
    return m_dir.filePath(QStringLiteral("runtime"));
}

QString ConsoleProcess::configPath() const
{
    return m_dir.filePath(QStringLiteral("nimbrel.conf"));
}

QString ConsoleProcess::errFile(int run) const
{
    return m_dir.filePath(QStringLiteral("stderr-%1.log").arg(run));
}

void ConsoleProcess::configure(quint16 nodeBusPort, const QByteArray &extraSections)
{
    // Port 0 for DDE and the web face lets the system choose; the web port actually taken is
    // learned later from the run's standard error by webPort().
    const QByteArray text = "[Settings]\nHome=" + home().toUtf8() + "\nBusAddress="
        + m_bus.address().toUtf8() + "\nBusPort=" + QByteArray::number(nodeBusPort)
        + "\n[DDE]\nPort=0\n[Web]\nListen=127.0.0.1:0\n" + extraSections;
    writeFile(QStringLiteral("nimbrel.conf"), text);
}

QString ConsoleProcess::writeFile(
    const QString &relative, const QByteArray &content, QFile::Permissions permissions) const
{
    // Opening failures are not reported: the file is then left as it was (or absent), and its path
    // is still returned.
    QFile file(m_dir.filePath(relative));
    QDir().mkpath(QFileInfo(file).absolutePath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    file.close();
    // The permissions are set after the content is written and closed; with none given the file
    // keeps the mode it was made with.
    if (permissions)
        file.setPermissions(permissions);
    return file.fileName();
}

void ConsoleProcess::writeSettings(const QByteArray &settings) const
{
    writeFile(QStringLiteral("suite/NBAlarm.XFG"), settings);
}

bool ConsoleProcess::start()
{
    // A run already going is left alone and counts as a failed start.
    if (m_process.state() != QProcess::NotRunning)
        return false;
    // The local setup server is made and started only once per object and outlives every console
    // run.
    if (!m_localSetup) {
        m_localSetup = std::make_unique<SuiteSimProcess>(SuiteApp::NBSetup, m_bus.address(),
            QStringList { QStringLiteral("--heartbeat"), QStringLiteral("0"),
                QStringLiteral("--config"), SuiteSimProcess::sampleNetwork() });
        if (!m_localSetup->start())
            return false;
    }
    // The counter rises before the file names are built, so the first run writes stdout-1.log and
    // stderr-1.log; the cached port is cleared so webPort() reads this run's file.
    ++m_runs;
    m_webPort = 0;
    m_frozen = false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Dropped so the console uses none of the test's display, bus, configuration folders or
    // systemd journal connection, only what is inserted below.
    for (const char *name :
        { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NIMBREL_BUS_ADDRESS", "XDG_CONFIG_HOME",
            "XDG_DATA_HOME", "XDG_CACHE_HOME", "INVOCATION_ID", "JOURNAL_STREAM" })
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
    environment.insert(QStringLiteral("NIMBREL_CONF"), configPath());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
    // One notation of dates and numbers on both computers, whatever the test runs under.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    m_process.setProcessEnvironment(environment);
    m_process.setWorkingDirectory(m_dir.path());
    m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("stdout-%1.log").arg(m_runs)));
    m_process.setStandardErrorFile(errFile(m_runs));
    m_process.start(Nbalarm, { QStringLiteral("--service") });
    // This only waits for the program to be launched; readiness is waitUntilReady()'s.
    return m_process.waitForStarted(10000);
}

bool ConsoleProcess::waitUntilReady(int timeoutMs)
{
    // The wait also ends when the process exits, so a console that dies early does not hold the
    // test for the whole timeout; the Running check then makes the result false.
    return QTest::qWaitFor(
               [&] {
                   // Both checks read the whole error file again on every poll.
                   return (count("Ready..") >= 1 && webPort() != 0)
                       || m_process.state() == QProcess::NotRunning;
               },
               timeoutMs)
        && m_process.state() == QProcess::Running;
}

void ConsoleProcess::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGKILL);
    m_process.waitForFinished(10000);
    m_frozen = false;
}

bool ConsoleProcess::freeze()
{
    // Counts as frozen only when the process runs and the signal was sent; otherwise m_frozen
    // becomes false, whatever it was.
    m_frozen = isRunning() && ::kill(pid_t(m_process.processId()), SIGSTOP) == 0;
    return m_frozen;
}

bool ConsoleProcess::thaw()
{
    // m_frozen is cleared even when SIGCONT could not be sent.
    const bool continued = isRunning() && ::kill(pid_t(m_process.processId()), SIGCONT) == 0;
    m_frozen = false;
    return continued;
}

bool ConsoleProcess::stop(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    // A stopped process does not act on SIGTERM until continued, so a frozen run is continued
    // first.
    if (m_frozen)
        thaw();
    m_process.terminate();
    // A crash within the time gives false, as does running past it, in which case the process is
    // killed.
    if (m_process.waitForFinished(timeoutMs))
        return m_process.exitStatus() == QProcess::NormalExit;
    kill();
    return false;
}

QByteArray ConsoleProcess::err() const
{
    // Before the first start there is no run and so no file.
    if (m_runs == 0)
        return {};
    QFile file(errFile(m_runs));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray ConsoleProcess::allErr() const
{
    QByteArray all;
    // Runs are numbered from 1; each readable file gets a heading such as "--- a, run 2 ---", and
    // missing files are skipped.
    for (int run = 1; run <= m_runs; ++run) {
        QFile file(errFile(run));
        if (file.open(QIODevice::ReadOnly))
            all += "--- " + m_name.toUtf8() + ", run " + QByteArray::number(run) + " ---\n"
                + file.readAll();
    }
    return all;
}

QStringList ConsoleProcess::statusMessages() const
{
    QStringList messages;
    // Every non-empty line of this run's standard error is turned into a status message.
    for (const QByteArray &line : err().split('\n'))
        if (!line.isEmpty())
            messages.append(TAlarmConsole::StatusMessage(QString::fromUtf8(line)));
    return messages;
}

quint16 ConsoleProcess::webPort() const
{
    // Zero means not found yet, so the file is searched on every call until the line appears;
    // start() sets it back to zero.
    if (m_webPort == 0) {
        static const QRegularExpression served(
            QStringLiteral(R"(Web status page at http://127\.0\.0\.1:(\d+)/)"));
        // The first such line of the run gives the port.
        const QRegularExpressionMatch match = served.match(QString::fromUtf8(err()));
        if (match.hasMatch())
            m_webPort = quint16(match.captured(1).toUInt());
    }
    return m_webPort;
}

WebClient::Answer ConsoleProcess::get(const QByteArray &path, int timeoutMs) const
{
    // Without a port no connection is tried and a default Answer comes back.
    if (webPort() == 0)
        return {};
    // Each request uses a connection of its own and carries only the Host header.
    std::unique_ptr<QTcpSocket> socket = WebClient::connectTo(webPort(), false);
    return WebClient::exchange(
        *socket, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", timeoutMs);
}

WebClient::Answer ConsoleProcess::post(const QByteArray &path, const QJsonObject &body) const
{
    QFile tokenFile(runtime() + QStringLiteral("/nbalarm-web-token"));
    // Without a port or without the run's token file nothing is sent and a default Answer comes
    // back.
    if (webPort() == 0 || !tokenFile.open(QIODevice::ReadOnly))
        return {};
    const QByteArray content = QJsonDocument(body).toJson(QJsonDocument::Compact);
    std::unique_ptr<QTcpSocket> socket = WebClient::connectTo(webPort(), false);
    return WebClient::exchange(*socket,
        "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
            + tokenFile.readAll().trimmed()
            + "\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(content.size()) + "\r\n\r\n" + content);
}

QJsonObject ConsoleProcess::status(int timeoutMs) const
{
    const WebClient::Answer answer = get("/api/v1/status", timeoutMs);
    // Any status but 200, the default Answer included, gives an empty object.
    return answer.Status == 200 ? answer.json().object() : QJsonObject();
}

QString ConsoleProcess::role(int timeoutMs) const
{
    // A missing "role" value gives an empty string.
    return status(timeoutMs).value(QStringLiteral("role")).toString().toLower();
}

QDBusConnection ConsoleProcess::bus() const
{
    // One named connection per console name, reused across calls; a disconnected one is dropped by
    // name before a new connection is made under the same name.
    const QString connection = QStringLiteral("console-") + m_name;
    QDBusConnection existing(connection);
    if (existing.isConnected())
        return existing;
    QDBusConnection::disconnectFromBus(connection);
    return QDBusConnection::connectToBus(m_bus.address(), connection);
}
