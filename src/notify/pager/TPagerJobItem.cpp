/*
 * Converts a pager job to and from the journal's row and derives its targets and its server key.
 * ToJournal puts the settings into a compact JSON payload with a version beside the alarm text and
 * the targets; FromJournal checks the row's channel and the payload's shape, reads the settings
 * back and keeps the row's targets when it has any.
 */
#include "notify/pager/TPagerJobItem.h"

#include "notify/pager/TSnppClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Written into every payload as "version".
constexpr int PayloadVersion = 1;

} // namespace

QList<TJournalTarget> TPagerJobItem::TargetsOf(const TPagerRec &settings)
{
    QList<TJournalTarget> targets;
    for (const QString &entry : settings.PagerID) {
        // Each entry is cut to its wire form, at most MaxPagerIdLength long; an entry that comes
        // back empty yields no target, so blank lines give none.
        const QString id = TSnppClient::CommandArgument(entry, TSnppClient::MaxPagerIdLength);
        if (!id.isEmpty())
            targets.append({ id, JobState::Queued, {} });
    }
    return targets;
}

QString TPagerJobItem::ServerKey() const
{
    // HostName "SNPP-A" with Port "444 " gives "snpp-a:444", the same key as "snpp-a" with "444".
    return Settings.HostName.trimmed().toLower() + QLatin1Char(':') + Settings.Port.trimmed();
}

TJournalJob TPagerJobItem::ToJournal() const
{
    const TPagerRec &s = Settings;
    // The ids go in as the settings hold them, blank lines included; the targets carry the wire
    // forms.
    const QJsonObject settings { { QStringLiteral("type"), s.Type },
        { QStringLiteral("enabled"), s.PagerEnabled }, { QStringLiteral("host"), s.HostName },
        { QStringLiteral("port"), s.Port },
        { QStringLiteral("ids"), QJsonArray::fromStringList(s.PagerID) } };
    const QJsonObject payload { { QStringLiteral("version"), PayloadVersion },
        { QStringLiteral("settings"), settings } };

    TJournalJob job = JournalRecord(JobChannel::Pager);
    job.AlarmText = Message;
    job.Payload = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    job.Targets = Targets;
    return job;
}

std::optional<TPagerJobItem> TPagerJobItem::FromJournal(const TJournalJob &job, QString *error)
{
    if (job.Channel != JobChannel::Pager) {
        *error = QStringLiteral("Not a pager job: its channel is \"%1\"").arg(job.Channel);
        return std::nullopt;
    }
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(job.Payload, &parse);
    if (!document.isObject()) {
        *error = QStringLiteral("The pager job's payload is not a JSON object: %1")
                     .arg(parse.error == QJsonParseError::NoError ? QStringLiteral("not an object")
                                                                  : parse.errorString());
        return std::nullopt;
    }
    const QJsonObject payload = document.object();
    if (!payload.value(QStringLiteral("settings")).isObject()) {
        *error = QStringLiteral("The pager job's payload has no settings");
        return std::nullopt;
    }
    const QJsonObject settings = payload.value(QStringLiteral("settings")).toObject();

    TPagerJobItem item;
    item.TakeJournalRecord(job);
    item.Message = job.AlarmText;
    TPagerRec &s = item.Settings;
    const TPagerRec defaults;
    // A missing or mistyped "type" or "enabled" falls back to a default TPagerRec's value; host,
    // port and ids come back empty when missing.
    s.Type = settings.value(QStringLiteral("type")).toInt(defaults.Type);
    s.PagerEnabled = settings.value(QStringLiteral("enabled")).toBool(defaults.PagerEnabled);
    s.HostName = settings.value(QStringLiteral("host")).toString();
    s.Port = settings.value(QStringLiteral("port")).toString();
    // Entries that are not strings become empty strings.
    for (const QJsonValue &id : settings.value(QStringLiteral("ids")).toArray())
        s.PagerID.append(id.toString());
    // The journal's targets carry what became of each id; a row without them starts afresh.
    item.Targets = job.Targets.isEmpty() ? TargetsOf(s) : job.Targets;
    return item;
}
