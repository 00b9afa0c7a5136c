/*
 * Runs the nbfaxmodem tool on a device path and receive folder inside a temporary folder of its
 * own, with any extra arguments after them. start() launches it and reads its standard output
 * until the ready line appears; m_output keeps every byte read, so calls() also sees lines that
 * arrived during start(). The destructor sends SIGTERM, then kills after three seconds.
 */
#include "support/FaxModemProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

FaxModemProcess::FaxModemProcess(const QStringList &arguments)
    : m_arguments(arguments)
{ }

FaxModemProcess::~FaxModemProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        // Killed only when it did not end within three seconds of SIGTERM.
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
}

QString FaxModemProcess::program()
{
    return QStringLiteral(NB_TOOLS_DIR "/nbfaxmodem/nbfaxmodem");
}

QString FaxModemProcess::device() const
{
    return m_dir.filePath(QStringLiteral("modem"));
}

QString FaxModemProcess::receiveDir() const
{
    return m_dir.filePath(QStringLiteral("received"));
}

bool FaxModemProcess::start()
{
    if (!m_dir.isValid())
        return false;
    // The modem's standard error goes to the test's own; only standard output is read.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program(),
        QStringList {
            QStringLiteral("--link"), device(), QStringLiteral("--receive-dir"), receiveDir() }
            + m_arguments);
    if (!m_process.waitForStarted(5000))
        return false;
    // Reads in steps of at most 200 ms for up to 15 seconds; an exit or the deadline gives false.
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(200);
        m_output += m_process.readAllStandardOutput();
        // The whole collected output is searched, so a ready line split across two reads is still
        // found.
        if (m_output.contains("nbfaxmodem: ready"))
            return true;
    }
    return false;
}

QString FaxModemProcess::writeSuiteConfig(const QString &name) const
{
    const QString path = m_dir.filePath(QStringLiteral("nimbrel.conf"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QStringLiteral("[Modem:%1]\nDevice=%2\n").arg(name, device()).toUtf8());
    return path;
}

QStringList FaxModemProcess::calls()
{
    m_output += m_process.readAllStandardOutput();
    QStringList lines;
    // A last line still being written is included if it already begins with "call ".
    for (const QByteArray &line : m_output.split('\n'))
        if (line.startsWith("call "))
            lines.append(QString::fromUtf8(line));
    return lines;
}

QStringList FaxModemProcess::receivedFiles() const
{
    QStringList files;
    const QDir dir(receiveDir());
    for (const QString &name : dir.entryList({ QStringLiteral("*.tif") }, QDir::Files, QDir::Name))
        files.append(dir.filePath(name));
    return files;
}
