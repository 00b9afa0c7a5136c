/*
 * A flat Qt list model over a QList of Entry rows, with row 0 at the top. data serves the text, a
 * tool tip for acknowledged or shelved alarms, the custom kind, station, sensor and shelf roles,
 * and colours and fonts taken from the kind's tint. Every change is wrapped in the matching
 * begin/end insert, remove or reset calls so attached views stay in step. A bulk insert or removal
 * sends one notification for the whole range.
 */
#include "app/TConsoleLineList.h"

#include "app/TAlarmKindPalette.h"

#include <QBrush>
#include <QFont>

namespace {

// Each line becomes an Entry holding only its text, so it has kind None, id 0 and no station or
// sensor.
QList<TConsoleLineList::Entry> plain(const QStringList &lines)
{
    QList<TConsoleLineList::Entry> entries;
    entries.reserve(lines.size());
    for (const QString &line : lines)
        entries.append({ line });
    return entries;
}

} // namespace

TConsoleLineList::TConsoleLineList(QObject *parent)
    : QAbstractListModel(parent)
{ }

int TConsoleLineList::rowCount(const QModelIndex &parent) const
{
    // The list is flat: any valid parent has no children.
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant TConsoleLineList::data(const QModelIndex &index, int role) const
{
    // A row past the end gives an empty variant instead of an out-of-range access.
    if (!index.isValid() || index.row() >= m_lines.size())
        return {};
    const Entry &entry = m_lines.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return entry.Text;
    case Qt::ToolTipRole:
        // Acknowledgement takes precedence over the shelf note; a line that is neither has no tool
        // tip.
        if (entry.AckOperator.isEmpty())
            return entry.Shelved ? QStringLiteral("Shelved: shown and logged, not notified")
                                 : QVariant();
        // An empty comment makes the third argument empty, so the text then ends with the time.
        return QStringLiteral("Acknowledged by %1 at %2%3")
            .arg(entry.AckOperator,
                entry.AckedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                entry.AckComment.isEmpty() ? QString() : QStringLiteral(": ") + entry.AckComment);
    case KindRole:
        return entry.Kind;
    case StationRole:
        return entry.Station;
    case SensorRole:
        return entry.Sensor;
    case ShelvedRole:
        return entry.Shelved;
    case Qt::BackgroundRole:
    case Qt::ForegroundRole:
    case Qt::FontRole: {
        const TAlarmKindPalette::Tint tint = TAlarmKindPalette::ForKind(entry.Kind);
        // A shelved line is italic even when its kind has no tint. Its background and text colours
        // still follow the tint below.
        if (role == Qt::FontRole && entry.Shelved) {
            // A shelved alarm reads as set aside: italic, in its kind's colours.
            QFont italic;
            italic.setItalic(true);
            italic.setBold(TAlarmKindPalette::Bold(tint));
            return italic;
        }
        // With no tint, the view uses its default colours and font.
        if (tint == TAlarmKindPalette::Tint::None)
            return {};
        if (role == Qt::BackgroundRole)
            return QBrush(TAlarmKindPalette::Background(tint));
        if (role == Qt::ForegroundRole)
            return QBrush(TAlarmKindPalette::Text(tint));
        // Only the font role reaches here; a tint without bold leaves the default font.
        if (!TAlarmKindPalette::Bold(tint))
            return {};
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    default:
        return {};
    }
}

QStringList TConsoleLineList::Lines() const
{
    QStringList lines;
    lines.reserve(m_lines.size());
    for (const Entry &entry : m_lines)
        lines.append(entry.Text);
    return lines;
}

void TConsoleLineList::InsertTop(const QString &line)
{
    InsertTop(Entry { line });
}

void TConsoleLineList::InsertTop(const Entry &entry)
{
    beginInsertRows({}, 0, 0);
    m_lines.prepend(entry);
    endInsertRows();
}

void TConsoleLineList::InsertTop(const QStringList &newestFirst)
{
    InsertTop(plain(newestFirst));
}

void TConsoleLineList::InsertTop(const QList<Entry> &newestFirst)
{
    if (newestFirst.isEmpty())
        return;
    // The whole block is announced at once. For example, three entries announce rows 0 to 2 before
    // any is added.
    beginInsertRows({}, 0, int(newestFirst.size()) - 1);
    // QList keeps free room at its front: prepending is cheap, copying the list is not.
    for (auto it = newestFirst.crbegin(); it != newestFirst.crend(); ++it)
        m_lines.prepend(*it);
    endInsertRows();
}

void TConsoleLineList::Append(const QString &line)
{
    Append(Entry { line });
}

void TConsoleLineList::Append(const Entry &entry)
{
    // The new row's index is the current count, one past the last row.
    const int row = int(m_lines.size());
    beginInsertRows({}, row, row);
    m_lines.append(entry);
    endInsertRows();
}

void TConsoleLineList::Append(const QStringList &lines)
{
    Append(plain(lines));
}

void TConsoleLineList::Append(const QList<Entry> &entries)
{
    if (entries.isEmpty())
        return;
    const int first = int(m_lines.size());
    beginInsertRows({}, first, first + int(entries.size()) - 1);
    m_lines.append(entries);
    endInsertRows();
}

void TConsoleLineList::Remove(int row)
{
    // A row outside the list is ignored instead of failing.
    if (row < 0 || row >= m_lines.size())
        return;
    beginRemoveRows({}, row, row);
    m_lines.removeAt(row);
    endRemoveRows();
}

void TConsoleLineList::Truncate(int count)
{
    // A negative count becomes 0, which removes every row. For example, with 10 lines Truncate(4)
    // removes rows 4 to 9.
    count = qMax(0, count);
    if (count >= m_lines.size())
        return;
    beginRemoveRows({}, count, int(m_lines.size()) - 1);
    m_lines.resize(count);
    endRemoveRows();
}

void TConsoleLineList::DropTop(int count)
{
    // A count above the size is clamped to the size; zero or negative does nothing.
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
    // Clearing uses a model reset rather than a row removal, so views reload everything at once.
    beginResetModel();
    m_lines.clear();
    endResetModel();
}
