/*
 * Turns a voice call into its journal record and back. ToJournal packs the modem, number, dial
 * attempts, retry wait and wave file into a compact JSON payload and names the number as the one
 * queued target. FromJournal reads those fields back, and refuses a record of another channel or
 * one whose payload is not a JSON object.
 */
#include "notify/voice/TVoiceJobItem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

TJournalJob TVoiceJobItem::ToJournal() const
{
    const TVoiceRec &s = Settings;
    const QJsonObject payload { { "modem", s.Modem }, { "number", s.CallNumber },
        { "dialAttempts", s.DialAttemps }, { "retryWait", s.RetryWait },
        { "waveFile", s.WaveFile } };
    TJournalJob job = JournalRecord(JobChannel::Voice);
    job.AlarmText = Message;
    job.Payload = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    job.Targets.append({ s.CallNumber, JobState::Queued, {} });
    return job;
}

std::optional<TVoiceJobItem> TVoiceJobItem::FromJournal(const TJournalJob &record, QString *error)
{
    const QJsonDocument doc = QJsonDocument::fromJson(record.Payload);
    if (record.Channel != JobChannel::Voice || !doc.isObject()) {
        if (error)
            *error = QStringLiteral("the voice call's record cannot be read");
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    TVoiceJobItem job;
    job.TakeJournalRecord(record);
    job.Message = record.AlarmText;
    TVoiceRec &s = job.Settings;
    s.Modem = o.value("modem").toString();
    s.CallNumber = o.value("number").toString();
    s.Phone = QStringList { s.CallNumber };
    // A missing or non-numeric field keeps the default-constructed value, since toInt falls back
    // to its argument.
    s.DialAttemps = o.value("dialAttempts").toInt(s.DialAttemps);
    s.RetryWait = o.value("retryWait").toInt(s.RetryWait);
    s.WaveFile = o.value("waveFile").toString();
    return job;
}
