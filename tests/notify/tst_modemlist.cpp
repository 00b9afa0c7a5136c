/*
 * Tests how TModemList builds its serial-modem and SIP-line lists from a configuration file and a
 * by-id folder of device links. It also tests how its lookups match names and how a SIP line turns
 * a dialled number into an address. A Fixture gives each test a fresh temporary folder with the
 * configuration path, the by-id folder and empty files for the links to point to. Tests write the
 * configuration and links first, then call Load once and query the result.
 */
#include "notify/TModemList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A suite configuration and a by-id folder of links to stand-in device files.
struct Fixture
{
    // Declared first so the two paths below can be built from it, since members are initialised in
    // declaration order.
    QTemporaryDir dir;
    QString config = dir.filePath(QStringLiteral("nimbrel.conf"));
    QString byId = dir.filePath(QStringLiteral("by-id"));

    Fixture()
    {
        QDir(dir.path()).mkpath(QStringLiteral("by-id"));
        // Empty files give the links existing targets.
        for (const char *device : { "ttyUSB0", "ttyUSB1", "ttyACM0" })
            touch(dir.filePath(QLatin1String(device)));
    }

    // QVERIFY inside a helper records the failure but returns only from the helper, so the test
    // carries on.
    static void touch(const QString &path)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Creates a by-id entry named name that links to the device file of that name in the folder.
    void link(const char *name, const char *device) const
    {
        QVERIFY(QFile::link(
            dir.filePath(QLatin1String(device)), byId + QLatin1Char('/') + QLatin1String(name)));
    }
    void writeConfig(const QByteArray &text) const
    {
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // Load takes the configuration path first and the by-id folder second.
    TModemList load() const { return TModemList::Load(config, byId); }
};

} // namespace

