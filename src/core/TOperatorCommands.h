#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// What an operator may do from any face of the console (the window, the automation object, the
// web page, an MQTT command): acknowledge alarms by their ids with a comment, and shelve or
// unshelve a station ("RIV1") or a sensor ("RIV1.HH"). Every command names its operator and is
// recorded in the audit trail. Window thread only.
class TShelfCommands
{
public:
    // The outcome of a command: Ok, or the reason it was refused (for the caller to show), and
    // how many things it acted on.
    struct Outcome
    {
        bool Ok = true;
        QString Error;
        int Count = 0;
    };
    // One shelved station or sensor.
    struct Shelf
    {
        QString Target;
        QDateTime Since;
        QDateTime Until;
        QString Operator;
        QString Reason;
    };

    virtual ~TShelfCommands() = default;
    // Shelves target for minutes (1 to [OptionsSettings] MaxShelveHours * 60) with a reason.
    virtual Outcome Shelve(const QString &target, int minutes, const QString &reason,
        const QString &operatorName)
        = 0;
    virtual Outcome Unshelve(const QString &target, const QString &operatorName) = 0;
    // What is shelved now, soonest to expire first.
    virtual QList<Shelf> Shelved() const = 0;
};

class TOperatorCommands : public TShelfCommands
{
public:
    // Acknowledges the alarms of the Alarms list with these ids (ids not there are left out of
    // Count; none there at all is refused).
    virtual Outcome Acknowledge(
        const QList<qint64> &ids, const QString &comment, const QString &operatorName)
        = 0;
};
