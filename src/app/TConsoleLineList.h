#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QStringList>

// One of the console's line lists (status view, Alarms, Acked Alarms): plain text lines, row 0 at
// the top. The window shows it; the console core changes it on the window thread only.
class TConsoleLineList final : public QAbstractListModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TConsoleLineList)

public:
    explicit TConsoleLineList(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    int Count() const { return int(m_lines.size()); }
    const QString &Line(int row) const { return m_lines.at(row); }
    QStringList Lines() const { return m_lines; }

    void InsertTop(const QString &line);
    // Several lines at once, the first of them ending up at the top.
    void InsertTop(const QStringList &newestFirst);
    void Append(const QString &line);
    void Append(const QStringList &lines);
    void Remove(int row);
    // Keeps the top count lines.
    void Truncate(int count);
    // Removes the top count lines.
    void DropTop(int count);
    void Clear();

private:
    QStringList m_lines;
};
