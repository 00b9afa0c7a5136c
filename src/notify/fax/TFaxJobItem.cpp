/*
 * Turns a fax job into a journal record and back. The fax settings, the document's file name and
 * its lines travel as a compact JSON payload, and each phone number becomes a target that carries
 * its state. ToJournal and FromJournal use the same key names and the same font sub-object, so a
 * record written by one reads back through the other. When a key is missing on reading, a default
 * TFaxRec's value or empty text stays in place.
 */
#include "notify/fax/TFaxJobItem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonObject fontObject(const TFaxRec::Font &f)
{
    // Writes the four font fields under the keys that fontFrom reads.
    return { { "name", f.Name }, { "size", f.Size }, { "charset", f.Charset },
        { "style", f.Style } };
}

TFaxRec::Font fontFrom(const QJsonObject &o)
{
    TFaxRec::Font f;
    // A key that is absent or of the wrong type keeps the default Font's value, so an empty object
    // yields a default font.
    f.Name = o.value("name").toString(f.Name);
    f.Size = o.value("size").toInt(f.Size);
    f.Charset = o.value("charset").toInt(f.Charset);
    f.Style = o.value("style").toInt(f.Style);
    return f;
}

} // namespace

TJournalJob TFaxJobItem::ToJournal() const
{
    const TFaxRec &s = Settings;
    const QJsonObject payload { { "file", FaxFile }, { "lines", QJsonArray::fromStringList(Lines) },
        { "class", s.Class }, { "modem", s.Modem }, { "stationId", s.StationID },
        { "dialPrefix", s.DialPrefix }, { "phone", QJsonArray::fromStringList(s.Phone) },
        { "dialAttempts", s.DialAttemps }, { "retryWait", s.RetryWait },
        { "modemString", s.ModemStr }, { "header", s.FaxHeader }, { "useFonts", s.UseFonts },
        { "fontHeader", fontObject(s.FontHeader) }, { "fontCover", fontObject(s.FontCover) } };
    TJournalJob job = JournalRecord(JobChannel::Fax);
    // AlarmText holds the lines joined by newlines; for example, {"A","B"} becomes "A\nB".
    job.AlarmText = Lines.join(QLatin1Char('\n'));
    job.Payload = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    // There is one target per phone number, in order, so Targets[i] matches Settings.Phone[i]. A
    // number beyond NumberStates is targeted as Queued; with three numbers and one state, the last
    // two are Queued.
    for (qsizetype i = 0; i < s.Phone.size(); ++i)
        job.Targets.append(
            { s.Phone[i], i < NumberStates.size() ? NumberStates[i] : JobState::Queued, {} });
    return job;
}

std::optional<TFaxJobItem> TFaxJobItem::FromJournal(const TJournalJob &record, QString *error)
{
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(record.Payload, &parse);
    // A record of another channel, or a payload that is not a JSON object, is refused; the parse
    // error itself is not passed on.
    if (record.Channel != JobChannel::Fax || !doc.isObject()) {
        if (error)
            *error = QStringLiteral("the fax job's record cannot be read");
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    TFaxJobItem job;
    job.TakeJournalRecord(record);
    job.FaxFile = o.value("file").toString();
    job.Lines = o.value("lines").toVariant().toStringList();
    TFaxRec &s = job.Settings;
    // A job read back from the journal is always fax-enabled, since the payload carries no such
    // key.
    s.FaxEnabled = true;
    s.Class = o.value("class").toInt(s.Class);
    s.Modem = o.value("modem").toString();
    s.StationID = o.value("stationId").toString(s.StationID);
    s.DialPrefix = o.value("dialPrefix").toString();
    s.Phone = o.value("phone").toVariant().toStringList();
    s.DialAttemps = o.value("dialAttempts").toInt(s.DialAttemps);
    s.RetryWait = o.value("retryWait").toInt(s.RetryWait);
    s.ModemStr = o.value("modemString").toString();
    s.FaxHeader = o.value("header").toString(s.FaxHeader);
    s.UseFonts = o.value("useFonts").toBool();
    s.FontHeader = fontFrom(o.value("fontHeader").toObject());
    s.FontCover = fontFrom(o.value("fontCover").toObject());
    // States are rebuilt per phone number by position, the inverse of ToJournal. Numbers without a
    // target in the record read as Queued, so those numbers are sent again.
    for (qsizetype i = 0; i < s.Phone.size(); ++i)
        job.NumberStates.append(
            i < record.Targets.size() ? record.Targets[i].State : JobState::Queued);
    return job;
}
