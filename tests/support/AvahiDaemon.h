#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real avahi-daemon for one test, on a private bus that stands for the system bus
// (systemBusAddress) and on the loopback interface only, so that nothing leaves this machine.
// Stopped with the object. isValid() is false, with the reason, where the daemon is not
// installed or cannot run here (another one holds its pid file, ...).
class AvahiDaemon final
{
public:
    explicit AvahiDaemon(const QString &systemBusAddress);
    ~AvahiDaemon();
    AvahiDaemon(const AvahiDaemon &) = delete;
    AvahiDaemon &operator=(const AvahiDaemon &) = delete;

    bool isValid() const { return m_valid; }
    QString errorString() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    bool m_valid = false;
    QString m_error;
};
