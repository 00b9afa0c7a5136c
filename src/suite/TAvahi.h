#pragma once

#include <QString>
#include <QtGlobal>

// The names of the Avahi daemon's D-Bus interface on the system bus, and the service type under
// which the suite's consoles announce themselves.
namespace TAvahi {

inline const QString Service = QStringLiteral("org.freedesktop.Avahi");
inline const QString ServerPath = QStringLiteral("/");
inline const QString Server = QStringLiteral("org.freedesktop.Avahi.Server");
inline const QString ServiceBrowser = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");
inline const QString EntryGroup = QStringLiteral("org.freedesktop.Avahi.EntryGroup");
// Any interface, any protocol (the daemon's AVAHI_IF_UNSPEC and AVAHI_PROTO_UNSPEC).
constexpr int AnyInterface = -1;
constexpr int AnyProtocol = -1;

// The system bus, where the daemon is: $DBUS_SYSTEM_BUS_ADDRESS, else the standard socket. Read
// at each use (the bus library keeps the first address it read for the whole process).
inline QString SystemBusAddress()
{
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return address.isEmpty() ? QStringLiteral("unix:path=/run/dbus/system_bus_socket") : address;
}

// A computer running a suite console.
inline const QString SuiteServiceType = QStringLiteral("_nimbrel._tcp");
// Any computer that announces itself (the daemon's "publish-workstation").
inline const QString WorkstationServiceType = QStringLiteral("_workstation._tcp");

} // namespace TAvahi
