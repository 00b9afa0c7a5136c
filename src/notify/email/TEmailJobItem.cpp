/*
 * Converts an e-mail job to and from its journal form and builds the two strings the senders key
 * on. ToJournal puts the alarm text in AlarmText and the recipients in the single target. It
 * writes the subject, the Message-ID and ten settings fields as compact JSON with a version
 * number. FromJournal reverses this after checking the channel and the JSON shape. Missing numbers
 * and flags take a default TEmailRec's values, and an invalid Message-ID is replaced. Any settings
 * field not written keeps its default in a restored job.
 */
#include "notify/email/TEmailJobItem.h"

#include "notify/email/TMailMessage.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Written into every payload as "version"; FromJournal does not read it back.
constexpr int PayloadVersion = 1;

} // namespace

QString TEmailJobItem::ServerKey() const
{
    // Trimmed and lower-cased, so " Mail.Example.com" and "mail.example.com" on port 25 both give
    // "mail.example.com:25".
    return Settings.HostName.trimmed().toLower() + QLatin1Char(':')
        + QString::number(Settings.Port);
}

QString TEmailJobItem::Recipients() const
{
    QStringList lists;
    // Blank lists are skipped: To "a@b" alone gives "a@b", while To "a@b" with Cc "c@d" gives
    // "a@b; c@d".
    for (const QString &list : { Settings.To.trimmed(), Settings.Cc.trimmed() })
        if (!list.isEmpty())
            lists.append(list);
    return lists.join(QStringLiteral("; "));
}

TJournalJob TEmailJobItem::ToJournal() const
{
    const TEmailRec &s = Settings;
    const QJsonObject settings { { QStringLiteral("type"), s.Type },
        { QStringLiteral("enabled"), s.EmailEnabled }, { QStringLiteral("host"), s.HostName },
        { QStringLiteral("port"), s.Port }, { QStringLiteral("from"), s.From },
        { QStringLiteral("to"), s.To }, { QStringLiteral("cc"), s.Cc },
        { QStringLiteral("auth"), s.Authentification }, { QStringLiteral("user"), s.UserName },
        { QStringLiteral("useTls"), s.UseTLS } };
    const QJsonObject payload { { QStringLiteral("version"), PayloadVersion },
        { QStringLiteral("subject"), Subject }, { QStringLiteral("messageId"), MessageId },
        { QStringLiteral("settings"), settings } };

    // JournalRecord fills the fields shared by every channel; the lines after it add the e-mail
    // parts.
    TJournalJob job = JournalRecord(JobChannel::Email);
    job.AlarmText = Message;
    job.Payload = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    // One target covers all recipients, so the journal tracks the job as a whole, not per address.
    job.Targets = { TJournalTarget { Recipients(), JobState::Queued, {} } };
    return job;
}

std::optional<TEmailJobItem> TEmailJobItem::FromJournal(const TJournalJob &job, QString *error)
{
    // error is dereferenced on every failure path without a check, so callers must pass a valid
    // pointer.
    if (job.Channel != JobChannel::Email) {
        *error = QStringLiteral("Not an e-mail job: its channel is \"%1\"").arg(job.Channel);
        return std::nullopt;
    }
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(job.Payload, &parse);
    // fromJson gives a null document on a parse error, and a valid JSON array is not an object
    // either; parse.error still being NoError tells the second case apart.
    if (!document.isObject()) {
        *error = QStringLiteral("The e-mail job's payload is not a JSON object: %1")
                     .arg(parse.error == QJsonParseError::NoError ? QStringLiteral("not an object")
                                                                  : parse.errorString());
        return std::nullopt;
    }
    const QJsonObject payload = document.object();
    if (!payload.value(QStringLiteral("settings")).isObject()) {
        *error = QStringLiteral("The e-mail job's payload has no settings");
        return std::nullopt;
    }
    const QJsonObject settings = payload.value(QStringLiteral("settings")).toObject();

    TEmailJobItem item;
    // Restores the shared fields that JournalRecord wrote, before the e-mail fields are filled in.
    item.TakeJournalRecord(job);
    item.Message = job.AlarmText;
    item.Subject = payload.value(QStringLiteral("subject")).toString();
    item.MessageId = payload.value(QStringLiteral("messageId")).toString();
    TEmailRec &s = item.Settings;
    const TEmailRec defaults;
    // Missing or wrongly typed values fall back to the default TEmailRec's, so rows lacking a key
    // still load; string fields become empty instead.
    s.Type = settings.value(QStringLiteral("type")).toInt(defaults.Type);
    s.EmailEnabled = settings.value(QStringLiteral("enabled")).toBool(defaults.EmailEnabled);
    s.HostName = settings.value(QStringLiteral("host")).toString();
    s.Port = settings.value(QStringLiteral("port")).toInt(defaults.Port);
    s.From = settings.value(QStringLiteral("from")).toString();
    s.To = settings.value(QStringLiteral("to")).toString();
    s.Cc = settings.value(QStringLiteral("cc")).toString();
    s.Authentification = settings.value(QStringLiteral("auth")).toInt(defaults.Authentification);
    s.UserName = settings.value(QStringLiteral("user")).toString();
    s.UseTLS = settings.value(QStringLiteral("useTls")).toBool(defaults.UseTLS);
    // IsMessageId rejects an empty string, so a payload without "messageId" also gets a new id
    // here.
    if (!TMailMessage::IsMessageId(item.MessageId))
        item.MessageId = TMailMessage::NewMessageId(s); // an older or damaged row: a new one
    return item;
}
