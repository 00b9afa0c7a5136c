#pragma once

#include "core/TOperatorCommands.h"
#include "core/TShelfCheck.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <atomic>
#include <memory>

class QTimer;
class TAuditSink;
class TConsoleServices;
class TNotifyJournal;
struct TAppSettings;
struct TJournalShelf;

// What the operators shelved: stations ("RIV1") and sensors ("RIV1.HH") whose alarms are still
// evaluated, logged and shown (in the "Shelved" state) but make no notification and no sound
// and count against no rate limit, until the shelf's time is up. Each shelf is kept in the
// journal, so that it outlives a restart, and every shelve and unshelve (by hand or at expiry)
// is an audit record and a status line.
//
// The commands and the expiry run on the window thread. IsShelved may be asked from any thread:
// it reads an immutable set of the shelved names that every change replaces as a whole.
class TShelving final : public QObject, public TShelfCommands, public TShelfCheck
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TShelving)

public:
    static constexpr int ExpiryCheckMs = 1000;
    static constexpr int MaxTargetLength = 64;
    // The operator of the shelves that end by themselves.
    static inline const QString SystemOperator = QStringLiteral("NBAlarm");

    static inline const QString ShelvedText
        = QStringLiteral("Shelved %1 for %2 min, until %3, by %4: %5");
    static inline const QString UnshelvedText = QStringLiteral("Unshelved %1 by %2");
    static inline const QString ExpiredText = QStringLiteral("Unshelved %1: its shelf expired");
    static inline const QString NoTargetText
        = QStringLiteral("Name a station (RIV1) or a sensor (RIV1.HH) to shelve");
    static inline const QString BadTargetText = QStringLiteral("Not a station or sensor name: %1");
    static inline const QString MinutesText = QStringLiteral("A shelf lasts 1 to %1 minutes");
    static inline const QString NotShelvedText = QStringLiteral("%1 is not shelved");
    static inline const QString JournalErrorText
        = QStringLiteral("ERROR: The journal could not keep the shelf of %1: it ends at a restart");

    TShelving(const TAppSettings &settings, TConsoleServices &console, QObject *parent = nullptr);
    ~TShelving() override;

    // Where shelves and unshelves are recorded (not owned; outlives this); null: nowhere.
    void SetAuditSink(TAuditSink *audit) { m_audit = audit; }
    // Where the shelves are kept (not owned; may be null: kept in memory only).
    void SetJournal(TNotifyJournal *journal) { m_journal = journal; }
    // At start: takes the shelves the journal kept; those that expired meanwhile are unshelved.
    void Load();

    // --- TShelfCommands ---

    Outcome Shelve(const QString &target, int minutes, const QString &reason,
        const QString &operatorName) override;
    Outcome Unshelve(const QString &target, const QString &operatorName) override;
    QList<Shelf> Shelved() const override;

    // --- TShelfCheck (any thread) ---

    bool IsShelved(const QString &station, const QString &sensor) const override;

    // Unshelves every shelf whose time is up; how many. The expiry timer calls it.
    int ExpireDue();

    // The other console of a pair shelved a station or sensor (or changed its shelf), or ended
    // a shelf: taken over here with its status line, without writing the journal or the audit
    // trail again. A shelf that cannot be read, or one whose time is up, is ignored.
    void FollowSaved(const TJournalShelf &shelf);
    void FollowRemoved(const QString &target);

private:
    using Names = QSet<QString>;
    static QString key(const QString &target) { return target.toUpper(); }
    void remove(const QString &key, const QString &operatorName, bool expired);
    // Replaces the set that IsShelved reads, and runs the expiry timer while anything is shelved.
    void publish();

    const TAppSettings &m_settings;
    TAuditSink *m_audit = nullptr;
    TConsoleServices &m_console;
    TNotifyJournal *m_journal = nullptr;
    QMap<QString, Shelf> m_shelves; // by upper-case target
    std::atomic<std::shared_ptr<const Names>> m_names;
    QTimer *m_expiry; // child
};
