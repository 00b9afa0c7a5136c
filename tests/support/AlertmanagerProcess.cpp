/*
 * Runs an Alertmanager for a test on a port of its own. Start writes the configuration into the
 * object's temporary folder, picks a free loopback port, starts the program with its output merged
 * and then polls its readiness endpoint through curl until it answers, the process ends or 30 s
 * pass. Url and Alerts use the port Start chose in m_port; before Start, Url names port 0. Stop,
 * run by the destructor too, asks the process to end and kills it if that takes over 10 s.
 */
#include "support/AlertmanagerProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QThread>
#include <optional>

namespace {

// Listening on port 0 makes the system pick an unused loopback port; the probe closes as it goes
// out of scope, so the port is free again for the caller to hand on. Returns 0 if listening fails.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// -s silences curl, -f makes an HTTP error status a nonzero exit and -m 5 caps the request at 5 s.
// A run over 10 s, a crash or any nonzero exit gives nullopt; otherwise curl's standard output.
std::optional<QByteArray> curlGet(const QString &url)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
        { QStringLiteral("-sf"), QStringLiteral("-m"), QStringLiteral("5"), url });
    if (!curl.waitForFinished(10000) || curl.exitStatus() != QProcess::NormalExit
        || curl.exitCode() != 0)
        return std::nullopt;
    return curl.readAllStandardOutput();
}

} // namespace

AlertmanagerProcess::~AlertmanagerProcess()
{
    Stop();
}

bool AlertmanagerProcess::Installed()
{
    return QFileInfo(Program).isExecutable();
}

bool AlertmanagerProcess::Start(const QString &sinkUrl, int resolveTimeoutSeconds)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString config = m_dir.filePath(QStringLiteral("alertmanager.yml"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // For example, resolveTimeoutSeconds 300 writes "resolve_timeout: 300s". sinkUrl goes between
    // single quotes.
    file.write(QStringLiteral("global:\n"
                              "  resolve_timeout: %1s\n"
                              "route:\n"
                              "  receiver: sink\n"
                              "  group_by: ['alertname', 'station', 'sensor']\n"
                              "  group_wait: 1s\n"
                              "  group_interval: 1s\n"
                              "  repeat_interval: 1h\n"
                              "receivers:\n"
                              "  - name: sink\n"
                              "    webhook_configs:\n"
                              "      - url: '%2'\n"
                              "        send_resolved: true\n")
                   .arg(resolveTimeoutSeconds)
                   .arg(sinkUrl)
                   .toUtf8());
    file.close();
    // The port is chosen before the start so that the listen address and Url() name the same port.
    m_port = freePort();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(Program,
        { QStringLiteral("--config.file=") + config,
            QStringLiteral("--storage.path=") + m_dir.filePath(QStringLiteral("data")),
            QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(m_port),
            QStringLiteral("--cluster.listen-address="), QStringLiteral("--log.level=warn") });
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        // A process that has already exited cannot become ready; its merged output becomes the
        // error.
        if (m_process.state() != QProcess::Running) {
            m_error = QString::fromUtf8(m_process.readAll());
            return false;
        }
        if (curlGet(Url() + QStringLiteral("/-/ready")))
            return true;
        // 100 ms between attempts, on top of up to 5 s a curl attempt may take.
        QThread::msleep(100);
    }
    m_error = QStringLiteral("not ready within 30 s: ") + QString::fromUtf8(m_process.readAll());
    return false;
}

void AlertmanagerProcess::Stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString AlertmanagerProcess::Url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QByteArray AlertmanagerProcess::Alerts() const
{
    // An empty QByteArray stands for any failure of the request.
    return curlGet(Url() + QStringLiteral("/api/v2/alerts")).value_or(QByteArray());
}
