#include "support/SuiteNode.h"

#include <QFile>

SuiteNode::SuiteNode() = default;

SuiteNode::~SuiteNode()
{
    // The stand-ins end before their bus does.
    m_decoder.reset();
    m_setup.reset();
}

QByteArray SuiteNode::remoteNodeSection()
{
    // The node name fills each of the five [RemoteNode] keys, one CRLF-ended line apiece.
    const QByteArray node = nodeName().toUtf8();
    return "[RemoteNode]\r\nNBSetup=" + node + "\r\nNBRtu=" + node + "\r\nNBMBRtu=" + node
        + "\r\nNBDecode=" + node + "\r\nNBMDecode=" + node + "\r\n";
}

bool SuiteNode::start()
{
    if (!m_bus.isValid()) {
        m_error = QStringLiteral("the node's suite bus: ") + m_bus.errorString();
        return false;
    }
    QFile sample(SuiteSimProcess::sampleNetwork());
    if (!m_home.isValid() || !sample.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("no temporary folder for the node, or no sample network");
        return false;
    }
    const QString network = m_home.writeFile(QStringLiteral("network.conf"), sample.readAll());
    const QStringList quiet { QStringLiteral("--heartbeat"), QStringLiteral("0") };
    m_setup = std::make_unique<SuiteSimProcess>(SuiteApp::NBSetup, m_bus.address(),
        quiet + QStringList { QStringLiteral("--config"), network });
    m_decoder = std::make_unique<SuiteSimProcess>(SuiteApp::NBDecode, m_bus.address(),
        quiet + QStringList { QStringLiteral("--config"), network });
    for (SuiteSimProcess *sim : { m_setup.get(), m_decoder.get() }) {
        if (!sim->start()) {
            m_error = QStringLiteral("a stand-in server did not start: ") + sim->output();
            return false;
        }
    }
    return true;
}
