/*
 * Brings up a private Unix bus and a suite environment pointing at it, then starts programs
 * through SuiteSimProcess and owns them in m_sims. startSim records for each program whether it
 * runs on the fixture's own bus. stopSims uses that record: after ending every program, it calls
 * WaitForBusName for their service names on that bus.
 */
#include "support/SuiteFixture.h"

#include <QDebug>
#include <QFile>

SuiteFixture::SuiteFixture(const QString &serviceDir)
    : m_bus(PrivateBus::Transport::Unix, serviceDir)
    , m_environment(m_home.path(), m_bus.address())
{ }

SuiteFixture::~SuiteFixture()
{
    m_sims.clear(); // killed before the environment and the bus go
}

QString SuiteFixture::errorString() const
{
    if (!m_bus.isValid())
        return m_bus.errorString();
    // An empty string means both the bus and the temporary home are usable; an error from the bus
    // is reported first.
    return m_home.isValid() ? QString() : QStringLiteral("no temporary suite home");
}

QByteArray SuiteFixture::sampleNetwork()
{
    QFile file(SuiteSimProcess::sampleNetwork());
    // An unreadable sample file gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString SuiteFixture::writeNetwork(const QByteArray &network) const
{
    return m_home.writeFile(QStringLiteral("network.conf"), network);
}

SuiteSimProcess *SuiteFixture::startSetup(const QByteArray &network, const QStringList &extra)
{
    // The network file is written first and passed with --config ahead of the caller's arguments.
    return startSim(SuiteApp::NBSetup,
        QStringList { QStringLiteral("--config"), writeNetwork(network) } + extra);
}

SuiteSimProcess *SuiteFixture::startSim(
    SuiteApp app, const QStringList &extra, const QString &busAddress)
{
    // An empty busAddress means the fixture's bus; the same address comparison later marks the
    // program as running on that bus.
    const QString address = busAddress.isEmpty() ? m_bus.address() : busAddress;
    auto sim = std::make_unique<SuiteSimProcess>(
        app, address, QStringList { QStringLiteral("--heartbeat"), QStringLiteral("0") } + extra);
    if (!sim->start()) {
        qWarning() << "stand-in" << AppInfo(app).Name << "did not start:" << sim->output();
        return nullptr;
    }
    m_sims.push_back({ std::move(sim), app, address == m_bus.address() });
    // The pointer stays owned by m_sims and is valid until stopSims or destruction; a failed start
    // returns nullptr after a warning.
    return m_sims.back().Sim.get();
}

bool SuiteFixture::stopSims()
{
    QList<SuiteApp> onFixtureBus;
    for (const Started &started : m_sims) {
        // Each app is listed once even if several of its programs ran; programs on other buses are
        // not waited for.
        if (started.OnFixtureBus && !onFixtureBus.contains(started.App))
            onFixtureBus << started.App;
    }
    m_sims.clear();
    bool gone = true;
    for (const SuiteApp app : std::as_const(onFixtureBus))
        gone = WaitForBusName(m_bus.address(), AppInfo(app).ServiceName, false) && gone;
    return gone;
}
