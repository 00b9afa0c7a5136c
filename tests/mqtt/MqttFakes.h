/*
 * Fakes that serve the status the MQTT publisher reads and the operator commands its
 * acknowledgement path calls. Tests set the two public fields of FakeStatus to shape each status
 * message, and read FakeCommands::Acks to see which acknowledgements reached the console.
 */
#pragma once

// Stand-ins for the console around the MQTT publisher: its status (what the status topic
// carries) and its operator's commands (what an acknowledgement from the broker calls).

#include "core/TOperatorCommands.h"
#include "web/TWebStatusSource.h"

class FakeStatus final : public TWebStatusSource
{
public:
    // Only the unacknowledged count can be set through Unacknowledged; the acknowledged count is
    // always zero.
    int AlarmCount(bool acked) const override { return acked ? 0 : Unacknowledged; }
    TConsoleObserver::Alarm AlarmAt(bool, int) const override { return {}; }
    // True for the unacknowledged list and false for the acknowledged one.
    bool NewestOnTop(bool acked) const override { return !acked; }
    QList<Server> Servers() const override { return ServerList; }
    QList<DataStore> DataStores() const override { return {}; }
    QList<Outbox> Outboxes() const override { return {}; }
    QString NotReadyReason() const override { return {}; }
    qint64 IntakeQueueValues() const override { return 0; }
    int DdeConversations() const override { return 0; }

    int Unacknowledged = 0;
    QList<Server> ServerList;
};

class FakeCommands final : public TOperatorCommands
{
public:
    struct Ack
    {
        QList<qint64> Ids;
        QString Comment;
        QString Operator;
    };
    Outcome Acknowledge(
        const QList<qint64> &ids, const QString &comment, const QString &operatorName) override
    {
        Acks.append({ ids, comment, operatorName });
        // Records every call in Acks, duplicates included, and answers with true, an empty second
        // value and the number of ids given, so two ids give 2.
        return { true, {}, int(ids.size()) };
    }
    Outcome Shelve(const QString &, int, const QString &, const QString &) override { return {}; }
    Outcome Unshelve(const QString &, const QString &) override { return {}; }
    QList<Shelf> Shelved() const override { return {}; }

    QList<Ack> Acks;
};
