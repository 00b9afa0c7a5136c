/*
 * Turns the console's status, alarm lists, audit records and shelves into compact JSON for the web
 * API. Empty texts become null through text(), and times go through Time(), which writes ISO text
 * with the time's own offset or null. Status and Alarms read a TWebStatusSource at the moment of
 * the call; Status also reads the recorder's status lines.
 */
#include "web/TWebApi.h"

#include "model/TAlarmItem.h"
#include "web/TWebRecorder.h"
#include "web/TWebStatusSource.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Only fields passed through here turn "" into null; fields inserted directly stay empty strings.
QJsonValue text(const QString &value)
{
    return value.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

// A negative limit, or one not below the count, returns every row. Otherwise the newest rows are
// kept: with 10 rows and a limit of 3, rows 0 to 2 when the newest is on top, else rows 7 to 9. A
// limit of 0 gives an empty list.
QJsonArray alarmList(const TWebStatusSource &source, bool acknowledged, int limit)
{
    const int count = source.AlarmCount(acknowledged);
    int first = 0;
    int last = count; // one past
    if (limit >= 0 && limit < count) {
        if (source.NewestOnTop(acknowledged))
            last = limit;
        else
            first = count - limit;
    }
    QJsonArray list;
    for (int row = first; row < last; ++row)
        list.append(TWebApi::Alarm(source.AlarmAt(acknowledged, row)));
    return list;
}

} // namespace

QJsonValue TWebApi::Time(const QDateTime &time)
{
    if (!time.isValid())
        return QJsonValue::Null;
    // Converting to a fixed offset equal to its own keeps the instant and wall time, and makes the
    // ISO text end in that offset.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

QJsonObject TWebApi::Alarm(const TConsoleObserver::Alarm &alarm)
{
    QJsonObject object {
        { QStringLiteral("id"), alarm.Id },
        { QStringLiteral("time"), Time(alarm.Raised) },
        { QStringLiteral("kind"), text(AlarmKind::Name(alarm.Kind)) },
        { QStringLiteral("station"), text(alarm.Station) },
        { QStringLiteral("sensor"), text(alarm.Sensor) },
        { QStringLiteral("text"), alarm.Text },
    };
    // Unacknowledged alarms lack the three acknowledgement keys entirely rather than carrying
    // nulls.
    if (!alarm.AckOperator.isEmpty()) {
        object.insert(QStringLiteral("acknowledged_by"), alarm.AckOperator);
        object.insert(QStringLiteral("acknowledged_at"), Time(alarm.AckedAt));
        object.insert(QStringLiteral("comment"), text(alarm.AckComment));
    }
    return object;
}

QByteArray TWebApi::Audit(const QList<TJournalAudit> &records)
{
    QJsonArray list;
    for (const TJournalAudit &record : records)
        list.append(QJsonObject { { QStringLiteral("time"), Time(record.Time) },
            { QStringLiteral("operator"), record.Operator },
            { QStringLiteral("action"), record.Action },
            { QStringLiteral("target"), record.Target },
            { QStringLiteral("comment"), text(record.Comment) } });
    // The array is wrapped in an object under "audit".
    return QJsonDocument(QJsonObject { { QStringLiteral("audit"), list } })
        .toJson(QJsonDocument::Compact);
}

QByteArray TWebApi::Shelved(const QList<TShelfCommands::Shelf> &shelves)
{
    QJsonArray list;
    for (const TShelfCommands::Shelf &shelf : shelves)
        list.append(QJsonObject { { QStringLiteral("target"), shelf.Target },
            { QStringLiteral("since"), Time(shelf.Since) },
            { QStringLiteral("until"), Time(shelf.Until) },
            { QStringLiteral("operator"), shelf.Operator },
            { QStringLiteral("reason"), text(shelf.Reason) } });
    return QJsonDocument(QJsonObject { { QStringLiteral("shelved"), list } })
        .toJson(QJsonDocument::Compact);
}

QByteArray TWebApi::Alarms(const TWebStatusSource &source, int limit)
{
    // The limit applies to each list separately, so up to twice the limit alarms are returned.
    const QJsonObject answer {
        { QStringLiteral("unacknowledged"), alarmList(source, false, limit) },
        { QStringLiteral("acknowledged"), alarmList(source, true, limit) },
    };
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

QByteArray TWebApi::Status(
    const TWebStatusSource &source, const TWebRecorder &recorder, const Identity &identity)
{
    QJsonArray servers;
    for (const TWebStatusSource::Server &server : source.Servers())
        servers.append(QJsonObject { { QStringLiteral("app"), server.App },
            { QStringLiteral("connected"), server.Connected },
            { QStringLiteral("last_notice"), Time(server.LastNotice) } });
    QJsonArray stores;
    for (const TWebStatusSource::DataStore &store : source.DataStores())
        stores.append(QJsonObject { { QStringLiteral("name"), store.Name },
            { QStringLiteral("status"), text(store.Status) } });
    QJsonObject outboxes;
    for (const TWebStatusSource::Outbox &outbox : source.Outboxes())
        outboxes.insert(QLatin1String(TConsoleObserver::ChannelName(outbox.Channel)),
            QJsonObject { { QStringLiteral("waiting"), outbox.Waiting },
                { QStringLiteral("retrying"), outbox.Retrying },
                { QStringLiteral("failed"), outbox.Failed } });
    QJsonArray lines;
    for (const TWebRecorder::StatusLine &line : recorder.StatusLines())
        lines.append(QJsonObject { { QStringLiteral("time"), line.Time },
            { QStringLiteral("text"), line.Text }, { QStringLiteral("error"), line.Error } });

    const TWebStatusSource::Pair pair = source.PairRole();
    QJsonObject answer {
        { QStringLiteral("version"), identity.Version },
        { QStringLiteral("node"), identity.Node },
        { QStringLiteral("started"), Time(identity.Started) },
        { QStringLiteral("ready"), source.NotReadyReason().isEmpty() },
        { QStringLiteral("flood"), source.InFlood() },
        { QStringLiteral("servers"), servers },
        { QStringLiteral("datastores"), stores },
        { QStringLiteral("outboxes"), outboxes },
        { QStringLiteral("unacknowledged_alarms"), source.AlarmCount(false) },
        { QStringLiteral("acknowledged_alarms"), source.AlarmCount(true) },
        { QStringLiteral("status_lines"), lines },
        { QStringLiteral("role"), pair.Role },
    };
    // "epoch" and "leader" are present only for a console in a pair; "role" is always present.
    if (pair.InPair()) {
        answer.insert(QStringLiteral("epoch"), pair.Epoch);
        answer.insert(QStringLiteral("leader"), text(pair.Leader));
    }
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}
