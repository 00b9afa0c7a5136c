#pragma once

#include "links/dde/DdeProtocol.h"

#include <QString>

// Where a client finds a DDE server: a local socket path, or a TCP host and port.
struct TDdeAddress
{
    QString socketPath; // local when not empty
    QString host;
    quint16 port = 0;

    static TDdeAddress local(const QString &path) { return { path, {}, 0 }; }
    // The local socket of a service in the directory (default: the user's runtime directory).
    static TDdeAddress forService(const QString &service, const QString &directory = {})
    {
        return local(DdeProtocol::socketPath(
            directory.isEmpty() ? DdeProtocol::defaultSocketDirectory() : directory, service));
    }
    static TDdeAddress tcp(const QString &host, quint16 port) { return { {}, host, port }; }

    bool isTcp() const { return socketPath.isEmpty(); }
    QString toString() const
    {
        return isTcp() ? host + QLatin1Char(':') + QString::number(port) : socketPath;
    }
};
