#pragma once

#include "journal/TJournalSettings.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QThread;
class QTimer;

// The lease of a redundant pair: the one row (epoch, holder, renewed) in the shared journal that
// says which console leads. It runs on a thread of its own with a connection of its own, so that
// a busy window thread never delays a renewal and a hung database never freezes the window.
//
// Every RenewIntervalMs (a second, or a third of a short lease) the leader renews it
// (renewed = now() WHERE epoch = its epoch); any other console reads it and, when it is older
// than LeaseSeconds by the database's clock, takes it in one statement with epoch + 1. The epoch
// is the fencing token that ClaimJob checks.
//
// The lease also knows by its own monotonic clock when it may no longer lead: LeaseSeconds less
// a margin after the last renewal was sent. From then on Leads() is false and state() Standby at
// once, before the database says so (a console frozen, or cut off mid-statement, sends nothing
// more). A renewal that fails (the database gone) makes it Unreachable and tells onLost; it then
// tries again every RetryMs and, once it reaches the database, runs beforeJoining (the merge of
// what was written alone) before it takes part again.
class TJournalLease final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TJournalLease)

public:
    enum class State
    {
        Unknown, // not yet elected (started, or joining again)
        Leader,
        Standby,
        Unreachable
    };
    Q_ENUM(State)

    // On the lease's thread: true when the console may take part (reason otherwise).
    using JoinStep = std::function<bool(QString &reason)>;
    // On the lease's thread: the database cannot be reached (reason).
    using LostStep = std::function<void(const QString &reason)>;

    static constexpr int RetryMs = 1000;

    explicit TJournalLease(TJournalSettings settings, QObject *parent = nullptr);
    ~TJournalLease() override;

    // Starts the thread; the first round runs at once.
    void Start(JoinStep beforeJoining = {}, LostStep onLost = {});
    // Ends the thread (blocking) and closes its connection. A leader stops leading; the lease
    // runs out on the database LeaseSeconds later.
    void Stop();
    bool IsRunning() const;

    // Thread-safe. Leader only while the lease is still held by the local clock.
    State state() const;
    bool Leads() const;
    // The epoch and holder last seen (the own epoch while leading).
    qint64 epoch() const;
    QString holder() const;
    // The epoch to claim jobs with: the own epoch while Leads(), else 0.
    qint64 LeadEpoch() const;
    // Why the lease is Unreachable (empty otherwise).
    QString reason() const;
    int RenewIntervalMs() const { return m_renewMs; }
    // How long after a renewal was sent the lease still counts as held here.
    int LocalHoldMs() const { return m_holdMs; }

    // Thread-safe: another connection found the database unreachable. Leading ends at once; the
    // next round connects again and joins again (beforeJoining).
    void Rejoin(const QString &reason);
    // Tests: no renewal and no statement at all while frozen (a console stopped by SIGSTOP).
    void SetFrozen(bool frozen) { m_frozen = frozen; }

signals:
    // Emitted on the lease's thread when state, epoch or holder change.
    void changed();

private:
    void round();
    bool openConnection(QString &reason);
    void closeConnection();
    bool elect(QString &reason);
    void set(State state, qint64 epoch, const QString &holder, const QString &reason = {});
    void lost(const QString &reason);

    const TJournalSettings m_settings;
    const int m_leaseMs;
    const int m_renewMs;
    const int m_holdMs;
    const QString m_connectionName;
    std::unique_ptr<QThread> m_thread;
    QTimer *m_timer = nullptr; // lives on m_thread, deleted with it
    JoinStep m_beforeJoining;
    LostStep m_onLost;

    QElapsedTimer m_clock; // monotonic
    std::atomic<qint64> m_holdUntil = 0; // m_clock's ms; 0: not held
    std::atomic<bool> m_frozen = false;
    std::atomic<bool> m_rejoin = false;
    // The lease's thread only.
    bool m_connected = false;
    bool m_needJoin = true;
    qint64 m_ownEpoch = 0;
    qint64 m_lastTry = -RetryMs;

    mutable QMutex m_lock; // guards what follows
    State m_state = State::Unknown;
    qint64 m_epoch = 0;
    QString m_holder;
    QString m_reason;
};
