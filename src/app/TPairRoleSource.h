#pragma once

#include "journal/JournalRecords.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

class TNotifyJournal;

// What a console of a redundant pair hears from the journal they share: which role it has now
// (the leader sends the notifications, the standby only shows and sounds, a console that lost
// the shared journal goes on alone on a local one), and what the other console's operators did
// (acknowledgements, shelves), which this console follows without writing the journal again.
// The pair's journal facade stands behind it; tests drive it by hand.
//
// The signals come on the window thread; CurrentRole, Epoch and Holder may be asked from any
// thread.
class TPairRoleSource : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TPairRoleSource)

public:
    enum class Role
    {
        Leader, // holds the lease: sends
        Standby, // another console holds it: sends nothing
        Alone // the shared journal cannot be reached: a local one, sends everything
    };
    Q_ENUM(Role)

    explicit TPairRoleSource(QObject *parent = nullptr)
        : QObject(parent)
    { }
    ~TPairRoleSource() override = default;

    // The journal the console, the scheduler and the channels hold (the facade itself); it
    // lives as long as this.
    virtual TNotifyJournal &Journal() = 0;
    virtual Role CurrentRole() const = 0;
    // The lease's epoch and holder as last seen (0 and empty before the first election).
    virtual qint64 Epoch() const = 0;
    virtual QString Holder() const = 0;
    // [Journal] LeaseSeconds: how long a silent leader keeps the lease.
    virtual int LeaseSeconds() const { return 5; }

    // "leader", "standby", "alone": how the faces and the audit trail name a role.
    static QString RoleName(Role role)
    {
        switch (role) {
        case Role::Leader:
            return QStringLiteral("leader");
        case Role::Standby:
            return QStringLiteral("standby");
        case Role::Alone:
            return QStringLiteral("alone");
        }
        return {};
    }

signals:
    // The role changed (or the lease moved on to another epoch); reason says why when the
    // shared journal was lost.
    void roleChanged(
        TPairRoleSource::Role role, qint64 epoch, const QString &holder, const QString &reason);
    // The other console's operator acknowledged these alarms (journal ids).
    void alarmsAcknowledged(
        const QList<qint64> &ids, const QDateTime &at, const QString &by, const QString &comment);
    // The other console shelved a station or sensor, or changed a shelf.
    void shelfSaved(const TJournalShelf &shelf);
    // The other console ended the shelf of target.
    void shelfRemoved(const QString &target);
};