class TestModemList final : public QObject
{
    Q_OBJECT

private slots:
    // Each channel's list holds only its own kind: the fax list the serial modems (configured in
    // file order, then the by-id devices by name), the voice list the SIP lines in file order.
    // A name or a device is listed once; a by-id device named like a configured line or already
    // configured under another name is not listed again.
    void namesOfOneKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("names");
        // "Office fax" and "Spare" come from the file in order ("No device" has no Device key and
        // is left out), then the two remaining links follow by name. "usb-Office_Fax-if00" is
        // absent because a modem is configured with its path, and "pbx line" because it matches
        // the line "PBX Line" when case is ignored.
        QTest::newRow("serial modems (fax)")
            << int(TModemList::SerialModems)
            << QStringList { "Office fax", "Spare", "usb-Acme_Modem-if00", "usb-Zoom_Modem-if00" };
        // Lines keep file order. "SPARE" is listed although a modem named "Spare" exists, so the
        // once-only rule applies within a kind.
        QTest::newRow("SIP lines (voice)")
            << int(TModemList::SipLines) << QStringList { "PBX Line", "Backup", "SPARE" };
    }
    void namesOfOneKind()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, names);
        Fixture f;
        f.link("usb-Zoom_Modem-if00", "ttyUSB1");
        f.link("usb-Acme_Modem-if00", "ttyACM0");
        f.link("usb-Office_Fax-if00", "ttyUSB0"); // configured below under another name
        f.link("pbx line", "ttyUSB1"); // a device named like a configured line
        // Device is the by-id link's own path, not its target; this is how the configured modem
        // covers that link.
        f.writeConfig("[Settings]\nHome=/srv/nimbrel\n"
                      "[Line:PBX Line]\nIdentity=sip:nbalarm@pbx.example.org\n"
                      "[Modem:Office fax]\nDevice="
            + f.byId.toUtf8()
            + "/usb-Office_Fax-if00\n"
              "[Modem:Spare]\nDevice=/dev/ttyS1\n"
              "[Modem:No device]\n"
              "[Line:Backup]\nIdentity=sip:backup@pbx2.example.org\nTransport=TLS\n"
              "[Line:SPARE]\nIdentity=sip:spare@pbx.example.org\n");
        const TModemList list = f.load();
        QCOMPARE(list.Names(TModemList::Kind(kind)), names);
        QCOMPARE(list.Lines.size(), 3);
        // Transport is stored in lower case ("TLS" gives "tls"), and a line without one gets
        // "udp".
        QCOMPARE(list.Lines[1].Transport, QStringLiteral("tls"));
        QCOMPARE(list.Lines[0].Transport, QStringLiteral("udp"));
    }

    // Names, serial modems and lines are found whatever the letter case.
    void findIgnoresLetterCase()
    {
        Fixture f;
        f.link("usb-Acme_Modem-if00", "ttyACM0");
        f.writeConfig("[Modem:Office Fax]\nDevice=/dev/ttyS0\n"
                      "[Line:PBX]\nIdentity=sip:nbalarm@pbx.example.org\n"
                      "Proxy=sip:pbx.example.org\nPassword= secret \n");
        const TModemList list = f.load();
        const auto modem = list.FindSerial(QStringLiteral("office fax"));
        QVERIFY(modem);
        QCOMPARE(modem->Name, QStringLiteral("Office Fax"));
        QCOMPARE(modem->Device, QStringLiteral("/dev/ttyS0"));
        const auto device = list.FindSerial(QStringLiteral("USB-ACME_MODEM-IF00"));
        QVERIFY(device);
        // A by-id device found by name keeps the link's path inside the by-id folder as its
        // Device.
        QCOMPARE(device->Device, f.byId + QStringLiteral("/usb-Acme_Modem-if00"));
        const auto line = list.FindLine(QStringLiteral("pbx"));
        QVERIFY(line);
        QCOMPARE(line->Proxy, QStringLiteral("sip:pbx.example.org"));
        // The password is stored trimmed: " secret " becomes "secret".
        QCOMPARE(line->Password, QStringLiteral("secret"));
        // Each lookup searches only its own kind.
        QVERIFY(!list.FindLine(QStringLiteral("Office Fax")));
        QVERIFY(!list.FindSerial(QStringLiteral("PBX")));
        QVERIFY(!list.FindSerial(QStringLiteral("absent")));
    }

    // No configuration file and no by-id folder: an empty list, no error.
    void nothingThereGivesAnEmptyList()
    {
        // Neither path exists, and Load must still return empty lists.
        QTemporaryDir dir;
        const TModemList list = TModemList::Load(
            dir.filePath(QStringLiteral("missing.conf")), dir.filePath(QStringLiteral("none")));
        QVERIFY(list.Names(TModemList::SerialModems).isEmpty());
        QVERIFY(list.Names(TModemList::SipLines).isEmpty());
        QVERIFY(list.Modems.isEmpty());
        QVERIFY(list.Lines.isEmpty());
    }

    void addressFor_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("address");
        const QString id = QStringLiteral("sip:nbalarm@pbx.example.org");
        // The number is trimmed, and a sip: or sips: address in any letter case is returned
        // unchanged. Otherwise the number replaces the identity's user part: host and port are
        // kept, parameters and a display name are dropped, and the scheme becomes sip: even for a
        // sips identity, as the port-5061 row shows. "sip:pbx.example.org" counts as a domain, but
        // bare "nbalarm" does not. A blank number or an identity without a domain gives an empty
        // address.
        QTest::newRow("bare number") << id << "5551234"
                                     << "sip:5551234@pbx.example.org";
        QTest::newRow("number with blanks around") << id << " 5551234 "
                                                   << "sip:5551234@pbx.example.org";
        QTest::newRow("sip address as it is") << id << "sip:duty@other.example.org"
                                              << "sip:duty@other.example.org";
        QTest::newRow("sips address as it is") << id << "sips:duty@secure.example.org"
                                               << "sips:duty@secure.example.org";
        QTest::newRow("upper-case scheme") << id << "SIP:duty@other.example.org"
                                           << "SIP:duty@other.example.org";
        QTest::newRow("empty number") << id << ""
                                      << "";
        QTest::newRow("blank number") << id << "   "
                                      << "";
        QTest::newRow("identity without a domain") << "nbalarm"
                                                   << "5551234"
                                                   << "";
        QTest::newRow("empty identity") << ""
                                        << "5551234"
                                        << "";
        QTest::newRow("empty identity, full address") << ""
                                                      << "sip:duty@other.example.org"
                                                      << "sip:duty@other.example.org";
        QTest::newRow("identity with parameters") << "sip:nbalarm@pbx.example.org;transport=tcp"
                                                  << "42"
                                                  << "sip:42@pbx.example.org";
        QTest::newRow("identity with a port") << "sips:nbalarm@pbx.example.org:5061"
                                              << "42"
                                              << "sip:42@pbx.example.org:5061";
        QTest::newRow("identity with a display name")
            << "\"NB Alarm\" <sip:nbalarm@pbx.example.org>"
            << "42"
            << "sip:42@pbx.example.org";
        QTest::newRow("identity of a domain only") << "sip:pbx.example.org"
                                                   << "42"
                                                   << "sip:42@pbx.example.org";
    }
    void addressFor()
    {
        QFETCH(QString, identity);
        QFETCH(QString, number);
        QFETCH(QString, address);
        // AddressFor here depends only on Identity and the number.
        TModemList::SipLine line;
        line.Identity = identity;
        QCOMPARE(line.AddressFor(number), address);
    }
};

// The tests create no widgets, so they run without a GUI application.
QTEST_GUILESS_MAIN(TestModemList)
#include "tst_modemlist.moc"
