/*
 * Fills a single-selection list from a name source and keeps each entry's name in item data, so
 * the text an entry shows can differ from the name it stands for. Load selects the stored name or
 * adds a marked entry for it. Chosen and ChosenIsMissing read the selection back.
 */
#include "notify/ui/TModemListBox.h"

namespace {

// The name an entry stands for, kept apart from the text it shows.
constexpr int NameRole = Qt::UserRole;
constexpr int MissingRole = Qt::UserRole + 1;

} // namespace

TModemListBox::TModemListBox(TModemList::Kind kind, QWidget *parent)
    : QListWidget(parent)
    , m_source([kind] { return TModemList::Load().Names(kind); })
{
    setSelectionMode(QAbstractItemView::SingleSelection);
}

TModemListBox::~TModemListBox() = default;

void TModemListBox::SetSource(Source source)
{
    m_source = std::move(source);
}

void TModemListBox::Load(const QString &stored)
{
    clear();
    QListWidgetItem *selected = nullptr;
    for (const QString &name : m_source()) {
        auto *item = new QListWidgetItem(name, this);
        item->setData(NameRole, name);
        // The first case-insensitive match wins; an empty stored name never matches.
        if (!selected && !stored.isEmpty() && name.compare(stored, Qt::CaseInsensitive) == 0)
            selected = item;
    }
    // A name made only of blanks neither matches nor gets an entry, so nothing is selected.
    if (!selected && !stored.trimmed().isEmpty()) {
        selected = new QListWidgetItem(stored + NotInstalled, this);
        selected->setData(NameRole, stored);
        selected->setData(MissingRole, true);
        selected->setToolTip(
            QStringLiteral("This modem is not configured, not connected or not usable "
                           "by this channel now. "
                           "OK keeps it; choose another to replace it."));
        QFont italic = font();
        italic.setItalic(true);
        selected->setFont(italic);
        selected->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
    }
    setCurrentItem(selected);
    if (selected)
        scrollToItem(selected);
    else
        clearSelection();
}

QString TModemListBox::Chosen() const
{
    const QList<QListWidgetItem *> chosen = selectedItems();
    // For the missing entry this gives the stored name, without the NotInstalled suffix.
    return chosen.isEmpty() ? QString() : chosen.constFirst()->data(NameRole).toString();
}

bool TModemListBox::ChosenIsMissing() const
{
    const QList<QListWidgetItem *> chosen = selectedItems();
    return !chosen.isEmpty() && chosen.constFirst()->data(MissingRole).toBool();
}
