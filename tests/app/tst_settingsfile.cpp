/*
 * Exercises TSettingsFile, which loads and saves the application settings and alarm groups as INI
 * text through TProfileFile. The helpers build fully changed settings and filled groups, compare
 * the stored fields of two groups, and load a file while collecting its status lines through the
 * constructor's callback. Each test runs in a TempHome folder, and init pins the locale first.
 * Several tests load or save inside an Unprivileged scope so that file modes really apply; when
 * running as root they first chown files to the id that user acts as. Cases cover round trips,
 * exact key text, hand-written and damaged files, file modes, failed saves and the locale's
 * decimal separator.
 */
#include "app/TSettingsFile.h"
#include "groups/TAlarmGrpList.h"
#include "suite/TProfileFile.h"
#include "support/PinnedLocale.h"
#include "support/TempHome.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives an empty array when the file cannot be opened, so here a missing file and an empty one
// read alike.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every value differs from its default.
TAppSettings changedSettings()
{
    // Starts from a default TAppSettings, so a field left out here keeps its default. The round
    // trip in saveAndLoadKeepEveryKey could then not tell a stored key from one the load filled
    // in.
    TAppSettings s;
    s.LogDetail = 2;
    s.LogAlarms = true;
    s.ErrorsOnly = true;
    s.RemoteNode = { "setup-host", "rtu-host", "mbrtu-host", "decode-host", "mdecode-host" };
    // kindKeys pairs each sound kind with member pointers to its enable flag and its wave path, so
    // one loop sets every kind. Even kinds are switched on and odd ones off: kind 3 gets false and
    // "/sounds/kind 3.wav", a path with a blank in it.
    for (const TSoundRec::KindKeys &kk : TSoundRec::kindKeys()) {
        s.Sounds.*kk.enable = kk.kind % 2 == 0;
        s.Sounds.*kk.wave = QStringLiteral("/sounds/kind %1.wav").arg(kk.kind);
    }
    s.Sounds.LastMediaDir = "/sounds";
    s.EmailNum = 11;
    s.EmailMin = 16;
    s.FaxNum = 5;
    s.FaxMin = 17;
    s.SMSNum = 2;
    s.SMSMin = 18;
    s.PagerNum = 12;
    s.PagerMin = 19;
    s.VoiceNum = 13;
    s.VoiceMin = 20;
    s.WebhookNum = 14;
    s.WebhookMin = 21;
    s.AppHeartBeatMin = 61;
    // Fractional hours make the round trip cover decimal text as well as whole numbers;
    // decimalSeparatorOfTheLocale shows how that text follows the locale's separator.
    s.AppDataHour = 2.5;
    s.StnDataHour = 0.1;
    s.SkipSensorAlarms = true;
    s.SaveDataItems = true;
    s.UseSpecialLogic = true;
    s.SendAlarmOnce = true;
    s.ReInitializeNoSystemData = true;
    s.RetryMinutes = 90;
    s.JournalDays = 7;
    s.MaxShelveHours = 48;
    // fileText shows that an empty list is written as an empty value; here two kinds are stored,
    // so the list itself must survive.
    s.LimitExemptKinds = { "HighHigh", "NoData" };
    return s;
}

// Indexes Webhook.Targets at 0, n and 7, so n must stay below TWebhookRec::MaxTargets. The fields
// that depend on n make groups differ, so a mix-up between two groups' sections would show in the
// comparison.
void fillGroup(TAlarmGrpItem &g, int n)
{
    // The group is off while its channels are on, which makes the load report it. For n=1 pager is
    // off, while voice and web hook are on: "e-mail, fax, voice call, web hook, sound". For n=2 it
    // is "e-mail, fax, pager, sound", as saveAndLoadKeepEveryKey expects.
    g.EnableGroup = false;
    g.EnableEmail = true;
    g.EnableFax = true;
    g.EnablePager = n % 2 == 0;
    g.EnableSound = true;
    g.EnableSystem = true;
    g.EnableSensor = true;
    g.EnableVoice = n % 2 == 1;
    // The last sensor name is built from UTF-8 bytes, so the round trip also covers non-ASCII
    // text.
    g.Sensors = { "STN1.STAGE", "STN2.RAIN", QString::fromUtf8("Z\xc3\xbcrich.T") };
    g.EscalateAfterMinutes = 10 + n;
    // Only group 1 escalates, to "Pumps", the trimmed name of the second group in
    // saveAndLoadKeepEveryKey. Pumps has no target of its own, so the chain has no cycle and loads
    // unchanged.
    g.EscalateToGroup = n == 1 ? "Pumps" : "";

    g.Email.Type = 1;
    g.Email.EmailEnabled = false;
    g.Email.HostName = "smtp.example.org";
    g.Email.Port = 587;
    g.Email.From = "nbalarm@example.org";
    g.Email.To = "a@example.org;b@example.org";
    g.Email.Cc = "c@example.org";
    g.Email.Authentification = TEmailRec::AuthLogin;
    g.Email.UserName = "alarm";
    g.Email.Password = " p=w;'x\" "; // blanks, equals sign, quotes
    g.Email.UseTLS = true;

    g.Fax.Class = 2;
    g.Fax.FaxEnabled = true;
    g.Fax.Modem = "ttyUSB0 fax";
    g.Fax.StationID = "NB STATION";
    g.Fax.DialPrefix = "9,";
    // The empty middle entry checks that a blank slot comes back in its place: the round trip
    // compares the whole list.
    g.Fax.Phone = { "111", "", "222" };
    g.Fax.DialAttemps = 5;
    g.Fax.RetryWait = 30;
    g.Fax.ModemStr = "ATX3";
    g.Fax.FaxHeader = "Fax $F $D";
    g.Fax.UseFonts = true;
    // readsHandWrittenFile shows that a missing Style leaves the header bold. Giving the cover a
    // style without bold therefore checks that a stored style replaces the default instead of
    // being added to it.
    g.Fax.FontHeader = { "DejaVu Sans", 10, 0, TFaxRec::Font::Bold | TFaxRec::Font::Underline };
    g.Fax.FontCover = { "Courier", 9, 2, TFaxRec::Font::Italic }; // bold taken away

    g.Pager.Type = 1;
    g.Pager.PagerEnabled = false;
    g.Pager.HostName = "snpp.example.org";
    g.Pager.Port = "444";
    // The entries hold a blank, a comma and a double quote; fileText shows that an entry with a
    // blank is quoted, and these must come back as the same five entries.
    g.Pager.PagerID = { "4106", "EWS", "duty officer", "a,b", "q\"t" };

    g.Voice.VoiceEnabled = false;
    g.Voice.Modem = "sip-line-1";
    g.Voice.DialPrefix = "0";
    g.Voice.Phone = { "+41 44 000 00 00", "555" };
    g.Voice.DialAttemps = 4;
    g.Voice.RetryWait = 90;
    g.Voice.ModemStr = "ATZ";
    g.Voice.WaveFile = "/sounds/evacuate.wav";

    g.EnableWebhook = n % 2 == 1;
    // Slots 0 and n are filled, plus slot 7, so the used targets are not contiguous from the
    // start. With n equal to 7, slot n would be overwritten by the last assignment.
    g.Webhook.Targets[0] = { "alertmanager", "http://127.0.0.1:9093", "", "" };
    g.Webhook.Targets[n] = { "matrix", "https://matrix.example.org", "/etc/nbalarm/matrix.token",
        "!room:example.org" };
    // The URL carries a query with ';' and '=' so the INI value must keep everything after the
    // first '=' as it is.
    g.Webhook.Targets[7] = { "slack", "https://hooks.example.org/services/T/B/X?a=1;b=2", "", "" };
}

