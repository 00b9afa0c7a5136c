#pragma once

#include "links/TNBDataBase.h"

#include <atomic>

// The program's item store: a change of an item that automation clients linked also reaches
// them, through the automation object registered for the program.
class TNBAlarmDatabase final : public TNBDataBase
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TNBAlarmDatabase)

public:
    // The automation side of a change: raises the item-change event (with the program's own id)
    // on the registered automation object. Called on any thread that announces a change, never
    // under the store's lock. False when no object is registered or the call failed.
    class ItemLinkTarget
    {
    public:
        virtual ~ItemLinkTarget() = default;
        virtual bool SetItemChange(const QString &item, const QString &value) = 0;
    };

    using TNBDataBase::TNBDataBase;

    // Not owned; null means no automation object is registered.
    void SetLinkTarget(ItemLinkTarget *target) { m_linkTarget.store(target); }

    bool ItemChanged(const QString &name) override;

private:
    std::atomic<ItemLinkTarget *> m_linkTarget { nullptr };
};
