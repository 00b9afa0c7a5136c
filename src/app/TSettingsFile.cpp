/*
 * Loads and saves the console's options and alarm groups in a profile file through TProfileFile.
 * load first closes the file to other users and copies it aside if its syntax is damaged. It then
 * reads every option, and each group named in Options/AlarmGroups from its AlarmGroup:<name>
 * sections, and reports disabled groups that still hold channels and refused escalations as status
 * lines. save reloads the file as it stands and writes over it, so keys it does not manage
 * survive, erasing each listed group's sections before writing them. Failures keep a reason in
 * m_lastError and show a message through the optional status-line callback.
 */
#include "app/TSettingsFile.h"

#include "groups/TAlarmGrpList.h"
#include "suite/IniSyntax.h"
#include "suite/TProfileFile.h"
#include "suite/TextFormat.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Section names shared by read and write. A key must sit in the same section both ways, or it
// reads back as its fallback.
const QString Options = QStringLiteral("Options");
const QString RemoteNode = QStringLiteral("RemoteNode");
const QString Sounds = QStringLiteral("Sounds");
const QString OptionsSettings = QStringLiteral("OptionsSettings");

// Builds a group's section name: "AlarmGroup:North" for the main one, or
// "AlarmGroup:North:FaxSettings" with a part. The name is used as given, so callers pass it
// trimmed.
QString groupSection(const QString &name, const char *part = nullptr)
{
    QString section = QStringLiteral("AlarmGroup:") + name;
    if (part)
        section += QLatin1Char(':') + QLatin1String(part);
    return section;
}

// A text list: entries joined by commas. An entry runs to the next comma, carriage return, line
// feed or the end of the text; line breaks separate entries without adding empty ones.
QStringList splitTextList(const QString &text)
{
    QStringList entries;
    // The position starts at 1 and the loop runs while it is at most the length, so positions
    // count characters from 1.
    int position = 1;
    while (position <= text.size()) {
        const int before = position;
        QString entry;
        ScanText(text, position, QStringLiteral("%P"), { &entry });
        // A scan that did not move past its start stopped on a line break. Stepping over it by
        // hand keeps the loop from stalling and adds no entry, so "a\r\nb" yields "a" and "b".
        if (position <= before) {
            ++position; // a line break ends the entry but is not consumed by the scan
            continue;
        }
        entries.append(entry);
    }
    return entries;
}

// The comma text of a string list: entries joined by commas, an entry holding a blank, a
// control character, a comma or a double quote written in double quotes (inner quotes doubled).
QString commaText(const QStringList &list)
{
    // A list of one empty entry is written as "" so that it reads back as one empty entry.
    // parseCommaText of an empty text gives an empty list instead, which is also what an empty
    // list writes.
    if (list.size() == 1 && list.front().isEmpty())
        return QStringLiteral("\"\"");
    QStringList parts;
    for (QString entry : list) {
        // Any code unit at or below space (a blank or a control character), a quote or a comma
        // forces quoting. For example, the entries a b and x"y are written as "a b","x""y".
        const bool quote = std::any_of(entry.cbegin(), entry.cend(), [](QChar c) {
            return c.unicode() <= u' ' || c == QLatin1Char('"') || c == QLatin1Char(',');
        });
        if (quote)
            entry = QLatin1Char('"') + entry.replace(QLatin1String("\""), QLatin1String("\"\""))
                + QLatin1Char('"');
        parts.append(entry);
    }
    return parts.join(QLatin1Char(','));
}

// The reverse of commaText: entries end at a comma or a blank outside double quotes; blanks
// around entries are skipped; a comma at the very end adds an empty entry.
QStringList parseCommaText(const QString &text)
{
    QStringList list;
    const qsizetype n = text.size();
    // Any code unit at or below space counts as blank, and the test is false past the end, so
    // every skipping loop stops at n.
    auto blank = [&](qsizetype i) { return i < n && text.at(i).unicode() <= u' '; };
    qsizetype i = 0;
    while (blank(i))
        ++i;
    while (i < n) {
        QString entry;
        // Inside quotes a doubled quote stands for one quote and a lone quote closes the entry. A
        // text that ends inside the quotes takes the rest as the entry.
        if (text.at(i) == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (text.at(i) == QLatin1Char('"')) {
                    if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                        entry += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                entry += text.at(i++);
            }
        } else {
            // An unquoted entry runs to the next blank or comma, so "a b" with no comma gives two
            // entries.
            const qsizetype start = i;
            while (i < n && text.at(i).unicode() > u' ' && text.at(i) != QLatin1Char(','))
                ++i;
            entry = text.mid(start, i - start);
        }
        list.append(entry);
        while (blank(i))
            ++i;
        // A comma ends the entry. Only a comma that is the very last character adds an empty
        // entry, because the loop then ends without reading another: "a, b," gives "a", "b", "",
        // while "a, " gives only "a".
        if (i < n && text.at(i) == QLatin1Char(',')) {
            if (i + 1 == n)
                list.append(QString());
            do
                ++i;
            while (blank(i));
        }
    }
    return list;
}

