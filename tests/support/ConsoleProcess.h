#pragma once

#include "support/PrivateBus.h"
#include "support/SuiteSimProcess.h"
#include "web/WebClient.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// One console as it runs on a computer of its own: a folder holding its HOME, its runtime
// folder (XDG_RUNTIME_DIR), its suite home (settings file NBAlarm.XFG, local journal) and its
// suite configuration (NIMBREL_CONF), and a private bus of its own as the bus of "this computer"
// (where its automation object lives) with the stand-in setup server of "this computer" on it
// (the console looks for a local setup server before it turns to the node's); the suite's
// servers are reached as a remote node. The
// console runs as a service (`nbalarm --service`) and is started, killed (SIGKILL), frozen
// (SIGSTOP), continued (SIGCONT) and started again by the test. Each run's standard error goes
// to a file of its own, so that a console never waits for the test to read it (a frozen test
// loop must not stall the console under test). With NB_KEEP_CONSOLE_FOLDERS set in the
// environment the folders stay after the test, for a look at a failed run.
class ConsoleProcess final
{
public:
    explicit ConsoleProcess(const QString &name);
    ~ConsoleProcess();
    ConsoleProcess(const ConsoleProcess &) = delete;
    ConsoleProcess &operator=(const ConsoleProcess &) = delete;

    bool isValid() const { return m_bus.isValid() && m_dir.isValid(); }
    QString errorString() const;

    const QString &name() const { return m_name; }
    // The folder of this "computer", the suite home (ends in "/") and the runtime folder.
    QString folder() const { return m_dir.path(); }
    QString home() const;
    QString runtime() const;
    QString configPath() const;
    QString busAddress() const { return m_bus.address(); }

    // Writes the suite configuration: this home, this console's own bus, the node's bus port,
    // the DDE shares and the web face on any free loopback port, then extraSections as they are
    // ("[Journal]\n..."). Read at the next start.
    void configure(quint16 nodeBusPort, const QByteArray &extraSections = {});
    // Writes a file below folder() (sub-folders made) with the given permissions (0: as made);
    // its full path.
    QString writeFile(const QString &relative, const QByteArray &content,
        QFile::Permissions permissions = {}) const;
    // Writes the settings file NBAlarm.XFG into the suite home.
    void writeSettings(const QByteArray &settings) const;

    // Starts a new run (the output of every run is kept: allErr()); false when the program
    // (or the local setup server, at the first run) did not start.
    bool start();
    // Waits until the console said "Ready.." and where its web face serves.
    bool waitUntilReady(int timeoutMs = 60000);
    void kill();
    bool freeze();
    bool thaw();
    // SIGTERM, and waits for the end; true when it ended by itself in time.
    bool stop(int timeoutMs = 30000);
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    bool isFrozen() const { return m_frozen; }
    qint64 pid() const { return m_process.processId(); }
    // How many runs were started.
    int runs() const { return m_runs; }

    // This run's standard error so far, and that of all runs so far.
    QByteArray err() const;
    QByteArray allErr() const;
    // This run's status messages so far, oldest first, without their time stamps.
    QStringList statusMessages() const;
    // How often text occurs in this run's standard error so far.
    int count(const QByteArray &text) const { return int(err().count(text)); }

    // The web face of this run (0 until the console said where it serves).
    quint16 webPort() const;
    WebClient::Answer get(const QByteArray &path, int timeoutMs = 5000) const;
    // POST with the operator token of this run (from the runtime folder).
    WebClient::Answer post(const QByteArray &path, const QJsonObject &body) const;
    // /api/v1/status, or an empty object when the console does not answer.
    QJsonObject status(int timeoutMs = 5000) const;
    // The role /api/v1/status gives (lower case: "leader", "standby", "alone"); empty when the
    // console does not answer or says none.
    QString role(int timeoutMs = 5000) const;

    // A connection to this console's own bus (its automation object's).
    QDBusConnection bus() const;

private:
    QString errFile(int run) const;

    QString m_name;
    QTemporaryDir m_dir;
    PrivateBus m_bus;
    std::unique_ptr<SuiteSimProcess> m_localSetup;
    QProcess m_process;
    int m_runs = 0;
    bool m_frozen = false;
    mutable quint16 m_webPort = 0;
};
