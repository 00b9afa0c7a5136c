#pragma once

#include "core/TWebhookRec.h"
#include "journal/JournalRecords.h"
#include "notify/TNotifyJob.h"
#include "notify/webhook/TWebhookFormat.h"

#include <optional>

// One post to one web hook target: the event (an alarm raised or acknowledged) and a copy of
// the target taken when it was made. TxnId follows from the journal id and the making time
// (MakeTxnId), so that a retried or resumed Matrix message is the same transaction, shown once.
struct TWebhookJobItem : TNotifyJob
{
    TWebhookTarget Target;
    TWebhookFormat::Event Event;
    QString TxnId;
    bool Repost = false; // an Alertmanager alert posted again: not journaled, tried once
    int State = 0; // TSenderJobState
    int Outcome = 0; // TSenderOutcome once finished

    // "nb<journal id>-<made, ms since 1970>"; a random one for a job the journal does not hold.
    static QString MakeTxnId(qint64 journalId, const QDateTime &made);

    QString ServerKey() const { return TWebhookFormat::ServerKey(Target.URL); }
    // The target as lines and the journal name it (no path: it may be the hook's secret).
    QString Shown() const { return TWebhookFormat::Shown(Target); }
    // What the outbox row shows.
    QString RowText() const;

    // The job as the journal keeps it: the alarm text, one target (Shown) and a JSON payload
    // with the target and the event (docs/webhooks.md).
    TJournalJob ToJournal() const;
    static std::optional<TWebhookJobItem> FromJournal(const TJournalJob &job, QString *error);
};
