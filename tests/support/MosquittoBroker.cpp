/*
 * Runs a mosquitto broker for a test program. The constructor picks two distinct free loopback
 * ports. prepare() makes, once, the two CAs, the server certificate, the password file and the
 * config in the temporary folder. start() launches the broker and polls both ports until they
 * accept connections, and stop() ends it. The broker's merged output is gathered into m_log by
 * stop() and log(), so it survives a restart.
 */
#include "support/MosquittoBroker.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <sys/stat.h>

namespace {

// Binding port 0 lets the system pick a free port, and the probe releases it on return. The port
// is only known to be free at that moment.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// True when a TCP connection to the port succeeds within 500 ms; abort drops it at once without a
// graceful close.
bool listening(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool up = socket.waitForConnected(500);
    socket.abort();
    return up;
}

} // namespace

MosquittoBroker::MosquittoBroker()
{
    m_plainPort = freePort();
    m_tlsPort = freePort();
    // Each probe closes its listener before returning, so the second probe can get the same port
    // back; it retries until the two differ.
    while (m_tlsPort == m_plainPort)
        m_tlsPort = freePort();
}

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

// Runs a helper in the temporary folder, so relative file names land there. It fails when the
// helper does not end within 60 s or exits nonzero, and then keeps its merged output in m_error.
bool MosquittoBroker::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        m_error = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

QString MosquittoBroker::passwordFile(const QString &password) const
{
    // The name comes from the password's hash, so the same password maps to the same file and a
    // repeat call overwrites it.
    const QString path = m_dir.filePath(QStringLiteral("password-%1").arg(qHash(password), 0, 16));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(password.toUtf8() + '\n');
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0600);
    return path;
}

bool MosquittoBroker::prepare()
{
    if (m_prepared)
        return true;
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString openssl = QStringLiteral("openssl");
    // Makes a self-signed certificate and key, valid two days, as name.pem and name-key.pem.
    const auto ca = [&](const QString &name, const QString &subject) {
        return run(openssl,
            { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", subject,
                "-keyout", name + "-key.pem", "-out", name + ".pem" });
    };
    QFile ext(m_dir.filePath(QStringLiteral("server.ext")));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ext.close();
    // Order matters: the server request is signed with ca.pem and ca-key.pem, so that CA must
    // exist first; other-ca signs nothing. mosquitto_passwd -c creates the passwords file anew.
    if (!ca(QStringLiteral("ca"), QStringLiteral("/CN=NB Alarm test CA"))
        || !ca(QStringLiteral("other-ca"), QStringLiteral("/CN=Someone else's CA"))
        || !run(openssl,
            { "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                "server-key.pem", "-out", "server.csr" })
        || !run(openssl,
            { "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca-key.pem",
                "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem" })
        || !run(QStringLiteral("mosquitto_passwd"), { "-b", "-c", "passwords", User, Password }))
        return false;
    QFile config(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write(QStringLiteral("user root\n"
                                "per_listener_settings false\n"
                                "allow_anonymous false\n"
                                "password_file %1/passwords\n"
                                "persistence false\n"
                                // a subscriber of the tests that falls behind a burst loses
                                // nothing
                                "max_queued_messages 0\n"
                                "log_dest stderr\n"
                                "log_type error\nlog_type warning\nlog_type notice\n"
                                "listener %2 127.0.0.1\n"
                                "listener %3 127.0.0.1\n"
                                "cafile %1/ca.pem\n"
                                "certfile %1/server.pem\n"
                                "keyfile %1/server-key.pem\n")
                     .arg(m_dir.path())
                     .arg(m_plainPort)
                     .arg(m_tlsPort)
                     .toUtf8());
    config.close();
    ::chmod(QFile::encodeName(m_dir.filePath(QStringLiteral("passwords"))).constData(), 0600);
    // Set only after every step succeeds, so a failed preparation is tried again by the next
    // start().
    m_prepared = true;
    return true;
}

bool MosquittoBroker::start()
{
    if (isRunning())
        return true;
    if (!prepare())
        return false;
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral("mosquitto"),
        { QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf")) });
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return false;
    }
    // Polls every 50 ms for up to 15 s. It stops early when the process exits, for example on a
    // bad config, and then reports the log.
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        if (m_process.state() != QProcess::Running)
            break;
        if (listening(m_plainPort) && listening(m_tlsPort))
            return true;
        QThread::msleep(50);
    }
    m_error = QStringLiteral("mosquitto does not listen: ") + QString::fromLocal8Bit(log());
    return false;
}

void MosquittoBroker::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGTERM first; kill only if the broker has not exited after 10 s.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    m_log += m_process.readAll();
}

QByteArray MosquittoBroker::log()
{
    // Appends what the broker printed since the last read and returns the whole history.
    m_log += m_process.readAll();
    return m_log;
}
