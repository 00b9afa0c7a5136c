#include "app/TConsoleLineList.h"

TConsoleLineList::TConsoleLineList(QObject *parent)
    : QAbstractListModel(parent)
{ }

int TConsoleLineList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant TConsoleLineList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size() || role != Qt::DisplayRole)
        return {};
    return m_lines.at(index.row());
}

void TConsoleLineList::InsertTop(const QString &line)
{
    beginInsertRows({}, 0, 0);
    m_lines.prepend(line);
    endInsertRows();
}

void TConsoleLineList::InsertTop(const QStringList &newestFirst)
{
    if (newestFirst.isEmpty())
        return;
    beginInsertRows({}, 0, int(newestFirst.size()) - 1);
    // QList keeps free room at its front: prepending is cheap, copying the list is not.
    for (auto it = newestFirst.crbegin(); it != newestFirst.crend(); ++it)
        m_lines.prepend(*it);
    endInsertRows();
}

void TConsoleLineList::Append(const QString &line)
{
    const int row = int(m_lines.size());
    beginInsertRows({}, row, row);
    m_lines.append(line);
    endInsertRows();
}

void TConsoleLineList::Append(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    const int first = int(m_lines.size());
    beginInsertRows({}, first, first + int(lines.size()) - 1);
    m_lines.append(lines);
    endInsertRows();
}

void TConsoleLineList::Remove(int row)
{
    if (row < 0 || row >= m_lines.size())
        return;
    beginRemoveRows({}, row, row);
    m_lines.removeAt(row);
    endRemoveRows();
}

void TConsoleLineList::Truncate(int count)
{
    count = qMax(0, count);
    if (count >= m_lines.size())
        return;
    beginRemoveRows({}, count, int(m_lines.size()) - 1);
    m_lines.resize(count);
    endRemoveRows();
}

void TConsoleLineList::DropTop(int count)
{
    count = qMin(count, int(m_lines.size()));
    if (count <= 0)
        return;
    beginRemoveRows({}, 0, count - 1);
    m_lines.remove(0, count);
    endRemoveRows();
}

void TConsoleLineList::Clear()
{
    if (m_lines.isEmpty())
        return;
    beginResetModel();
    m_lines.clear();
    endResetModel();
}