// A line list is stored as the bytes of its text, every line followed by CR LF.
QByteArray lineListBytes(const QStringList &lines)
{
    // Each line is encoded as UTF-8. An empty list gives no bytes, and an empty line gives just CR
    // LF.
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toUtf8() + "\r\n";
    return bytes;
}

QStringList lineListFromBytes(const QByteArray &bytes)
{
    // The whole value is decoded at once. If any part is not valid UTF-8, the whole value is read
    // as Latin-1 instead, one character per byte.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes); // written by an older 8-bit program
    QStringList lines;
    qsizetype i = 0;
    const qsizetype n = text.size();
    // A line ends at CR, LF or CR LF, and one such break is consumed per line. A final break adds
    // no empty line, but "a\n\nb" gives "a", "" and "b".
    while (i < n) {
        const qsizetype start = i;
        while (i < n && text.at(i) != QLatin1Char('\r') && text.at(i) != QLatin1Char('\n'))
            ++i;
        lines.append(text.mid(start, i - start));
        if (i < n && text.at(i) == QLatin1Char('\r'))
            ++i;
        if (i < n && text.at(i) == QLatin1Char('\n'))
            ++i;
    }
    return lines;
}

// An unreadable list is left empty.
QStringList readLineList(const TProfileFile &file, const QString &section, const QString &key)
{
    QByteArray bytes;
    if (!file.readBinary(section, key, &bytes))
        return {};
    return lineListFromBytes(bytes);
}

void readFont(const TProfileFile &file, const QString &section, TFaxRec::Font &font)
{
    // The fields of a default-constructed font are the fallbacks for keys missing from the
    // section.
    const TFaxRec::Font d;
    font.Name = file.readString(section, QStringLiteral("Name"), d.Name);
    font.Size = file.readInteger(section, QStringLiteral("Size"), d.Size);
    font.Charset = file.readInteger(section, QStringLiteral("Charset"), d.Charset);
    // The stored style is the style: a font saved without bold comes back without bold. A
    // missing or unreadable Style keeps the font's own.
    const int style = file.readInteger(section, QStringLiteral("Style"), -1);
    // Bits outside AllStyles are dropped, so a stored style can only carry the styles the font
    // knows.
    if (style >= 0)
        font.Style = style & TFaxRec::Font::AllStyles;
}

void writeFont(TProfileFile &file, const QString &section, const TFaxRec::Font &font)
{
    file.writeString(section, QStringLiteral("Name"), font.Name);
    file.writeInteger(section, QStringLiteral("Size"), font.Size);
    file.writeInteger(section, QStringLiteral("Charset"), font.Charset);
    // Style is masked the same way as on reading, so writing and then reading a font gives back
    // the same style.
    file.writeInteger(section, QStringLiteral("Style"), font.Style & TFaxRec::Font::AllStyles);
}

} // namespace

// Nothing is read or written here; only load and save touch the file. statusLine may be empty, and
// then status lines are dropped.
TSettingsFile::TSettingsFile(QString fileName, StatusLine statusLine, NewFile newFile)
    : m_fileName(std::move(fileName))
    , m_statusLine(std::move(statusLine))
    , m_newFile(newFile)
{ }

QString TSettingsFile::defaultFileName(const QString &suiteHome)
{
    // A slash is added only where one is missing. "/opt/suite" and "/opt/suite/" both give
    // "/opt/suite/" followed by FileName, and an empty home gives the bare file name, relative to
    // the working directory.
    if (suiteHome.isEmpty() || suiteHome.endsWith(QLatin1Char('/')))
        return suiteHome + FileName;
    return suiteHome + QLatin1Char('/') + FileName;
}

void TSettingsFile::report(const QString &message, const QString &reason)
{
    // report sets m_lastError as well as showing the message; status only shows a line and leaves
    // m_lastError alone.
    m_lastError = reason;
    if (m_statusLine)
        m_statusLine(message);
}

void TSettingsFile::status(const QString &line) const
{
    if (m_statusLine)
        m_statusLine(line);
}

