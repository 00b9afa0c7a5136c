/*
 * Keeps one channel's outbox rows in a list and presents them to Qt item views as a flat table.
 * Rows are found by the job address they store, so state changes and removals all go through
 * RowOf. Every change asserts it runs on the model's own thread and wraps the list edit in the
 * matching begin/end notifications, so attached views stay in step.
 */
#include "notify/TOutboxModel.h"

#include "suite/SuiteLocale.h"

#include <QThread>

TOutboxModel::TOutboxModel(QString textCaption, QObject *parent)
    : QAbstractTableModel(parent)
    , m_textCaption(std::move(textCaption))
{ }

// A linear search that only compares addresses and never dereferences them; the first match wins.
int TOutboxModel::RowOf(const void *job) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].Job == job)
            return i;
    return -1;
}

void TOutboxModel::AddRow(const Row &row)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // New rows always go to the end, so the rows stay in the order AddRow was called.
    const int at = int(m_rows.size());
    beginInsertRows({}, at, at);
    m_rows.append(row);
    endInsertRows();
}

bool TOutboxModel::SetRowState(const void *job, const QString &state)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const int at = RowOf(job);
    if (at < 0)
        return false;
    // An unchanged state returns true without emitting anything, sparing views a repaint.
    if (m_rows[at].State == state)
        return true;
    m_rows[at].State = state;
    // Without the State column no view shows the state, so only the stored text changes.
    if (m_stateColumn)
        emit dataChanged(index(at, StateColumn), index(at, StateColumn), { Qt::DisplayRole });
    return true;
}

bool TOutboxModel::RemoveRowOf(const void *job)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const int at = RowOf(job);
    if (at < 0)
        return false;
    beginRemoveRows({}, at, at);
    m_rows.removeAt(at);
    endRemoveRows();
    return true;
}

void TOutboxModel::RemoveRowsOf(const QSet<const void *> &jobs)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (jobs.isEmpty())
        return;
    // Remove runs of neighbouring rows from the end, so the indexes ahead stay valid.
    int end = int(m_rows.size());
    // Example: with rows A B C D E and jobs {B, C, E}, the first pass removes rows 4..4 (E), the
    // next skips D and removes rows 1..2 (B C), and the last skips A and stops once end reaches 0.
    while (end > 0) {
        while (end > 0 && !jobs.contains(m_rows[end - 1].Job))
            --end;
        int begin = end;
        while (begin > 0 && jobs.contains(m_rows[begin - 1].Job))
            --begin;
        if (begin == end)
            break;
        beginRemoveRows({}, begin, end - 1);
        m_rows.remove(begin, end - begin);
        endRemoveRows();
        end = begin;
    }
}

void TOutboxModel::Clear()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_rows.isEmpty())
        return;
    // A reset rather than a remove signal, so views drop all their indexes at once.
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

QString TOutboxModel::TimeText(const QDateTime &queuedAt)
{
    return SuiteLocale::current().shortDateLongTime(queuedAt);
}

int TOutboxModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TOutboxModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // StateColumn equals the number of columns before it, so without the State column the table
    // has four.
    return m_stateColumn ? ColumnCount : StateColumn;
}

QVariant TOutboxModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows[index.row()];
    if (role == Qt::DecorationRole && index.column() == SeqColumn)
        return m_decoration;
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case SeqColumn:
            return QString::number(row.Seq);
        case PriorityColumn:
            return QString::number(row.Priority);
        case TextColumn:
            // Only the shown text is cut to DisplayLimit characters; the row keeps the whole text.
            return row.Text.size() > DisplayLimit ? row.Text.left(DisplayLimit) : row.Text;
        case TimeColumn:
            return TimeText(row.QueuedAt);
        case StateColumn:
            return m_stateColumn ? QVariant(row.State) : QVariant();
        default:
            break;
        }
    }
    return {};
}

QVariant TOutboxModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case SeqColumn:
        return QStringLiteral("Seq");
    case PriorityColumn:
        return QStringLiteral("Priority");
    case TextColumn:
        return m_textCaption;
    case TimeColumn:
        return QStringLiteral("Time");
    case StateColumn:
        return m_stateColumn ? QVariant(QStringLiteral("State")) : QVariant();
    default:
        return {};
    }
}

Qt::ItemFlags TOutboxModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
