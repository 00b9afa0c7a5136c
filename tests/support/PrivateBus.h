#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A private dbus-daemon for one test, stopped with the object. Unix: a session bus on a socket in
// a temporary folder. Tcp: a bus on 127.0.0.1 (a free port) with anonymous authentication, as a
// remote node's suite bus is reached. serviceDir: a folder of activation files (".service") from
// which the bus starts programs on request.
class PrivateBus final
{
public:
    enum class Transport
    {
        Unix,
        Tcp
    };

    explicit PrivateBus(Transport transport = Transport::Unix, const QString &serviceDir = {});
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool isValid() const { return !m_address.isEmpty(); }
    QString errorString() const { return m_error; }
    QString address() const { return m_address; }
    // The TCP port (Tcp only; 0 otherwise).
    quint16 port() const { return m_port; }

    // Ends the daemon now (every connection to it breaks).
    void stop();
    // Ends the daemon and starts a new one at the same address (a bus restarted in place).
    bool restart();
    // The address without the daemon's guid, which a new daemon does not share: what clients
    // that must reach the restarted bus too are given.
    QString stableAddress() const;

private:
    bool launch(const QString &listenAt);

    Transport m_transport;
    QString m_serviceDir;
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    quint16 m_port = 0;
    QString m_error;
};
