#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// What the notification journal keeps: the alarms raised and the notification jobs of every
// channel, each job with the outcome of each of its targets.

// One alarm as the Alarms list showed it.
struct TJournalAlarm
{
    qint64 Id = 0; // the journal's row; 0 until recorded
    QDateTime Raised;
    quint8 Kind = 0;
    QString Station;
    QString Sensor;
    QString Text;
    bool Acknowledged = false;
    QDateTime AcknowledgedAt; // invalid while not acknowledged
    QString AcknowledgedBy {}; // the operator; empty while not acknowledged or not known
    QString AckComment {};
};

// The states of a job. Queued: waiting for its first or next try. Sending: claimed by a sender
// (a job found in this state at start was cut off mid-try). Sent, Failed (given up) and
// Cancelled (Clear Notifications) are final.
namespace JobState {
inline const QString Queued = QStringLiteral("queued");
inline const QString Sending = QStringLiteral("sending");
inline const QString Sent = QStringLiteral("sent");
inline const QString Failed = QStringLiteral("failed");
inline const QString Cancelled = QStringLiteral("cancelled");
} // namespace JobState

// The channels' names as the journal stores them.
namespace JobChannel {
inline const QString Email = QStringLiteral("email");
inline const QString Pager = QStringLiteral("pager");
inline const QString Fax = QStringLiteral("fax");
inline const QString Voice = QStringLiteral("voice");
inline const QString Webhook = QStringLiteral("webhook");
} // namespace JobChannel

// One target of a job (a pager id, a fax number, the recipients of an e-mail, a called number)
// and what became of it.
struct TJournalTarget
{
    QString Target;
    QString State = JobState::Queued; // queued (not reached yet), sent or failed
    QString Error; // the last reason it failed
};

// One notification job. Payload is what the channel's sender needs to send it again after a
// restart, as the channel encodes it (no secret: a password is taken from the group again).
struct TJournalJob
{
    qint64 Id = 0; // the journal's row; 0 until recorded
    QString Channel; // JobChannel
    QString Group; // the alarm group's name
    int Seq = 0; // the channel's sequence number when it was queued
    int Priority = 0;
    QString AlarmText; // the alarm that caused it (the fax document's lines for a fax)
    QDateTime AlarmRaised; // invalid when not known
    QByteArray Payload;
    QList<TJournalTarget> Targets;
    QString State = JobState::Queued;
    int Attempts = 0;
    QDateTime NextTry; // invalid: at once
    QString LastError;
    QDateTime Created;
    QDateTime Finished; // invalid while not final
    // What makes the job the same on both consoles of a pair (a hash of the channel, group,
    // targets and the alarm's text); empty for jobs of several alarms. Only the shared journal
    // keeps one job per key; the local file stores it and never compares it.
    QString Key;
    // Set by RecordJobs when the shared journal already had a job of this Key: Id and State are
    // then that job's, and the caller does not queue it again (it is done, or pending for
    // whoever leads).
    bool Existing = false;
};

// What one try of a job came to, as its sender records it.
struct TJournalAttempt
{
    qint64 JobId = 0;
    QString State; // queued (another try follows at NextTry), sent or failed
    QDateTime NextTry;
    QString Error;
    QList<TJournalTarget> Targets; // the outcome of each target tried so far (all of them)
};

// One operator action of the audit trail.
struct TJournalAudit
{
    qint64 Id = 0;
    QDateTime Time;
    QString Operator;
    QString Action;
    QString Target;
    QString Comment;
};

// One shelved station or sensor, kept so that it outlives a restart.
struct TJournalShelf
{
    QString Target;
    QDateTime Since;
    QDateTime Until;
    QString Operator;
    QString Reason;
};
