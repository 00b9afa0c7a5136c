#pragma once

#include "core/TConsoleObserver.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <vector>

// The alarms waiting to be escalated: an alarm that a group with an escalation was notified of
// goes to the next group once the group's EscalateAfterMinutes have passed, unless it was
// acknowledged first. An alarm is known by its text: the scheduler takes alarms before the
// Alarms list gives them their ids, and the text (time stamp, station, sensor, kind, value) is
// what both hold unchanged; alarms of identical texts are acknowledged together anyway.
//
// Window thread only: it listens to the console's acknowledgements.
class TEscalations final : public TConsoleObserver
{
public:
    struct Entry
    {
        QString Text; // the alarm's own text, as the Alarms list shows it
        quint8 Kind = 0xff;
        QString Station;
        QString Sensor;
        QString Group; // the group that was notified and escalates
        int Minutes = 0; // since the alarm was first notified, when this one falls due
        QDateTime Due; // UTC
    };

    // Texts are compared up to this length: the scheduler notifies no more of an alarm's text.
    static constexpr int TextCompared = 4096;

    // The alarm waits for acknowledgement until entry.Due; an alarm that already waits on that
    // group keeps its time.
    void Start(Entry entry);
    // The entries due at now, taken out.
    std::vector<Entry> TakeDue(const QDateTime &now);
    int Count() const { return int(m_waiting.size()); }

    void AlarmsAcknowledged(const QList<Alarm> &alarms) override;

private:
    QHash<QString, Entry> m_waiting; // by group and text
};
