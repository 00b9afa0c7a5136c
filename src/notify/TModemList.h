#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The fax and voice "modems" an operator can choose, by the names the settings store in Modem:
//
//   [Modem:<name>]          a serial fax or voice modem
//   Device=/dev/ttyS0       its serial device
//
//   [Line:<name>]           a SIP line: what a voice "modem" is on this platform
//   Identity=sip:nbalarm@pbx.example.org   the account's SIP address
//   Proxy=sip:pbx.example.org              registrar or outbound proxy; empty: no registration,
//                                           calls go straight to the called address
//   Password=                              the account's password (keep the file readable by
//                                           the suite's operators only)
//   Transport=udp                          udp, tcp or tls
//
// in the suite configuration, plus every serial device under /dev/serial/by-id, named by its
// file name there. A configured name wins over a device of the same name, and a device that a
// configured modem already names (Device=/dev/serial/by-id/...) is listed only under that name.
//
// Fax sends only through serial modems and voice calls go only through SIP lines, so each
// dialog offers one kind.
class TModemList final
{
public:
    enum Kind
    {
        SerialModems, // what the fax channel can use
        SipLines // what the voice channel can use
    };

    struct SerialModem
    {
        QString Name;
        QString Device; // the device path
    };

    struct SipLine
    {
        QString Name;
        QString Identity;
        QString Proxy;
        QString Password;
        QString Transport = QStringLiteral("udp");

        // The line's SIP domain: the host part of Identity ("pbx.example.org"), also when
        // Identity has a display name ("NB Alarm <sip:nbalarm@pbx.example.org>"); empty when it
        // is not a SIP address.
        QString Domain() const;
        // A bare number becomes sip:<number>@<domain>; a full sip: or sips: address is used as
        // it is. Empty when the number is empty or the line has no domain for a bare number.
        QString AddressFor(const QString &number) const;
    };

    static inline const QString DefaultByIdFolder = QStringLiteral("/dev/serial/by-id");

    // Reads the suite configuration file (TSuiteConfig::FilePath() when empty) and the by-id
    // folder. A missing file or folder gives fewer entries, never an error.
    static TModemList Load(
        const QString &configPath = {}, const QString &byIdFolder = DefaultByIdFolder);

    // The names of one kind an operator can choose, without repeats (letter case aside): serial
    // modems as configured in file order, then the by-id devices in name order; SIP lines in
    // file order.
    QStringList Names(Kind kind) const;
    std::optional<SerialModem> FindSerial(const QString &name) const;
    std::optional<SipLine> FindLine(const QString &name) const;

    QList<SerialModem> Modems; // configured and by-id, configured first
    QList<SipLine> Lines;
};
