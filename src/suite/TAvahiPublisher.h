#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>

// Announces this computer on the local network as a suite computer (service type
// "_nimbrel._tcp", the suite bus port), through the Avahi daemon on the system bus, so that the
// consoles of other computers list it. The announcement lasts as long as this object (the daemon
// withdraws it when the connection closes). Where the daemon or the system bus is absent nothing
// is announced and unavailable says why, once.
class TAvahiPublisher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TAvahiPublisher)

public:
    explicit TAvahiPublisher(QObject *parent = nullptr);
    ~TAvahiPublisher() override;

    // Starts announcing name (empty: this computer's host name) on port; answers come later.
    void Publish(const QString &name, quint16 port);
    bool IsPublished() const { return m_published; }

signals:
    void published();
    void unavailable(const QString &reason);

private:
    void call(const QString &path, const QString &interface, const QString &method,
        const QList<QVariant> &arguments, std::function<void(const QDBusMessage &)> next);
    void fail(const QString &reason);

    QString m_connectionName;
    QDBusConnection m_bus;
    bool m_published = false;
    bool m_failed = false;
};
