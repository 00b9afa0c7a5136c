/*
 * Converts a web hook job to and from the journal's record and gives its outbox text and Matrix
 * transaction id. ToJournal writes the target and event as a versioned compact JSON payload, next
 * to the alarm text and one queued target. FromJournal reads them back, taking the text and group
 * from the record's own fields rather than the payload. It rebuilds TxnId from the record's id and
 * creation time, so a resumed job reuses the same transaction.
 */
#include "notify/webhook/TWebhookJobItem.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace {

// Written into every payload as "version".
constexpr int PayloadVersion = 1;

} // namespace

QString TWebhookJobItem::RowText() const
{
    return (Event.Acknowledged ? QStringLiteral("[acknowledged] ") : QString()) + Shown()
        + QStringLiteral(": ") + Event.Text;
}

TJournalJob TWebhookJobItem::ToJournal() const
{
    const TWebhookFormat::Event &e = Event;
    const QJsonObject target { { QStringLiteral("format"), Target.Format },
        { QStringLiteral("url"), Target.URL }, { QStringLiteral("tokenFile"), Target.TokenFile },
        { QStringLiteral("room"), Target.Room } };
    // The event's text and group are not in this object; the text travels in the record's
    // AlarmText.
    const QJsonObject event { { QStringLiteral("id"), e.Id }, { QStringLiteral("kind"), e.Kind },
        { QStringLiteral("station"), e.Station }, { QStringLiteral("sensor"), e.Sensor },
        { QStringLiteral("node"), e.Node },
        { QStringLiteral("startsAt"), e.StartsAt.toUTC().toString(Qt::ISODateWithMs) },
        { QStringLiteral("endsAt"),
            e.EndsAt.isValid() ? e.EndsAt.toUTC().toString(Qt::ISODateWithMs) : QString() },
        { QStringLiteral("acknowledged"), e.Acknowledged },
        { QStringLiteral("pageUrl"), e.PageUrl } };
    const QJsonObject payload { { QStringLiteral("version"), PayloadVersion },
        { QStringLiteral("target"), target }, { QStringLiteral("event"), event } };

    TJournalJob job = JournalRecord(JobChannel::Webhook);
    job.AlarmText = e.Text;
    job.AlarmRaised = e.StartsAt;
    job.Payload = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    // The journal gets exactly one target, named by Shown and starting as Queued.
    job.Targets = { TJournalTarget { Shown(), JobState::Queued, {} } };
    return job;
}

std::optional<TWebhookJobItem> TWebhookJobItem::FromJournal(const TJournalJob &job, QString *error)
{
    if (job.Channel != JobChannel::Webhook) {
        *error = QStringLiteral("Not a web hook job: its channel is \"%1\"").arg(job.Channel);
        return std::nullopt;
    }
    // A payload that is not JSON yields an empty object and fails the check below.
    const QJsonDocument document = QJsonDocument::fromJson(job.Payload);
    const QJsonObject payload = document.object();
    if (!payload.value(QStringLiteral("target")).isObject()
        || !payload.value(QStringLiteral("event")).isObject()) {
        *error = QStringLiteral("The web hook job's payload has no target or event");
        return std::nullopt;
    }
    const QJsonObject target = payload.value(QStringLiteral("target")).toObject();
    const QJsonObject event = payload.value(QStringLiteral("event")).toObject();

    TWebhookJobItem item;
    item.TakeJournalRecord(job);
    // The same id and creation time give the same transaction: id 42 made at 5000 ms gives
    // "nb42-5000".
    item.TxnId = MakeTxnId(job.Id, job.Created);
    item.Target.Format = target.value(QStringLiteral("format")).toString();
    item.Target.URL = target.value(QStringLiteral("url")).toString();
    item.Target.TokenFile = target.value(QStringLiteral("tokenFile")).toString();
    item.Target.Room = target.value(QStringLiteral("room")).toString();
    TWebhookFormat::Event &e = item.Event;
    e.Id = event.value(QStringLiteral("id")).toString();
    e.Kind = quint8(event.value(QStringLiteral("kind")).toInt());
    e.Station = event.value(QStringLiteral("station")).toString();
    e.Sensor = event.value(QStringLiteral("sensor")).toString();
    e.Text = job.AlarmText;
    e.Group = job.Group;
    e.Node = event.value(QStringLiteral("node")).toString();
    e.StartsAt = QDateTime::fromString(
        event.value(QStringLiteral("startsAt")).toString(), Qt::ISODateWithMs);
    e.EndsAt = QDateTime::fromString(
        event.value(QStringLiteral("endsAt")).toString(), Qt::ISODateWithMs);
    e.Acknowledged = event.value(QStringLiteral("acknowledged")).toBool();
    e.PageUrl = event.value(QStringLiteral("pageUrl")).toString();
    // The format is checked after every field is read; an unknown one rejects the whole job.
    if (!TWebhookFormat::Parse(item.Target.Format)) {
        *error = QStringLiteral("The web hook job names no known format");
        return std::nullopt;
    }
    return item;
}

QString TWebhookJobItem::MakeTxnId(qint64 journalId, const QDateTime &made)
{
    // A journal id of 0 gets a random UUID-based id, which a later call cannot reproduce.
    if (journalId == 0)
        return QStringLiteral("nb") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    return QStringLiteral("nb%1-%2").arg(journalId).arg(made.toMSecsSinceEpoch());
}
