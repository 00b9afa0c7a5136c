/*
 * Starts a private avahi-daemon for a test. The constructor finds the program, writes a
 * configuration limited to IPv4 on lo into its temporary folder, starts the daemon with
 * DBUS_SYSTEM_BUS_ADDRESS set to the given bus, then waits up to 15 s for org.freedesktop.Avahi to
 * be registered there. Each failure returns early with the reason in m_error and m_valid false.
 * The destructor stops a daemon still running, first with SIGTERM, then with SIGKILL after 10 s.
 */
#include "support/AvahiDaemon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

AvahiDaemon::AvahiDaemon(const QString &systemBusAddress)
{
    // Searched only in these folders, not in PATH; an empty result means none was found.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("avahi-daemon"),
        { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin") });
    if (program.isEmpty()) {
        m_error = QStringLiteral("avahi-daemon is not installed");
        return;
    }
    const QString configPath = m_dir.filePath(QStringLiteral("avahi-daemon.conf"));
    QFile config(configPath);
    // QFile::write returns -1 on failure, so a negative result counts as an unwritten
    // configuration.
    if (!config.open(QIODevice::WriteOnly)
        || config.write("[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
                        "enable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                        "[publish]\npublish-workstation=yes\n")
            < 0) {
        m_error = QStringLiteral("cannot write %1").arg(configPath);
        return;
    }
    config.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), systemBusAddress);
    m_daemon.setProcessEnvironment(environment);
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    // The options keep it from dropping root, entering a chroot, setting resource limits or
    // changing its process title; -f points it at the generated configuration.
    m_daemon.start(program,
        { QStringLiteral("--no-drop-root"), QStringLiteral("--no-chroot"),
            QStringLiteral("--no-rlimits"), QStringLiteral("--no-proc-title"), QStringLiteral("-f"),
            configPath });
    if (!m_daemon.waitForStarted(10000)) {
        m_error = QStringLiteral("avahi-daemon does not start: ") + m_daemon.errorString();
        return;
    }
    // Ready once its name is on the bus.
    const QString name = QStringLiteral("avahi daemon probe");
    bool ready = false;
    {
        // The probe connection has a name of its own, so disconnecting it below leaves other
        // connections alone. The inner block destroys this copy before disconnectFromBus.
        QDBusConnection bus = QDBusConnection::connectToBus(systemBusAddress, name);
        const QDeadlineTimer deadline(15000);
        // The loop also ends once the daemon has exited, so a daemon that fails at once is
        // reported without waiting out the 15 s.
        while (!ready && !deadline.hasExpired() && m_daemon.state() == QProcess::Running) {
            ready = bus.isConnected()
                && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Avahi"));
            if (!ready)
                QThread::msleep(50);
        }
    }
    QDBusConnection::disconnectFromBus(name);
    if (!ready) {
        // A short wait lets a daemon that is exiting flush its last output, which becomes part of
        // the reason.
        m_daemon.waitForFinished(100);
        m_error = QStringLiteral("avahi-daemon did not come up: ")
            + QString::fromUtf8(m_daemon.readAll()).trimmed();
        // A daemon that runs but never registered is killed here, as the destructor only acts on a
        // running one.
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
        return;
    }
    m_valid = true;
}

AvahiDaemon::~AvahiDaemon()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate(); // it removes its pid file on the way out
    if (!m_daemon.waitForFinished(10000)) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}
