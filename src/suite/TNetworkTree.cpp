/*
 * Builds the network tree by running its sources one after another. Refresh seeds the typed names
 * and starts source 0, each source's finished signal starts the next one, and after the last the
 * model is sorted, the running flag cleared and done emitted. Each accepted computer lands under
 * source, domain and computer nodes, which child reuses without regard to case. The tree owns its
 * sources, and m_current tells which one may advance the chain.
 */
#include "suite/TNetworkTree.h"

#include "suite/TAvahiNodeSource.h"
#include "suite/TConfigNodeSource.h"

TNetworkTree::TNetworkTree(QObject *parent)
    : QObject(parent)
{ }

TNetworkTree::~TNetworkTree() = default;

std::unique_ptr<TNetworkTree> TNetworkTree::ForSuite(QObject *parent)
{
    auto tree = std::make_unique<TNetworkTree>(parent);
    // Sources run in the order they were added: the configuration's nodes before mDNS.
    tree->AddSource(std::make_unique<TConfigNodeSource>());
    tree->AddSource(std::make_unique<TAvahiNodeSource>());
    return tree;
}

void TNetworkTree::AddSource(std::unique_ptr<TNetworkSource> source)
{
    TNetworkSource *raw = source.get();
    connect(raw, &TNetworkSource::computerFound, this,
        [this, raw](const QString &domain, const QString &computer) {
            // Reports that arrive while no refresh runs, and names with characters outside the
            // allowed set, are dropped.
            if (m_running && IsComputerName(computer))
                addComputer(raw->Name(), domain, computer);
        });
    connect(raw, &TNetworkSource::finished, this, [this, raw](const QString &error) {
        // Only the current source may advance the chain, so a stray finished from another source
        // cannot skip a source or restart one.
        if (!m_running || m_sources[m_current].get() != raw)
            return;
        if (!error.isEmpty())
            emit enumerationFailed(raw->Name(), error);
        startSource(m_current + 1);
    });
    m_sources.push_back(std::move(source));
}

bool TNetworkTree::Refresh()
{
    if (m_running)
        return false;
    m_model.clear();
    // Typed names are added again after the clear, so they survive each refresh.
    for (const QString &typed : std::as_const(m_typed))
        addComputer(TypedSource, TypedDomain, typed);
    m_running = true;
    // With no sources added, startSource(0) ends at once and done is emitted before Refresh
    // returns.
    startSource(0);
    return true;
}

void TNetworkTree::startSource(std::size_t index)
{
    m_current = index;
    if (index < m_sources.size()) {
        m_sources[index]->Start();
        return;
    }
    m_model.sort(0);
    m_running = false;
    emit done();
}

QModelIndex TNetworkTree::AddTypedName(const QString &computer)
{
    const QString name = computer.trimmed();
    if (!IsComputerName(name))
        return {};
    if (!m_typed.contains(name, Qt::CaseInsensitive))
        m_typed.append(name);
    QStandardItem *item = addComputer(TypedSource, TypedDomain, name);
    // While an enumeration runs, the final sort in startSource puts the tree in order.
    if (!m_running)
        m_model.sort(0);
    return item->index();
}

bool TNetworkTree::IsComputerName(const QString &name)
{
    // A name may be at most 253 characters long; for example, "host-1.lan" passes and "a b" fails
    // at the blank.
    if (name.isEmpty() || name.size() > 253)
        return false;
    for (const QChar c : name) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')
            || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'_';
        if (!allowed)
            return false;
    }
    return true;
}

TNetworkTree::Kind TNetworkTree::KindOf(const QModelIndex &index)
{
    // An invalid index carries no data, so toInt gives 0 and the result is Network.
    return Kind(index.data(KindRole).toInt());
}

QStandardItem *TNetworkTree::child(QStandardItem *parent, const QString &text, Kind kind)
{
    // Names of the network are not case-sensitive: one node per name.
    for (int row = 0; row < parent->rowCount(); ++row) {
        QStandardItem *item = parent->child(row);
        if (item->text().compare(text, Qt::CaseInsensitive) == 0)
            return item;
    }
    auto *item = new QStandardItem(text); // owned by the model from here
    item->setEditable(false);
    item->setData(int(kind), KindRole);
    parent->appendRow(item);
    return item;
}

QStandardItem *TNetworkTree::addComputer(
    const QString &source, const QString &domain, const QString &name)
{
    QStandardItem *network = child(m_model.invisibleRootItem(), source, Network);
    QStandardItem *workgroup = child(network, domain, Domain);
    return child(workgroup, name, Computer);
}

QStringList TNetworkTree::Paths() const
{
    QStringList paths;
    const QStandardItem *root = m_model.invisibleRootItem();
    for (int n = 0; n < root->rowCount(); ++n) {
        const QStandardItem *network = root->child(n);
        for (int d = 0; d < network->rowCount(); ++d) {
            const QStandardItem *domain = network->child(d);
            for (int c = 0; c < domain->rowCount(); ++c)
                paths << network->text() + QLatin1Char('/') + domain->text() + QLatin1Char('/')
                        + domain->child(c)->text();
        }
    }
    return paths;
}
