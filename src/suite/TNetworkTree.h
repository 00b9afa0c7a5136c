#pragma once

#include "suite/TNetworkSource.h"

#include <QObject>
#include <QStandardItemModel>
#include <QStringList>
#include <memory>
#include <vector>

// The network's computers as a read-only tree: one top-level node per source (kind Network),
// below it the domains (Domain), below those the computers (Computer). Refresh asks the sources
// one after the other, each without blocking the thread, adds each computer as it comes and sorts
// the tree when all have answered. Names the operator typed are kept under a node of their own.
class TNetworkTree final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TNetworkTree)

public:
    enum Kind
    {
        Network = 0,
        Domain = 1,
        Computer = 2,
        Share = 3
    };
    static constexpr int KindRole = Qt::UserRole + 1;
    static inline const QString TypedSource = QStringLiteral("Other computers");
    static inline const QString TypedDomain = QStringLiteral("Typed names");

    explicit TNetworkTree(QObject *parent = nullptr);
    ~TNetworkTree() override;

    // The sources of a suite console: the suite configuration's nodes and mDNS.
    static std::unique_ptr<TNetworkTree> ForSuite(QObject *parent = nullptr);

    void AddSource(std::unique_ptr<TNetworkSource> source);

    // Clears the tree and starts an enumeration; false (and nothing done) while one runs.
    bool Refresh();
    bool IsRunning() const { return m_running; }

    // Adds a computer name the operator typed (kept across refreshes) and returns its node;
    // an invalid index for a name that is not a computer name.
    QModelIndex AddTypedName(const QString &computer);
    // A host name or IPv4 address: letters, digits, '.', '-' and '_' (a bus address carries it
    // as it is, so nothing else may reach one).
    static bool IsComputerName(const QString &name);

    QStandardItemModel &Model() { return m_model; }
    static Kind KindOf(const QModelIndex &index);
    // The computers listed now, as "source/domain/computer", in tree order.
    QStringList Paths() const;

signals:
    // The enumeration has finished (also after a failure).
    void done();
    // One source's enumeration stopped early; what it found stays.
    void enumerationFailed(const QString &source, const QString &error);

private:
    void startSource(std::size_t index);
    QStandardItem *child(QStandardItem *parent, const QString &text, Kind kind);
    QStandardItem *addComputer(const QString &source, const QString &domain, const QString &name);

    QStandardItemModel m_model;
    std::vector<std::unique_ptr<TNetworkSource>> m_sources;
    QStringList m_typed;
    bool m_running = false;
    std::size_t m_current = 0;
};
