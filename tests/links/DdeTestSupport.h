#pragma once

#include "links/dde/TDdeClient.h"
#include "links/dde/TDdeServer.h"
#include "links/dde/TDdeServerHandler.h"

#include <QHash>
#include <QStringList>
#include <QTemporaryDir>
#include <sys/resource.h>

// A service in the manner of the program's: topics SYSTEM and DATA allowed, DATA items kept in
// a table, every call written down as one text line.
class RecordingHandler final : public TDdeServerHandler
{
public:
    QHash<QString, QString> values; // upper-cased item -> value
    QStringList calls;
    QStringList errors;
    int adviseStops = 0;
    int disconnects = 0;

    bool connectRequest(const QString &service, const QString &topic) override
    {
        calls.append(QStringLiteral("connect %1|%2").arg(service, topic));
        const QString t = topic.toUpper();
        return t == QLatin1String("DATA") || t == QLatin1String("SYSTEM");
    }
    std::optional<QString> request(
        const QString &service, const QString &topic, const QString &item) override
    {
        calls.append(QStringLiteral("request %1").arg(item));
        if (topic.toUpper() != QLatin1String("DATA") || item == QLatin1String("BAD"))
            return std::nullopt;
        return values.value(item.toUpper());
    }
    bool adviseStart(const QString &service, const QString &topic, const QString &item) override
    {
        calls.append(QStringLiteral("advstart %1").arg(item));
        return topic.toUpper() == QLatin1String("DATA");
    }
    void adviseStop(const QString &service, const QString &topic, const QString &item) override
    {
        calls.append(QStringLiteral("advstop %1").arg(item));
        ++adviseStops;
    }
    bool poke(const QString &service, const QString &topic, const QString &item,
        const QString &data) override
    {
        calls.append(QStringLiteral("poke %1").arg(item));
        if (topic.toUpper() != QLatin1String("DATA"))
            return false;
        values.insert(item.toUpper(), data);
        return true;
    }
    bool execute(const QString &service, const QString &topic, const QString &command) override
    {
        calls.append(QStringLiteral("execute %1").arg(command));
        static const QStringList known { "ADD", "DEL", "DELALL", "UPDATE" };
        return known.contains(command.section(QLatin1Char(' '), 0, 0).toUpper());
    }
    void disconnected(const QString &service, const QString &topic) override
    {
        calls.append(QStringLiteral("disconnect %1|%2").arg(service, topic));
        ++disconnects;
    }
    void error(const QString &message) override { errors.append(message); }
};

// The shared secret of the test servers' TCP shares.
inline const QString TestSecret = QStringLiteral("k3 7Qx!shared");

// A server for service "NBSetup" with its sockets in a private directory.
struct DdeFixture
{
    QTemporaryDir dir;
    RecordingHandler handler;
    TDdeServer server;

    DdeFixture()
    {
        server.setSocketDirectory(dir.path());
        server.setHandler(&handler);
        server.addService(QStringLiteral("NBSetup"));
        server.addTopic(QStringLiteral("NBSetup"), QStringLiteral("SYSTEM"));
        server.addTopic(QStringLiteral("NBSetup"), QStringLiteral("DATA"));
        server.enableSystemItems(QStringLiteral("NBSetup"));
    }
    TDdeAddress address() const
    {
        return TDdeAddress::forService(QStringLiteral("NBSetup"), dir.path());
    }
    bool open(TDdeClient &client, const QString &topic = QStringLiteral("DATA"))
    {
        return client.connectToService(address(), QStringLiteral("NBSetup"), topic);
    }
    // TCP on a free port with TestSecret; no addresses: 127.0.0.1 without an allow-list.
    bool listenTcp(const QList<QHostAddress> &addresses = {}, const QStringList &allowed = {})
    {
        return server.listenTcp({ 0, addresses, allowed, TestSecret });
    }
    TDdeAddress tcpAddress() const
    {
        return TDdeAddress::tcp(QStringLiteral("127.0.0.1"), server.tcpPort());
    }
};

// Tests with many conversations need more descriptors than a default soft limit of 1024.
inline void raiseDescriptorLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}
