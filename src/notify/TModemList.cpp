/*
 * Builds the serial modems and SIP lines from the configuration's Modem: and Line: sections, then
 * adds each by-id serial device not already configured. Lookups by name ignore letter case. Load
 * fills the lists; Names and the Find methods only read them.
 */
#include "notify/TModemList.h"

#include "suite/TProfileFile.h"
#include "suite/TSuiteConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

const QString ModemPrefix = QStringLiteral("Modem:");
const QString LinePrefix = QStringLiteral("Line:");

bool isSipAddress(const QString &text)
{
    return text.startsWith(QLatin1String("sip:"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("sips:"), Qt::CaseInsensitive);
}

} // namespace

QString TModemList::SipLine::Domain() const
{
    // A name-addr ("Name <sip:...>") carries the address between the angle brackets.
    QString address = Identity.trimmed();
    // For "Desk <sip:alarm@host>" only "sip:alarm@host" is kept.
    const qsizetype open = address.indexOf(QLatin1Char('<'));
    if (open >= 0)
        address = address.mid(open + 1).section(QLatin1Char('>'), 0, 0).trimmed();
    if (!isSipAddress(address))
        return {};
    // After the scheme, parameters from ';' are cut, and the host after '@' is kept, or the whole
    // rest when there is no user part: "sip:host;transport=tcp" gives "host".
    QString rest = address.mid(address.indexOf(QLatin1Char(':')) + 1);
    rest = rest.section(QLatin1Char(';'), 0, 0).section(QLatin1Char('>'), 0, 0);
    return rest.contains(QLatin1Char('@')) ? rest.section(QLatin1Char('@'), 1) : rest;
}

QString TModemList::SipLine::AddressFor(const QString &number) const
{
    const QString trimmed = number.trimmed();
    if (trimmed.isEmpty())
        return {};
    // A full address passes through even when the line has no domain.
    if (isSipAddress(trimmed))
        return trimmed;
    const QString domain = Domain();
    if (domain.isEmpty())
        return {};
    // For example, "0123" on a line with Identity sip:alarm@host gives sip:0123@host.
    return QStringLiteral("sip:%1@%2").arg(trimmed, domain);
}

TModemList TModemList::Load(const QString &configPath, const QString &byIdFolder)
{
    TModemList list;
    TProfileFile file(configPath.isEmpty() ? TSuiteConfig::FilePath() : configPath);
    file.load();
    QStringList configured; // modem and line names, in file order
    for (const QString &section : file.sectionNames()) {
        if (section.startsWith(ModemPrefix, Qt::CaseInsensitive)) {
            SerialModem modem;
            modem.Name = section.mid(ModemPrefix.size()).trimmed();
            modem.Device = file.readString(section, QStringLiteral("Device")).trimmed();
            // A section without a name or device is skipped and not put in configured, so a by-id
            // device of that name can still be listed.
            if (modem.Name.isEmpty() || modem.Device.isEmpty())
                continue;
            configured << modem.Name;
            list.Modems << modem;
        } else if (section.startsWith(LinePrefix, Qt::CaseInsensitive)) {
            SipLine line;
            line.Name = section.mid(LinePrefix.size()).trimmed();
            line.Identity = file.readString(section, QStringLiteral("Identity")).trimmed();
            line.Proxy = file.readString(section, QStringLiteral("Proxy")).trimmed();
            line.Password = file.readString(section, QStringLiteral("Password"));
            const QString transport
                = file.readString(section, QStringLiteral("Transport")).trimmed().toLower();
            if (!transport.isEmpty())
                line.Transport = transport;
            // A line needs only a name; an empty Identity just gives no domain.
            if (line.Name.isEmpty())
                continue;
            configured << line.Name;
            list.Lines << line;
        }
    }
    const QFileInfoList devices
        = QDir(byIdFolder)
              .entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    // A by-id link and the device it points to are one device.
    QStringList configuredDevices;
    for (const SerialModem &modem : std::as_const(list.Modems)) {
        const QFileInfo device(modem.Device);
        // Both forms are kept, so a Device given as a by-id link or as its target matches the
        // listed entry. A path that cannot be resolved gives an empty canonical path, which is
        // removed next.
        configuredDevices << device.absoluteFilePath() << device.canonicalFilePath();
    }
    configuredDevices.removeAll(QString());
    for (const QFileInfo &device : devices) {
        if (configured.contains(device.fileName(), Qt::CaseInsensitive)
            || configuredDevices.contains(device.absoluteFilePath())
            || configuredDevices.contains(device.canonicalFilePath()))
            continue;
        list.Modems << SerialModem { device.fileName(), device.absoluteFilePath() };
    }
    return list;
}

QStringList TModemList::Names(Kind kind) const
{
    QStringList names;
    auto add = [&names](const QString &name) {
        // The first spelling wins when two sections differ only in case, as with [Modem:A] and
        // [Modem:a].
        if (!names.contains(name, Qt::CaseInsensitive))
            names << name;
    };
    if (kind == SerialModems) {
        for (const SerialModem &modem : Modems)
            add(modem.Name);
    } else {
        for (const SipLine &line : Lines)
            add(line.Name);
    }
    return names;
}

std::optional<TModemList::SerialModem> TModemList::FindSerial(const QString &name) const
{
    // The first match in list order wins, so a configured modem comes before any later entry of
    // the same name.
    for (const SerialModem &modem : Modems)
        if (modem.Name.compare(name, Qt::CaseInsensitive) == 0)
            return modem;
    return std::nullopt;
}

std::optional<TModemList::SipLine> TModemList::FindLine(const QString &name) const
{
    for (const SipLine &line : Lines)
        if (line.Name.compare(name, Qt::CaseInsensitive) == 0)
            return line;
    return std::nullopt;
}
