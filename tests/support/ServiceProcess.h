#pragma once

// The console program as operators run it in the tests: a sandbox for its runtime folder and
// files, the environment of a shell without a display, and the program run as a service whose
// standard error is collected as it comes.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <sys/stat.h>

inline const QString Nbalarm = QStringLiteral(NB_BINARY_DIR "/src/nbalarm");

// A folder of the test's own for the runtime directory, suite configurations and homes; open to
// "nobody", as whom a case that runs as root may start the program.
class Sandbox final
{
public:
    Sandbox()
    {
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        QDir(m_dir.path()).mkpath(QStringLiteral("runtime"));
        ::chmod(QFile::encodeName(runtime()).constData(), 0700);
    }
    QString path(const QString &relative = {}) const { return m_dir.filePath(relative); }
    QString runtime() const { return path(QStringLiteral("runtime")); }
    QString write(const QString &relative, const QByteArray &content) const
    {
        QFile file(path(relative));
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
        return file.fileName();
    }
    // Everything below belongs to "nobody" (a test that runs as root starts the program so).
    void giveToNobody() const
    {
        QProcess::execute(QStringLiteral("chown"),
            { QStringLiteral("-R"), QStringLiteral("65534:65534"), m_dir.path() });
    }

private:
    QTemporaryDir m_dir;
};

// The environment of an operator's shell without a display: no DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM (the test runner sets one for the test itself), a runtime folder of its own.
inline QProcessEnvironment headless(const Sandbox &sandbox)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), sandbox.runtime());
    return environment;
}

// The console as a service on the fixture's suite: standard error collected as it comes.
class Service final
{
public:
    Service(const Sandbox &sandbox, const QStringList &extra = {})
    {
        m_process.setProcessEnvironment(headless(sandbox));
        m_process.start(Nbalarm, QStringList { QStringLiteral("--service") } + extra);
    }
    ~Service()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    QByteArray &err()
    {
        m_err += m_process.readAllStandardError();
        return m_err;
    }
    // How often the line is in standard error so far.
    int count(const QByteArray &line) { return int(err().count(line)); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_err;
};
