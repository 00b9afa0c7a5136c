#pragma once

#include "suite/TNetworkSource.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QList>
#include <QSet>
#include <QTimer>

// The computers announced on the local network by mDNS/DNS-SD: the suite's consoles and every
// computer that announces itself, as the Avahi daemon browses them, asked through its D-Bus
// interface on the system bus. Without the daemon or the system bus the enumeration fails with
// the reason; nothing waits for them.
class TAvahiNodeSource final : public TNetworkSource
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TAvahiNodeSource)

public:
    // How long a browse may take before it counts as failed.
    static constexpr int BrowseTimeoutMs = 10000;

    explicit TAvahiNodeSource(QObject *parent = nullptr);
    ~TAvahiNodeSource() override;

    QString Name() const override { return QStringLiteral("Local network (mDNS)"); }
    void Start() override;

    // The computer name of an announced service: a workstation's service name carries its
    // hardware address in brackets; the domain ("local") makes the name resolvable.
    static QString ComputerName(const QString &serviceName, const QString &domain);

private slots:
    void itemNew(const QDBusMessage &message);
    void allForNow(const QDBusMessage &message);
    void failure(const QDBusMessage &message);

private:
    void browserCreated(const QString &path);
    void finish(const QString &error);

    QString m_connectionName;
    QDBusConnection m_bus;
    bool m_running = false;
    int m_generation = 0; // of the enumeration that answers may belong to
    int m_pendingBrowsers = 0; // browsers asked for and not yet done
    QSet<QString> m_browsers; // object paths of our browsers
    QSet<QString> m_done; // browsers that said all for now, perhaps before we knew them
    // Items of a browser whose path was not known yet when they came.
    QHash<QString, QList<QDBusMessage>> m_early;
    QTimer m_timeout;
};