void TSettingsFile::tightenMode() const
{
    // Only a regular file that the group or other users have some permission on is changed. A
    // missing file, a non-regular file, or one whose mode & 077 is already zero is left alone with
    // no line.
    const QByteArray path = QFile::encodeName(m_fileName);
    struct stat st
    {
    };
    if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & 077))
        return;
    // The old mode is shown as four octal digits, for example 0644, before chmod sets it to owner
    // read and write only.
    const QString mode = QStringLiteral("%1").arg(uint(st.st_mode & 07777), 4, 8, QLatin1Char('0'));
    if (::chmod(path.constData(), S_IRUSR | S_IWUSR) == 0)
        status(ModeTightenedText.arg(m_fileName, mode));
    else
        status(ModeErrorText.arg(m_fileName, mode, QString::fromLocal8Bit(std::strerror(errno))));
}

bool TSettingsFile::load(TAppSettings &settings, TAlarmGrpList &groups)
{
    // Whether the file existed is taken before the other steps of load run.
    const bool isNew = !QFileInfo::exists(m_fileName);
    // The file holds passwords: close it to other users before anything else.
    tightenMode();
    // The file is copied aside before TProfileFile parses it, so the copy holds the damaged bytes
    // as they were on disk.
    keepCopyIfDamaged();
    TProfileFile file(m_fileName);
    QString reason;
    // A failed load leaves settings and groups untouched and keeps the reason in m_lastError.
    if (!file.load(&reason)) {
        report(ReadError, reason);
        return false;
    }
    // Only a successful load clears the error left by an earlier load or save.
    m_lastError.clear();
    read(file, settings, groups);
    // Only a file that did not exist before, opened for a service, gets LogAlarms turned on. An
    // existing file keeps the value it stores.
    if (isNew && m_newFile == NewFile::Service) {
        settings.LogAlarms = true;
        status(NewServiceFileText.arg(m_fileName));
    }

    // A group switched off takes no alarms; a file written by a program that notified such
    // groups all the same would otherwise silence them without a word.
    for (int i = 0; i < groups.count(); ++i) {
        const TAlarmGrpItem &group = *groups.item(i);
        if (!group.EnableGroup && !group.ChannelNames().isEmpty())
            status(group.DisabledText());
    }
    // An escalation that comes back to its own group would go round for good.
    for (const QString &error : groups.refuseBadEscalations())
        status(error);
    // load returns true even after reporting disabled groups or refused escalations: those are
    // status lines, not load errors.
    return true;
}

