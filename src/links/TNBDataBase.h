#pragma once

#include "links/TNBDataBaseImpl.h"
#include "links/dde/TDDEEntry.h"

#include <QObject>
#include <QRecursiveMutex>

class TDdeAdviseTarget;
class TNBDataBaseWindow;

// The thread-safe item store: every operation holds one recursive lock for its whole duration,
// so an operation may call others on the same thread. The thread that creates the store owns it:
// advise posts to the DDE server are made there only; changes announced on other threads are
// queued and posted by the owner thread from its event loop, in the order they were announced.
//
// "Locate" below means the lookup that creates unknown names when AutoAdd is on (after making
// room when the table is full); "search" never creates.
class TNBDataBase : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TNBDataBase)

public:
    // dde (not owned, may be null) receives the advise posts; its first service is read now.
    explicit TNBDataBase(TDdeAdviseTarget *dde = nullptr, QObject *parent = nullptr);
    ~TNBDataBase() override;

    // Creates an empty item unless the name exists; false only when the table cannot grow.
    bool AddItem(const QString &name);
    bool ItemExists(const QString &name) const; // search
    bool SetItemValue(const QString &name, const QString &value); // locate
    bool GetItemValue(const QString &name, QString &value); // locate
    void SetAutoAdd(bool on, const QString &defaultValue);
    void SetAdviseTopic(const QString &topic);
    bool AdviseStart(const QString &name); // locate; one more advise loop
    // Search; one loop fewer (also below 0). True when the new count is 0 or more.
    bool AdviseStop(const QString &name);
    bool IsAdvised(const QString &name) const; // search
    bool AddItemLink(const QString &name, const QString &appId); // locate
    // Search; true when the item has at least one link.
    bool GetItemLinks(const QString &name, QStringList &links) const;
    // Announces the item's current value to its advise loops. False when the item does not exist.
    virtual bool ItemChanged(const QString &name);
    void ClearItems();
    // Replaces the whole contents with what fileName and fileName + ".STR" hold.
    void LoadItems(const QString &fileName);
    // Writes fileName and fileName + ".STR", showing progress in the window's caption (may be
    // null). Both files are replaced together; a failed save leaves the previous pair intact.
    void SaveItems(const QString &fileName, TNBDataBaseWindow *window);

    // Not in the original interface, for the console, the automation object and tests.
    int ItemCount() const;
    bool GetItem(const QString &name, TDataItem &item) const; // search; a copy
    QStringList ItemNames() const; // in table order
    bool AutoAdd() const;
    QString DefaultValue() const;
    QString AdviseService() const;
    QString AdviseTopic() const;
    // The window asked when eviction cannot make room (not owned, may be null).
    void SetWindow(TNBDataBaseWindow *window);
    // The item count at which eviction starts (tests lower it).
    void SetMaxItems(qint32 maxItems);
    // Held by callers that make several operations one step (they may call any operation).
    QRecursiveMutex &Lock() const { return m_lock; }

    // Posts the notices queued by other threads now; the owner thread's event loop also does it.
    void PostQueuedNotices();

protected:
    bool OnOwnerThread() const;

private:
    mutable QRecursiveMutex m_lock;
    TNBDataBaseImpl m_impl;
    TDDEEntry m_changeNotices;
};
