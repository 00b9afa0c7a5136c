#pragma once

#include "support/PrivateBus.h"
#include "support/SuiteSimProcess.h"
#include "support/TempHome.h"

#include <QString>
#include <memory>

// The suite's servers on a node of their own, as the consoles of a pair on two computers reach
// them: a suite bus on TCP loopback (anonymous authentication, as on a closed test network) with
// the stand-in setup server (sample river network) and decoder on it. A console names the node
// in [RemoteNode] of its settings and the bus's port as [Settings] BusPort.
class SuiteNode final
{
public:
    SuiteNode();
    ~SuiteNode();
    SuiteNode(const SuiteNode &) = delete;
    SuiteNode &operator=(const SuiteNode &) = delete;

    // Starts the setup server and the decoder; false with the reason in errorString().
    bool start();
    QString errorString() const { return m_error; }

    QString busAddress() const { return m_bus.address(); }
    quint16 busPort() const { return m_bus.port(); }
    // The node's name as a console's [RemoteNode] keys give it.
    static QString nodeName() { return QStringLiteral("127.0.0.1"); }
    // The [RemoteNode] section that sends every suite server of a console to this node.
    static QByteArray remoteNodeSection();

    // The decoder, to send item changes with (SuiteSimProcess::command "notice ...").
    SuiteSimProcess &decoder() { return *m_decoder; }

private:
    PrivateBus m_bus { PrivateBus::Transport::Tcp };
    TempHome m_home;
    std::unique_ptr<SuiteSimProcess> m_setup;
    std::unique_ptr<SuiteSimProcess> m_decoder;
    QString m_error;
};
