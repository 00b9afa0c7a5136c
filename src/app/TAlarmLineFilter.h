#pragma once

#include <QSortFilterProxyModel>

class TConsoleLineList;

// The Alarms list as the window shows it: every line, or, while a filter text is set, the lines
// whose station, sensor or "station.sensor" holds that text (ignoring case). A line that names
// no station or sensor (the system alarms other than a station's no-data alarm) is hidden while
// a filter is set. Hiding acknowledges nothing: the lines stay in the list, in their order.
class TAlarmLineFilter final : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TAlarmLineFilter)

public:
    explicit TAlarmLineFilter(TConsoleLineList &lines, QObject *parent = nullptr);

    void SetText(const QString &text);
    QString Text() const { return m_text; }
    bool IsActive() const { return !m_text.isEmpty(); }

    int Shown() const { return rowCount(); }
    int Total() const;
    // "Showing 3 of 50" while a filter is set, else empty.
    QString ShowingText() const;

    // The rows of the whole list behind rows of this one.
    QList<int> SourceRows(const QModelIndexList &indexes) const;

signals:
    // After lines came, went or the filter changed.
    void countsChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    TConsoleLineList &m_lines;
    QString m_text;
};
