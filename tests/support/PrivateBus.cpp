/*
 * Runs a private dbus-daemon for tests. launch() writes bus.conf for a Unix socket or a loopback
 * TCP port, starts the daemon, and takes the address the daemon prints as its first line of
 * standard output. restart() stops the daemon and launches a new one at the same address without
 * its guid, so clients can reach it again. The policy lets any connection own any name, send
 * anywhere and eavesdrop.
 */
#include "support/PrivateBus.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

namespace {

// listen: where the daemon listens (unix:dir=..., unix:path=..., or the TCP port, 0 for any).
QByteArray configFor(
    PrivateBus::Transport transport, const QString &listenAt, const QString &serviceDir)
{
    // Unix sockets authenticate by peer credentials (EXTERNAL); TCP has none, so anonymous logins
    // are allowed.
    const QByteArray listen = transport == PrivateBus::Transport::Unix
        ? "<listen>" + listenAt.toUtf8() + "</listen>\n  <auth>EXTERNAL</auth>\n"
        : "<listen>tcp:host=127.0.0.1,bind=127.0.0.1,port=" + listenAt.toUtf8()
            + ",family=ipv4</listen>\n  <auth>ANONYMOUS</auth>\n  <allow_anonymous/>\n";
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n  "
        + listen
        + (serviceDir.isEmpty() ? QByteArray()
                                : "  <servicedir>" + serviceDir.toUtf8() + "</servicedir>\n")
        + "  <policy context=\"default\">\n"
          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
          "    <allow eavesdrop=\"true\"/>\n"
          "    <allow own=\"*\"/>\n"
          "  </policy>\n</busconfig>\n";
}

} // namespace

PrivateBus::PrivateBus(Transport transport, const QString &serviceDir)
    : m_transport(transport)
    , m_serviceDir(serviceDir)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    // unix:dir lets the daemon choose a socket name inside the folder; TCP port 0 lets the system
    // choose the port.
    launch(transport == Transport::Unix ? QStringLiteral("unix:dir=") + m_dir.path()
                                        : QStringLiteral("0"));
}

bool PrivateBus::restart()
{
    // Read before stop(); for example, unix:path=P,guid=G gives unix:path=P.
    const QString at = stableAddress();
    stop();
    if (at.isEmpty())
        return false;
    if (m_transport == Transport::Unix) {
        // Removes the old socket file so the path is free for the new daemon.
        QFile::remove(at.section(QStringLiteral("unix:path="), 1)); // the old daemon's socket
        return launch(at);
    }
    // TCP relaunches on the port the first daemon got, so the address stays the same.
    return launch(QString::number(m_port));
}

QString PrivateBus::stableAddress() const
{
    QStringList parts = m_address.split(QLatin1Char(','));
    parts.removeIf([](const QString &part) { return part.startsWith(QLatin1String("guid=")); });
    return parts.join(QLatin1Char(','));
}

bool PrivateBus::launch(const QString &listenAt)
{
    m_address.clear();
    const QString configPath = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || config.write(configFor(m_transport, listenAt, m_serviceDir)) < 0) {
        m_error = QStringLiteral("cannot write %1").arg(configPath);
        return false;
    }
    config.close();

    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
            QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1") });
    if (!m_daemon.waitForStarted(10000)) {
        m_error = QStringLiteral("dbus-daemon does not start: ") + m_daemon.errorString();
        return false;
    }
    QByteArray output;
    const QDeadlineTimer deadline(10000);
    // Output may arrive in pieces, so reading goes on until a whole line is in, the 10 s deadline
    // passes, or the daemon exits.
    while (
        !output.contains('\n') && !deadline.hasExpired() && m_daemon.state() == QProcess::Running) {
        // At least 1 ms, so a deadline that has nearly run out never gives a zero or negative
        // wait.
        m_daemon.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        output += m_daemon.readAllStandardOutput();
    }
    const QString address = QString::fromUtf8(output).section(QLatin1Char('\n'), 0, 0).trimmed();
    if (address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon printed no address: ")
            + QString::fromUtf8(m_daemon.readAllStandardError());
        stop();
        return false;
    }
    m_address = address;
    // A TCP address carries the chosen port; for example, port=40123 sets m_port to 40123, which
    // restart() reuses.
    const QRegularExpressionMatch port
        = QRegularExpression(QStringLiteral("port=(\\d+)")).match(address);
    if (port.hasMatch())
        m_port = quint16(port.captured(1).toUInt());
    return true;
}

PrivateBus::~PrivateBus()
{
    stop();
}

void PrivateBus::stop()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    // SIGTERM first; kill only if the daemon has not exited after 5 s.
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(5000)) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}
