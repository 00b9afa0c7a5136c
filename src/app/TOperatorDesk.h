#pragma once

#include "app/TConsoleLineList.h"
#include "core/TConsoleObserver.h"
#include "core/TOperatorCommands.h"

#include <QList>
#include <QString>
#include <functional>

class TAuditTrail;
class TConsoleJournal;

// The operator's commands of every face (the window, the automation object, the web page) over
// the console's Alarms and Acked Alarms lists: an acknowledgement moves the alarms as Ack
// Selected does, records who did it and why in the journal and the audit trail, stops the sound
// and announces them. Shelving is forwarded to the shelf keeper the console gives it. Window
// thread only.
class TOperatorDesk final : public TOperatorCommands
{
public:
    static inline const QString NoneToAcknowledgeText
        = QStringLiteral("None of these alarms is waiting for acknowledgement");
    static inline const QString NoShelvingText = QStringLiteral("Shelving is not available");
    static inline const QString AcknowledgeAction = QStringLiteral("acknowledge");

    // What the desk works on: the console's, all outliving it.
    struct Wiring
    {
        TConsoleLineList &Alarms;
        TConsoleLineList &Acked;
        TConsoleJournal &Journal;
        TAuditTrail &Audit;
        TConsoleObserver &Observer;
        std::function<void()> StopSound;
        std::function<void()> TrimAcked; // after lines were added to the Acked Alarms list
    };

    explicit TOperatorDesk(Wiring wiring);
    TOperatorDesk(const TOperatorDesk &) = delete;
    TOperatorDesk &operator=(const TOperatorDesk &) = delete;

    // The shelf keeper (null: Shelve and Unshelve are refused, nothing is shelved).
    void SetShelves(TShelfCommands *shelves) { m_shelves = shelves; }
    TShelfCommands *Shelves() const { return m_shelves; }

    // Ack Selected: the rows of the Alarms list (any order); Ack All: every row. Both stop the
    // sound even when there is nothing to acknowledge. The number acknowledged.
    int AcknowledgeRows(
        const QList<int> &rows, const QString &comment, const QString &operatorName);
    int AcknowledgeAll(const QString &comment, const QString &operatorName);

    // The other console of a pair acknowledged these alarms (journal ids): they move to the
    // Acked Alarms list as acknowledged by operatorName at at, and are announced (their
    // escalations end), but nothing is written to the journal or the audit trail again. The
    // sound stops when any moved. The number moved.
    int FollowAcknowledged(const QList<qint64> &ids, const QDateTime &at,
        const QString &operatorName, const QString &comment);

    // The Alarms list as it is now, row 0 (the newest) first.
    QList<TConsoleObserver::Alarm> Waiting() const;

    // --- TOperatorCommands ---
    Outcome Acknowledge(
        const QList<qint64> &ids, const QString &comment, const QString &operatorName) override;
    Outcome Shelve(const QString &target, int minutes, const QString &reason,
        const QString &operatorName) override;
    Outcome Unshelve(const QString &target, const QString &operatorName) override;
    QList<Shelf> Shelved() const override;

private:
    // Moves the rows (sorted from the bottom up, each once) to the Acked Alarms list, recording
    // the acknowledgement in the journal and the audit trail when record is set.
    int move(const QList<int> &bottomUp, const QString &comment, const QString &operatorName,
        const QDateTime &now, bool record);
    // The rows of the Alarms list that hold these ids, top down.
    QList<int> rowsOf(const QList<qint64> &ids) const;

    Wiring m_wiring;
    TShelfCommands *m_shelves = nullptr;
};
