#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The suite's server applications as they meet on the suite bus: each owns the well-known name
// org.nimbrel.<Name>, serves one object /<Name> with its interface, and sends its events from
// that object on its events interface (docs/suite-bus.md).
enum class SuiteApp
{
    NBSetup,
    NBDecode,
    NBMDecode,
    NBRtu,
    NBMBRtu,
    NBDataStore,
    NBCalc,
    NBMux,
    NBIMux,
    NBDaps,
    NBDDS,
};

struct SuiteAppInfo
{
    SuiteApp App;
    QString Name; // "NBDecode": also the heartbeat name
    QString ServiceName; // "org.nimbrel.NBDecode"
    QString ObjectPath; // "/NBDecode"
    QString Interface; // "org.nimbrel.INBDecodeCom"
    QString EventsInterface; // "org.nimbrel.INBDecodeComEvents"
    QString EventsInterfaceId; // the events interface's identifier, braced GUID
    QString HeartbeatId; // sender identity of its heartbeats and notices
    QString Executable; // in the home directory: "bin/nbdecode"
    QStringList Items; // items the console subscribes, in subscription order
};

// The eleven rows, in the order of the enumeration.
const QList<SuiteAppInfo> &SuiteApps();
const SuiteAppInfo &AppInfo(SuiteApp app);
// Case-insensitive lookup by application name ("nbdecode" finds NBDecode).
std::optional<SuiteApp> AppFromName(const QString &name);
