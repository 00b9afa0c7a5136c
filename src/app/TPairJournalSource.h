#pragma once

#include "app/TPairRoleSource.h"

#include <memory>

class TPairJournal;

// The pair's shared journal as the console hears it: the journal facade of src/journal, its role
// and the other console's acknowledgements and shelves, passed on as they come.
class TPairJournalSource final : public TPairRoleSource
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TPairJournalSource)

public:
    explicit TPairJournalSource(std::unique_ptr<TPairJournal> journal, QObject *parent = nullptr);
    ~TPairJournalSource() override;

    TNotifyJournal &Journal() override;
    Role CurrentRole() const override;
    qint64 Epoch() const override;
    QString Holder() const override;
    int LeaseSeconds() const override;

private:
    std::unique_ptr<TPairJournal> m_journal;
};
