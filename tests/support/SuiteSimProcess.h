#pragma once

#include "suite/SuiteApps.h"

#include <QProcess>
#include <QString>
#include <QStringList>

// One stand-in suite server (tools/nbsuite-sim) run by a test on a given bus, killed with the
// object. start() waits until the server owns its name; command() runs one of its commands
// ("notice ...", "misbehave ...", "subscriptions", ...) through its control object.
class SuiteSimProcess final
{
public:
    SuiteSimProcess(SuiteApp app, const QString &busAddress, const QStringList &arguments = {});
    ~SuiteSimProcess();
    SuiteSimProcess(const SuiteSimProcess &) = delete;
    SuiteSimProcess &operator=(const SuiteSimProcess &) = delete;

    // The built stand-in program.
    static QString program();
    // The sample river network shipped with the stand-in.
    static QString sampleNetwork();

    bool start();
    // Starts the process without waiting for its name.
    bool launch();
    // SIGKILL, as a crash would end it.
    void kill();
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    QString command(const QString &line) const;
    QString output();

private:
    SuiteApp m_app;
    QString m_busAddress;
    QStringList m_arguments;
    QProcess m_process;
    QByteArray m_output;
};

// Waits (up to timeoutMs) until service has an owner on the bus at address, or none when
// owned is false.
bool WaitForBusName(
    const QString &address, const QString &service, bool owned = true, int timeoutMs = 10000);