// Compares the fields that the file stores, each on its own before the record's operator==, so a
// failure names the field. A failed check returns from this helper only; the test is still marked
// failed.
void compareStoredFields(const TAlarmGrpItem &a, const TAlarmGrpItem &b)
{
    QCOMPARE(a.Name, b.Name);
    QCOMPARE(a.EnableGroup, b.EnableGroup);
    QCOMPARE(a.EnableEmail, b.EnableEmail);
    QCOMPARE(a.EnableFax, b.EnableFax);
    QCOMPARE(a.EnablePager, b.EnablePager);
    QCOMPARE(a.EnableSound, b.EnableSound);
    QCOMPARE(a.EnableSystem, b.EnableSystem);
    QCOMPARE(a.EnableSensor, b.EnableSensor);
    QCOMPARE(a.EnableVoice, b.EnableVoice);
    QCOMPARE(a.EnableWebhook, b.EnableWebhook);
    QCOMPARE(a.Sensors, b.Sensors);
    QCOMPARE(a.EscalateAfterMinutes, b.EscalateAfterMinutes);
    QCOMPARE(a.EscalateToGroup, b.EscalateToGroup);
    QCOMPARE(a.Email.Password, b.Email.Password);
    QVERIFY(a.Email == b.Email);
    QCOMPARE(a.Fax.Phone, b.Fax.Phone);
    QCOMPARE(a.Fax.FontCover.Style, b.Fax.FontCover.Style);
    QVERIFY(a.Fax == b.Fax);
    QCOMPARE(a.Pager.PagerID, b.Pager.PagerID);
    QVERIFY(a.Pager == b.Pager);
    QCOMPARE(a.Voice.Phone, b.Voice.Phone);
    QVERIFY(a.Voice == b.Voice);
    // One comparison per slot so a mismatch names the target's index.
    for (int t = 0; t < TWebhookRec::MaxTargets; ++t)
        QCOMPARE(a.Webhook.Targets[size_t(t)].URL, b.Webhook.Targets[size_t(t)].URL);
    QVERIFY(a.Webhook == b.Webhook);
}

// A load's result plus every status line it reported. Tests seed settings or groups before loading
// to see what a load replaces.
struct Loaded
{
    bool ok = false;
    TAppSettings settings;
    TAlarmGrpList groups;
    QStringList status;
};

void loadInto(const QString &path, Loaded &out)
{
    // The callback captures out by reference; file lives only inside this function, so every line
    // lands in out.status before it returns.
    TSettingsFile file(path, [&](const QString &line) { out.status << line; });
    out.ok = file.load(out.settings, out.groups);
}

// Gives a file mode 0600 and, when the test runs as root, to the user Unprivileged acts as, so
// that it reads the file as its owner.
void ownPrivately(const QString &path)
{
    // setPermissions replaces all bits, so group and other bits are cleared and the mode becomes
    // 0600.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Only root can give a file away; a non-root run already owns what it made.
    if (::geteuid() == 0)
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
}

template<size_t N> QByteArray bytes(const char (&text)[N])
{
    // N counts the literal's closing NUL, so N - 1 keeps every byte including embedded NULs, which
    // a plain char pointer would stop at: bytes("a\0b") has N=4 and gives 3 bytes.
    return QByteArray(text, N - 1); // NUL bytes included
}

TProfileFile profile(const QByteArray &text)
{
    // Parses the text in memory, so read and write tests need no disk.
    TProfileFile p;
    p.setContent(text);
    return p;
}

} // namespace

