#pragma once

#include "core/TConsoleObserver.h"
#include "model/TAlarmItem.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QStringList>

// One of the console's line lists (status view, Alarms, Acked Alarms): text lines, row 0 at the
// top. An alarm line keeps its alarm's kind, station and sensor beside its text, unchanged: the
// list shows the line in its kind's colours (TAlarmKindPalette) and a filter selects by station
// or sensor. An acknowledged alarm tells who acknowledged it, when and with which comment as its
// tool tip ("Acknowledged by anna at 2026-05-04 10:00:00: gauge flushed"); the line shown stays
// the alarm's own text, as the day's alarm log has it. The window shows it; the console core
// changes it on the window thread only.
class TConsoleLineList final : public QAbstractListModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TConsoleLineList)

public:
    enum Role
    {
        KindRole = Qt::UserRole + 1, // quint8, AlarmKind::None for a plain line
        StationRole,
        SensorRole,
        ShelvedRole // bool: the alarm's station or sensor was shelved (shown, not notified)
    };

    struct Entry
    {
        QString Text;
        quint8 Kind = AlarmKind::None;
        QString Station {};
        QString Sensor {};
        qint64 Id = 0; // the alarm's journal id; 0 for a plain line
        QDateTime Raised {}; // when the alarm reached the list; invalid for a plain line
        // Once acknowledged: who, when, and the comment given (the line's text stays as it is).
        QString AckOperator {};
        QDateTime AckedAt {};
        QString AckComment {};
        bool Shelved = false; // shelved when raised: shown and logged, not notified

        // The alarm as the console announces it to the faces.
        TConsoleObserver::Alarm Announced() const
        {
            return { Id, Raised, Kind, Station, Sensor, Text, AckOperator, AckedAt, AckComment };
        }
    };

    explicit TConsoleLineList(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    int Count() const { return int(m_lines.size()); }
    const QString &Line(int row) const { return m_lines.at(row).Text; }
    const Entry &At(int row) const { return m_lines.at(row); }
    QStringList Lines() const;
    const QList<Entry> &Entries() const { return m_lines; }

    void InsertTop(const QString &line);
    void InsertTop(const Entry &entry);
    // Several lines at once, the first of them ending up at the top.
    void InsertTop(const QStringList &newestFirst);
    void InsertTop(const QList<Entry> &newestFirst);
    void Append(const QString &line);
    void Append(const Entry &entry);
    void Append(const QStringList &lines);
    void Append(const QList<Entry> &entries);
    void Remove(int row);
    // Keeps the top count lines.
    void Truncate(int count);
    // Removes the top count lines.
    void DropTop(int count);
    void Clear();

private:
    QList<Entry> m_lines;
};
