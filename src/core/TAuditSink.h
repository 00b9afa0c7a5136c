#pragma once

#include <QString>

// Where an operator's action is recorded (the journal and the day's audit file): who did what to
// which target, and why. Actions: "acknowledge", "shelve", "unshelve", "unshelve-expired",
// "escalate", "settings". The system itself is the operator "NBAlarm" (expiry, escalation).
// Window thread only.
class TAuditSink
{
public:
    virtual ~TAuditSink() = default;
    virtual void Audit(const QString &operatorName, const QString &action, const QString &target,
        const QString &comment)
        = 0;
};