// Each private slot is one test; a slot ending in _data supplies rows that its same-named test
// reads with QFETCH.
class TestSettingsFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function and data row, so number text such as "8" or "2,5" is
    // predictable and a locale change made by one test does not reach the next.
    void init() { pinTestLocale(); }

    void defaultFileName()
    {
        // Both forms must give one separator between folder and file name.
        QCOMPARE(
            TSettingsFile::defaultFileName("/opt/nimbrel/"), QString("/opt/nimbrel/NBAlarm.XFG"));
        QCOMPARE(
            TSettingsFile::defaultFileName("/opt/nimbrel"), QString("/opt/nimbrel/NBAlarm.XFG"));
    }

    void missingFileGivesDefaults()
    {
        TempHome home;
        Loaded l;
        // A group that exists before the load must be gone after it: a missing file resets the
        // groups as well as the settings.
        l.groups.append("stale");
        loadInto(TSettingsFile::defaultFileName(home.path()), l);
        QVERIFY(l.ok);
        // A missing file is not an error and is not reported at all.
        QVERIFY(l.status.isEmpty());
        QVERIFY(l.settings == TAppSettings());
        QCOMPARE(l.settings.LogDetail, 1);
        QCOMPARE(l.settings.FaxNum, 4);
        QCOMPARE(l.settings.SMSNum, 1);
        QCOMPARE(l.settings.AppHeartBeatMin, 60);
        QCOMPARE(l.settings.AppDataHour, 8.0);
        QCOMPARE(l.groups.count(), 0);
    }

    // A service's new file logs alarms (nobody watches a window for them); a file that exists
    // keeps what it says, and a window's new file every default.
    void newFileDefaultsOfAService_data()
    {
        // Rows: only a service with no file at all gets LogAlarms on; a file without the key takes
        // the plain default, and a file that says 0 keeps it.
        QTest::addColumn<bool>("service");
        QTest::addColumn<QByteArray>("existing"); // null: no file yet
        QTest::addColumn<bool>("logAlarms");
        QTest::newRow("service, new file") << true << QByteArray() << true;
        QTest::newRow("window, new file") << false << QByteArray() << false;
        QTest::newRow("service, file without the key")
            << true << QByteArray("[Options]\r\nLogDetail=1\r\n") << false;
        QTest::newRow("service, file that says off")
            << true << QByteArray("[Options]\r\nLogAlarms=0\r\n") << false;
    }
    void newFileDefaultsOfAService()
    {
        QFETCH(bool, service);
        QFETCH(QByteArray, existing);
        QFETCH(bool, logAlarms);
        TempHome home;
        const QString path = TSettingsFile::defaultFileName(home.path());
        // The file goes under TSettingsFile::FileName in the home folder, which this test expects
        // to be the path that defaultFileName gives.
        if (!existing.isNull())
            home.writeFile(TSettingsFile::FileName, existing);
        QStringList status;
        // The third argument picks the defaults a new file starts from; the other tests use the
        // constructor's default.
        TSettingsFile file(
            path, [&](const QString &line) { status << line; },
            service ? TSettingsFile::NewFile::Service : TSettingsFile::NewFile::Window);
        TAppSettings settings;
        TAlarmGrpList groups;
        QVERIFY(file.load(settings, groups));
        QCOMPARE(settings.LogAlarms, logAlarms);
        // (An existing file's mode may be tightened, with its own line.)
        QCOMPARE(status.filter(QStringLiteral(" is new: ")),
            logAlarms ? QStringList { TSettingsFile::NewServiceFileText.arg(path) }
                      : QStringList {});
        // The save at close makes the file with it.
        QVERIFY(file.save(settings, groups));
        // The new-file default is an ordinary value in settings, so the save writes it like any
        // other key.
        QVERIFY(readAll(path).contains(logAlarms ? "LogAlarms=1" : "LogAlarms=0"));
    }

    void saveAndLoadKeepEveryKey()
    {
        // Two filled groups and a group with a new group's defaults go through save and load;
        // every stored field must come back.
        TempHome home;
        const QString path = TSettingsFile::defaultFileName(home.path());
        const TAppSettings saved = changedSettings();
        TAlarmGrpList groups;
        fillGroup(*groups.append("1"), 1);
        fillGroup(*groups.append(" Pumps "), 2); // blanks around the name are not kept
        // A group left at its defaults checks that defaults survive a round trip too, not only
        // changed values.
        groups.append("3"); // a new group's defaults
        QStringList status;
        TSettingsFile file(path, [&](const QString &line) { status << line; });
        QVERIFY(file.save(saved, groups));
        // Saving a file that did not exist yet reports nothing.
        QVERIFY(status.isEmpty());

        Loaded l;
        loadInto(path, l);
        QVERIFY(l.ok);
        // The saved file is private already; the two switched-off groups are reported.
        QCOMPARE(l.status,
            QStringList({ "Alarm group 1 is disabled: its e-mail, fax, voice call, web hook, "
                          "sound notifications are off",
                "Alarm group Pumps is disabled: its e-mail, fax, pager, sound notifications are "
                "off" }));
        QCOMPARE(l.settings.LogAlarms, true);
        QCOMPARE(l.settings.ErrorsOnly, true);
        QCOMPARE(l.settings.SkipSensorAlarms, true);
        QCOMPARE(l.settings.SaveDataItems, true);
        QCOMPARE(l.settings.StnDataHour, 0.1);
        QVERIFY(l.settings.RemoteNode == saved.RemoteNode);
        QVERIFY(l.settings.Sounds == saved.Sounds);
        // The whole-record comparison comes after the named fields, so a failure in those is
        // reported by name.
        QVERIFY(l.settings == saved);

        QCOMPARE(l.groups.count(), 3);
        // The expected group takes the trimmed name before comparing, since the load gives "Pumps"
        // for " Pumps ".
        groups.item(1)->Name = "Pumps";
        for (int i = 0; i < 3; ++i)
            compareStoredFields(*l.groups.item(i), *groups.item(i));
    }

    void fileText()
    {
        // Writes into an in-memory profile and pins the exact text of keys, so a change in the
        // file format shows here.
        TAppSettings s;
        s.SkipSensorAlarms = true;
        TAlarmGrpList groups;
        TAlarmGrpItem *g = groups.append("1");
        g->Fax.Phone = { "111", "", "222" };
        g->Fax.FontCover.Style = TFaxRec::Font::Italic;
        g->Pager.PagerID = { "4106", "duty officer" };
        groups.append("2")->Sensors = { "STN1.STAGE", "STN2" };
        g->Webhook.Targets[2] = { "ntfy", "https://ntfy.example.org/river", "/etc/t", "" };
        TProfileFile file;
        TSettingsFile::write(file, s, groups);

        // Group names are joined by commas in list order.
        QCOMPARE(file.readString("Options", "AlarmGroups"), QString("1,2"));
        QCOMPARE(file.readString("OptionsSettings", "SkipSensorAlarms"), QString("1"));
        QCOMPARE(file.readString("OptionsSettings", "SaveDataItems"), QString("0"));
        // The default 8.0 is written without decimals.
        QCOMPARE(file.readString("OptionsSettings", "AppDataHour"), QString("8"));
        // The phone list is stored as one encoded value; its exact text is pinned here, and
        // readsHandWrittenFile shows such text read back.
        QCOMPARE(file.readString("AlarmGroup:1:FaxSettings", "Phone"),
            QString("3131310D0A0D0A3232320D0A"));
        // The default "x" is not returned: a group without phones still gets the key, with an
        // empty value.
        QCOMPARE(file.readString("AlarmGroup:2:FaxSettings", "Phone", "x"), QString(""));
        // Styles are written as numbers: the header's default bold gives 1 and the cover's Italic
        // gives 2.
        QCOMPARE(file.readString("AlarmGroup:1:FontHeader", "Style"), QString("1"));
        QCOMPARE(file.readString("AlarmGroup:1:FontCover", "Style"), QString("2"));
        // An entry with a blank is quoted; one without is not.
        QCOMPARE(file.readString("AlarmGroup:1:PagerSettings", "PagerID"),
            QString("4106,\"duty officer\""));
        QCOMPARE(file.readString("AlarmGroup:2", "Sensors"), QString("STN1.STAGE,STN2"));
        QCOMPARE(file.readString("AlarmGroup:1:EmailSettings", "Port"), QString("25"));
        QCOMPARE(file.readString("AlarmGroup:1:FaxSettings", "FaxHeader"),
            QString("Fax sent by $I $D $T"));
        // RemoteNode keys are written even when empty, which saveKeepsTheRestOfTheFile relies on
        // to clear a remote node.
        QCOMPARE(file.readString("RemoteNode", "NBSetup", "absent"), QString(""));
        QCOMPARE(file.readString("OptionsSettings", "MaxShelveHours"), QString("24"));
        QCOMPARE(file.readString("OptionsSettings", "LimitExemptKinds", "absent"), QString(""));
        QCOMPARE(file.readString("AlarmGroup:1", "EscalateAfterMinutes"), QString("0"));
        // Only the targets in use, under their own numbers; no secret, only its file.
        QCOMPARE(file.readString("AlarmGroup:1:WebhookSettings", "Format3"), QString("ntfy"));
        // Targets[2] is written with the suffix 3: key numbers count from one.
        QCOMPARE(file.readString("AlarmGroup:1:WebhookSettings", "URL3"),
            QString("https://ntfy.example.org/river"));
        QCOMPARE(file.readString("AlarmGroup:1:WebhookSettings", "TokenFile3"), QString("/etc/t"));
        // An empty room is left out rather than written empty.
        QCOMPARE(
            file.readString("AlarmGroup:1:WebhookSettings", "Room3", "absent"), QString("absent"));
        // Slot 0 is unused here, so none of its keys exist.
        QCOMPARE(
            file.readString("AlarmGroup:1:WebhookSettings", "URL1", "absent"), QString("absent"));
        // Filling a target does not switch web hooks on for the group.
        QCOMPARE(file.readString("AlarmGroup:1", "EnableWebhook"), QString("0"));
    }

    // An escalation chain that comes back to where it began is refused at load with an error
    // line; the rest of the file loads as written.
    void escalationCycleRefusedAtLoad()
    {
        // Day escalates to Night, and Night back to Day, but only after -3 minutes. Chief
        // escalates to "chief", which the load resolves to Chief itself.
        TempHome home;
        const QString path = home.writeFile("NBAlarm.XFG",
            "[Options]\nAlarmGroups=Day,Night,Chief\n"
            "[OptionsSettings]\nLimitExemptKinds=HighHigh, ,NoData\n"
            "[AlarmGroup:Day]\nEnableGroup=1\nEscalateAfterMinutes=15\nEscalateToGroup=Night\n"
            "[AlarmGroup:Night]\nEnableGroup=1\nEscalateAfterMinutes=-3\nEscalateToGroup=Day\n"
            "[AlarmGroup:Chief]\nEnableGroup=1\nEscalateAfterMinutes=5\nEscalateToGroup=chief\n");
        // Makes the file private so a mode line cannot join the status lines being compared.
        ownPrivately(path);
        Loaded l;
        loadInto(path, l);
        QVERIFY(l.ok);
        // Entries of the list are trimmed and blank ones dropped: "HighHigh, ,NoData" gives two
        // kinds.
        QCOMPARE(l.settings.LimitExemptKinds, QStringList({ "HighHigh", "NoData" }));
        // Night's negative minutes are none: Day -> Night ends there.
        QCOMPARE(l.groups.item(0)->EscalateAfterMinutes, 15);
        // Negative minutes read as 0, so Night does not escalate and Day -> Night is no cycle.
        QCOMPARE(l.groups.item(1)->EscalateAfterMinutes, 0);
        // Chief's chain comes back to itself, so its escalation is switched off by setting the
        // minutes to 0.
        QCOMPARE(l.groups.item(2)->EscalateAfterMinutes, 0);
        // Exactly one line: only the real cycle is reported, not the Day and Night pair.
        QCOMPARE(l.status,
            QStringList { "ERROR: Escalation of alarm group Chief is off: its chain Chief -> "
                          "Chief comes back to it" });
    }

    void readsHandWrittenFile()
    {
        // Section and key names are matched regardless of case, and the file mixes valid and
        // unreadable values.
        const TProfileFile file = profile("[options]\n"
                                          "alarmgroups= Pumps , 7 ,,\n"
                                          "LogDetail=high\n"
                                          "[AlarmGroup:Pumps]\n"
                                          "EnableEmail=1\n"
                                          "Sensors=STN1.STAGE,STN2,,\n"
                                          "[AlarmGroup:Pumps:FaxSettings]\n"
                                          "Phone=31G1\n"
                                          "RetryWait=soon\n"
                                          "[AlarmGroup:Pumps:FontHeader]\n"
                                          "Name=Courier\n"
                                          "[AlarmGroup:Pumps:FontCover]\n"
                                          "Style=2\n"
                                          "[AlarmGroup:Pumps:PagerSettings]\n"
                                          "PagerID=4106, EWS\n"
                                          "[AlarmGroup:Pumps:VoiceSettings]\n"
                                          "Phone=3131310D0A3232320D0A\n"
                                          "[AlarmGroup:Pumps:WebhookSettings]\n"
                                          "Format2= Alertmanager \n"
                                          "URL2= http://am:9093 \n"
                                          "URL9=http://ignored\n");
        TAppSettings s;
        s.LogDetail = 0; // a value that cannot be read gives the table's default
        TAlarmGrpList groups;
        TSettingsFile::read(file, s, groups);
        // Reading replaces the value held before with the default 1, not with 0.
        QCOMPARE(s.LogDetail, 1);

        // " Pumps , 7 ,," gives two names: blanks are trimmed and empty entries dropped.
        QCOMPARE(groups.count(), 2);
        const TAlarmGrpItem &g = *groups.item(0);
        QCOMPARE(g.Name, QString("Pumps"));
        QCOMPARE(g.EnableEmail, true);
        QCOMPARE(g.Sensors, (QStringList { "STN1.STAGE", "STN2" }));
        // Phone text that cannot be decoded gives an empty list, not a partial one.
        QCOMPARE(g.Fax.Phone, QStringList());
        // A RetryWait that is not a number gives 60.
        QCOMPARE(g.Fax.RetryWait, 60);
        QCOMPARE(g.Fax.FontHeader.Name, QString("Courier"));
        QCOMPARE(g.Fax.FontHeader.Style, int(TFaxRec::Font::Bold)); // no Style key: stays bold
        QCOMPARE(
            g.Fax.FontCover.Style, int(TFaxRec::Font::Italic)); // the stored style, not bold+italic
        QCOMPARE(g.Pager.PagerID, (QStringList { "4106", "EWS" }));
        QCOMPARE(g.Voice.Phone, (QStringList { "111", "222" }));
        // Format2 fills Targets[1]; its text is trimmed and lower-cased, and the URL is trimmed.
        QCOMPARE(g.Webhook.Targets[1].Format, QString("alertmanager"));
        QCOMPARE(g.Webhook.Targets[1].URL, QString("http://am:9093"));
        // URL9 adds no used target.
        QCOMPARE(g.Webhook.UsedTargets(), 1);

        // Keys absent from the file: the file defaults, which differ from a new group's.
        const TAlarmGrpItem &bare = *groups.item(1);
        QCOMPARE(bare.Name, QString("7"));
        QCOMPARE(bare.EnableGroup, false);
        // A group named only in AlarmGroups has no sections; every record takes the file defaults.
        QVERIFY(bare.Email == TEmailRec::fileDefaults());
        QCOMPARE(bare.Email.EmailEnabled, false);
        QCOMPARE(bare.Pager.PagerEnabled, false);
        QCOMPARE(bare.Voice.VoiceEnabled, false);
        QVERIFY(bare.Fax == TFaxRec());
        QCOMPARE(bare.Fax.StationID, QString("NBAlarm SENDFAX"));
        QCOMPARE(bare.Fax.DialAttemps, 3);
        // Fields that are not stored in the file start fresh.
        QCOMPARE(bare.EmailWindowStart.isValid(), false);
        QCOMPARE(bare.EmailCount, 0);
    }

    void textListEntries()
    {
        // Entries end at a comma or a line break; text lists know no quoting.
        TAppSettings s;
        TAlarmGrpList groups;
        // Group 2 is listed but has no section, so it comes in with file defaults.
        TSettingsFile::read(profile("[Options]\nAlarmGroups=1,2\n[AlarmGroup:1]\n"
                                    "Sensors=STN1.A\rSTN2.B,\"STN3\"\n"),
            s, groups);
        QCOMPARE(groups.count(), 2);
        // "\r" also ends an entry, and the quotes of "STN3" stay part of its text.
        QCOMPARE(groups.item(0)->Sensors, (QStringList { "STN1.A", "STN2.B", "\"STN3\"" }));
    }

    void loadReplacesOnlyWhatTheFileHolds()
    {
        // Settings not in the file take the table defaults, not what memory held.
        TAppSettings s = changedSettings();
        // s holds FaxNum 5 and every other changed value; after the read it must equal a default
        // TAppSettings whose FaxNum is 9.
        TAlarmGrpList groups;
        groups.append("old");
        TSettingsFile::read(profile("[OptionsSettings]\nFaxNum=9\n"), s, groups);
        TAppSettings expected;
        expected.FaxNum = 9;
        QVERIFY(s == expected);
        // The file has no AlarmGroups key, so the group held before is dropped.
        QCOMPARE(groups.count(), 0);
    }

    void badFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        // How the file is made: "file", "missing", "unreadable", "directory".
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<int>("faxNum"); // what [OptionsSettings] FaxNum reads as
        // No INI text: a copy is kept beside it and a status line says so.
        QTest::addColumn<bool>("damaged");

        const QByteArray good = "[OptionsSettings]\nFaxNum=9\n[Options]\nAlarmGroups=1\n";
        // Bytes that are not INI text: nothing is read, so FaxNum takes the default 4, and the
        // file is treated as damaged.
        QTest::newRow("binary garbage")
            << bytes("\x00\x01\xff[Opt\x00ions]\n\xfe=\xfd\n") << "file" << true << 4 << true;
        // Leading bytes that are not text still leave the good lines readable, so FaxNum is 9, yet
        // the file counts as damaged.
        QTest::newRow("garbage then settings")
            << bytes("\x89PNG\r\n\x1a\n\x00\x00\n") + good << "file" << true << 9 << true;
        // The cut falls just after "FaxNum=": an empty value gives the default 4, and the text is
        // still valid INI.
        QTest::newRow("truncated")
            << good.left(good.indexOf("=9") + 1) << "file" << true << 4 << false;
        // The cut leaves "Fax" as a line with no '=', which makes the file damaged.
        QTest::newRow("truncated in a key")
            << good.left(good.indexOf("Num")) << "file" << true << 4 << true;
        // The first section's FaxNum wins, and duplicate sections alone are not damage.
        QTest::newRow("duplicate sections")
            << QByteArray("[OptionsSettings]\nFaxNum=9\n[OptionsSettings]\nFaxNum=3\nFaxMin=1\n")
            << "file" << true << 9 << false;
        // Lines without '=' mark the file damaged, but the later FaxNum=9 is still read.
        QTest::newRow("keys without equals")
            << QByteArray("[OptionsSettings]\nFaxNum\nFaxNum 7\nFaxNum=9\n") << "file" << true << 9
            << true;
        // 10 << 20 is 10485760 bytes per long line; the first has no '=', and FaxNum after them
        // still reads as 9.
        QTest::newRow("10 MB lines") << "[OptionsSettings]\n" + QByteArray(10 << 20, 'F')
                + "\nFaxMin=" + QByteArray(10 << 20, '9') + "\nFaxNum=9\n"
                                     << "file" << true << 9 << true;
        QTest::newRow("empty file") << QByteArray() << "file" << true << 4 << false;
        QTest::newRow("missing file") << QByteArray() << "missing" << true << 4 << false;
        // These two fail to load, so FaxNum keeps the 7 that memory held.
        QTest::newRow("unreadable file") << good << "unreadable" << false << 7 << false;
        QTest::newRow("directory in its place")
            << QByteArray() << "directory" << false << 7 << false;
    }
    void badFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, kind);
        QFETCH(bool, loads);
        QFETCH(int, faxNum);
        QFETCH(bool, damaged);

        TempHome home;
        // Mode 0755, so the unprivileged user can enter the folder.
        QFile::setPermissions(home.path(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                | QFileDevice::ReadOther | QFileDevice::ExeOther);
        // The program may write in its folder (the copy of a damaged file goes there).
        if (::geteuid() == 0)
            QVERIFY(::chown(QFile::encodeName(home.path()).constData(), 65534, 65534) == 0);
        const QString path = TSettingsFile::defaultFileName(home.path());
        if (kind == "file" || kind == "unreadable") {
            home.writeFile("NBAlarm.XFG", content);
            ownPrivately(path); // as the program writes it: no line about its mode
        }
        if (kind == "unreadable")
            QFile::setPermissions(path, QFileDevice::WriteOwner);
        if (kind == "directory")
            QDir().mkpath(path);

        Loaded l;
        l.settings.FaxNum = 7; // what memory held before the load
        // A failed load must leave this group, and FaxNum 7, in place.
        l.groups.append("kept");
        {
            // The load runs as another user inside this block, so permission bits apply even when
            // the test runs as root.
            Unprivileged user;
            QVERIFY(user.isActive());
            loadInto(path, l);
        }
        QCOMPARE(l.ok, loads);
        QCOMPARE(l.settings.FaxNum, faxNum);
        const QStringList copies
            = QDir(home.path()).entryList({ QStringLiteral("NBAlarm.XFG.bad-*") }, QDir::Files);
        if (damaged) {
            QCOMPARE(copies.size(), 1);
            QCOMPARE(l.status.size(), 1);
            const QString copy = home.path() + copies.front();
            QVERIFY2(l.status.front().startsWith(QStringLiteral("ERROR: Settings file ") + path)
                    && l.status.front().endsWith(QStringLiteral("a copy is kept as ") + copy
                        + QStringLiteral("; what can be read is used")),
                qPrintable(l.status.front()));
            QFile kept(copy);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), content); // exactly the damaged file
            // The copy may hold passwords, so neither group nor others may read it.
            QCOMPARE(kept.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                QFileDevice::Permissions());
        } else {
            QVERIFY(copies.isEmpty());
        }
        if (loads) {
            if (!damaged)
                QVERIFY(l.status.isEmpty());
        } else {
            // A failed load gives exactly this line and changes neither the settings nor the
            // groups.
            QCOMPARE(l.status, QStringList { "Error 1002: Unable to read application settings" });
            QCOMPARE(l.groups.count(), 1); // nothing changed
            QCOMPARE(l.groups.item(0)->Name, QString("kept"));
        }
    }

    void saveKeepsTheRestOfTheFile()
    {
        TempHome home;
        // The existing file has a comment line, unknown keys and sections, a group about to be
        // deleted, a key no longer used, and a remote node.
        const QString path = home.writeFile("NBAlarm.XFG",
            "; operator notes\n"
            "[Options]\nAlarmGroups=1,Old\nCustom=keep me\n"
            "[RemoteNode]\nNBSetup=far-away\n"
            "[AlarmGroup:Old]\nEnableFax=1\n"
            "[AlarmGroup:1]\nEnableFax=1\nObsolete=1\n"
            "[Site Notes]\nColour=blue\n");
        TAlarmGrpList groups;
        groups.append("1");
        // No callback: this save's status lines are not checked.
        TSettingsFile file(path);
        QVERIFY(file.save(TAppSettings(), groups));

        const TProfileFile saved = profile(readAll(path));
        // The save merges into the existing text, so its comment line and unknown content stay.
        QVERIFY(readAll(path).startsWith("; operator notes\n"));
        QCOMPARE(saved.readString("Options", "Custom"), QString("keep me"));
        QCOMPARE(saved.readString("Site Notes", "Colour"), QString("blue"));
        // The group list is rewritten from the groups passed in.
        QCOMPARE(saved.readString("Options", "AlarmGroups"), QString("1"));
        // A deleted group's sections stay, unread; a kept group's sections are written anew.
        QCOMPARE(saved.readString("AlarmGroup:Old", "EnableFax"), QString("1"));
        // A kept group's section is rewritten from scratch: the unknown key is gone, and EnableFax
        // takes the default 0.
        QVERIFY(!saved.valueExists("AlarmGroup:1", "Obsolete"));
        QCOMPARE(saved.readString("AlarmGroup:1", "EnableFax"), QString("0"));
        // Back to the local servers: the old remote node must not return at the next start.
        QCOMPARE(saved.readString("RemoteNode", "NBSetup", "absent"), QString(""));
        Loaded l;
        loadInto(path, l);
        // The empty NBSetup read back gives an empty remote node, so the next load uses local
        // servers.
        QCOMPARE(l.settings.RemoteNode.NBSetup, QString());
    }

    void savedFileIsPrivate()
    {
        TempHome home;
        const QString path = TSettingsFile::defaultFileName(home.path());
        TAlarmGrpList groups;
        fillGroup(*groups.append("1"), 1);
        // The file does not exist before this save, so this checks the mode of a newly made file.
        QVERIFY(TSettingsFile(path).save(TAppSettings(), groups));
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // Only the nine permission bits are compared.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }

    // A file that others may read is closed to them at load, with a status line that names the
    // file and its former mode but nothing of its content; one that cannot be changed gives an
    // error line, and the load goes on. Any such file is tightened, passwords or not: the save
    // writes 0600 in any case.
    void looseFileModeIsTightenedAtLoad_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("othersOwnIt"); // a file of root that we load as another user
        QTest::addColumn<int>("modeAfter");
        QTest::addColumn<QString>("line"); // "%1" the file; empty: no line

        const QByteArray password = "[Options]\nLogDetail=2\nAlarmGroups=1\n[AlarmGroup:1]\n"
                                    "EnableGroup=1\n[AlarmGroup:1:EmailSettings]\n"
                                    "Password=s3cret-Pass\n";
        const QByteArray plain = "[Options]\nLogDetail=2\n";
        const QString tightened = "Settings file %1 had mode %2 and may hold passwords: its mode "
                                  "is now 0600";
        // arg("%1", "0644") fills %2 with the mode and puts "%1" back, so the row still has a
        // place for the path that the test fills in.
        QTest::newRow("0644 with a password")
            << 0644 << password << false << 0600 << tightened.arg("%1", "0644");
        QTest::newRow("0640 without a password")
            << 0640 << plain << false << 0600 << tightened.arg("%1", "0640");
        QTest::newRow("0666") << 0666 << password << false << 0600 << tightened.arg("%1", "0666");
        // A private mode is left alone and reported nowhere.
        QTest::newRow("0600") << 0600 << password << false << 0600 << QString();
        // A mode stricter than 0600 is not widened.
        QTest::newRow("0400") << 0400 << password << false << 0400 << QString();
        // Here the file stays root's while another user loads it, so chmod fails with EPERM and
        // the mode stays 0644.
        QTest::newRow("cannot chmod")
            << 0644 << password << true << 0644
            << "ERROR: Settings file %1 has mode 0644 and may hold passwords, but its mode could "
               "not be set to 0600: "
                + QString::fromLocal8Bit(std::strerror(EPERM));
    }
    void looseFileModeIsTightenedAtLoad()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, content);
        QFETCH(bool, othersOwnIt);
        QFETCH(int, modeAfter);
        QFETCH(QString, line);
        // Giving a file to root needs root; other runs skip this row.
        if (othersOwnIt && ::geteuid() != 0)
            QSKIP("making a file of another user needs root");

        TempHome home;
        QFile::setPermissions(home.path(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                | QFileDevice::ReadOther | QFileDevice::ExeOther);
        const QString path = home.writeFile("NBAlarm.XFG", content);
        const QByteArray native = QFile::encodeName(path);
        // Unless the row wants root's file, the loading user is made its owner so that chmod can
        // succeed.
        if (!othersOwnIt && ::geteuid() == 0)
            QVERIFY(::chown(native.constData(), 65534, 65534) == 0);
        // The mode is set after chown, so the row's mode is the one the load sees.
        QCOMPARE(::chmod(native.constData(), mode_t(mode)), 0);

        Loaded l;
        {
            Unprivileged user; // root loads as another user: the file is its own, or root's
            QVERIFY(user.isActive());
            loadInto(path, l);
        }
        QVERIFY(l.ok);
        QCOMPARE(l.settings.LogDetail, 2); // the load went on
        QCOMPARE(l.status, line.isEmpty() ? QStringList() : QStringList { line.arg(path) });
        // No status line may repeat the password's text.
        for (const QString &status : l.status)
            QVERIFY(!status.contains("s3cret"));
        struct stat st
        {
        };
        QCOMPARE(::stat(native.constData(), &st), 0);
        // All twelve mode bits are compared, so set-id and sticky bits must stay clear too.
        QCOMPARE(int(st.st_mode & 07777), modeAfter);
    }

    void failedSave_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("read-only directory") << "read-only directory";
        QTest::newRow("unreadable file") << "unreadable file";
        QTest::newRow("no such directory") << "no such directory";
    }
    void failedSave()
    {
        QFETCH(QString, kind);
        TempHome home;
        const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther;
        QFile::setPermissions(home.path(), open);
        // A subfolder whose own mode each row can change.
        const QString dir = home.path() + "settings";
        QDir().mkpath(dir);
        QString path = dir + "/NBAlarm.XFG";
        const QByteArray old = "[Options]\nLogDetail=0\nAlarmGroups=\n";
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        // Mode 0606, so the unprivileged user can still write the file itself.
        QFile::setPermissions(path,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                | QFileDevice::WriteOther);
        // Read-only folder: save fails though the file stays writable, so saving needs to create
        // something in the folder. Write-only file: the save cannot read the existing text it
        // keeps. Missing folder: nothing can be made.
        if (kind == "read-only directory")
            QFile::setPermissions(dir,
                QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                    | QFileDevice::ExeOther);
        else if (kind == "unreadable file")
            QFile::setPermissions(path, QFileDevice::WriteOwner | QFileDevice::WriteOther);
        else
            path = home.path() + "missing/NBAlarm.XFG";
        // Resets the modes when the function returns, also after a failed check.
        const auto restore = qScopeGuard([&] {
            QFile::setPermissions(dir, open);
            QFile::setPermissions(
                dir + "/NBAlarm.XFG", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        });

        TAlarmGrpList groups;
        groups.append("1");
        QStringList status;
        // Starts true so only a save that really returns false passes.
        bool saved = true;
        {
            Unprivileged user;
            QVERIFY(user.isActive());
            TSettingsFile file(path, [&](const QString &line) { status << line; });
            saved = file.save(changedSettings(), groups);
            // A failed save leaves a message in lastError as well as the status line.
            QVERIFY(!file.lastError().isEmpty());
        }
        QVERIFY(!saved);
        QCOMPARE(status, QStringList { "Error 1003: Unable to save application settings" });
        // The old file is unchanged byte for byte.
        QCOMPARE(readAll(dir + "/NBAlarm.XFG"), old);
        // No temporary or partial file remains, hidden or not.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList { "NBAlarm.XFG" });
    }

    // The e-mail subject template is read as typed, and a save leaves the key as the file has
    // it (no dialog edits it).
    void emailSubjectTemplate()
    {
        // The subject template holds '$' codes, brackets and a colon; the load must keep it as
        // typed.
        TempHome home;
        const QString path = home.writeFile(
            "NBAlarm.XFG", "[OptionsSettings]\nEmailNum=3\nEmailSubject=[$K] $S.$N: $T\n");
        Loaded l;
        loadInto(path, l);
        QVERIFY(l.ok);
        QCOMPARE(l.settings.EmailSubject, QStringLiteral("[$K] $S.$N: $T"));
        TSettingsFile file(path);
        TAppSettings other;
        other.EmailNum = 4;
        // other has an empty subject, so a save that wrote it from settings would clear the file's
        // template.
        QVERIFY(file.save(other, l.groups));
        const TProfileFile saved = profile(readAll(path));
        // The key keeps the file's text while EmailNum, which is written, changes to 4.
        QCOMPARE(saved.readString("OptionsSettings", "EmailSubject"), QString("[$K] $S.$N: $T"));
        QCOMPARE(saved.readString("OptionsSettings", "EmailNum"), QString("4"));
        Loaded none;
        // A file without the key gives an empty subject.
        loadInto(home.writeFile("Other.XFG", "[OptionsSettings]\nEmailNum=3\n"), none);
        QCOMPARE(none.settings.EmailSubject, QString());
    }

    void decimalSeparatorOfTheLocale()
    {
        // The separator is changed only for this test; the next init pins the locale again.
        SuiteLocale comma = pinnedTestLocale();
        comma.decimalSeparator = QLatin1Char(',');
        SuiteLocale::setCurrent(comma);
        TAppSettings s;
        s.AppDataHour = 2.5;
        TAlarmGrpList groups;
        TProfileFile file;
        TSettingsFile::write(file, s, groups);
        // The written number uses the current locale's separator.
        QCOMPARE(file.readString("OptionsSettings", "AppDataHour"), QString("2,5"));
        TAppSettings back;
        TSettingsFile::read(file, back, groups);
        // Reading parses with that same separator, so the value comes back as 2.5.
        QCOMPARE(back.AppDataHour, 2.5);
    }
};

// Builds main with a QCoreApplication only. The moc include after it supplies the meta-object code
// for the Q_OBJECT class defined in this .cpp.
QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