void TSettingsFile::keepCopyIfDamaged()
{
    QFile raw(m_fileName);
    if (!raw.exists() || raw.size() > TProfileFile::MaxFileSize || !raw.open(QIODevice::ReadOnly))
        return; // the ordinary load reports these
    // An empty result means no syntax problem was found, and only a non-empty result leads to a
    // copy.
    const QString problem = IniSyntaxProblem(raw.readAll());
    raw.close();
    if (problem.isEmpty())
        return;
    // The copy is named after the file with ".bad-" and the local time as yyyyMMdd-HHmmss. A copy
    // already there under that name is reported as kept rather than copied again.
    const QString copy = m_fileName + QStringLiteral(".bad-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // The copy keeps the file's mode (0600 by now): it may hold passwords too.
    if (QFile::exists(copy) || QFile::copy(m_fileName, copy))
        status(DamagedText.arg(m_fileName, problem, copy));
    else
        status(DamagedNoCopyText.arg(m_fileName, problem, copy));
}

bool TSettingsFile::save(const TAppSettings &settings, const TAlarmGrpList &groups)
{
    // Start from the file as it is now, so that whatever else it holds is kept. A file that is
    // there but cannot be read is not overwritten.
    TProfileFile file(m_fileName);
    QString reason;
    if (!file.load(&reason)) {
        report(SaveError, reason);
        return false;
    }
    // write changes only the keys it manages and erases only the sections of the groups still in
    // the list. Sections of groups that were removed stay in the file, no longer named in
    // AlarmGroups.
    write(file, settings, groups);
    // A failed save replaces m_lastError with its own reason. The error is cleared only after both
    // the reload and the save succeed.
    if (!file.save(&reason)) {
        report(SaveError, reason);
        return false;
    }
    m_lastError.clear();
    return true;
}

void TSettingsFile::read(const TProfileFile &file, TAppSettings &s, TAlarmGrpList &groups)
{
    // Each key read here overwrites its field. Keys read with a fallback take it from d, a default
    // TAppSettings, so a missing key never keeps the value s held before.
    const TAppSettings d;

    s.LogDetail = file.readInteger(Options, QStringLiteral("LogDetail"), d.LogDetail);
    s.LogAlarms = file.readBool(Options, QStringLiteral("LogAlarms"), d.LogAlarms);
    s.ErrorsOnly = file.readBool(Options, QStringLiteral("ErrorsOnly"), d.ErrorsOnly);

    s.RemoteNode.NBSetup = file.readString(RemoteNode, QStringLiteral("NBSetup"));
    s.RemoteNode.NBRtu = file.readString(RemoteNode, QStringLiteral("NBRtu"));
    s.RemoteNode.NBMBRtu = file.readString(RemoteNode, QStringLiteral("NBMBRtu"));
    s.RemoteNode.NBDecode = file.readString(RemoteNode, QStringLiteral("NBDecode"));
    s.RemoteNode.NBMDecode = file.readString(RemoteNode, QStringLiteral("NBMDecode"));

    // kindKeys pairs each sound kind's keys with pointers to its members, so one table drives both
    // read and write. A missing enable key reads as off.
    for (const TSoundRec::KindKeys &kk : TSoundRec::kindKeys())
        s.Sounds.*kk.enable = file.readBool(Sounds, QLatin1String(kk.enableKey), false);
    for (const TSoundRec::KindKeys &kk : TSoundRec::kindKeys())
        s.Sounds.*kk.wave = file.readString(Sounds, QLatin1String(kk.waveKey));
    s.Sounds.LastMediaDir = file.readString(Sounds, QStringLiteral("LastMediaDir"));

    // readInt and readBool read an OptionsSettings key into the member named by the pointer,
    // falling back on the same member of d.
    auto readInt = [&](const char *key, int TAppSettings::*field) {
        s.*field = file.readInteger(OptionsSettings, QLatin1String(key), d.*field);
    };
    auto readBool = [&](const char *key, bool TAppSettings::*field) {
        s.*field = file.readBool(OptionsSettings, QLatin1String(key), d.*field);
    };
    readInt("EmailNum", &TAppSettings::EmailNum);
    readInt("EmailMin", &TAppSettings::EmailMin);
    readInt("FaxNum", &TAppSettings::FaxNum);
    readInt("FaxMin", &TAppSettings::FaxMin);
    readInt("SMSNum", &TAppSettings::SMSNum);
    readInt("SMSMin", &TAppSettings::SMSMin);
    readInt("PagerNum", &TAppSettings::PagerNum);
    readInt("PagerMin", &TAppSettings::PagerMin);
    readInt("VoiceNum", &TAppSettings::VoiceNum);
    readInt("VoiceMin", &TAppSettings::VoiceMin);
    readInt("WebhookNum", &TAppSettings::WebhookNum);
    readInt("WebhookMin", &TAppSettings::WebhookMin);
    readInt("AppHeartBeatMin", &TAppSettings::AppHeartBeatMin);
    s.AppDataHour = file.readFloat(OptionsSettings, QStringLiteral("AppDataHour"), d.AppDataHour);
    s.StnDataHour = file.readFloat(OptionsSettings, QStringLiteral("StnDataHour"), d.StnDataHour);
    readBool("SkipSensorAlarms", &TAppSettings::SkipSensorAlarms);
    readBool("SaveDataItems", &TAppSettings::SaveDataItems);
    readBool("UseSpecialLogic", &TAppSettings::UseSpecialLogic);
    readBool("SendAlarmOnce", &TAppSettings::SendAlarmOnce);
    readBool("ReInitializeNoSystemData", &TAppSettings::ReInitializeNoSystemData);
    readInt("RetryMinutes", &TAppSettings::RetryMinutes);
    readInt("JournalDays", &TAppSettings::JournalDays);
    readInt("MaxShelveHours", &TAppSettings::MaxShelveHours);
    // Entries are trimmed and blank ones dropped. write joins them with bare commas, which this
    // split reads back.
    s.LimitExemptKinds.clear();
    for (const QString &entry :
        splitTextList(file.readString(OptionsSettings, QStringLiteral("LimitExemptKinds"))))
        if (!entry.trimmed().isEmpty())
            s.LimitExemptKinds.append(entry.trimmed());
    // Not written back: the file keeps the key exactly as the operator typed it.
    s.EmailSubject = file.readString(OptionsSettings, QStringLiteral("EmailSubject"));

    // The list is cleared before the names are read, so a file that names no groups gives an empty
    // list.
    groups.clear();
    const QString names = file.readString(Options, QStringLiteral("AlarmGroups"));
    for (const QString &entry : splitTextList(names)) {
        const QString name = entry.trimmed();
        if (name.isEmpty())
            continue; // a stray comma names no group
        // append returns the item that readGroup then fills from that name's AlarmGroup sections.
        readGroup(file, *groups.append(name));
    }
}

void TSettingsFile::readGroup(const TProfileFile &file, TAlarmGrpItem &g)
{
    const QString main = groupSection(g.Name);
    // Every flag missing from the file reads as off, so a group with no main section comes back
    // switched off.
    auto flag = [&](const char *key) { return file.readBool(main, QLatin1String(key), false); };
    g.EnableGroup = flag("EnableGroup");
    g.EnableEmail = flag("EnableEmail");
    g.EnableFax = flag("EnableFax");
    g.EnablePager = flag("EnablePager");
    g.EnableVoice = flag("EnableVoice");
    g.EnableWebhook = flag("EnableWebhook");
    g.EnableSound = flag("EnableSound");
    g.EnableSystem = flag("EnableSystem");
    g.EnableSensor = flag("EnableSensor");
    g.Sensors.clear();
    // Sensor entries are kept untrimmed, unlike LimitExemptKinds, so blanks around a sensor name
    // stay part of it.
    for (const QString &entry : splitTextList(file.readString(main, QStringLiteral("Sensors"))))
        if (!entry.isEmpty()) // an empty entry would occur in every alarm text
            g.Sensors.append(entry);
    // A negative delay in the file is clamped to 0.
    g.EscalateAfterMinutes
        = qMax(0, file.readInteger(main, QStringLiteral("EscalateAfterMinutes"), 0));
    g.EscalateToGroup = file.readString(main, QStringLiteral("EscalateToGroup")).trimmed();

    const QString es = groupSection(g.Name, "EmailSettings");
    // fileDefaults gives each record's fallbacks for keys missing from its section; the fax, pager
    // and voice records below work the same way.
    const TEmailRec ed = TEmailRec::fileDefaults();
    TEmailRec &e = g.Email;
    e.Type = file.readInteger(es, QStringLiteral("Type"), ed.Type);
    e.EmailEnabled = file.readBool(es, QStringLiteral("EmailEnabled"), ed.EmailEnabled);
    e.HostName = file.readString(es, QStringLiteral("HostName"), ed.HostName);
    e.Port = file.readInteger(es, QStringLiteral("Port"), ed.Port);
    e.From = file.readString(es, QStringLiteral("From"), ed.From);
    e.To = file.readString(es, QStringLiteral("To"), ed.To);
    e.Cc = file.readString(es, QStringLiteral("Cc"), ed.Cc);
    e.Authentification
        = file.readInteger(es, QStringLiteral("Authentification"), ed.Authentification);
    e.UserName = file.readString(es, QStringLiteral("UserName"), ed.UserName);
    e.Password = file.readString(es, QStringLiteral("Password"), ed.Password);
    e.UseTLS = file.readBool(es, QStringLiteral("UseTLS"), ed.UseTLS);

    const QString fs = groupSection(g.Name, "FaxSettings");
    const TFaxRec fd = TFaxRec::fileDefaults();
    TFaxRec &f = g.Fax;
    f.Class = file.readInteger(fs, QStringLiteral("Class"), fd.Class);
    f.FaxEnabled = file.readBool(fs, QStringLiteral("FaxEnabled"), fd.FaxEnabled);
    f.Modem = file.readString(fs, QStringLiteral("Modem"), fd.Modem);
    f.StationID = file.readString(fs, QStringLiteral("StationID"), fd.StationID);
    f.DialPrefix = file.readString(fs, QStringLiteral("DialPrefix"), fd.DialPrefix);
    f.DialAttemps = file.readInteger(fs, QStringLiteral("DialAttemps"), fd.DialAttemps);
    f.RetryWait = file.readInteger(fs, QStringLiteral("RetryWait"), fd.RetryWait);
    f.ModemStr = file.readString(fs, QStringLiteral("ModemStr"), fd.ModemStr);
    f.FaxHeader = file.readString(fs, QStringLiteral("FaxHeader"), fd.FaxHeader);
    f.UseFonts = file.readBool(fs, QStringLiteral("UseFonts"), fd.UseFonts);
    // The phone list is a binary value. A missing or unreadable one gives an empty list rather
    // than an error.
    f.Phone = readLineList(file, fs, QStringLiteral("Phone"));
    readFont(file, groupSection(g.Name, "FontHeader"), f.FontHeader);
    readFont(file, groupSection(g.Name, "FontCover"), f.FontCover);

    const QString ps = groupSection(g.Name, "PagerSettings");
    const TPagerRec pd = TPagerRec::fileDefaults();
    TPagerRec &p = g.Pager;
    p.Type = file.readInteger(ps, QStringLiteral("Type"), pd.Type);
    p.PagerEnabled = file.readBool(ps, QStringLiteral("PagerEnabled"), pd.PagerEnabled);
    p.HostName = file.readString(ps, QStringLiteral("HostName"), pd.HostName);
    p.Port = file.readString(ps, QStringLiteral("Port"), pd.Port);
    // PagerID is read with parseCommaText, so quoted entries holding commas or blanks come back
    // whole, and an empty value gives an empty list.
    p.PagerID = parseCommaText(file.readString(ps, QStringLiteral("PagerID")));

    const QString vs = groupSection(g.Name, "VoiceSettings");
    const TVoiceRec vd = TVoiceRec::fileDefaults();
    TVoiceRec &v = g.Voice;
    v.VoiceEnabled = file.readBool(vs, QStringLiteral("VoiceEnabled"), vd.VoiceEnabled);
    v.Modem = file.readString(vs, QStringLiteral("Modem"), vd.Modem);
    v.DialPrefix = file.readString(vs, QStringLiteral("DialPrefix"), vd.DialPrefix);
    v.DialAttemps = file.readInteger(vs, QStringLiteral("DialAttemps"), vd.DialAttemps);
    v.RetryWait = file.readInteger(vs, QStringLiteral("RetryWait"), vd.RetryWait);
    v.ModemStr = file.readString(vs, QStringLiteral("ModemStr"), vd.ModemStr);
    v.WaveFile = file.readString(vs, QStringLiteral("WaveFile"), vd.WaveFile);
    v.Phone = readLineList(file, vs, QStringLiteral("Phone"));

    const QString ws = groupSection(g.Name, "WebhookSettings");
    // Keys are numbered from 1 (Format1, URL1, ...) while Targets is indexed from 0. Every slot up
    // to MaxTargets is overwritten, whether or not its keys are in the file.
    for (int n = 1; n <= TWebhookRec::MaxTargets; ++n) {
        TWebhookTarget &t = g.Webhook.Targets[size_t(n - 1)];
        const QString number = QString::number(n);
        // Format is lowered and every field trimmed, so " JSON" in the file reads as "json".
        t.Format = file.readString(ws, QStringLiteral("Format") + number).trimmed().toLower();
        t.URL = file.readString(ws, QStringLiteral("URL") + number).trimmed();
        t.TokenFile = file.readString(ws, QStringLiteral("TokenFile") + number).trimmed();
        t.Room = file.readString(ws, QStringLiteral("Room") + number).trimmed();
    }
}

void TSettingsFile::write(TProfileFile &file, const TAppSettings &s, const TAlarmGrpList &groups)
{
    file.writeInteger(Options, QStringLiteral("LogDetail"), s.LogDetail);
    file.writeBool(Options, QStringLiteral("LogAlarms"), s.LogAlarms);
    file.writeBool(Options, QStringLiteral("ErrorsOnly"), s.ErrorsOnly);

    // An empty name is written too: it means this computer, and a choice of the local servers
    // must not bring back the remote node of an earlier run.
    file.writeString(RemoteNode, QStringLiteral("NBSetup"), s.RemoteNode.NBSetup);
    file.writeString(RemoteNode, QStringLiteral("NBRtu"), s.RemoteNode.NBRtu);
    file.writeString(RemoteNode, QStringLiteral("NBMBRtu"), s.RemoteNode.NBMBRtu);
    file.writeString(RemoteNode, QStringLiteral("NBDecode"), s.RemoteNode.NBDecode);
    file.writeString(RemoteNode, QStringLiteral("NBMDecode"), s.RemoteNode.NBMDecode);

    // The same kindKeys table as read, so each sound key is written under the name it is read
    // from.
    for (const TSoundRec::KindKeys &kk : TSoundRec::kindKeys())
        file.writeBool(Sounds, QLatin1String(kk.enableKey), s.Sounds.*kk.enable);
    for (const TSoundRec::KindKeys &kk : TSoundRec::kindKeys())
        file.writeString(Sounds, QLatin1String(kk.waveKey), s.Sounds.*kk.wave);
    file.writeString(Sounds, QStringLiteral("LastMediaDir"), s.Sounds.LastMediaDir);

    auto writeInt = [&](const char *key, int value) {
        file.writeInteger(OptionsSettings, QLatin1String(key), value);
    };
    auto writeBool = [&](const char *key, bool value) {
        file.writeBool(OptionsSettings, QLatin1String(key), value);
    };
    writeInt("EmailNum", s.EmailNum);
    writeInt("EmailMin", s.EmailMin);
    writeInt("FaxNum", s.FaxNum);
    writeInt("FaxMin", s.FaxMin);
    writeInt("SMSNum", s.SMSNum);
    writeInt("SMSMin", s.SMSMin);
    writeInt("PagerNum", s.PagerNum);
    writeInt("PagerMin", s.PagerMin);
    writeInt("VoiceNum", s.VoiceNum);
    writeInt("VoiceMin", s.VoiceMin);
    writeInt("WebhookNum", s.WebhookNum);
    writeInt("WebhookMin", s.WebhookMin);
    writeInt("AppHeartBeatMin", s.AppHeartBeatMin);
    // AppDataHour and StnDataHour are the two fractional options; they go through writeFloat, as
    // read takes them through readFloat.
    file.writeFloat(OptionsSettings, QStringLiteral("AppDataHour"), s.AppDataHour);
    file.writeFloat(OptionsSettings, QStringLiteral("StnDataHour"), s.StnDataHour);
    // Kept like every other option, so that what the operator sets stays set.
    writeBool("SkipSensorAlarms", s.SkipSensorAlarms);
    writeBool("SaveDataItems", s.SaveDataItems);
    writeBool("UseSpecialLogic", s.UseSpecialLogic);
    writeBool("SendAlarmOnce", s.SendAlarmOnce);
    writeBool("ReInitializeNoSystemData", s.ReInitializeNoSystemData);
    writeInt("RetryMinutes", s.RetryMinutes);
    writeInt("JournalDays", s.JournalDays);
    writeInt("MaxShelveHours", s.MaxShelveHours);
    // Joined with bare commas and no quoting, the form splitTextList splits on read.
    file.writeString(OptionsSettings, QStringLiteral("LimitExemptKinds"),
        s.LimitExemptKinds.join(QLatin1Char(',')));

    // Names are read back trimmed, so they are written trimmed: the sections must match.
    QStringList names;
    // Each group's sections are written as the loop reaches it. AlarmGroups is written last, from
    // the trimmed names in list order.
    for (int i = 0; i < groups.count(); ++i) {
        writeGroup(file, *groups.item(i));
        names.append(groups.item(i)->Name.trimmed());
    }
    file.writeString(Options, QStringLiteral("AlarmGroups"), names.join(QLatin1Char(',')));
}

void TSettingsFile::writeGroup(TProfileFile &file, const TAlarmGrpItem &g)
{
    // The trimmed name names every section, matching the trimmed AlarmGroups entry that read looks
    // them up by.
    const QString name = g.Name.trimmed();
    const QString main = groupSection(name);
    // Each section is erased before its keys are written, so keys no longer written here, such as
    // those of a target no longer in use, do not linger from an earlier save.
    file.eraseSection(main);
    auto flag
        = [&](const char *key, bool value) { file.writeBool(main, QLatin1String(key), value); };
    flag("EnableGroup", g.EnableGroup);
    flag("EnableEmail", g.EnableEmail);
    flag("EnableFax", g.EnableFax);
    flag("EnablePager", g.EnablePager);
    flag("EnableSound", g.EnableSound);
    flag("EnableVoice", g.EnableVoice);
    flag("EnableWebhook", g.EnableWebhook);
    flag("EnableSystem", g.EnableSystem);
    flag("EnableSensor", g.EnableSensor);
    // Sensors are joined with bare commas, as readGroup splits them.
    file.writeString(main, QStringLiteral("Sensors"), g.Sensors.join(QLatin1Char(',')));
    file.writeInteger(main, QStringLiteral("EscalateAfterMinutes"), g.EscalateAfterMinutes);
    file.writeString(main, QStringLiteral("EscalateToGroup"), g.EscalateToGroup.trimmed());

    const QString es = groupSection(name, "EmailSettings");
    file.eraseSection(es);
    const TEmailRec &e = g.Email;
    file.writeInteger(es, QStringLiteral("Type"), e.Type);
    file.writeBool(es, QStringLiteral("EmailEnabled"), e.EmailEnabled);
    file.writeString(es, QStringLiteral("HostName"), e.HostName);
    file.writeInteger(es, QStringLiteral("Port"), e.Port);
    file.writeString(es, QStringLiteral("From"), e.From);
    file.writeString(es, QStringLiteral("To"), e.To);
    file.writeString(es, QStringLiteral("Cc"), e.Cc);
    file.writeInteger(es, QStringLiteral("Authentification"), e.Authentification);
    file.writeString(es, QStringLiteral("UserName"), e.UserName);
    file.writeString(es, QStringLiteral("Password"), e.Password);
    file.writeBool(es, QStringLiteral("UseTLS"), e.UseTLS);

    const QString fs = groupSection(name, "FaxSettings");
    file.eraseSection(fs);
    const TFaxRec &f = g.Fax;
    file.writeInteger(fs, QStringLiteral("Class"), f.Class);
    file.writeBool(fs, QStringLiteral("FaxEnabled"), f.FaxEnabled);
    file.writeString(fs, QStringLiteral("Modem"), f.Modem);
    file.writeString(fs, QStringLiteral("StationID"), f.StationID);
    file.writeString(fs, QStringLiteral("DialPrefix"), f.DialPrefix);
    // Phone goes out as a binary value of UTF-8 lines, each ended by CR LF, the form
    // lineListFromBytes reads back.
    file.writeBinary(fs, QStringLiteral("Phone"), lineListBytes(f.Phone));
    file.writeInteger(fs, QStringLiteral("DialAttemps"), f.DialAttemps);
    file.writeInteger(fs, QStringLiteral("RetryWait"), f.RetryWait);
    file.writeString(fs, QStringLiteral("ModemStr"), f.ModemStr);
    file.writeString(fs, QStringLiteral("FaxHeader"), f.FaxHeader);
    file.writeBool(fs, QStringLiteral("UseFonts"), f.UseFonts);

    const QString header = groupSection(name, "FontHeader");
    file.eraseSection(header);
    writeFont(file, header, f.FontHeader);
    const QString cover = groupSection(name, "FontCover");
    file.eraseSection(cover);
    writeFont(file, cover, f.FontCover);

    const QString ps = groupSection(name, "PagerSettings");
    file.eraseSection(ps);
    const TPagerRec &p = g.Pager;
    file.writeInteger(ps, QStringLiteral("Type"), p.Type);
    file.writeBool(ps, QStringLiteral("PagerEnabled"), p.PagerEnabled);
    file.writeString(ps, QStringLiteral("HostName"), p.HostName);
    file.writeString(ps, QStringLiteral("Port"), p.Port);
    // commaText quotes the entries that need it, so parseCommaText gives back the same list: {"a
    // b", "c"} is written as "a b",c.
    file.writeString(ps, QStringLiteral("PagerID"), commaText(p.PagerID));

    const QString vs = groupSection(name, "VoiceSettings");
    file.eraseSection(vs);
    const TVoiceRec &v = g.Voice;
    file.writeBool(vs, QStringLiteral("VoiceEnabled"), v.VoiceEnabled);
    file.writeString(vs, QStringLiteral("Modem"), v.Modem);
    file.writeString(vs, QStringLiteral("DialPrefix"), v.DialPrefix);
    file.writeInteger(vs, QStringLiteral("DialAttemps"), v.DialAttemps);
    file.writeInteger(vs, QStringLiteral("RetryWait"), v.RetryWait);
    file.writeString(vs, QStringLiteral("ModemStr"), v.ModemStr);
    file.writeString(vs, QStringLiteral("WaveFile"), v.WaveFile);
    file.writeBinary(vs, QStringLiteral("Phone"), lineListBytes(v.Phone));

    // Only the targets in use; the secrets stay in their token files.
    const QString ws = groupSection(name, "WebhookSettings");
    file.eraseSection(ws);
    for (int n = 1; n <= TWebhookRec::MaxTargets; ++n) {
        const TWebhookTarget &t = g.Webhook.Targets[size_t(n - 1)];
        // Targets keep their numbers. If target 2 is unused, its keys are left out, and target 3
        // still reads back into the third slot.
        if (!t.Used())
            continue;
        const QString number = QString::number(n);
        file.writeString(ws, QStringLiteral("Format") + number, t.Format);
        file.writeString(ws, QStringLiteral("URL") + number, t.URL);
        if (!t.TokenFile.isEmpty())
            file.writeString(ws, QStringLiteral("TokenFile") + number, t.TokenFile);
        if (!t.Room.isEmpty())
            file.writeString(ws, QStringLiteral("Room") + number, t.Room);
    }
}
