#pragma once

#include "core/TConsoleObserver.h"
#include "core/TOperatorCommands.h"
#include "journal/JournalRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

class TWebRecorder;
class TWebStatusSource;

// The JSON answers of the web face's API (/api/v1/...). The alarm object is the one the web
// hooks and the MQTT publisher send too.
class TWebApi final
{
public:
    // Who answers: /api/v1/status's version, node and start time.
    struct Identity
    {
        QString Version;
        QString Node;
        QDateTime Started;
    };

    // {"unacknowledged": [...], "acknowledged": [...]}, each list in the console's order; with
    // limit >= 0 only the newest limit alarms of each list.
    static QByteArray Alarms(const TWebStatusSource &source, int limit = -1);
    // {"id", "time", "kind", "station", "sensor", "text"}, and for an acknowledged alarm
    // "acknowledged_by", "acknowledged_at" and "comment".
    static QJsonObject Alarm(const TConsoleObserver::Alarm &alarm);
    // {"audit": [{"time", "operator", "action", "target", "comment"}, ...]}, oldest first.
    static QByteArray Audit(const QList<TJournalAudit> &records);
    // {"shelved": [{"target", "since", "until", "operator", "reason"}, ...]}.
    static QByteArray Shelved(const QList<TShelfCommands::Shelf> &shelves);
    // version, node, started, servers, datastores, outboxes, status_lines, role (and in a
    // pair epoch and leader).
    static QByteArray Status(
        const TWebStatusSource &source, const TWebRecorder &recorder, const Identity &identity);
    // ISO 8601 with the offset from UTC ("2024-05-01T10:00:00+02:00"); null for an invalid time.
    static QJsonValue Time(const QDateTime &time);
};
