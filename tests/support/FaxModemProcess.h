#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The class 1 fax modem of tools/nbfaxmodem, run by a test or a benchmark on a pseudo-terminal
// of its own; stopped with the object. device() is its serial device (a link to the terminal),
// receiveDir() the folder where it puts every fax it receives.
class FaxModemProcess final
{
public:
    // arguments: more options ("--busy", "555", "--silent", ...).
    explicit FaxModemProcess(const QStringList &arguments = {});
    ~FaxModemProcess();
    FaxModemProcess(const FaxModemProcess &) = delete;
    FaxModemProcess &operator=(const FaxModemProcess &) = delete;

    static QString program();

    // Starts the modem and waits until it is ready.
    bool start();
    QString device() const;
    QString receiveDir() const;
    // A suite configuration naming the modem: [Modem:<name>] Device=<device()>.
    QString writeSuiteConfig(const QString &name) const;
    // The "call ..." lines printed so far, in order.
    QStringList calls();
    // The received fax files, by name.
    QStringList receivedFiles() const;

private:
    QStringList m_arguments;
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_output;
};
