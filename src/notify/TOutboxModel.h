#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

// The rows of one channel's outbox list: one row per queued job, in the order the jobs were
// queued, with the columns "Seq", "Priority", the channel's own column ("Fax", "Message" or
// "Page") and "Time", and for the channels that retry (e-mail, pager) a fifth, "State": what
// became of the job so far ("Waiting", "Sending", "Retry at 12:01:30 (try 3)", "Sent", ...).
// Each row refers to its job by the job's address.
//
// Changed only on the thread the model lives on (the window thread), under the channel's lock;
// views attach to it with setModel() and follow its change signals.
class TOutboxModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TOutboxModel)

public:
    enum Column
    {
        SeqColumn,
        PriorityColumn,
        TextColumn,
        TimeColumn,
        StateColumn, // only where ShowStateColumn() was called
        ColumnCount
    };

    // Longest text a row shows; the job itself keeps the whole text.
    static constexpr int DisplayLimit = 512;

    struct Row
    {
        int Seq = 0;
        int Priority = 0;
        QString Text; // the alarm text, or the fax document's file name
        QDateTime QueuedAt;
        const void *Job = nullptr;
        QString State; // what the "State" column shows
    };

    explicit TOutboxModel(QString textCaption, QObject *parent = nullptr);

    QString TextCaption() const { return m_textCaption; }
    // Adds the "State" column (before any view attaches).
    void ShowStateColumn() { m_stateColumn = true; }
    bool HasStateColumn() const { return m_stateColumn; }
    // What the first column shows in front of every row (the window's channel icon).
    void SetRowDecoration(const QVariant &decoration) { m_decoration = decoration; }

    int Count() const { return int(m_rows.size()); }
    const Row &RowAt(int index) const { return m_rows[index]; }
    // The row of a job; -1 when the job has none.
    int RowOf(const void *job) const;

    void AddRow(const Row &row);
    // Shows state in the job's row; false when the job has none.
    bool SetRowState(const void *job, const QString &state);
    // Removes the job's row; false when it has none.
    bool RemoveRowOf(const void *job);
    // Removes the rows of all these jobs in one pass.
    void RemoveRowsOf(const QSet<const void *> &jobs);
    void Clear();

    // What the "Time" column shows for a queue time.
    static QString TimeText(const QDateTime &queuedAt);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QString m_textCaption;
    QVariant m_decoration;
    bool m_stateColumn = false;
    QList<Row> m_rows;
};
