#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTemporaryDir>
#include <optional>

// Points this process (and the programs it starts) at a suite configuration of the test's own:
// NIMBREL_CONF names a file in a temporary folder with [Settings] Home, BusAddress and BusPort;
// NIMBREL_BUS_ADDRESS is cleared so the file decides; [DDE] Port=0 lets the DDE network shares
// take any free port. The variables come back on destruction.
class SuiteEnvironment final
{
public:
    SuiteEnvironment(const QString &home, const QString &busAddress, quint16 busPort = 0);
    ~SuiteEnvironment();
    SuiteEnvironment(const SuiteEnvironment &) = delete;
    SuiteEnvironment &operator=(const SuiteEnvironment &) = delete;

    QString configPath() const;
    // Rewrites the file (e.g. another home or port).
    void write(const QString &home, const QString &busAddress, quint16 busPort = 0);
    // Sets a variable for the rest of this object's life (restored with the others).
    void setVariable(const char *name, const QByteArray &value);

private:
    QTemporaryDir m_dir;
    QHash<QByteArray, std::optional<QByteArray>> m_saved;
};
