#pragma once

#include <QString>

// The suite configuration file (INI): where the suite is installed and where its programs meet.
// Found at $NIMBREL_CONF, else $XDG_CONFIG_HOME/nimbrel/nimbrel.conf when that file exists
// (XDG_CONFIG_HOME defaults to ~/.config), else /etc/nimbrel/nimbrel.conf.
//
//   [Settings]
//   Home=/opt/nimbrel           the suite's home directory
//   BusAddress=unix:path=...    the suite bus; empty: the session bus
//   BusPort=55310               TCP port of the suite bus on remote nodes
//
// $NIMBREL_BUS_ADDRESS, when set, takes the place of BusAddress.
class TSuiteConfig final
{
public:
    static constexpr quint16 DefaultBusPort = 55310;

    static QString FilePath();
    // Reads the file; a missing or unreadable file gives the defaults.
    static TSuiteConfig Load();

    QString Home;
    QString BusAddress;
    quint16 BusPort = DefaultBusPort;
};
