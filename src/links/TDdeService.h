#pragma once

#include "links/dde/TDdeServer.h"
#include "links/dde/TDdeServerHandler.h"

#include <QObject>
#include <QString>

class TConsoleServices;
class TNBDataBase;
class TSuiteConfig;

// The program's DDE service "NBSetup": the topics "SYSTEM" (answered by the DDE layer itself) and
// "DATA" (the items of the item store). Clients request, poke and advise the store's items; every
// transaction shows its status line. Lives on the window thread, from the console's start-up to
// its destruction.
//
// Order of creation: the service exists before the item store (the store reads the service's name
// once, when it is made), the store is bound with SetStore, then AddTopics opens the topics.
class TDdeService final : public QObject, private TDdeServerHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDdeService)

public:
    static inline const QString ServiceName = QStringLiteral("NBSetup");
    static inline const QString SystemTopic = QStringLiteral("SYSTEM");
    static inline const QString DataTopic = QStringLiteral("DATA");

    struct Options
    {
        // Clients reach the service: a local socket and, for the network shares, TCP as the
        // [DDE] section of the suite configuration says. Off, the service exists for the item
        // store only (tests of the console that publish nothing).
        bool Listen = true;
        QString SocketDirectory; // empty: the user's runtime directory
        bool NetworkShares = true;
    };

    // Registers the service; a socket that cannot be opened is reported as a DDE error line and
    // the service goes on (it still serves the item store and the other listener).
    TDdeService(TConsoleServices &console, const Options &options, QObject *parent = nullptr);
    ~TDdeService() override;

    // The store whose items the DATA topic serves (not owned; it must outlive the service's use).
    void SetStore(TNBDataBase *store) { m_store = store; }
    // Adds "SYSTEM" and "DATA" and the layer's system items, then listens for the network shares
    // when the suite configuration (read now) names addresses and a usable shared secret; an
    // error line tells why they do not listen otherwise.
    void AddTopics();
    // Ends every conversation and closes the listeners; no callback runs after it.
    void Shutdown();

    TDdeServer &Server() const { return *m_server; }
    // The local socket clients on this computer reach the service at; empty when it does not
    // listen there.
    QString LocalSocket() const { return m_localSocket; }

    // The secret of the network shares of suite, or nothing with the problem that keeps them
    // from listening (no secret, one that others may read, an unreadable secret file).
    static std::optional<QString> TcpSecret(const TSuiteConfig &suite, QString *problem);

private:
    bool connectRequest(const QString &service, const QString &topic) override;
    std::optional<QString> request(
        const QString &service, const QString &topic, const QString &item) override;
    bool adviseStart(const QString &service, const QString &topic, const QString &item) override;
    void adviseStop(const QString &service, const QString &topic, const QString &item) override;
    bool poke(const QString &service, const QString &topic, const QString &item,
        const QString &data) override;
    bool execute(const QString &service, const QString &topic, const QString &command) override;
    void disconnected(const QString &service, const QString &topic) override;
    void error(const QString &message) override;

    bool isDataTopic(const QString &topic) const;
    // The secret of the network shares, or nothing (with an error line) when there is no usable
    // one.
    std::optional<QString> tcpSecret(const TSuiteConfig &suite);

    TConsoleServices &m_console;
    Options m_options;
    TDdeServer *m_server; // child
    TNBDataBase *m_store = nullptr;
    QString m_localSocket;
};
