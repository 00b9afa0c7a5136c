#pragma once

#include "app/TPairRoleSource.h"

#include <QMutex>
#include <atomic>
#include <memory>
#include <utility>

// The console's view (TPairRoleSource) of a pair's journal facade: owns the facade, which is
// the journal, and passes its signals on. Facade is a TNotifyJournal and a QObject with
//   enum Role { Leader, Standby, Alone } (scoped or not), Role CurrentRole() const,
//   roleChanged(Role, qint64 epoch, const QString &holder, const QString &reason),
//   alarmsAcknowledged(QList<qint64>, QDateTime, QString, QString),
//   shelfSaved(TJournalShelf), shelfRemoved(QString),
// all on the window thread but CurrentRole. The epoch and holder are those of the last
// roleChanged (0 and empty before the first).
template<class Facade> class TPairRoleAdapter final : public TPairRoleSource
{
    using FacadeRole = decltype(std::declval<const Facade &>().CurrentRole());

public:
    TPairRoleAdapter(std::unique_ptr<Facade> facade, int leaseSeconds)
        : m_facade(std::move(facade))
        , m_leaseSeconds(leaseSeconds)
    {
        Facade *f = m_facade.get();
        QObject::connect(f, &Facade::roleChanged, this,
            [this](FacadeRole role, qint64 epoch, const QString &holder, const QString &reason) {
                m_epoch = epoch;
                {
                    QMutexLocker lock(&m_holderLock);
                    m_holder = holder;
                }
                emit roleChanged(map(role), epoch, holder, reason);
            });
        QObject::connect(f, &Facade::alarmsAcknowledged, this,
            [this](const QList<qint64> &ids, const QDateTime &at, const QString &by,
                const QString &comment) { emit alarmsAcknowledged(ids, at, by, comment); });
        QObject::connect(f, &Facade::shelfSaved, this,
            [this](const TJournalShelf &shelf) { emit shelfSaved(shelf); });
        QObject::connect(f, &Facade::shelfRemoved, this,
            [this](const QString &target) { emit shelfRemoved(target); });
    }
    ~TPairRoleAdapter() override
    {
        // The facade's signals stop before this goes.
        QObject::disconnect(m_facade.get(), nullptr, this, nullptr);
    }

    TNotifyJournal &Journal() override { return *m_facade; }
    Role CurrentRole() const override { return map(m_facade->CurrentRole()); }
    qint64 Epoch() const override { return m_epoch; }
    QString Holder() const override
    {
        QMutexLocker lock(&m_holderLock);
        return m_holder;
    }
    int LeaseSeconds() const override { return m_leaseSeconds; }
    Facade &Pair() const { return *m_facade; }

private:
    static Role map(FacadeRole role)
    {
        if (role == FacadeRole(Facade::Role::Leader))
            return Role::Leader;
        if (role == FacadeRole(Facade::Role::Alone))
            return Role::Alone;
        return Role::Standby;
    }

    std::unique_ptr<Facade> m_facade;
    const int m_leaseSeconds;
    std::atomic<qint64> m_epoch { 0 };
    mutable QMutex m_holderLock;
    QString m_holder;
};
