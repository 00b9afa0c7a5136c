#pragma once

#include "suite/SuiteApps.h"
#include "support/PrivateBus.h"
#include "support/SuiteEnvironment.h"
#include "support/SuiteSimProcess.h"
#include "support/TempHome.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

// A private suite for a test: its own bus, a temporary suite home, the suite environment that
// points this process (and the programs it starts) at both, and the stand-in servers started
// through it. The stand-ins are killed first, then the environment comes back, then the bus ends.
class SuiteFixture final
{
public:
    // serviceDir: a folder of activation files from which the bus starts programs on request.
    explicit SuiteFixture(const QString &serviceDir = {});
    ~SuiteFixture();
    SuiteFixture(const SuiteFixture &) = delete;
    SuiteFixture &operator=(const SuiteFixture &) = delete;

    // The bus runs and the home exists; errorString() says what failed otherwise.
    bool isValid() const { return m_bus.isValid() && m_home.isValid(); }
    QString errorString() const;

    PrivateBus &bus() { return m_bus; }
    QString busAddress() const { return m_bus.address(); }
    const TempHome &home() const { return m_home; }
    SuiteEnvironment &environment() { return m_environment; }

    // The stand-ins' sample river network.
    static QByteArray sampleNetwork();
    // Writes the setup server's network file ("network.conf" in the home) and returns its path.
    QString writeNetwork(const QByteArray &network) const;

    // Starts the setup server on network (written as by writeNetwork); see startSim.
    SuiteSimProcess *startSetup(const QByteArray &network, const QStringList &extra = {});
    // Starts the stand-in of app with heartbeats off ("--heartbeat 0"; extra may set them again)
    // on the fixture's bus, or on busAddress (a remote node's). It stays the fixture's until
    // stopSims() or the end; null, with its output in a warning, when it did not start.
    SuiteSimProcess *startSim(
        SuiteApp app, const QStringList &extra = {}, const QString &busAddress = {});
    // Kills the stand-ins started so far; true once the names of those on the fixture's bus are
    // gone (a name may outlive its killed owner for a moment on a busy machine).
    bool stopSims();

private:
    PrivateBus m_bus;
    TempHome m_home;
    SuiteEnvironment m_environment;
    struct Started
    {
        std::unique_ptr<SuiteSimProcess> Sim;
        SuiteApp App;
        bool OnFixtureBus;
    };
    std::vector<Started> m_sims;
};
