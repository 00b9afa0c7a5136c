#pragma once

#include "notify/TModemList.h"

#include <QListWidget>
#include <functional>

// The "Modem:" list of the fax and voice settings dialogs: the modems or lines an operator can
// choose for the dialog's channel (TModemList: serial modems for fax, SIP lines for voice), one
// selected at most.
//
// A stored name that is not in the list (a USB modem unplugged, a line taken out of the suite
// configuration, a name of the other kind) stays as a marked entry "<name> (not installed)",
// selected, so that OK keeps the group's choice instead of clearing it; choosing another entry
// replaces it.
class TModemListBox final : public QListWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TModemListBox)

public:
    using Source = std::function<QStringList()>;

    static inline const QString NotInstalled = QStringLiteral(" (not installed)");

    explicit TModemListBox(TModemList::Kind kind, QWidget *parent = nullptr);
    ~TModemListBox() override;

    // Where the names come from; by default the names of the box's kind in the suite
    // configuration and /dev/serial/by-id.
    void SetSource(Source source);
    // Refills the list and selects stored (letter case aside); nothing is selected when stored
    // is empty.
    void Load(const QString &stored);
    // The selected entry's name (the stored name for a "not installed" entry); empty when
    // nothing is selected.
    QString Chosen() const;
    // True when the selected entry stands for a stored name that is not installed.
    bool ChosenIsMissing() const;

private:
    Source m_source;
};
