/*
 * Announces the service through three asynchronous calls to the daemon: EntryGroupNew, then
 * AddService on the returned group, then Commit. Each call goes through call, which runs the next
 * step only on a non-error answer. Any error reaches fail, which emits unavailable at most once
 * per object. After the Commit answer, m_published is set and published emitted.
 */
#include "suite/TAvahiPublisher.h"

#include "suite/TAvahi.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QHostInfo>

TAvahiPublisher::TAvahiPublisher(QObject *parent)
    : QObject(parent)
    , m_connectionName(QStringLiteral("nbalarm avahi publish %1").arg(quintptr(this), 0, 16))
    , m_bus(m_connectionName)
{
    // Lets a variant holding this list marshal as the D-Bus "aay" that AddService takes for text
    // records.
    qDBusRegisterMetaType<QList<QByteArray>>(); // the text records, "aay"
}

TAvahiPublisher::~TAvahiPublisher()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void TAvahiPublisher::Publish(const QString &name, quint16 port)
{
    // With no disconnect first, a second Publish gets the same named connection back.
    m_bus = QDBusConnection::connectToBus(TAvahi::SystemBusAddress(), m_connectionName);
    if (!m_bus.isConnected()) {
        fail(QStringLiteral("the system bus is not available"));
        return;
    }
    const QString serviceName = name.isEmpty() ? QHostInfo::localHostName() : name;
    call(TAvahi::ServerPath, TAvahi::Server, QStringLiteral("EntryGroupNew"), {},
        [this, serviceName, port](const QDBusMessage &reply) {
            // The object path of the new entry group, which the next two calls address.
            const QString group = reply.arguments().value(0).value<QDBusObjectPath>().path();
            // interface, protocol, flags, name, type, domain, host, port, text records
            const QList<QVariant> service { TAvahi::AnyInterface, TAvahi::AnyProtocol, 0u,
                serviceName, TAvahi::SuiteServiceType, QString(), QString(),
                QVariant::fromValue(port), QVariant::fromValue(QList<QByteArray> {}) };
            call(group, TAvahi::EntryGroup, QStringLiteral("AddService"), service,
                [this, group](const QDBusMessage &) {
                    call(group, TAvahi::EntryGroup, QStringLiteral("Commit"), {},
                        [this](const QDBusMessage &) {
                            m_published = true;
                            emit published();
                        });
                });
        });
}

void TAvahiPublisher::call(const QString &path, const QString &interface, const QString &method,
    const QList<QVariant> &arguments, std::function<void(const QDBusMessage &)> next)
{
    QDBusMessage message = QDBusMessage::createMethodCall(TAvahi::Service, path, interface, method);
    message.setArguments(arguments);
    // Each call waits 5000 ms; a timeout comes back as an error message and goes to fail.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, next = std::move(next)](QDBusPendingCallWatcher *watcher) {
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            if (reply.type() == QDBusMessage::ErrorMessage)
                fail(QStringLiteral("the Avahi daemon does not answer: ") + reply.errorMessage());
            else
                next(reply);
        });
}

void TAvahiPublisher::fail(const QString &reason)
{
    // The flag keeps later errors quiet after the first.
    if (m_failed)
        return;
    m_failed = true;
    emit unavailable(reason);
}
