/*
 * Filters the window's Alarms list by a trimmed text matched against each line's station and
 * sensor, and maps the rows it shows back to the source list so that commands act on the right
 * lines.
 */
#include "app/TAlarmLineFilter.h"

#include "app/TConsoleLineList.h"

TAlarmLineFilter::TAlarmLineFilter(TConsoleLineList &lines, QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_lines(lines)
{
    setSourceModel(&lines);
    for (auto signal : { &QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved })
        connect(&lines, signal, this, &TAlarmLineFilter::countsChanged);
    connect(&lines, &QAbstractItemModel::modelReset, this, &TAlarmLineFilter::countsChanged);
}

void TAlarmLineFilter::SetText(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Trimming first means "Pump " after "Pump" changes nothing and skips a refilter.
    if (trimmed == m_text)
        return;
    m_text = trimmed;
    invalidateRowsFilter();
    emit countsChanged();
}

int TAlarmLineFilter::Total() const
{
    return m_lines.Count();
}

QString TAlarmLineFilter::ShowingText() const
{
    if (!IsActive())
        return {};
    return QStringLiteral("Showing %1 of %2").arg(Shown()).arg(Total());
}

QList<int> TAlarmLineFilter::SourceRows(const QModelIndexList &indexes) const
{
    QList<int> rows;
    rows.reserve(indexes.size());
    for (const QModelIndex &index : indexes) {
        const QModelIndex source = mapToSource(index);
        // Indexes that map to no source row are skipped, so fewer rows may come back than were
        // passed in.
        if (source.isValid())
            rows.append(source.row());
    }
    return rows;
}

bool TAlarmLineFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (m_text.isEmpty())
        return true;
    // Out-of-range rows are rejected before At reads them.
    if (sourceParent.isValid() || sourceRow < 0 || sourceRow >= m_lines.Count())
        return false;
    const TConsoleLineList::Entry &entry = m_lines.At(sourceRow);
    if (entry.Station.isEmpty() && entry.Sensor.isEmpty())
        return false;
    const auto holds
        = [this](const QString &field) { return field.contains(m_text, Qt::CaseInsensitive); };
    // The joined form lets "tank1.le" match station Tank1 with sensor Level, which neither field
    // holds alone.
    return holds(entry.Station) || holds(entry.Sensor)
        || holds(entry.Station + QLatin1Char('.') + entry.Sensor);
}
