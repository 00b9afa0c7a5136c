/*
 * Writes a suite configuration file into a temporary folder and points this process's environment
 * at it. The first value of each changed variable is kept so the destructor can restore it. The
 * constructor writes the file before setting NIMBREL_CONF. It passes a null array for
 * NIMBREL_BUS_ADDRESS, which setVariable turns into unsetting that variable.
 */
#include "support/SuiteEnvironment.h"

#include <QFile>

SuiteEnvironment::SuiteEnvironment(const QString &home, const QString &busAddress, quint16 busPort)
{
    write(home, busAddress, busPort);
    setVariable("NIMBREL_CONF", configPath().toLocal8Bit());
    setVariable("NIMBREL_BUS_ADDRESS", QByteArray());
}

SuiteEnvironment::~SuiteEnvironment()
{
    for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
        // An empty optional means the variable was unset before, so it is unset again rather than
        // set to an empty value.
        if (it.value())
            qputenv(it.key().constData(), *it.value());
        else
            qunsetenv(it.key().constData());
    }
}

QString SuiteEnvironment::configPath() const
{
    return m_dir.filePath(QStringLiteral("nimbrel.conf"));
}

void SuiteEnvironment::write(const QString &home, const QString &busAddress, quint16 busPort)
{
    QFile file(configPath());
    // If the file cannot be opened, nothing is written and no error is reported.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QByteArray text
        = "[Settings]\nHome=" + home.toUtf8() + "\nBusAddress=" + busAddress.toUtf8() + "\n";
    // A port of 0 writes no BusPort line at all.
    if (busPort != 0)
        text += "BusPort=" + QByteArray::number(busPort) + "\n";
    // Tests run side by side: the DDE network shares take any free port.
    text += "[DDE]\nPort=0\n";
    // ... and so does the web face.
    text += "[Web]\nListen=127.0.0.1:0\n";
    file.write(text);
}

void SuiteEnvironment::setVariable(const char *name, const QByteArray &value)
{
    // Only the first change of a name records the earlier value, so repeated calls still restore
    // what was there before this object.
    if (!m_saved.contains(name))
        m_saved.insert(
            name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    // A null array unsets the variable; an empty but non-null array sets it to an empty string.
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}
