#pragma once

#include "core/TConsoleObserver.h"

#include <QDateTime>
#include <QList>
#include <QString>

// What the web face reads of the console: a narrow, read-only view, asked on the window thread
// at each request. TConsoleStatusReader reads the running console; benchmarks and unit tests
// give their own.
class TWebStatusSource
{
public:
    struct Server
    {
        QString App; // "NBSetup", "NBDecode", ...
        bool Connected = false;
        QDateTime LastNotice; // invalid: nothing heard yet
    };
    struct DataStore
    {
        QString Name;
        QString Status; // "OK", "FAIL", or empty before its first check
    };
    struct Outbox
    {
        TConsoleObserver::Channel Channel;
        int Waiting = 0; // every job in the queue
        int Retrying = 0; // of those, tried before
        int Failed = 0; // given up
    };

    // The console's part in a redundant pair: Role "single" without a pair, else "leader",
    // "standby" or "alone", with the lease's epoch and the console that holds it.
    struct Pair
    {
        QString Role = QStringLiteral("single");
        qint64 Epoch = 0;
        QString Leader;
        bool InPair() const { return Role != QLatin1String("single"); }
    };

    virtual ~TWebStatusSource() = default;

    // The Alarms list (unacknowledged) or the Acked Alarms list: its length, and a row in the
    // list's own order (row 0 at the top).
    virtual int AlarmCount(bool acknowledged) const = 0;
    virtual TConsoleObserver::Alarm AlarmAt(bool acknowledged, int row) const = 0;
    // Whether the newest alarms are at the top (row 0) of the list; else at the bottom.
    virtual bool NewestOnTop(bool acknowledged) const = 0;

    // The suite servers the console subscribes to, the setup server first.
    virtual QList<Server> Servers() const = 0;
    virtual QList<DataStore> DataStores() const = 0;
    virtual QList<Outbox> Outboxes() const = 0;
    // Empty once the setup server and the decoders in use are subscribed; else why not.
    virtual QString NotReadyReason() const = 0;
    // Values waiting in the intake buffer, and open DDE conversations.
    virtual qint64 IntakeQueueValues() const = 0;
    virtual int DdeConversations() const = 0;
    // More alarms came than an operator can handle (over 10 in 10 minutes).
    virtual bool InFlood() const { return false; }
    virtual Pair PairRole() const { return {}; }
};
