/*
 * Builds the fixed table of the suite's server applications once and looks rows up by enumerator
 * or by name. Each row's bus service name, object path, interface names and executable path are
 * derived from the application's name by row(). AppInfo indexes the table by the enumerator's
 * integer value, so the rows must stay in the enumeration's order. AppFromName walks the rows in
 * that order and returns the first match.
 */
#include "suite/SuiteApps.h"

namespace {

// Name, service, interfaces and executable all come from name, so one spelling fixes every bus
// address of an application. Names of interfaces and events get the same bus prefix as the service
// name. Items defaults to empty for applications the console subscribes nothing from.
SuiteAppInfo row(SuiteApp app, const char *name, const char *iface, const char *events,
    const char *eventsId, const char *heartbeatId, QStringList items = {})
{
    const QString n = QLatin1String(name);
    return SuiteAppInfo { app, n, QStringLiteral("org.nimbrel.") + n, QLatin1Char('/') + n,
        QStringLiteral("org.nimbrel.") + QLatin1String(iface),
        QStringLiteral("org.nimbrel.") + QLatin1String(events), QLatin1String(eventsId),
        QLatin1String(heartbeatId), QStringLiteral("bin/") + n.toLower(), std::move(items) };
}

} // namespace

const QList<SuiteAppInfo> &SuiteApps()
{
    // These item lists are shared by two rows each; they are built on every call but are only read
    // the first time, when the static table is initialised.
    const QStringList goes { QStringLiteral("$GOESTIMED"), QStringLiteral("$GOESRANDOM") };
    const QStringList rtu { QStringLiteral("$REALTIME"), QStringLiteral("$TIMETAG") };
    // A function-local static is initialised once, and C++ makes that first initialisation
    // thread-safe. NBMDecode reuses the events interface and events identifier of NBDecode; NBRtu
    // and NBMBRtu share a heartbeat identifier, as do NBDaps and NBDDS.
    static const QList<SuiteAppInfo> apps {
        row(SuiteApp::NBSetup, "NBSetup", "INBSetupCom", "INBSetupComEvents",
            "{149E4365-B895-4183-974E-C4F3E612A67E}", "{2849C8ED-3A55-4F9D-AFDE-BBFD64221914}"),
        row(SuiteApp::NBDecode, "NBDecode", "INBDecodeCom", "INBDecodeComEvents",
            "{EB12BE0B-E126-4B1B-A110-946C76016B86}", "{5CADF17C-25A5-49F9-A72B-1BE35D6D85BD}",
            goes),
        row(SuiteApp::NBMDecode, "NBMDecode", "INBMDecodeCom", "INBDecodeComEvents",
            "{EB12BE0B-E126-4B1B-A110-946C76016B86}", "{5E237146-BC9E-4EE2-8FEF-AE5775012E9B}",
            goes),
        row(SuiteApp::NBRtu, "NBRtu", "INBRtuDataCOM", "INBRtuDataCOMEvents",
            "{2AB63A25-0FAB-4D5F-9F15-2292A4EA263C}", "{F5BC64A5-97AA-4C66-A648-755E2CD8D9CE}",
            rtu),
        row(SuiteApp::NBMBRtu, "NBMBRtu", "INBMBRTUDataCOM", "INBMBRTUDataCOMEvents",
            "{3C30F12E-A3A0-418F-881A-0722EB7C169A}", "{F5BC64A5-97AA-4C66-A648-755E2CD8D9CE}",
            rtu),
        row(SuiteApp::NBDataStore, "NBDataStore", "INBDataStoreCOM", "INBDataStoreCOMEvents",
            "{082C1C1C-1592-4A9F-8557-099A43D3CE92}", "{661CE1D3-AE03-4908-953E-882972DADD6D}"),
        row(SuiteApp::NBCalc, "NBCalc", "INBCalcDataCOM", "INBCalcDataCOMEvents",
            "{D9B8DD22-F852-4EE2-B3D9-E4F805F00902}", "{34104257-0135-4A71-9700-FD77A3D70C37}"),
        row(SuiteApp::NBMux, "NBMux", "INBMuxCOM", "INBMuxCOMEvents",
            "{8EDCE21E-F4F0-414C-85AA-83326FAF43F3}", "{7AB3D04C-10B5-4949-A083-6314882B2579}"),
        row(SuiteApp::NBIMux, "NBIMux", "INBIMuxCOM", "INBIMuxCOMEvents",
            "{B01D6CD2-5246-4D4D-9CDE-317076C42F46}", "{97A318BB-E18D-4617-8B5D-07A577B5DAC6}"),
        row(SuiteApp::NBDaps, "NBDaps", "INBDapsCOM", "INBDapsCOMEvents",
            "{02BBE79D-E914-4BDE-8AD4-B78E3FE81D17}", "{A0CE2443-A037-4E18-BFA2-7A230D8B2D75}"),
        row(SuiteApp::NBDDS, "NBDDS", "INBDDSCOM", "INBDDSCOMEvents",
            "{98889B13-DC90-42A7-B205-8991FFB8FD85}", "{A0CE2443-A037-4E18-BFA2-7A230D8B2D75}"),
    };
    return apps;
}

const SuiteAppInfo &AppInfo(SuiteApp app)
{
    // Relies on each enumerator's value being its row's index in SuiteApps().
    return SuiteApps().at(int(app));
}

std::optional<SuiteApp> AppFromName(const QString &name)
{
    for (const SuiteAppInfo &info : SuiteApps()) {
        // The comparison ignores case, so "NBDECODE" and "nbdecode" both find NBDecode.
        if (info.Name.compare(name, Qt::CaseInsensitive) == 0)
            return info.App;
    }
    return std::nullopt;
}
