#pragma once

#include <QDBusConnection>
#include <QString>

// Connections to the suite bus: the bus of this computer (the configured BusAddress, else the
// session bus) or the bus of a remote node (tcp:host=NODE,port=BusPort). Every call here is
// bounded in time. Reaching a remote node (its name's look-up and the probe of its bus port)
// waits with the calling thread's events going on: on the console's thread the window stays
// responsive, and its timers and bus events run meanwhile.
class TSuiteBus final
{
public:
    // Time-out of every call to a suite server, in milliseconds.
    static constexpr int CallTimeoutMs = 3000;
    // Time-out of reaching a remote node's bus port, in milliseconds.
    static constexpr int ReachTimeoutMs = 3000;
    // Time-out of looking up a remote node's name, in milliseconds.
    static constexpr int ResolveTimeoutMs = 10000;

    // The bus address of node; empty node: this computer's (empty when that is the session bus).
    static QString Address(const QString &node);

    // The shared connection of the console's thread to the bus of node (empty: this computer).
    // A connection whose bus went away is replaced by a new one. On failure the connection is
    // not connected and error says why (a node that does not resolve or does not answer, ...).
    static QDBusConnection Connect(const QString &node, QString *error = nullptr);

    // A connection of the calling thread's own to the bus of node, never shared with another
    // thread; it is closed when the thread ends.
    static QDBusConnection ConnectForThread(const QString &node, QString *error = nullptr);

    // True when service has an owner on the bus. False when not, or when the bus does not answer.
    static bool NameHasOwner(const QDBusConnection &bus, const QString &service);

    // True when the object path of service exports the interface (asks its introspection).
    static bool HasInterface(const QDBusConnection &bus, const QString &service,
        const QString &path, const QString &interface, QString *error = nullptr);
};
